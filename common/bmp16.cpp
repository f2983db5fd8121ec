#include "bmp16.h"

#include <algorithm>

#include "le_bytes.h"

namespace romskin {

namespace {

constexpr std::size_t kHeaderBytes = 54;  // file header and a 40-byte info header
constexpr std::uint32_t kBaseInfoSize = 40;
constexpr std::size_t kPaletteBytes = 64;  // 16 entries of blue, green, red, reserved

// Compression methods whose pixel data is not plain 4-bit indices. Bit fields (3)
// are uncompressed for 4-bit data, and unknown values are taken as uncompressed too.
bool is_compressed(std::uint32_t compression) noexcept {
    constexpr std::uint32_t kRle8 = 1, kRle4 = 2, kJpeg = 4, kPng = 5;
    return compression == kRle8 || compression == kRle4 || compression == kJpeg || compression == kPng;
}

// Calls move(sheet position, pixel array position) for every 4-byte row of
// every tile, in sheet order: tile rows from the top, tiles left to right,
// 8 rows from the top of each tile. The pixel array's rows are stored bottom-up.
template <typename Move>
void for_each_tile_row(std::size_t width, std::size_t height, Move move) noexcept {
    const std::size_t tiles_across = width / 8;
    const std::size_t row_bytes = width / 2;
    std::size_t at = 0;
    for (std::size_t ty = 0; ty < height / 8; ++ty) {
        for (std::size_t tx = 0; tx < tiles_across; ++tx) {
            for (std::size_t r = 0; r < 8; ++r) {
                move(at, (height - 1 - (8 * ty + r)) * row_bytes + 4 * tx);
                at += 4;
            }
        }
    }
}

}  // namespace

BmpError read_bmp16(ByteSource& file, BmpSize expected, BmpSize& stated, Palette& palette,
                    std::span<std::uint8_t> pixels) noexcept {
    palette = Palette{};

    // The header comes in three pieces; a file that ends early leaves zeros.
    std::array<std::uint8_t, kHeaderBytes> header{};
    const std::span<std::uint8_t> pieces(header);
    (void)read_bytes(file, pieces.subspan(0, 16));
    (void)read_bytes(file, pieces.subspan(16, 16));
    if (source_failed(file)) {
        return BmpError::ReadFailed;
    }

    const std::uint32_t pixel_offset = load_le32(&header[10]);
    const std::uint32_t info_size = load_le32(&header[14]);
    stated.width = static_cast<std::int32_t>(load_le32(&header[18]));
    stated.height = static_cast<std::int32_t>(load_le32(&header[22]));
    const std::uint16_t bit_count = load_le16(&header[28]);

    if (stated.width != expected.width || stated.height != expected.height) {
        return BmpError::SizeMismatch;
    }
    if (bit_count != 4) {
        return BmpError::NotFourBit;
    }
    (void)read_bytes(file, pieces.subspan(32, 22));
    if (source_failed(file)) {
        return BmpError::ReadFailed;
    }
    if (is_compressed(load_le32(&header[30]))) {
        return BmpError::Compressed;
    }

    // Editors write larger info headers (108 or 124 bytes); the palette follows
    // whichever header the file has, as long as it ends before the pixel array.
    std::uint64_t palette_start = kHeaderBytes;
    if (info_size > kBaseInfoSize && 14 + std::uint64_t{info_size} <= pixel_offset) {
        palette_start = 14 + std::uint64_t{info_size};
    }
    if (pixel_offset <= palette_start) {
        return BmpError::PaletteMissing;
    }
    const std::uint64_t palette_area = pixel_offset - palette_start;
    (void)skip_bytes(file, palette_start - kHeaderBytes);

    std::array<std::uint8_t, kPaletteBytes> entries{};
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(palette_area, kPaletteBytes));
    const std::size_t got = read_bytes(file, std::span(entries).first(wanted));
    if (source_failed(file)) {
        return BmpError::ReadFailed;
    }
    if (got == 0) {
        return BmpError::PaletteMissing;
    }
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = PaletteEntry{.blue = entries[4 * i], .green = entries[4 * i + 1], .red = entries[4 * i + 2]};
    }
    (void)skip_bytes(file, palette_area - wanted);

    // A pixel array that ends early is accepted; its missing bytes are zero.
    const std::size_t pixels_read = read_bytes(file, pixels);
    if (source_failed(file)) {
        return BmpError::ReadFailed;
    }
    std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(pixels_read), pixels.end(), std::uint8_t{0});
    return pixels_read == 0 ? BmpError::PixelsMissing : BmpError::None;
}

void to_tile_order(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                   std::span<std::uint8_t> sheet) noexcept {
    for_each_tile_row(width, height, [&](std::size_t at, std::size_t from) {
        std::copy_n(pixels.subspan(from, 4).begin(), 4, sheet.subspan(at, 4).begin());
    });
}

void to_tile_order(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height, const ByteMap& map,
                   std::span<std::uint8_t> sheet) noexcept {
    for_each_tile_row(width, height, [&](std::size_t at, std::size_t from) {
        for (std::size_t k = 0; k < 4; ++k) {
            sheet[at + k] = map[pixels[from + k]];
        }
    });
}

void from_tile_order(std::span<const std::uint8_t> sheet, std::size_t width, std::size_t height,
                     std::span<std::uint8_t> pixels) noexcept {
    for_each_tile_row(width, height, [&](std::size_t at, std::size_t from) {
        std::copy_n(sheet.subspan(at, 4).begin(), 4, pixels.subspan(from, 4).begin());
    });
}

}  // namespace romskin

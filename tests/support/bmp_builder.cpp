/*
 * Assembles BMP files in memory from a layout, a palette and pixel bytes. A Picture is filled top
 * row first, stored_pixels packs it into file order, and make_bmp puts the headers and palette in
 * front. Layout values go into the headers without being checked against the pixels, so a caller
 * can build a file whose headers and data disagree.
 */
#include "bmp_builder.h"

namespace romskin::test {

BmpLayout layout_of(std::int32_t width, std::int32_t height, std::uint16_t bit_count, std::uint32_t compression) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bit_count = bit_count;
    layout.compression = compression;
    return layout;
}

Bytes first(const Bytes& bytes, std::size_t n) {
    // n must not exceed bytes.size(), since the end iterator is not clamped.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Picture make_picture(std::size_t width, std::size_t height,
                     const std::function<std::uint8_t(std::size_t, std::size_t)>& value) {
    Picture picture{width, height, std::vector<std::uint8_t>(width * height)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            picture.at(x, y) = static_cast<std::uint8_t>(value(x, y) & 0x0F);
        }
    }
    return picture;
}

Bytes stored_pixels(const Picture& picture) {
    Bytes pixels;
    pixels.reserve(picture.width * picture.height / 2);
    // The test runs before the decrement, so the unsigned row goes from height - 1 down to 0 and
    // stops without wrapping.
    for (std::size_t row = picture.height; row-- > 0;) {
        for (std::size_t x = 0; x < picture.width; x += 2) {
            // Reads two values at a time, so width must be even. No row padding is added; BMP rows
            // are 4-byte aligned, which holds unpadded when width is a multiple of 8 (24 pixels
            // give 12 bytes).
            const std::uint8_t* p = &picture.values[row * picture.width + x];
            pixels.push_back(static_cast<std::uint8_t>((p[0] << 4) | p[1]));
        }
    }
    return pixels;
}

void put_le16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

Bytes make_bmp(const BmpLayout& layout, const Palette& palette, const Bytes& pixels) {
    const std::size_t palette_at = 14 + layout.info_size;
    // With the defaults this is 14 + 40 + 4 * 16 = 118.
    const std::size_t pixel_offset = palette_at + 4 * layout.palette_entries;
    // Zero filling covers each header field not set below and the fourth byte of each palette
    // entry.
    Bytes file(pixel_offset, 0);
    file[0] = 'B';
    file[1] = 'M';
    put_le32(file, 2, static_cast<std::uint32_t>(pixel_offset + pixels.size()));
    put_le32(file, 10, static_cast<std::uint32_t>(pixel_offset));
    put_le32(file, 14, layout.info_size);
    put_le32(file, 18, static_cast<std::uint32_t>(layout.width));
    // The cast keeps the two's complement bits, so a negative height reaches the file unchanged.
    put_le32(file, 22, static_cast<std::uint32_t>(layout.height));
    put_le16(file, 26, 1);
    put_le16(file, 28, layout.bit_count);
    put_le32(file, 30, layout.compression);
    put_le32(file, 34, static_cast<std::uint32_t>(pixels.size()));
    // The colour count stays 16 even when palette_entries differs.
    put_le32(file, 46, 16);
    for (std::size_t i = 0; i < layout.palette_entries; ++i) {
        const PaletteEntry entry =
            i < palette.size() ? palette[i] : PaletteEntry{.blue = 0x77, .green = 0x77, .red = 0x77};
        file[palette_at + 4 * i] = entry.blue;
        file[palette_at + 4 * i + 1] = entry.green;
        file[palette_at + 4 * i + 2] = entry.red;
    }
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

Bytes make_bmp(const Palette& palette, const Picture& picture, std::uint32_t info_size) {
    BmpLayout layout;
    layout.width = static_cast<std::int32_t>(picture.width);
    layout.height = static_cast<std::int32_t>(picture.height);
    layout.info_size = info_size;
    return make_bmp(layout, palette, stored_pixels(picture));
}

Palette grey_palette() {
    Palette palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // The last entry gives 17 * 15 = 255, so the greys span the full byte range.
        const auto level = static_cast<std::uint8_t>(17 * i);
        palette[i] = PaletteEntry{.blue = level, .green = level, .red = level};
    }
    return palette;
}

}  // namespace romskin::test

// Reading a 16-colour BMP file of a fixed size, 15-bit colours, and tile order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"

namespace romskin {

// The first failed check of read_bmp16, or None.
enum class BmpError : std::uint8_t {
    None,
    ReadFailed,      // the file reported a read error (not just its end)
    SizeMismatch,    // width or height differ from the tool's picture size
    NotFourBit,      // not 4 bits per pixel
    Compressed,      // run-length, JPEG or PNG pixel data
    PaletteMissing,  // no palette bytes before the pixel array
    PixelsMissing,   // no pixel bytes at all
};

struct PaletteEntry {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;

    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

using Palette = std::array<PaletteEntry, 16>;

// The size a bitmap file states, which read_bmp16 compares with the tool's size.
struct BmpSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A 16-colour bitmap of Width x Height pixels. pixels holds the pixel array as
// stored: rows bottom-up, two pixels a byte, the left pixel in the high nibble.
// Palette entries and pixel bytes that the file does not hold are zero.
template <std::size_t Width, std::size_t Height>
struct Bmp16 {  // NOLINT(cppcoreguidelines-pro-type-member-init): pixels are set by read_bmp16
    static_assert(Width % 8 == 0 && Height % 8 == 0, "pictures are whole 8x8 tiles");
    static constexpr std::size_t width = Width;
    static constexpr std::size_t height = Height;
    static constexpr std::size_t pixel_bytes = Width * Height / 2;

    BmpSize stated{};  // as the file states it; differs from Width x Height after SizeMismatch
    Palette palette{};
    // Every byte is set by a successful read_bmp16, so it is not cleared first.
    std::array<std::uint8_t, pixel_bytes> pixels;
};

// Reads a bitmap front to back, never going back, so that a pipe works. The
// checks come in this order: size, bit count, compression, palette, pixels.
// A file that ends early is judged by what it holds; a read error at any point
// is ReadFailed. stated is filled from the header even when the size check
// fails. pixels holds expected.width * expected.height / 2 bytes; bytes the
// file does not hold are set to zero.
[[nodiscard]] BmpError read_bmp16(ByteSource& file, BmpSize expected, BmpSize& stated, Palette& palette,
                                  std::span<std::uint8_t> pixels) noexcept;

template <std::size_t Width, std::size_t Height>
[[nodiscard]] BmpError read_bmp16(ByteSource& file, Bmp16<Width, Height>& bmp) noexcept {
    return read_bmp16(file, {static_cast<std::int32_t>(Width), static_cast<std::int32_t>(Height)}, bmp.stated,
                      bmp.palette, bmp.pixels);
}

// A 15-bit colour: blue in bits 14-10, green in 9-5, red in 4-0, bit 15 zero.
// Written to files high byte first.
struct Bgr555 {
    std::uint16_t bits = 0;

    friend bool operator==(const Bgr555&, const Bgr555&) = default;
};

// Keeps the upper five bits of each 8-bit component.
[[nodiscard]] constexpr Bgr555 bgr555_from_rgb(std::uint8_t blue, std::uint8_t green, std::uint8_t red) noexcept {
    return Bgr555{static_cast<std::uint16_t>(((blue >> 3) << 10) | ((green >> 3) << 5) | (red >> 3))};
}

// Pixel bytes in 8x8-pixel tiles of 32 bytes: tiles left to right in rows from
// the top of the picture; inside a tile, 8 rows from the top, 4 bytes each.
template <std::size_t Width, std::size_t Height>
using TileSheet = std::array<std::uint8_t, Width * Height / 2>;

// Rearranges a bottom-up pixel array of width x height pixels (multiples of 8)
// into tile order. The bytes are moved, never split or changed.
void to_tile_order(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                   std::span<std::uint8_t> sheet) noexcept;

// A byte-for-byte substitution: byte b becomes map[b].
using ByteMap = std::array<std::uint8_t, 256>;

// The same, with every byte put through map on its way: one pass over the
// bytes where a rearrangement and then a substitution would take two.
void to_tile_order(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height, const ByteMap& map,
                   std::span<std::uint8_t> sheet) noexcept;

// The reverse: a tile sheet back into a bottom-up pixel array.
void from_tile_order(std::span<const std::uint8_t> sheet, std::size_t width, std::size_t height,
                     std::span<std::uint8_t> pixels) noexcept;

template <std::size_t Width, std::size_t Height>
[[nodiscard]] TileSheet<Width, Height> to_tile_order(const Bmp16<Width, Height>& bmp) noexcept {
    TileSheet<Width, Height> sheet;  // NOLINT(cppcoreguidelines-pro-type-member-init): all written
    to_tile_order(bmp.pixels, Width, Height, sheet);
    return sheet;
}

}  // namespace romskin

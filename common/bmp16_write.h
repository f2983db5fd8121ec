// Writing a 16-colour BMP file into memory: a 40-byte info header, 16 palette
// entries and the pixel array, rows bottom-up, two pixels a byte, the left in
// the high nibble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bmp16.h"

namespace romskin {

// File header, info header and palette: the pixel array starts here.
constexpr std::size_t kBmp16HeadBytes = 14 + 40 + 64;

// The size of the whole file of a width x height picture.
[[nodiscard]] constexpr std::size_t bmp16_file_bytes(std::size_t width, std::size_t height) noexcept {
    return kBmp16HeadBytes + width * height / 2;
}

// Writes the whole file into out, which holds bmp16_file_bytes(width, height)
// bytes, and returns that size. width is a multiple of 8, so rows need no fill
// bytes; pixels holds width * height / 2 bytes and may already stand where the
// file's pixel array goes (out from kBmp16HeadBytes on), in which case it is
// left where it is.
std::size_t write_bmp16(std::span<std::uint8_t> out, std::size_t width, std::size_t height, const Palette& palette,
                        std::span<const std::uint8_t> pixels) noexcept;

}  // namespace romskin

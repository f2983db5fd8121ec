// Writing a 16-colour BMP file: a 40-byte info header, 16 palette entries and
// the pixel array, rows bottom-up, two pixels a byte, the left in the high nibble.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

#include "bmp16.h"

namespace romskin {

// The size of such a file: 14 + 40 header bytes, 64 palette bytes, the pixels.
[[nodiscard]] constexpr std::size_t bmp16_file_bytes(std::size_t width, std::size_t height) noexcept {
    return 118 + width * height / 2;
}

// Writes the whole file into out, which holds at least bmp16_file_bytes(width,
// height) bytes, and returns that size; width is a multiple of 8, so rows need
// no fill bytes.
std::size_t write_bmp16(std::span<std::uint8_t> out, std::size_t width, std::size_t height,
                        const Palette& palette, std::span<const std::uint8_t> pixels) noexcept;

// Writes the whole file; width is a multiple of 8, so rows need no fill bytes.
// False if a write fails; the caller checks the close.
[[nodiscard]] bool write_bmp16(std::FILE* file, std::size_t width, std::size_t height,
                               const Palette& palette, std::span<const std::uint8_t> pixels) noexcept;

}  // namespace romskin

// Writing a 16-colour BMP file: a 40-byte info header, 16 palette entries and
// the pixel array, rows bottom-up, two pixels a byte, the left in the high nibble.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

#include "bmp16.h"

namespace romskin {

// Writes the whole file; width is a multiple of 8, so rows need no fill bytes.
// False if a write fails; the caller checks the close.
[[nodiscard]] bool write_bmp16(std::FILE* file, std::size_t width, std::size_t height,
                               const Palette& palette, std::span<const std::uint8_t> pixels) noexcept;

}  // namespace romskin

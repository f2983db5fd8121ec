// Turning a block's payload back into the picture that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"

namespace romskin {

// A card back: palette entry s is slot s's colour, each 5-bit component
// widened to 8 bits, slot 0 (transparent) shown as magenta; pixel values are
// the slots. pixels holds 384 bytes, rows bottom-up.
void cardback_picture(std::span<const std::uint8_t> payload, Palette& palette,
                      std::span<std::uint8_t> pixels) noexcept;

// A background: the grey palette whose entry i has red, green and blue
// 17 * i, so that pixel value i is colour index i. pixels holds 19200 bytes.
void background_picture(std::span<const std::uint8_t> indices, Palette& palette,
                        std::span<std::uint8_t> pixels) noexcept;

}  // namespace romskin

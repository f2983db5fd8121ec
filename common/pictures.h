// Turning a block's payload back into the picture that made it, and that
// picture into the BMP file tileview writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"
#include "bmp16_write.h"

namespace romskin {

// A card back: palette entry s is slot s's colour, each 5-bit component
// widened to 8 bits, slot 0 (transparent) shown as magenta; pixel values are
// the slots. pixels holds 384 bytes, rows bottom-up.
void cardback_picture(std::span<const std::uint8_t> payload, Palette& palette, std::span<std::uint8_t> pixels) noexcept;

// A background: the grey palette whose entry i has red, green and blue
// 17 * i, so that pixel value i is colour index i. pixels holds 19200 bytes.
void background_picture(std::span<const std::uint8_t> indices, Palette& palette,
                        std::span<std::uint8_t> pixels) noexcept;

// The larger of the two picture files.
constexpr std::size_t kMaxPictureFileBytes = bmp16_file_bytes(kBackgroundWidth, kBackgroundHeight);

// The whole 16-colour BMP file of a block's picture (a card back's 416 payload
// bytes, or a background's 19200 index bytes), written into out, which holds
// kMaxPictureFileBytes; returns the file's size.
std::size_t picture_file(BlockKind kind, std::span<const std::uint8_t> picture, std::span<std::uint8_t> out) noexcept;

}  // namespace romskin

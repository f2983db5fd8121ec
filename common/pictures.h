// Turning a block's payload back into the picture that made it, and that
// picture into the BMP file tileview writes, or into an indexed PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"
#include "bmp16_write.h"
#include "png4_write.h"

namespace romskin {

// A card back: palette entry s is slot s's colour, each 5-bit component
// widened to 8 bits, slot 0 (transparent) shown as magenta; pixel values are
// the slots. pixels holds 384 bytes, rows bottom-up.
void cardback_picture(std::span<const std::uint8_t> payload, Palette& palette, std::span<std::uint8_t> pixels) noexcept;

// A background: the grey palette whose entry i has red, green and blue
// 17 * i, so that pixel value i is colour index i. pixels holds 19200 bytes.
void background_picture(std::span<const std::uint8_t> indices, Palette& palette,
                        std::span<std::uint8_t> pixels) noexcept;

// Whether a whole block is ours: exactly what deckskin or feltmat writes for
// the picture tileview makes of it, so that writing that picture out and
// adding it again gives the same bytes. Checked on the payload alone, with
// the rules the tools write by rather than by writing the picture.

// A card back's 416 payload bytes: slot 0 FF FF; every pixel takes a slot
// from 1 to used - 1, and slots are numbered in the order their pixels are
// first met in tile order (the left pixel of a byte first); the used slots'
// colours have bit 15 clear and are all different; slots from used on are
// 00 00.
[[nodiscard]] bool is_our_cardback(std::span<const std::uint8_t> payload) noexcept;

// A background's payload (a stream of fewer than 19200 bytes, or the raw
// bytes) and the 19200 index bytes it stands for: no colour index 0 (feltmat
// writes index 0 as 1), and the payload exactly what the encoder makes of the
// index bytes: its stream, or the raw bytes when the encoder cannot make one
// shorter than 19200 bytes. work holds 19200 bytes (for raw bytes, the
// encoder's attempt at a stream is written there).
[[nodiscard]] bool is_our_background(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> indices,
                                     std::span<std::uint8_t> work) noexcept;

// The larger of the two picture files.
constexpr std::size_t kMaxPictureFileBytes = bmp16_file_bytes(kBackgroundWidth, kBackgroundHeight);

// The whole 16-colour BMP file of a block's picture (a card back's 416 payload
// bytes, or a background's 19200 index bytes), written into out, which holds
// kMaxPictureFileBytes; returns the file's size.
std::size_t picture_file(BlockKind kind, std::span<const std::uint8_t> picture, std::span<std::uint8_t> out) noexcept;

// The largest whole enlargement of a picture as PNG: a background becomes
// 3840 x 2560 pixels, a card back 384 x 512.
constexpr std::size_t kMaxPictureZoom = 16;

// The size of a block's picture as PNG, zoom times enlarged (1 to kMaxPictureZoom).
[[nodiscard]] constexpr std::size_t picture_png_bytes(BlockKind kind, std::size_t zoom) noexcept {
    const BlockInfo& info = block_info(kind);
    return png4_file_bytes(info.width, info.height, zoom, kind == BlockKind::Cardback);
}

// The larger of the two, at the largest enlargement.
constexpr std::size_t kMaxPicturePngBytes = picture_png_bytes(BlockKind::Background, kMaxPictureZoom);

// The same picture as picture_file() as a 4-bit indexed PNG file, enlarged
// zoom times, written into out, which holds picture_png_bytes(kind, zoom);
// returns the file's size. A card back's slot 0 is transparent (tRNS) and
// keeps its magenta, its other slots opaque; a background's palette is the
// 16 grey levels.
std::size_t picture_png(BlockKind kind, std::span<const std::uint8_t> picture, std::size_t zoom,
                        std::span<std::uint8_t> out) noexcept;

}  // namespace romskin

// pixfit's own JPEG decoder, for photos too large to decode at their full
// size: it decodes at 1/2, 1/4 or 1/8 of the size in the frequency domain
// (each 8x8 block's low 4x4, 2x2 or 1x1 coefficients through an inverse DCT
// of that size), so that a 200-megapixel photo takes a few tens of megabytes.
// Baseline and progressive files (a progressive file's coefficients are kept
// only as far as the scale needs them), one or three components, the usual
// subsampling, restart markers. Integer arithmetic only: the same file gives
// the same pixels on every machine. Every allocation is the budget's
// (budget.h); a damaged or cut-short file is Damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pixfit.h"

namespace romskin::pixfit {

// The largest JPEG picture read, decoded at a reduced scale: 200 megapixels
// (16320 x 12240, the largest phone photos) fit, on either side up.
constexpr std::size_t kMaxJpegSide = 16384;
constexpr std::size_t kMaxJpegPixels = std::size_t{16384} * 12288;
// A JPEG is decoded at the smallest scale at which it stays at least this
// many times the background's size (240 x 160) across and down, so that the
// fit's own filter in linear light does the reduction that counts.
constexpr std::size_t kReducedAtLeast = 6;

// What the frame header says, and whether this decoder reads the file.
struct JpegFrame {
    bool readable = false;  // baseline, extended or progressive Huffman, 8 bits, 1 or 3 components
    PictureSize size{};
    std::size_t components = 0;
    bool progressive = false;
};

[[nodiscard]] JpegFrame jpeg_frame(std::span<const std::uint8_t> file) noexcept;

// The scale (1, 2, 4 or 8: the picture is decoded at 1/scale of its size)
// for a picture of this size: the smallest that keeps it kReducedAtLeast times
// the background's size, and no more than kMaxSide a side.
[[nodiscard]] std::size_t jpeg_scale_for(PictureSize size) noexcept;

// Whether the file has at least a bit for each of its blocks: every block's
// first coefficient is coded in some scan, with a code of one bit at least.
// A file with less is cut short, and known to be before anything is allocated.
[[nodiscard]] bool jpeg_long_enough(std::span<const std::uint8_t> file) noexcept;

// The bytes the decoder allocates for the frame at the scale (its picture and
// work areas, the file's bytes not counted).
[[nodiscard]] std::size_t jpeg_bytes_needed(std::span<const std::uint8_t> file, std::size_t scale) noexcept;

// Decodes the file at 1/scale of its size (each side rounded up) into a block
// from the budget of 4 bytes a pixel (red, green, blue, 255), rows from the
// top, as stored (before its EXIF orientation). Written, Damaged,
// UnsupportedVariant, OverBudget or OutOfMemory.
struct JpegPixels {
    std::uint8_t* rgba = nullptr;
    PictureSize size{};
};
[[nodiscard]] Outcome jpeg_decode(std::span<const std::uint8_t> file, std::size_t scale, JpegPixels& out) noexcept;

// The scaled inverse DCT of one block: nx x ny samples (each 1, 2, 4 or 8)
// from its dequantised coefficients' low ny rows and nx columns (coefficients
// in natural order, row v of frequencies down, column u across: coef[8 v + u],
// each within +-16383), 128 added and kept within 0-255, into out (rows
// `stride` bytes apart). Separable: a pass along the rows, then one down the
// columns, with no rounding between them.
void jpeg_idct(const std::int32_t* coef, std::size_t nx, std::size_t ny, std::uint8_t* out,
               std::size_t stride) noexcept;
// The same from the formula itself, every sample the sum over every
// coefficient: the tests' reference for jpeg_idct.
void jpeg_idct_plain(const std::int32_t* coef, std::size_t nx, std::size_t ny, std::uint8_t* out,
                     std::size_t stride) noexcept;

}  // namespace romskin::pixfit

// A PNG picture too large to decode whole, decoded a row at a time and each
// row reduced at once into a smaller picture: an exact area (box) average in
// linear light, premultiplied by alpha, in whole numbers only, so that every
// platform makes the same picture. That picture, several times the size of
// the largest the fit makes on each side, then goes to the fit as any decoded
// picture does. The file is in memory; the rows, the reduced picture's sums
// and its pixels are the budget's (budget.h), the image data is never held
// whole, and its unpacking stops at the last row: a file whose data unpacks
// to far more than its rows costs no more than its rows.
//
// Its pixels are taken as stb_image takes them (16-bit samples by their upper
// byte, fewer than 8 bits scaled up, a palette's tRNS, a colour key), so that
// the reduced picture is the plain area average of stb_image's decoding; like
// stb_image it reads no chunk's CRC and no Adler-32, and it refuses what
// stb_image refuses of a PNG file's structure (a missing palette, an unknown
// chunk that must be understood, a filter that is none of the five).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pixfit.h"

namespace romskin::pixfit {

// The largest PNG picture decoded this way: sides of up to kMaxStreamedSide
// (its rows' buffers, 8 bytes a pixel at the most, are then at most 16 MiB)
// and kMaxStreamedPixels pixels, which bounds the time its rows take.
constexpr std::size_t kMaxStreamedSide = std::size_t{1} << 20;
constexpr std::size_t kMaxStreamedPixels = std::size_t{1} << 28;

// The reduced picture: the picture's size divided by the largest whole factor
// that leaves its shorter side at least kReducedShortSide pixels, and then by
// more where it is still over kMaxSide on a side or kMaxReducedPixels in all.
constexpr std::size_t kReducedShortSide = 1024;
constexpr std::size_t kMaxReducedPixels = std::size_t{1} << 22;

[[nodiscard]] PictureSize reduced_size(PictureSize picture) noexcept;

// Decodes the PNG file into a picture of the size `reduced` (each side at
// most the picture's own): Written with its pixels in picture (the budget's,
// to be given back with release_picture), or why not.
Outcome decode_png_reduced(std::span<const std::uint8_t> file, PictureSize reduced, DecodedPicture& picture,
                           Report& report) noexcept;

// The same reduction done plainly on a whole decoded picture (red, green, blue
// and alpha bytes of each pixel, rows from the top), each output pixel summed
// over the pixels it covers: the reference of the tests. out holds 4 bytes a
// pixel of `to`.
void reduce_plain(std::span<const std::uint8_t> rgba, PictureSize from, PictureSize to,
                  std::span<std::uint8_t> out) noexcept;

}  // namespace romskin::pixfit

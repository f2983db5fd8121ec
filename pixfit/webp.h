// WebP pictures, decoded with libwebp where pixfit is built with it (the
// ROMSKIN_WEBP option). Without it, webp_built_in() is false and a WebP file
// is refused, by its first bytes, as one this build does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pixfit.h"

namespace romskin::pixfit {

[[nodiscard]] bool webp_built_in() noexcept;

// What a WebP file's headers say, before anything is decoded.
struct WebPHeader {
    Outcome outcome = Outcome::Written;  // Written: webp_decode may decode it
    PictureSize size{};                  // the canvas: the picture, or an animation's
    std::size_t half_bytes_per_pixel = 0;  // memory a pixel takes at the most while it decodes, in halves
};

// Reads the headers of the file (its first frame's, for an animation).
[[nodiscard]] WebPHeader webp_header(std::span<const std::uint8_t> file) noexcept;

// Decodes the picture, or an animation's first frame on its canvas, into a
// block from the budget of 4 bytes a pixel (red, green, blue, alpha, rows from
// the top) of the size webp_header gave. nullptr when it fails, failure then
// saying why.
[[nodiscard]] std::uint8_t* webp_decode(std::span<const std::uint8_t> file, PictureSize size,
                                        Outcome& failure) noexcept;

}  // namespace romskin::pixfit

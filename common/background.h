// The background conversion: colour indices through the palette's red
// components, swapped nibbles, and run-length compression with a raw fallback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"
#include "rle.h"

namespace romskin {

using IndexBuffer = std::array<std::uint8_t, kBackgroundBytes>;

static_assert(kRleRawLength == kBackgroundBytes, "the codec falls back to the raw payload's size");

// Entry i is the colour index that pixel value i becomes: the upper four bits
// of palette entry i's red component.
using IndexMap = std::array<std::uint8_t, 16>;

[[nodiscard]] IndexMap index_map(const Palette& palette) noexcept;

// Entry t is the index byte that sheet byte t becomes: the left pixel's index
// in the low nibble, the right pixel's in the high nibble, index 0 raised to 1.
[[nodiscard]] ByteMap index_bytes(const IndexMap& map) noexcept;

// Maps every sheet byte to its index byte (see index_bytes).
void map_to_indices(const IndexMap& map, std::span<const std::uint8_t> sheet, std::span<std::uint8_t> indices) noexcept;

// The BACKGRND payload of a 240x160 picture, from its palette and its pixel
// array as stored (19200 bytes), written into payload (19200 bytes); returns its
// length: a run-length stream shorter than 19200 bytes, or exactly 19200 for the
// raw index bytes. indices (19200 bytes) is where the index bytes are built and
// is left holding them. pixels may be the same bytes as payload.
[[nodiscard]] std::size_t make_background(const Palette& palette, std::span<const std::uint8_t> pixels,
                                          std::span<std::uint8_t> indices, std::span<std::uint8_t> payload) noexcept;

[[nodiscard]] inline std::size_t make_background(const BackgroundBitmap& bmp, IndexBuffer& indices,
                                                 IndexBuffer& payload) noexcept {
    return make_background(bmp.palette, bmp.pixels, indices, payload);
}

}  // namespace romskin

// The pictures pixfit makes and the colours it works with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core.h"

namespace romskin::pixfit {

// Which picture is made: the block it is for, from the core's table of the two.
using Kind = BlockKind;

struct PictureSize {
    std::size_t width = 0;
    std::size_t height = 0;
};

[[nodiscard]] constexpr PictureSize size_of(Kind kind) noexcept {
    return PictureSize{block_info(kind).width, block_info(kind).height};
}

// A card back can have 15 colours: its colour slot 0 is kept for transparency.
constexpr std::size_t kCardColours = block_info(Kind::Cardback).colours;
// Pictures larger than this on either side are not decoded.
constexpr std::size_t kMaxSide = 8192;
// The largest BMP file written: a background.
constexpr std::size_t kMaxBmpBytes = bmp16_file_bytes(kBackgroundWidth, kBackgroundHeight);

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace romskin::pixfit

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
// Pictures larger than this on either side are not decoded: stb_image_resize's
// work areas grow with the square of a side over the size it makes.
constexpr std::size_t kMaxSide = 8192;
// The largest picture file read. It is held in memory while it decodes, and a
// PNG file's image data once more (in a buffer that may have doubled).
constexpr std::size_t kMaxFileBytes = std::size_t{48} << 20;
// What a picture's pixels may take while they decode, in stb_image's buffers
// for its kind of file: with the file's 3 x 48 MiB at the most, and the 48 MiB
// left for stb_image's smaller buffers, within the 512 MiB budget (budget.h).
// The pixels are then 4 bytes each while the picture is fitted, and
// stb_image_resize's work areas at most about 80 MiB (8192 pixels a side to 24).
constexpr std::size_t kPixelBudget = std::size_t{320} << 20;
// The most scans a JPEG file may have. A progressive file has a scan for each
// band of frequencies of each colour (and its refinements): the encoders in use
// write 10 or so (libjpeg writes 10 for colour, 6 for grey), up to about 20.
// Each scan makes the decoder go over every block of its components once more,
// so a file of many more is made to take time: it is refused as damaged.
constexpr std::size_t kMaxJpegScans = 64;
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

// Builds BMP files byte by byte, so that each test shows the file it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp16.h"

namespace romskin::test {

using Bytes = std::vector<std::uint8_t>;

struct BmpLayout {
    std::int32_t width = 24;
    std::int32_t height = 32;
    std::uint16_t bit_count = 4;
    std::uint32_t compression = 0;
    std::uint32_t info_size = 40;      // bytes of info header actually written (at least 40)
    std::size_t palette_entries = 16;  // 4 bytes each
};

// A layout of the given size, depth and compression, with the other fields as above.
BmpLayout layout_of(std::int32_t width, std::int32_t height, std::uint16_t bit_count = 4,
                    std::uint32_t compression = 0);

// The first n bytes.
Bytes first(const Bytes& bytes, std::size_t n);

// A picture of 4-bit pixel values given top row first.
struct Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> values;  // width * height values, row by row from the top

    std::uint8_t& at(std::size_t x, std::size_t y) { return values[y * width + x]; }
};

Picture make_picture(std::size_t width, std::size_t height,
                     const std::function<std::uint8_t(std::size_t x, std::size_t y)>& value);

// The pixel array as a BMP stores it: rows bottom-up, left pixel in the high nibble.
Bytes stored_pixels(const Picture& picture);

// A whole BMP file. Palette entries past the 16 given are grey filler.
Bytes make_bmp(const BmpLayout& layout, const Palette& palette, const Bytes& pixels);
Bytes make_bmp(const Palette& palette, const Picture& picture, std::uint32_t info_size = 40);

// A palette whose entry i has red, green and blue 17 * i.
Palette grey_palette();

void put_le16(Bytes& bytes, std::size_t at, std::uint16_t value);
void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value);

}  // namespace romskin::test

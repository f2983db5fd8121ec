#include "background.h"

#include <algorithm>

namespace romskin {

IndexMap index_map(const Palette& palette) noexcept {
    IndexMap map;
    for (std::size_t i = 0; i < map.size(); ++i) {
        map[i] = static_cast<std::uint8_t>(palette[i].red >> 4);
    }
    return map;
}

ByteMap index_bytes(const IndexMap& map) noexcept {
    std::array<std::uint8_t, 16> raised{};
    for (std::size_t v = 0; v < raised.size(); ++v) {
        raised[v] = map[v] == 0 ? std::uint8_t{1} : map[v];
    }
    // Sheet byte 16 * left + right holds the left pixel in its high nibble.
    ByteMap index_byte{};
    for (std::size_t left = 0; left < 16; ++left) {
        for (std::size_t right = 0; right < 16; ++right) {
            index_byte[16 * left + right] = static_cast<std::uint8_t>(raised[left] | (raised[right] << 4));
        }
    }
    return index_byte;
}

void map_to_indices(const IndexMap& map, std::span<const std::uint8_t> sheet,
                    std::span<std::uint8_t> indices) noexcept {
    // Every sheet byte maps the same way wherever it stands: all 256 index
    // bytes are built once, then each one is looked up.
    const ByteMap index_byte = index_bytes(map);
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        indices[i] = index_byte[sheet[i]];
    }
}

std::size_t make_background(const Palette& palette, std::span<const std::uint8_t> pixels,
                            std::span<std::uint8_t> indices, std::span<std::uint8_t> payload) noexcept {
    // Every byte maps on its own, so the index bytes are made as the pixel
    // bytes are moved into tile order, in one pass; the pixels are not needed
    // once they are in the sheet.
    const std::span<std::uint8_t> sheet = indices.first(kBackgroundBytes);
    to_tile_order(pixels, kBackgroundWidth, kBackgroundHeight, index_bytes(index_map(palette)), sheet);
    const std::span<std::uint8_t> out = payload.first(kBackgroundBytes);
    const std::uint32_t length = rle_encode(sheet, out);
    if (length == kRleRawLength) {
        std::copy(sheet.begin(), sheet.end(), out.begin());
    }
    return length;
}

}  // namespace romskin

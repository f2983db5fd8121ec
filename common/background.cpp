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

void map_to_indices(const IndexMap& map, std::span<const std::uint8_t> sheet,
                    std::span<std::uint8_t> indices) noexcept {
    // Every sheet byte maps the same way wherever it stands: build all 256
    // index bytes once, then look each one up.
    std::array<std::uint8_t, 16> raised{};
    for (std::size_t v = 0; v < raised.size(); ++v) {
        raised[v] = map[v] == 0 ? std::uint8_t{1} : map[v];
    }
    std::array<std::uint8_t, 256> index_byte{};
    for (std::size_t t = 0; t < index_byte.size(); ++t) {
        index_byte[t] = static_cast<std::uint8_t>(raised[t >> 4] | (raised[t & 0x0F] << 4));
    }
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        indices[i] = index_byte[sheet[i]];
    }
}

std::size_t make_background(const Palette& palette, std::span<const std::uint8_t> pixels,
                            std::span<std::uint8_t> indices, std::span<std::uint8_t> payload) noexcept {
    // The sheet is built in indices and mapped where it stands, since every
    // byte maps on its own; the pixels are not needed once they are in the sheet.
    const std::span<std::uint8_t> sheet = indices.first(kBackgroundBytes);
    to_tile_order(pixels, kBackgroundWidth, kBackgroundHeight, sheet);
    map_to_indices(index_map(palette), sheet, sheet);
    const std::span<std::uint8_t> out = payload.first(kBackgroundBytes);
    const std::uint32_t length = rle_encode(sheet, out);
    if (length == kRleRawLength) {
        std::copy(sheet.begin(), sheet.end(), out.begin());
    }
    return length;
}

}  // namespace romskin

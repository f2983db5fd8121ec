#include "background.h"

#include "rle.h"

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

std::size_t make_background(const BackgroundBitmap& bmp, IndexBuffer& indices) noexcept {
    const BackgroundSheet sheet = to_tile_order(bmp);
    map_to_indices(index_map(bmp.palette), sheet, indices);
    return rle_encode(indices, indices.size());
}

}  // namespace romskin

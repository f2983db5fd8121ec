/*
 * Builds a block in the caller's buffer: framing copies the payload in behind the header space,
 * then sealing writes tag, length and fill around it.
 */
#include "romblock.h"

#include <algorithm>

#include "le_bytes.h"

namespace romskin {

std::size_t seal_rom_block(const RomTag& tag, std::size_t length, std::span<std::uint8_t> out) noexcept {
    std::copy(tag.chars.begin(), tag.chars.end(), out.begin());
    store_le(out, tag.chars.size(), static_cast<std::uint32_t>(length), 4);
    // A length of 5 puts zeros at out[17] to out[19]; a multiple of four gives an empty span.
    const std::span<std::uint8_t> fill = out.subspan(kRomBlockHeader + length, rom_fill_bytes(length));
    std::fill(fill.begin(), fill.end(), std::uint8_t{0});
    return rom_block_size(length);
}

std::size_t frame_rom_block(const RomTag& tag, std::span<const std::uint8_t> payload,
                            std::span<std::uint8_t> out) noexcept {
    std::copy(payload.begin(), payload.end(), out.subspan(kRomBlockHeader, payload.size()).begin());
    return seal_rom_block(tag, payload.size(), out);
}

}  // namespace romskin

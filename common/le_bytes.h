// Little-endian numbers in byte buffers, as BMP files and block lengths store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[nodiscard]] inline std::uint16_t load_le16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Stores the low `bytes` bytes of value at out[at], lowest first.
inline void store_le(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value,
                     std::size_t bytes) noexcept {
    for (std::size_t i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace romskin

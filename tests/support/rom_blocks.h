// Blocks of a ROM image built byte by byte, so that each test shows the bytes
// it scans: any tag, any length field, any payload and fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "romblock.h"

namespace romskin::test {

// The tag's characters, the length as 4 little-endian bytes, the payload as
// given (whatever the length says) and `fill` zero bytes.
inline std::vector<std::uint8_t> block(const std::string& tag, std::uint32_t length,
                                       const std::vector<std::uint8_t>& payload, std::size_t fill = 0) {
    std::vector<std::uint8_t> b(tag.begin(), tag.end());
    for (int shift = 0; shift < 32; shift += 8) {
        b.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    b.insert(b.end(), fill, 0);
    return b;
}

// A block as the tools frame it: the payload's own length and its fill bytes.
inline std::vector<std::uint8_t> framed(const std::string& tag, const std::vector<std::uint8_t>& payload) {
    return block(tag, static_cast<std::uint32_t>(payload.size()), payload, rom_fill_bytes(payload.size()));
}

}  // namespace romskin::test

#include "first_difference.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "le_bytes.h"

namespace romskin {

std::size_t first_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    constexpr std::size_t kPiece = 4096;
    const std::size_t size = std::min(a.size(), b.size());
    const std::uint8_t* const x = a.data();
    const std::uint8_t* const y = b.data();
    std::size_t at = 0;
    while (size - at >= kPiece && std::memcmp(x + at, y + at, kPiece) == 0) {
        at += kPiece;
    }
    // In the piece that differs, or in what is left: a word's first differing
    // byte is its lowest one that differs, read little-endian.
    for (; size - at >= 8; at += 8) {
        const std::uint64_t differs = load_le64(x + at) ^ load_le64(y + at);
        if (differs != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(differs)) / 8;
        }
    }
    while (at < size && x[at] == y[at]) {
        ++at;
    }
    return at;
}

std::size_t first_difference_plain(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    const std::size_t size = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at < size && a[at] == b[at]) {
        ++at;
    }
    return at;
}

}  // namespace romskin

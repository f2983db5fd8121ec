#include "crc32.h"

#include <array>

#include "le_bytes.h"

namespace romskin {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// kTables[0][b] is the CRC register after shifting byte b through it alone;
// kTables[k][b] the same for byte b followed by k zero bytes. Eight bytes are
// then folded in with eight lookups that do not depend on each other.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() noexcept {
    Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r >> 1) ^ ((r & 1u) != 0 ? kPolynomial : 0u);
        }
        tables[0][b] = r;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    std::uint32_t r = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 8) {
        // The low four bytes meet the register; the high four are shifted in
        // behind them. load_le64 keeps byte order the same on every machine.
        const std::uint64_t word = load_le64(p) ^ r;
        r = kTables[7][word & 0xFFu] ^ kTables[6][(word >> 8) & 0xFFu] ^ kTables[5][(word >> 16) & 0xFFu] ^
            kTables[4][(word >> 24) & 0xFFu] ^ kTables[3][(word >> 32) & 0xFFu] ^ kTables[2][(word >> 40) & 0xFFu] ^
            kTables[1][(word >> 48) & 0xFFu] ^ kTables[0][word >> 56];
        p += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++p) {
        r = (r >> 8) ^ kTables[0][(r ^ *p) & 0xFFu];
    }
    return ~r;
}

std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    std::uint32_t r = ~crc;
    for (const std::uint8_t byte : bytes) {
        r ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r >> 1) ^ ((r & 1u) != 0 ? kPolynomial : 0u);
        }
    }
    return ~r;
}

}  // namespace romskin

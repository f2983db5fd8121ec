// CRC-32 as zip, PNG and BPS patches use it (IEEE 802.3, reflected, polynomial
// 0xEDB88320, starting from and finished with all bits inverted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

// The CRC-32 of the bytes that follow `crc`, the CRC-32 of the bytes before
// them (0 for none): crc32(b, crc32(a)) is the CRC-32 of a then b. Tables of
// eight bytes at a time (slicing-by-8): a ROM image's CRC-32 costs about as
// much as reading it.
[[nodiscard]] std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// The same, one bit at a time: the reference the tests check crc32() against,
// and the baseline of its benchmark.
[[nodiscard]] std::uint32_t crc32_bitwise(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace romskin

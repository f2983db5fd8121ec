// Where two runs of bytes first differ: skinpatch make's check that the
// customised image starts with the whole original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

// The index of the first byte in which a and b differ; the shorter one's size
// when it is the start of the other (their size when they are the same).
// Pieces of 4 KiB are compared with memcmp, at about the speed the bytes are
// read, and the one that differs eight bytes at a time.
[[nodiscard]] std::size_t first_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// The same, byte by byte: the reference the tests check it against.
[[nodiscard]] std::size_t first_difference_plain(std::span<const std::uint8_t> a,
                                                 std::span<const std::uint8_t> b) noexcept;

}  // namespace romskin

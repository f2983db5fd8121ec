// The run-length encoder written as plainly as its algorithm reads: one byte
// at a time, through a literal and a repeat state, with a run counter. It is
// the reference the fast encoder (rle.h) is checked against, stream for
// stream, by the tests and the fuzzers; no program calls it.
#pragma once

#include <cstdint>
#include <span>

namespace romskin {

// The same contract as rle_encode: the stream's length if it is shorter than
// kRleRawLength and fits in out, otherwise kRleRawLength. It never writes past
// out.size() or past kRleRawLength - 1 bytes, and none of out behind the stream.
[[nodiscard]] std::uint32_t rle_encode_reference(std::span<const std::uint8_t> in,
                                                 std::span<std::uint8_t> out) noexcept;

}  // namespace romskin

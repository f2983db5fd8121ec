// A byte-oriented run-length code with a raw fallback.
//
// A stream is a sequence of runs, each opened by a count byte: a literal run
// (count L of 0-255, then L bytes copied as they are) or a repeat run (count R
// of 1-255, then one value byte standing for R copies of it). The encoder starts
// with a literal run, alternates literal and repeat runs strictly and ends with
// a literal run. Nothing marks the stream's end: its length, kept by the
// caller, does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

// Streams of this length or more are not worth keeping: the raw bytes are used.
constexpr std::uint32_t kRleRawLength = 19200;
// The work area both operations build their output in.
constexpr std::size_t kRleWorkBytes = 65536;

// Encodes the first n bytes of buffer (at most buffer.size()) in one greedy
// pass. A stream shorter than kRleRawLength that fits in buffer is copied over
// its start and its length returned; the bytes behind it keep their values.
// Otherwise buffer is left exactly as it was and the result is kRleRawLength,
// meaning nothing was compressed. A stream can be longer than its input, so a
// buffer of kRleRawLength bytes or more always has room for one that is kept.
[[nodiscard]] std::uint32_t rle_encode(std::span<std::uint8_t> buffer, std::size_t n) noexcept;

// Expands the len-byte stream at the start of buffer. On success the whole work
// area, the expanded data followed by zeros, is copied over buffer and the
// result is 0. A run that would carry the output past kRleWorkBytes, or that
// reaches past len, gives 1 and leaves buffer untouched. The output stops
// once it is full; the rest of the stream is not read.
[[nodiscard]] int rle_decode(std::span<std::uint8_t, kRleWorkBytes> buffer,
                             std::uint32_t len) noexcept;

}  // namespace romskin

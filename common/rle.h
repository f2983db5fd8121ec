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
// It is the BACKGRND payload's raw size (checked where the two meet).
constexpr std::uint32_t kRleRawLength = 19200;
// The most the decoder ever produces.
constexpr std::size_t kRleOutputBytes = 65536;

// Encodes all of in, in one greedy pass, straight into out, which must not
// overlap in. A stream shorter than kRleRawLength that fits in out is left at
// its start and its length returned; the bytes of out behind it keep their
// values. Otherwise the result is kRleRawLength, meaning nothing was
// compressed: the caller keeps the raw bytes, and out holds nothing of use
// (the encoder stops where it gives up, never writing past out.size() or past
// kRleRawLength bytes). A stream can be longer than its input, so an out of
// kRleRawLength bytes or more always has room for one that is kept.
[[nodiscard]] std::uint32_t rle_encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

// True if stream is a stream of runs, literal and repeat alternating from a
// literal one and ending with one, repeat counts 1-255, that is exactly what
// rle_encode writes for the bytes it expands to (were the stream kept): read
// once, run by run, with nothing expanded or encoded.
[[nodiscard]] bool is_encoder_stream(std::span<const std::uint8_t> stream) noexcept;

enum class RleDecoded : std::uint8_t {
    Expanded,  // out holds the expanded data followed by zeros
    Broken,    // a run went past kRleOutputBytes or past the stream's end; out is untouched
};

// Expands stream into out, which must not overlap it. On success out holds the
// expanded data followed by zeros. A run that would carry the output past
// kRleOutputBytes, or that reaches past the end of the stream, makes it Broken
// and leaves out untouched. The output stops once it is full; the rest of the
// stream is not read.
[[nodiscard]] RleDecoded rle_decode(std::span<const std::uint8_t> stream,
                                    std::span<std::uint8_t, kRleOutputBytes> out) noexcept;

}  // namespace romskin

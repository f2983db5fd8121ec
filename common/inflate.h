// Unpacking a zlib stream (RFC 1950) of deflate data (RFC 1951) a piece at a
// time, without the heap: the caller's work area holds the 32 KiB a match may
// reach back through, and the unpacked bytes are handed to the caller's sink
// as they come, in pieces of at most kInflatePiece bytes, so that the stream is never held
// whole. The packed bytes come from the caller's input, in as many pieces as
// it likes (a PNG file's image data chunks).
//
// The zlib header is checked (deflate, a window of at most 32 KiB, no preset
// dictionary, its check bits); the Adler-32 after the data is not read, as
// stb_image does not read it: a file decodes or not alike whichever decoder
// takes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

enum class InflateResult : std::uint8_t {
    End,       // the last block ended
    Stopped,   // the sink asked for no more
    Damaged,   // not a zlib stream of deflate data
    CutShort,  // the input ended before the last block did
};

// Where the packed bytes come from: each call gives the next piece; an empty
// one is the end of the input.
struct InflateInput {
    std::span<const std::uint8_t> (*next)(void* context) noexcept = nullptr;
    void* context = nullptr;
};

// Where the unpacked bytes go: false asks for no more.
struct InflateSink {
    bool (*take)(void* context, std::span<const std::uint8_t> bytes) noexcept = nullptr;
    void* context = nullptr;
};

// The most bytes the sink is given at once: 32 KiB gathered, and the longest match after them.
constexpr std::size_t kInflatePiece = (std::size_t{1} << 15) + 258;

// The longest code and the sizes of the tables a block's codes are decoded with.
constexpr std::size_t kInflateMaxBits = 15;
constexpr std::size_t kInflateFastBits = 10;

// A block's code of literals and lengths (up to 288 symbols) or of distances
// (up to 32): the symbols in the order of their codes, how many codes there
// are of each length, and a table that decodes every code of up to
// kInflateFastBits bits at one look-up of the next bits (0 where the code is
// longer: it is then decoded a bit at a time from the counts).
struct InflateCode {
    std::array<std::uint16_t, kInflateMaxBits + 1> counts;
    std::array<std::uint16_t, 288> symbols;
    std::array<std::uint16_t, std::size_t{1} << kInflateFastBits> fast;  // symbol << 4 | length, 0: none
};

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): large, and set up by inflate_zlib
struct InflateWork {
    std::array<std::uint8_t, std::size_t{1} << 16> window;  // the last bytes unpacked, round
    InflateCode literals;
    InflateCode distances;
    // Every code decoded a bit at a time, from its counts alone: the plain
    // decoding that the tests compare the table look-ups with.
    bool plain = false;
};

// Unpacks the stream from input into sink.
[[nodiscard]] InflateResult inflate_zlib(InflateWork& work, InflateInput input, InflateSink sink) noexcept;

}  // namespace romskin

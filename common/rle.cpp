#include "rle.h"

#include <algorithm>
#include <bit>

#include "le_bytes.h"

namespace romskin {

namespace {

// Where a run ends is found eight neighbours at a time: the differences
// between the eight bytes from k and the eight from k + 1, loaded
// little-endian on every machine, so that byte j of the word is in[k + j] ^
// in[k + j + 1] and the lowest marked byte of a word (its trailing zero bits
// / 8) is the first one in memory.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::size_t first_marked_byte(std::uint64_t marks) noexcept {
    return static_cast<unsigned>(std::countr_zero(marks)) / 8u;  // unsigned: no sign to extend
}

// The high bit of each zero byte of word, by the zero-byte test of the
// bit-twiddling folklore ("haszero": subtract one from every byte, keep the
// high bits of bytes that were below 0x80 and are now at or above it). A
// borrow only runs from a byte towards higher ones, so a byte above a real
// zero byte can be marked wrongly, but the lowest marked byte is always a real
// zero: only first_marked_byte of the result is used.
std::uint64_t zero_byte_marks(std::uint64_t word) noexcept { return (word - kOnes) & ~word & kHighs; }

// The first position k from `from` up to `to` at which in[k + 1] == in[k] is
// `equal`, or `to`; in[to] must exist. A literal run ends at the first pair of
// equal bytes, a repeat run at the first byte that differs from the next.
template <bool equal>
std::size_t find_neighbours(const std::uint8_t* in, std::size_t from, std::size_t to) noexcept {
    std::size_t k = from;
    for (; k + 8 <= to; k += 8) {
        const std::uint64_t differences = load_le64(in + k) ^ load_le64(in + k + 1);
        const std::uint64_t marks = equal ? zero_byte_marks(differences) : differences;
        if (marks != 0) {
            return k + first_marked_byte(marks);
        }
    }
    while (k < to && (in[k + 1] == in[k]) != equal) {
        ++k;
    }
    return k;
}

// The decoder's pass over the stream. Without an output it only follows the
// runs, so that a stream that fails is known before anything is written.
// produced is the length of the expanded data.
bool expand(std::span<const std::uint8_t> stream, std::uint8_t* out, std::size_t& produced) noexcept {
    const std::uint8_t* in = stream.data();
    const std::size_t end = stream.size();
    std::size_t at = 0;
    std::size_t made = 0;
    bool literal = true;
    // Every repeat run, 255 included, is followed by a literal run, as the
    // encoder writes them.
    while (at < end && made < kRleOutputBytes) {
        const std::size_t count = in[at++];
        if (literal) {
            if (count > 0) {
                if (made + count > kRleOutputBytes || at + count > end) {
                    return false;
                }
                if (out != nullptr) {
                    std::copy_n(in + at, count, out + made);
                }
                at += count;
                made += count;
            }
            literal = false;
        } else if (count > 0) {  // a repeat count of 0 stands alone: no value byte follows
            if (made + count > kRleOutputBytes || at >= end) {
                return false;
            }
            if (out != nullptr) {
                std::fill_n(out + made, count, in[at]);
            }
            ++at;
            made += count;
            literal = true;
        }
    }
    produced = made;
    return true;
}

}  // namespace

std::uint32_t rle_encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) noexcept {
    const std::uint8_t* in = input.data();
    const std::size_t n = input.size();
    const std::size_t last = n == 0 ? 0 : n - 1;  // the last byte, which has no neighbour to pair with
    std::uint8_t* out = output.data();
    // A stream is kept only if it is shorter than the raw bytes and fits in
    // output. It never gets shorter, so once a run would take it past this
    // length it is given up; nothing is written past it.
    const std::size_t room = std::min<std::size_t>(output.size(), kRleRawLength - 1);

    // One greedy pass, a literal run and then a repeat run at a time; the
    // input ends only after a literal run, so a stream ending in a repeat run
    // gets an empty literal run as its last.
    std::size_t i = 0;
    std::size_t at = 0;
    while (true) {
        // The literal run: the bytes before the first two equal ones, at most
        // 255. The input's last byte always joins it.
        const std::size_t literal_end = n - i > 255 ? i + 255 : n;
        const std::size_t pairs_end = std::min(literal_end, last);  // where a pair can still begin
        std::size_t p = find_neighbours<true>(in, i, pairs_end);
        if (p == pairs_end) {
            p = literal_end;
        }
        const std::size_t literal = p - i;
        // The repeat run after it: the equal bytes that begin there, at most 255.
        std::size_t q = p;
        if (p < n) {
            const std::size_t repeat_end = n - p > 255 ? p + 255 : n;
            q = find_neighbours<false>(in, p, repeat_end - 1) + 1;
        }
        const std::size_t repeat = q - p;
        const std::size_t bytes = 1 + literal + (repeat > 0 ? 2 : 0);
        if (room - at < bytes) {
            return kRleRawLength;
        }
        out[at] = static_cast<std::uint8_t>(literal);
        for (std::size_t k = 0; k < literal; ++k) {
            out[at + 1 + k] = in[i + k];
        }
        if (repeat == 0) {
            return static_cast<std::uint32_t>(at + bytes);
        }
        out[at + 1 + literal] = static_cast<std::uint8_t>(repeat);
        out[at + 2 + literal] = in[p];
        at += bytes;
        i = q;
    }
}

RleDecoded rle_decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t, kRleOutputBytes> out) noexcept {
    std::size_t produced = 0;
    if (!expand(stream, nullptr, produced)) {
        return RleDecoded::Broken;
    }
    (void)expand(stream, out.data(), produced);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), std::uint8_t{0});
    return RleDecoded::Expanded;
}

}  // namespace romskin

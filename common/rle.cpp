#include "rle.h"

#include <algorithm>
#include <bit>

#include "le_bytes.h"

namespace romskin {

namespace {

// The encoder looks at eight neighbours at a time: the differences between
// the eight bytes from p and the eight from p + 1, loaded little-endian on
// every machine, so that byte j of the word is p[j] ^ p[j + 1] and the lowest
// marked byte of a word (its trailing zero bits / 8) is the first one in
// memory. A word with no marked byte gives 64 / 8 = 8.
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

// Byte j is p[j] ^ p[j + 1]: zero exactly where a pair of equal bytes begins.
// The input's last byte (the one before end) has no neighbour to pair with,
// so from it on every byte of the word is 0xff. p must be before end.
std::uint64_t neighbour_differences(const std::uint8_t* p, const std::uint8_t* end) noexcept {
    if (end - p > 8) [[likely]] {
        return load_le64(p) ^ load_le64(p + 1);
    }
    std::uint64_t differences = ~std::uint64_t{0};
    for (unsigned j = 0; p + j + 1 < end; ++j) {
        const auto difference = static_cast<std::uint64_t>(p[j] ^ p[j + 1]);
        differences &= ~(std::uint64_t{0xff} << (8 * j));
        differences |= difference << (8 * j);
    }
    return differences;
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
    const std::uint8_t* p = input.data();
    const std::uint8_t* const end = p + input.size();
    std::uint8_t* o = output.data();  // where the next run's count byte goes
    // A stream is kept only if it is shorter than the raw bytes and fits in
    // output. It never gets shorter, so once a run would take it past this
    // length it is given up; nothing is written past it.
    std::uint8_t* const o_end = o + std::min<std::size_t>(output.size(), kRleRawLength - 1);

    // One greedy pass. The literal run from `start` takes the bytes before the
    // first pair of equal ones, at most 255 (up to literal_end); a repeat run
    // then begins at p and the two are written. The input ends only after a
    // literal run, so a stream ending in a repeat run gets an empty literal
    // run as its last.
    const std::uint8_t* start = p;
    const std::uint8_t* literal_end = end - p > 255 ? p + 255 : end;
    while (p < end) {
        std::uint64_t differences = neighbour_differences(p, end);
        if ((differences & 0xff) != 0 && p < literal_end) {
            // No pair begins at p: the literal run goes on to the first pair
            // among these eight neighbours, or past them and on.
            std::uint64_t pairs = zero_byte_marks(differences);
            while (pairs == 0 && literal_end - p > 8) {
                p += 8;
                pairs = zero_byte_marks(neighbour_differences(p, end));
            }
            p = std::min(p + first_marked_byte(pairs), literal_end);
            continue;
        }
        // The repeat run: the bytes equal to *p, up to the first difference
        // (one byte if a full literal run ends before an unequal pair), at
        // most 255.
        const std::uint8_t* q = p;
        while (differences == 0 && q - p < 248) {
            q += 8;
            differences = neighbour_differences(q, end);
        }
        const std::size_t repeat =
            std::min<std::size_t>(static_cast<std::size_t>(q - p) + first_marked_byte(differences) + 1, 255);
        const auto literal = static_cast<std::size_t>(p - start);
        if (static_cast<std::size_t>(o_end - o) < literal + 3) {
            return kRleRawLength;
        }
        o[0] = static_cast<std::uint8_t>(literal);
        std::copy_n(start, literal, o + 1);
        o[literal + 1] = static_cast<std::uint8_t>(repeat);
        o[literal + 2] = *p;
        o += literal + 3;
        p += repeat;
        start = p;
        literal_end = end - p > 255 ? p + 255 : end;
    }
    const auto literal = static_cast<std::size_t>(end - start);
    if (static_cast<std::size_t>(o_end - o) < literal + 1) {
        return kRleRawLength;
    }
    o[0] = static_cast<std::uint8_t>(literal);
    std::copy_n(start, literal, o + 1);
    return static_cast<std::uint32_t>(o + 1 + literal - output.data());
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

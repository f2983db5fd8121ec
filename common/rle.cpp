#include "rle.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "le_bytes.h"

namespace romskin {

namespace {

// The scans below look at eight bytes at a time, loaded little-endian on every
// machine, so that byte k of the memory is byte k of the word counted from its
// low end, and the lowest marked byte of a word (its trailing zero bits / 8) is
// the first one in memory.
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

// The first position p from `from` up to `to` at which in[p + 1] == in[p], or
// `to`; in[to] must exist.
std::size_t find_pair(const std::uint8_t* in, std::size_t from, std::size_t to) noexcept {
    std::size_t p = from;
    for (; p + 8 <= to; p += 8) {
        const std::uint64_t pairs = zero_byte_marks(load_le64(in + p) ^ load_le64(in + p + 1));
        if (pairs != 0) {
            return p + first_marked_byte(pairs);
        }
    }
    while (p < to && in[p + 1] != in[p]) {
        ++p;
    }
    return p;
}

// The first position from `from` up to `to` whose byte differs from value, or `to`.
std::size_t find_other(const std::uint8_t* in, std::size_t from, std::size_t to, std::uint8_t value) noexcept {
    const std::uint64_t repeated = kOnes * value;
    std::size_t p = from;
    for (; p + 8 <= to; p += 8) {
        const std::uint64_t diff = load_le64(in + p) ^ repeated;
        if (diff != 0) {
            return p + first_marked_byte(diff);  // exact: every non-zero byte differs
        }
    }
    while (p < to && in[p] == value) {
        ++p;
    }
    return p;
}

// Copies count bytes from in to out, exactly those. Literal runs are mostly a
// few bytes long, so they are moved in two overlapping words (of 8 or 4 bytes)
// rather than byte by byte.
void copy_literal(const std::uint8_t* in, std::size_t count, std::uint8_t* out) noexcept {
    if (count >= 8) {
        for (std::size_t k = 0; k + 8 < count; k += 8) {
            std::memcpy(out + k, in + k, 8);
        }
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            out[k] = in[k];
        }
    }
}

// The differences between each of the eight bytes from p and the byte after
// it: byte k of the result is zero exactly where p[k] == p[k + 1], where a pair
// begins. Reads p[0] to p[8].
std::uint64_t neighbour_differences(const std::uint8_t* p) noexcept { return load_le64(p) ^ load_le64(p + 1); }

// How many of the `left` bytes from p a literal run takes: those before the
// first two equal bytes, at most 255. The input's last byte has no neighbour
// to pair with, so it always joins the run.
std::size_t literal_length(const std::uint8_t* p, std::size_t left) noexcept {
    if (left < 2) {
        return left;
    }
    // Most literal runs of a picture are short (most are empty): a pair begins
    // within the next eight bytes, found with one look at them. Otherwise the
    // search goes on after them.
    std::size_t from = 0;
    if (left >= 9) {
        const std::uint64_t pairs = zero_byte_marks(neighbour_differences(p));
        if (pairs != 0) {
            return first_marked_byte(pairs);
        }
        from = 8;  // within pairs_end below, as left is 9 or more
    }
    const std::size_t longest = std::min<std::size_t>(left, 255);
    const std::size_t pairs_end = std::min(longest, left - 1);  // where a pair can still begin
    const std::size_t pair = find_pair(p, from, pairs_end);
    return pair < pairs_end ? pair : longest;
}

// How many of the `left` bytes from p (at least one) a repeat run takes: the
// equal bytes that begin there, at most 255.
std::size_t repeat_length(const std::uint8_t* p, std::size_t left) noexcept {
    // Most repeat runs are short too: a byte differs from the next within eight.
    // Otherwise the first nine bytes are equal and the search goes on after them.
    std::size_t from = 1;
    if (left >= 9) {
        const std::uint64_t differences = neighbour_differences(p);
        if (differences != 0) {
            return first_marked_byte(differences) + 1;  // exact: the lowest non-zero byte
        }
        from = 9;
    }
    return find_other(p, from, std::min<std::size_t>(left, 255), p[0]);
}

// The common pair of a picture: a literal run shorter than eight bytes (most
// are empty) and a repeat run that ends within the same nine bytes, found with
// one look at them. The neighbour differences from p give the literal run's
// length, as literal_length does; those from where the repeat run starts are
// the same word shifted down, and its first difference ends the repeat run, as
// in repeat_length. The shift brings in zeros, which look like equal bytes, so
// a repeat run that reaches the end of the nine bytes is left to repeat_length.
// Needs nine bytes from p; false if the pair does not end within them.
bool short_pair(const std::uint8_t* p, std::size_t& literal, std::size_t& repeat) noexcept {
    const std::uint64_t differences = neighbour_differences(p);
    const std::uint64_t pairs = zero_byte_marks(differences);
    if (pairs == 0) {
        return false;
    }
    literal = first_marked_byte(pairs);
    const std::uint64_t from_repeat = differences >> (8 * literal);  // its byte 0 is zero: a pair
    if (from_repeat == 0) {
        return false;
    }
    repeat = first_marked_byte(from_repeat) + 1;
    return true;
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
        std::size_t literal = 0;
        std::size_t repeat = 0;  // none once the literal run reaches the end
        if (n - i < 9 || !short_pair(in + i, literal, repeat)) {
            literal = literal_length(in + i, n - i);
            repeat = i + literal < n ? repeat_length(in + i + literal, n - i - literal) : 0;
        }
        const std::size_t bytes = 1 + literal + (repeat > 0 ? 2 : 0);
        if (room - at < bytes) {
            return kRleRawLength;
        }
        out[at] = static_cast<std::uint8_t>(literal);
        copy_literal(in + i, literal, out + at + 1);
        i += literal;
        if (repeat == 0) {
            return static_cast<std::uint32_t>(at + bytes);
        }
        out[at + 1 + literal] = static_cast<std::uint8_t>(repeat);
        out[at + 2 + literal] = in[i];
        at += bytes;
        i += repeat;
    }
}

int rle_decode(std::span<const std::uint8_t> stream, std::span<std::uint8_t, kRleOutputBytes> out) noexcept {
    std::size_t produced = 0;
    if (!expand(stream, nullptr, produced)) {
        return 1;
    }
    (void)expand(stream, out.data(), produced);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end(), std::uint8_t{0});
    return 0;
}

}  // namespace romskin

#include "rle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace romskin {

namespace {

// The scans below look at eight bytes at a time: in a word of byte-wise
// differences, the first zero byte (or the first non-zero one) is where the
// scan stops. Bytes are numbered from the word's low end on little-endian
// machines and from its high end on big-endian ones.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t load8(const std::uint8_t* p) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::size_t first_marked_byte(std::uint64_t marks) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
}

// The first position p from `from` up to `to` at which in[p + 1] == in[p], or
// `to`; in[to] must exist.
std::size_t find_pair(const std::uint8_t* in, std::size_t from, std::size_t to) noexcept {
    std::size_t p = from;
    for (; p + 8 <= to; p += 8) {
        const std::uint64_t diff = load8(in + p) ^ load8(in + p + 1);
        // The lowest flagged byte of this classic test is always a real zero byte.
        const std::uint64_t zero_bytes = (diff - kOnes) & ~diff & kHighs;
        if (zero_bytes != 0) {
            return p + first_marked_byte(zero_bytes);
        }
    }
    while (p < to && in[p + 1] != in[p]) {
        ++p;
    }
    return p;
}

// The first position from `from` up to `to` whose byte differs from value, or `to`.
std::size_t find_other(const std::uint8_t* in, std::size_t from, std::size_t to,
                       std::uint8_t value) noexcept {
    const std::uint64_t repeated = kOnes * value;
    std::size_t p = from;
    for (; p + 8 <= to; p += 8) {
        const std::uint64_t diff = load8(in + p) ^ repeated;
        if (diff != 0) {
            return p + first_marked_byte(diff);
        }
    }
    while (p < to && in[p] == value) {
        ++p;
    }
    return p;
}

// Copies in[from, from + count) to out. Literal runs are mostly a few bytes
// long, so they are moved eight at a time, as far as the input buffer (of
// `size` bytes) allows reading a whole word; out has room for the words.
void copy_literal(const std::uint8_t* in, std::size_t from, std::size_t count, std::size_t size,
                  std::uint8_t* out) noexcept {
    std::size_t k = 0;
    for (; k < count && from + k + 8 <= size; k += 8) {
        std::memcpy(out + k, in + from + k, 8);
    }
    for (; k < count; ++k) {
        out[k] = in[from + k];
    }
}

}  // namespace

std::uint32_t rle_encode(std::span<std::uint8_t> buffer, std::size_t n) noexcept {
    std::array<std::uint8_t, kRleWorkBytes> work{};
    const std::uint8_t* in = buffer.data();
    n = std::min(n, buffer.size());

    // One greedy pass, a run at a time. A literal run takes bytes until two
    // equal bytes begin or it holds 255; a repeat run follows it and takes the
    // equal bytes that begin at that point, at most 255 (a single byte when the
    // literal run ended full). A stream ending in a repeat run gets an empty
    // literal run as its last.
    const std::size_t last = n == 0 ? 0 : n - 1;
    std::size_t i = 0;
    std::size_t out = 0;
    while (true) {
        // The stream never gets shorter, so once it is as long as the raw
        // bytes it is given up; this also keeps every write inside the work area.
        if (out >= kRleRawLength) {
            return kRleRawLength;
        }
        // A literal run stops before two equal bytes; the last byte of the
        // input has no neighbour to pair with, so it always joins the run.
        const std::size_t literal_start = i;
        const std::size_t literal_end = std::min(n, i + 255);
        i = find_pair(in, i, std::min(literal_end, last));
        if (i + 1 == n && literal_end == n) {
            i = n;
        }
        const std::size_t literal = i - literal_start;
        work[out++] = static_cast<std::uint8_t>(literal);
        copy_literal(in, literal_start, literal, buffer.size(), &work[out]);
        out += literal;
        if (i == n) {
            break;
        }
        const std::uint8_t value = in[i];
        const std::size_t repeat = find_other(in, i + 1, std::min(n, i + 255), value) - i;
        work[out++] = static_cast<std::uint8_t>(repeat);
        work[out++] = value;
        i += repeat;
    }

    if (out >= kRleRawLength || out > buffer.size()) {
        return kRleRawLength;
    }
    std::copy_n(work.begin(), out, buffer.begin());
    return static_cast<std::uint32_t>(out);
}

int rle_decode(std::span<std::uint8_t, kRleWorkBytes> buffer, std::uint32_t len) noexcept {
    std::array<std::uint8_t, kRleWorkBytes> work{};
    const std::size_t end = std::min<std::size_t>(len, kRleWorkBytes);
    const std::uint8_t* in = buffer.data();
    std::size_t at = 0;
    std::size_t out = 0;
    bool literal = true;

    // Every repeat run, 255 included, is followed by a literal run, as the
    // encoder writes them.
    while (at < end && out < kRleWorkBytes) {
        const std::size_t count = in[at++];
        if (literal) {
            if (count > 0) {
                if (out + count > kRleWorkBytes || at + count > end) {
                    return 1;
                }
                std::copy_n(in + at, count, work.begin() + static_cast<std::ptrdiff_t>(out));
                at += count;
                out += count;
            }
            literal = false;
        } else if (count > 0) {  // a repeat count of 0 stands alone: no value byte follows
            if (out + count > kRleWorkBytes || at >= end) {
                return 1;
            }
            std::fill_n(work.begin() + static_cast<std::ptrdiff_t>(out), count, in[at++]);
            out += count;
            literal = true;
        }
    }
    std::copy(work.begin(), work.end(), buffer.begin());
    return 0;
}

}  // namespace romskin

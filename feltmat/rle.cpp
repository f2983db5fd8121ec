#include "rle.h"

#include <algorithm>
#include <array>

namespace romskin {

std::uint32_t rle_encode(std::span<std::uint8_t> buffer, std::size_t n) noexcept {
    std::array<std::uint8_t, kRleWorkBytes> work{};
    const std::uint8_t* in = buffer.data();
    n = std::min(n, buffer.size());

    // One greedy pass, a run at a time. A literal run takes bytes until two
    // equal bytes begin or it holds 255; a repeat run follows it and takes the
    // equal bytes that begin at that point, at most 255 (a single byte when the
    // literal run ended full). A stream ending in a repeat run gets an empty
    // literal run as its last.
    std::size_t i = 0;
    std::size_t out = 0;
    while (true) {
        // The stream never gets shorter, so once it is as long as the raw
        // bytes it is given up; this also keeps every write inside the work area.
        if (out >= kRleRawLength) {
            return kRleRawLength;
        }
        const std::size_t literal_start = i;
        const std::size_t literal_end = std::min(n, i + 255);
        while (i < literal_end && !(i + 1 < n && in[i + 1] == in[i])) {
            ++i;
        }
        work[out++] = static_cast<std::uint8_t>(i - literal_start);
        std::copy(in + literal_start, in + i, work.begin() + static_cast<std::ptrdiff_t>(out));
        out += i - literal_start;
        if (i == n) {
            break;
        }
        const std::uint8_t value = in[i];
        const std::size_t repeat_end = std::min(n, i + 255);
        std::size_t repeat = 1;
        while (i + repeat < repeat_end && in[i + repeat] == value) {
            ++repeat;
        }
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

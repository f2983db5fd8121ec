#include "rle.h"

#include <algorithm>
#include <array>

namespace romskin {

std::uint32_t rle_encode(std::span<std::uint8_t> buffer, std::size_t n) noexcept {
    std::array<std::uint8_t, kRleWorkBytes> work{};
    const std::uint8_t* in = buffer.data();
    n = std::min(n, buffer.size());

    std::size_t i = 0;
    std::size_t out = 1;    // byte 0 is the count slot of the first literal run
    std::size_t slot = 0;   // count slot of the run being built
    std::size_t count = 0;  // bytes in the run being built
    bool literal = true;

    while (i < n) {
        // The stream never gets shorter, so once it is as long as the raw
        // bytes it is given up; this also keeps every write inside the work area.
        if (out >= kRleRawLength) {
            return kRleRawLength;
        }
        const bool next_equals = i + 1 < n && in[i + 1] == in[i];
        if (literal) {
            if (next_equals || count == 255) {
                work[slot] = static_cast<std::uint8_t>(count);
                slot = out++;
                count = 0;
                literal = false;
            } else {
                work[out++] = in[i++];
                ++count;
            }
        } else if (next_equals && count < 254) {
            work[out] = in[i++];
            ++count;
        } else {
            work[out] = in[i++];
            work[slot] = static_cast<std::uint8_t>(count + 1);
            slot = out + 1;
            out += 2;
            count = 0;
            literal = true;
        }
    }
    work[slot] = static_cast<std::uint8_t>(count);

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

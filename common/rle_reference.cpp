#include "rle_reference.h"

#include <algorithm>
#include <cstddef>

#include "rle.h"

namespace romskin {

std::uint32_t rle_encode_reference(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
    // Every byte written lies before the stream's final length, and the
    // stream only grows: a write at `room` or beyond means the stream is not
    // kept, and the encoder gives up there.
    const std::size_t room = std::min<std::size_t>(out.size(), kRleRawLength - 1);
    const auto put = [&](std::size_t at, std::size_t value) {
        if (at >= room) {
            return false;
        }
        out[at] = static_cast<std::uint8_t>(value);
        return true;
    };

    const std::size_t n = in.size();
    std::size_t i = 0;     // input position
    std::size_t at = 1;    // output position; byte 0 is the first literal run's count
    std::size_t slot = 0;  // count byte of the run being built
    std::size_t c = 0;     // bytes counted in the run being built
    bool literal = true;
    while (i < n) {
        const bool next_equals = i + 1 < n && in[i + 1] == in[i];
        if (literal) {
            if (next_equals || c == 255) {
                // The literal run ends; a repeat run begins at byte i.
                if (!put(slot, c)) {
                    return kRleRawLength;
                }
                slot = at;
                at += 1;
                c = 0;
                literal = false;
            } else {
                if (!put(at, in[i])) {
                    return kRleRawLength;
                }
                ++at;
                ++i;
                ++c;
            }
        } else if (next_equals && c < 254) {
            if (!put(at, in[i])) {
                return kRleRawLength;
            }
            ++i;
            ++c;
        } else {
            // Byte i ends the repeat run; a literal run begins after its value.
            if (!put(at, in[i]) || !put(slot, c + 1)) {
                return kRleRawLength;
            }
            ++i;
            slot = at + 1;
            at += 2;
            c = 0;
            literal = true;
        }
    }
    if (!put(slot, c)) {
        return kRleRawLength;
    }
    return static_cast<std::uint32_t>(at);
}

}  // namespace romskin

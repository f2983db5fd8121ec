#include "rle.h"

#include <algorithm>

namespace romskin {

namespace {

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

std::uint32_t rle_encode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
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

bool is_encoder_stream(std::span<const std::uint8_t> stream) noexcept {
    // Read against the encoder's choices: a literal byte is one whose next
    // byte differs (else a repeat run would begin there); a literal run shorter
    // than 255 ends only where two equal bytes begin a repeat run; a repeat run
    // shorter than 255 ends only where the next byte differs. So every output
    // byte differs from the one before it, except the first one after a
    // repeat run of 255, and a literal run shorter than 255 is followed by a
    // repeat run of two or more.
    constexpr int kAny = -1;
    int differ_from = kAny;  // the value the next output byte must differ from
    std::size_t literal = 0;
    std::size_t at = 0;
    bool in_literal = true;
    while (at < stream.size()) {
        const std::size_t count = stream[at++];
        if (in_literal) {
            if (count > stream.size() - at) {
                return false;
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (stream[at + k] == differ_from) {
                    return false;
                }
                differ_from = stream[at + k];
            }
            at += count;
            literal = count;
        } else {
            if (count == 0 || at >= stream.size() || stream[at] == differ_from || (literal < 255 && count < 2)) {
                return false;
            }
            differ_from = count < 255 ? stream[at] : kAny;
            ++at;
        }
        in_literal = !in_literal;
    }
    return !in_literal;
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

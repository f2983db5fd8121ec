// The deflate decoder: the bits read a byte at a time into a 64-bit buffer,
// codes decoded by table look-up (or bit by bit: the plain way), the unpacked
// bytes kept in a round window of 64 KiB and handed on 32 KiB at a time.
#include "inflate.h"

#include <algorithm>

namespace romskin {

namespace {

constexpr std::size_t kWindowMask = (std::size_t{1} << 16) - 1;
// Bytes gathered before they are handed on: a match may then add at most 258
// more, and the 32 KiB it may reach back through are still in the window.
constexpr std::size_t kHandOn = std::size_t{1} << 15;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of its code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// The input's bits, least significant first. Past the input's end zeros are
// read, and counted: a stream that uses them is cut short.
struct Bits {
    InflateInput input;
    std::span<const std::uint8_t> piece;
    std::size_t at = 0;
    std::uint64_t buffer = 0;
    unsigned count = 0;
    unsigned past_end = 0;  // zero bytes put in the buffer after the input ended
    bool ended = false;

    void refill() noexcept {
        while (count <= 56) {
            if (at == piece.size() && !ended) {
                piece = input.next(input.context);
                at = 0;
                ended = piece.empty();
            }
            if (at < piece.size()) {
                buffer |= std::uint64_t{piece[at++]} << count;
            } else {
                ++past_end;
            }
            count += 8;
        }
    }
    // Only after a refill: at most 57 bits.
    std::uint32_t take(unsigned n) noexcept {
        const auto v = static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << n) - 1));
        buffer >>= n;
        count -= n;
        return v;
    }
    std::uint32_t get(unsigned n) noexcept {
        refill();
        return take(n);
    }
    // Whether bits past the input's end were used.
    [[nodiscard]] bool overrun() const noexcept { return count < 8 * past_end; }
};

// Builds a code from its symbols' lengths (0: not used). False when the
// lengths ask for more codes than there are of some length.
bool build(InflateCode& code, std::span<const std::uint8_t> lengths) noexcept {
    code.counts.fill(0);
    for (const std::uint8_t length : lengths) {
        ++code.counts[length];
    }
    code.counts[0] = 0;
    int left = 1;
    for (std::size_t length = 1; length <= kInflateMaxBits; ++length) {
        left = 2 * left - code.counts[length];
        if (left < 0) {
            return false;
        }
    }
    std::array<std::uint16_t, kInflateMaxBits + 2> first{};
    for (std::size_t length = 1; length <= kInflateMaxBits; ++length) {
        first[length + 1] = static_cast<std::uint16_t>(first[length] + code.counts[length]);
    }
    std::array<std::uint16_t, kInflateMaxBits + 2> next = first;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) {
            code.symbols[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
        }
    }
    // The codes of each length are consecutive numbers, in the symbols' order,
    // read from their first bit: a code of n bits fills every table entry whose
    // low n bits are its bits reversed.
    code.fast.fill(0);
    std::uint32_t canonical = 0;
    for (std::size_t length = 1; length <= kInflateFastBits; ++length) {
        for (std::size_t i = first[length]; i < first[length + 1]; ++i, ++canonical) {
            std::uint32_t reversed = 0;
            for (std::size_t bit = 0; bit < length; ++bit) {
                reversed |= ((canonical >> bit) & 1U) << (length - 1 - bit);
            }
            const auto entry = static_cast<std::uint16_t>(std::size_t{code.symbols[i]} << 4 | length);
            for (std::size_t at = reversed; at < code.fast.size(); at += std::size_t{1} << length) {
                code.fast[at] = entry;
            }
        }
        canonical <<= 1;
    }
    return true;
}

constexpr int kNoSymbol = -1;

// The next symbol, a bit at a time: the codes of each length follow those
// of the length before, each length's first one after the last of the one
// before, doubled.
int decode_plain(const InflateCode& code, Bits& bits) noexcept {
    bits.refill();
    int value = 0;
    int first = 0;
    int index = 0;
    for (std::size_t length = 1; length <= kInflateMaxBits; ++length) {
        value |= static_cast<int>(bits.take(1));
        const int count = code.counts[length];
        if (value - first < count) {
            return code.symbols[static_cast<std::size_t>(index + value - first)];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return kNoSymbol;
}

int decode(const InflateCode& code, Bits& bits, bool plain) noexcept {
    if (!plain) {
        bits.refill();
        const std::uint16_t entry = code.fast[bits.buffer & (code.fast.size() - 1)];
        if (entry != 0) {
            bits.take(entry & 15U);
            return entry >> 4;
        }
    }
    return decode_plain(code, bits);
}

// The unpacked bytes: the window, how many there have been and how many of them were handed on.
struct Output {
    std::span<std::uint8_t, std::size_t{1} << 16> window;
    InflateSink sink;
    std::uint64_t written = 0;
    std::uint64_t handed = 0;

    bool hand_on() noexcept {
        while (handed < written) {
            const std::size_t from = handed & kWindowMask;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(written - handed, window.size() - from));
            if (!sink.take(sink.context, std::span<const std::uint8_t>(window.data() + from, n))) {
                return false;
            }
            handed += n;
        }
        return true;
    }
};

// The fixed codes of block type 1.
void fixed_codes(InflateWork& work) noexcept {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t s = 0; s < 288; ++s) {
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    (void)build(work.literals, lengths);
    std::array<std::uint8_t, 30> distances{};
    distances.fill(5);
    (void)build(work.distances, distances);
}

// A dynamic block's codes, from its header.
bool dynamic_codes(InflateWork& work, Bits& bits) noexcept {
    const std::size_t literals = bits.get(5) + 257;
    const std::size_t distances = bits.get(5) + 1;
    const std::size_t code_lengths = bits.get(4) + 4;
    std::array<std::uint8_t, 19> lengths_of_lengths{};
    for (std::size_t i = 0; i < code_lengths; ++i) {
        lengths_of_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.get(3));
    }
    if (!build(work.literals, lengths_of_lengths)) {
        return false;
    }
    std::array<std::uint8_t, 288 + 32> lengths{};
    std::size_t n = 0;
    while (n < literals + distances) {
        const int symbol = decode(work.literals, bits, work.plain);
        if (symbol < 0 || bits.overrun()) {
            return false;
        }
        if (symbol < 16) {
            lengths[n++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        std::size_t times = 0;
        if (symbol == 16) {
            if (n == 0) {
                return false;
            }
            repeated = lengths[n - 1];
            times = 3 + bits.get(2);
        } else if (symbol == 17) {
            times = 3 + bits.get(3);
        } else {
            times = 11 + bits.get(7);
        }
        if (n + times > literals + distances) {
            return false;
        }
        for (std::size_t i = 0; i < times; ++i) {
            lengths[n++] = repeated;
        }
    }
    return build(work.literals, std::span(lengths).first(literals)) &&
           build(work.distances, std::span(lengths).subspan(literals, distances));
}

// A block of codes, up to its end-of-block symbol.
InflateResult codes(InflateWork& work, Bits& bits, Output& out) noexcept {
    while (true) {
        const int symbol = decode(work.literals, bits, work.plain);
        if (bits.overrun()) {
            return InflateResult::CutShort;
        }
        if (symbol < 0) {
            return InflateResult::Damaged;
        }
        if (symbol < 256) {
            out.window[out.written++ & kWindowMask] = static_cast<std::uint8_t>(symbol);
        } else if (symbol == 256) {
            return InflateResult::End;
        } else {
            const auto l = static_cast<std::size_t>(symbol - 257);
            if (l >= kLengthBase.size()) {
                return InflateResult::Damaged;
            }
            const std::size_t length = kLengthBase[l] + bits.get(kLengthExtra[l]);
            const int d = decode(work.distances, bits, work.plain);
            if (d < 0 || static_cast<std::size_t>(d) >= kDistanceBase.size()) {
                return bits.overrun() ? InflateResult::CutShort : InflateResult::Damaged;
            }
            const auto di = static_cast<std::size_t>(d);
            const std::size_t distance = kDistanceBase[di] + bits.get(kDistanceExtra[di]);
            if (bits.overrun()) {
                return InflateResult::CutShort;
            }
            if (distance > out.written) {
                return InflateResult::Damaged;
            }
            std::uint64_t from = out.written - distance;
            for (std::size_t i = 0; i < length; ++i) {
                out.window[out.written++ & kWindowMask] = out.window[from++ & kWindowMask];
            }
        }
        if (out.written - out.handed >= kHandOn && !out.hand_on()) {
            return InflateResult::Stopped;
        }
    }
}

// A stored block: its length, checked against its complement, and its bytes.
InflateResult stored(Bits& bits, Output& out) noexcept {
    bits.take(bits.count % 8);
    const std::uint32_t length = bits.get(16);
    const std::uint32_t complement = bits.get(16);
    if (bits.overrun()) {
        return InflateResult::CutShort;
    }
    if ((length ^ 0xFFFFU) != complement) {
        return InflateResult::Damaged;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        out.window[out.written++ & kWindowMask] = static_cast<std::uint8_t>(bits.get(8));
        if (out.written - out.handed >= kHandOn && !out.hand_on()) {
            return InflateResult::Stopped;
        }
    }
    return bits.overrun() ? InflateResult::CutShort : InflateResult::End;
}

}  // namespace

InflateResult inflate_zlib(InflateWork& work, InflateInput input, InflateSink sink) noexcept {
    Bits bits;
    bits.input = input;
    Output out{work.window, sink};
    const std::uint32_t cmf = bits.get(8);
    const std::uint32_t flg = bits.get(8);
    if (bits.overrun()) {
        return InflateResult::CutShort;
    }
    if ((cmf & 15U) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20U) != 0) {
        return InflateResult::Damaged;
    }
    bool last = false;
    while (!last) {
        last = bits.get(1) != 0;
        const std::uint32_t type = bits.get(2);
        if (bits.overrun()) {
            return InflateResult::CutShort;
        }
        InflateResult result = InflateResult::Damaged;
        if (type == 0) {
            result = stored(bits, out);
        } else if (type == 1) {
            fixed_codes(work);
            result = codes(work, bits, out);
        } else if (type == 2) {
            if (!dynamic_codes(work, bits)) {
                return bits.overrun() ? InflateResult::CutShort : InflateResult::Damaged;
            }
            result = codes(work, bits, out);
        }
        if (result != InflateResult::End) {
            return result;
        }
    }
    return out.hand_on() ? InflateResult::End : InflateResult::Stopped;
}

}  // namespace romskin

// The deflate decoder against streams of known contents: zlib's dynamic codes
// (a stream written by zlib 1.2 at level 9, below), stb_image_write's fixed
// codes over data that reaches back through the whole window, and stored
// blocks; the plain bit-at-a-time decoding alike; the input in pieces of any
// size; a sink that stops; and streams damaged or cut short anywhere.
#include "inflate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/crafted.h"

namespace romskin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lines zlib packed into kZlibLines.
Bytes zlib_lines() {
    std::string text;
    for (int i = 0; i < 48; ++i) {
        std::array<char, 96> line{};
        (void)std::snprintf(line.data(), line.size(), "line %d: the quick brown fox %d jumps over the lazy dog %d\n", i,
                            i * i % 97, i % 7);
        text += line.data();
    }
    return {text.begin(), text.end()};
}

// zlib.compress(zlib_lines(), 9): one block of dynamic codes.
constexpr std::uint8_t kZlibLines[] = {
    0x78, 0xda, 0x85, 0x96, 0x49, 0x56, 0xc3, 0x30, 0x10, 0x05, 0xf7, 0x9c, 0xa2, 0x8f, 0xa0, 0x1e, 0x34, 0x71, 0x1b,
    0x06, 0x03, 0x01, 0x13, 0x43, 0x42, 0x48, 0xe0, 0xf4, 0x3c, 0xd0, 0x56, 0x9f, 0xbf, 0x77, 0x3d, 0xeb, 0xb9, 0x4a,
    0xdd, 0x5e, 0x77, 0xfb, 0x45, 0xd2, 0xb5, 0x7c, 0x3c, 0x2d, 0xf2, 0x7e, 0xda, 0xdd, 0xbd, 0xc8, 0xed, 0x61, 0x3b,
    0xef, 0xe5, 0x61, 0xbb, 0x48, 0x92, 0xe7, 0xd3, 0xeb, 0xdb, 0x51, 0xb6, 0xcf, 0xe5, 0xf0, 0xf7, 0xc0, 0x7a, 0xf3,
    0xfd, 0x25, 0xf7, 0xdb, 0xa3, 0xa4, 0xab, 0xf5, 0x97, 0xd3, 0x39, 0xa7, 0x90, 0xd3, 0xc1, 0xd9, 0x9c, 0x0b, 0xc8,
    0xd9, 0xe0, 0x7c, 0xce, 0x75, 0xc8, 0xf9, 0xe0, 0x02, 0x9c, 0xb3, 0x40, 0x30, 0x06, 0x98, 0xe7, 0xa0, 0x65, 0x08,
    0xe6, 0x01, 0x96, 0x39, 0xe8, 0xf8, 0x8d, 0x65, 0x80, 0x15, 0x7c, 0x9a, 0xce, 0x5c, 0xb4, 0x39, 0x58, 0x82, 0xc9,
    0xe8, 0x73, 0xb0, 0x29, 0xb3, 0xa1, 0x20, 0x1b, 0x67, 0x3a, 0x14, 0x74, 0x63, 0xc1, 0x7c, 0x28, 0x2a, 0xa7, 0x32,
    0x21, 0x0a, 0xda, 0xa9, 0xc6, 0x8c, 0x28, 0xa8, 0xc7, 0xe8, 0xed, 0x00, 0xf5, 0x38, 0xbd, 0x1f, 0x0a, 0xf2, 0x29,
    0x46, 0x9d, 0x80, 0x7e, 0x7a, 0xa6, 0x52, 0x40, 0x40, 0xee, 0x54, 0x0a, 0x28, 0xa8, 0x26, 0x26, 0xc5, 0x40, 0x41,
    0x4a, 0xa5, 0x18, 0x48, 0x28, 0x3b, 0xb3, 0x62, 0x20, 0xa1, 0x5e, 0xe8, 0xd4, 0x02, 0x09, 0x05, 0x9d, 0x5b, 0x06,
    0x12, 0xea, 0xca, 0xac, 0x18, 0x68, 0x28, 0xa8, 0x15, 0x03, 0x0d, 0xf5, 0xa0, 0x56, 0x40, 0x43, 0x39, 0x51, 0x2b,
    0xa0, 0xa1, 0x46, 0xa5, 0x80, 0x84, 0x4a, 0x66, 0x52, 0x1c, 0x24, 0x64, 0x95, 0x2e, 0x13, 0x90, 0x50, 0x6b, 0x4c,
    0x8a, 0x83, 0x84, 0x32, 0x9d, 0x5f, 0x0e, 0x12, 0x32, 0x63, 0x52, 0x1c, 0x24, 0xd4, 0x3a, 0x93, 0xe2, 0x20, 0xa1,
    0xa2, 0xcc, 0x8a, 0xa3, 0x2d, 0xc6, 0xad, 0x80, 0x84, 0x94, 0x2e, 0x15, 0x47, 0x09, 0x15, 0x6a, 0x05, 0x35, 0x44,
    0xb7, 0x7c, 0x80, 0x86, 0xa2, 0x31, 0x2b, 0x01, 0x1a, 0x72, 0x3a, 0xc0, 0x02, 0x34, 0xa4, 0xf4, 0xae, 0x04, 0x68,
    0x88, 0xce, 0xaf, 0x40, 0x53, 0xc8, 0x99, 0x94, 0x00, 0x09, 0x35, 0xba, 0x55, 0x02, 0x24, 0x54, 0x3b, 0x95, 0x02,
    0x12, 0xaa, 0xff, 0xfd, 0x7b, 0xfd, 0x00, 0x1c, 0x44, 0xa0, 0x11,
};

struct Unpacked {
    InflateResult result = InflateResult::Damaged;
    Bytes bytes;
    std::size_t pieces = 0;  // how many times the sink was given bytes
};

// Hands out the packed bytes `piece` at a time.
struct Pieces {
    std::span<const std::uint8_t> all;
    std::size_t piece = 0;
    std::size_t at = 0;
};

std::span<const std::uint8_t> next_piece(void* context) noexcept {
    auto& p = *static_cast<Pieces*>(context);
    const std::size_t n = std::min(p.piece, p.all.size() - p.at);
    const std::span<const std::uint8_t> out = p.all.subspan(p.at, n);
    p.at += n;
    return out;
}

struct Taken {
    Bytes bytes;
    std::size_t pieces = 0;
    std::size_t stop_after = SIZE_MAX;  // bytes taken before the sink asks for no more
};

bool take(void* context, std::span<const std::uint8_t> bytes) noexcept {
    auto& t = *static_cast<Taken*>(context);
    EXPECT_FALSE(bytes.empty());
    EXPECT_LE(bytes.size(), kInflatePiece);
    t.bytes.insert(t.bytes.end(), bytes.begin(), bytes.end());
    ++t.pieces;
    return t.bytes.size() < t.stop_after;
}

Unpacked unpack(std::span<const std::uint8_t> packed, bool plain = false, std::size_t piece = SIZE_MAX,
                std::size_t stop_after = SIZE_MAX) {
    auto work = std::make_unique<InflateWork>();
    work->plain = plain;
    Pieces pieces{packed, piece};
    Taken taken;
    taken.stop_after = stop_after;
    const InflateResult result = inflate_zlib(*work, InflateInput{next_piece, &pieces}, InflateSink{take, &taken});
    return Unpacked{result, taken.bytes, taken.pieces};
}

// Data whose matches reach back every distance up to the window's 32 KiB:
// runs of a counter's bytes, each repeating one from further back.
Bytes far_matches(std::size_t size) {
    Bytes data;
    std::uint32_t x = 12345;
    while (data.size() < size) {
        x = x * 1103515245U + 12345U;
        const std::size_t back = (x >> 8) % 32768 + 1;
        const std::size_t length = (x >> 3) % 300 + 3;
        if (data.size() > back && (x & 1U) != 0) {
            for (std::size_t i = 0; i < length && data.size() < size; ++i) {
                data.push_back(data[data.size() - back]);
            }
        } else {
            data.push_back(static_cast<std::uint8_t>(x >> 16));
        }
    }
    return data;
}

Bytes stb_packed(const Bytes& data) {
    int size = 0;
    unsigned char* packed = stbi_zlib_compress(const_cast<unsigned char*>(data.data()),  // NOLINT: its interface
                                               static_cast<int>(data.size()), &size, 8);
    Bytes out(packed, packed + size);
    std::free(packed);  // NOLINT(cppcoreguidelines-no-malloc)
    return out;
}

// A zlib stream of stored blocks of at most `block` bytes.
Bytes stored_packed(const Bytes& data, std::size_t block) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(block, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    out.insert(out.end(), {0, 0, 0, 0});  // an Adler-32, not read
    return out;
}

TEST(Inflate, StreamsOfEveryKindOfBlockUnpackToTheirData) {
    const Bytes lines = zlib_lines();
    const Bytes far = far_matches(300000);
    struct Case {
        const char* name;
        Bytes packed;
        const Bytes* data;
    };
    const std::vector<Case> cases = {
        {"zlib's dynamic codes", Bytes(std::begin(kZlibLines), std::end(kZlibLines)), &lines},
        {"stb_image_write's fixed codes, matches across the window", stb_packed(far), &far},
        {"stored blocks", stored_packed(far, 65535), &far},
        {"stored blocks of one byte", stored_packed(lines, 1), &lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool plain : {false, true}) {
            for (const std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                SCOPED_TRACE(piece);
                const Unpacked u = unpack(c.packed, plain, piece);
                EXPECT_EQ(u.result, InflateResult::End);
                EXPECT_TRUE(u.bytes == *c.data);
            }
        }
    }
    // An empty stored block, the whole stream.
    EXPECT_EQ(unpack(Bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF}).result, InflateResult::End);
}

TEST(Inflate, TheSinkCanStopTheUnpacking) {
    const Bytes far = far_matches(300000);
    const Unpacked u = unpack(stb_packed(far), false, SIZE_MAX, 100000);
    EXPECT_EQ(u.result, InflateResult::Stopped);
    EXPECT_GE(u.bytes.size(), std::size_t{100000});
    EXPECT_LE(u.bytes.size(), std::size_t{100000} + kInflatePiece);
    EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), far.begin()));
}

// Cut anywhere, a stream is cut short (or, cut inside a code, damaged); it
// never reads past what it was given.
TEST(Inflate, AStreamCutAnywhereIsCutShort) {
    const Bytes lines = zlib_lines();
    const Bytes packed(std::begin(kZlibLines), std::end(kZlibLines));
    for (std::size_t n = 0; n + 4 < packed.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
        const Unpacked u = unpack(cut, false, 3);
        EXPECT_TRUE(u.result == InflateResult::CutShort || u.result == InflateResult::Damaged);
        EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), lines.begin()));
        EXPECT_EQ(unpack(cut, true).result, u.result);
    }
    // The Adler-32 after the last block is not needed.
    EXPECT_EQ(unpack(std::span(packed).first(packed.size() - 4)).result, InflateResult::End);
    const Bytes stored = stored_packed(lines, 1000);
    EXPECT_EQ(unpack(std::span(stored).first(stored.size() - 10)).result, InflateResult::CutShort);
}

TEST(Inflate, DamagedStreamsAreRefused) {
    const Bytes lines = zlib_lines();
    struct Case {
        const char* name;
        Bytes packed;
    };
    Bytes bad_complement = stored_packed(lines, 1000);
    bad_complement[5] ^= 1;
    const std::vector<Case> cases = {
        {"not deflate", {0x79, 0xDA, 0x03, 0x00}},
        {"a window of 64 KiB", {0x88, 0x1C, 0x03, 0x00}},
        {"header check bits", {0x78, 0xDB, 0x03, 0x00}},
        {"a preset dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00}},
        {"block type 3", {0x78, 0x01, 0x07, 0x00}},
        {"a stored block's length against its complement", bad_complement},
        // Fixed codes: the match of length 3 (code 257, 0000001) at distance
        // 1 (00000) before any byte was written.
        {"a match before the start", {0x78, 0x01, 0x03, 0x02, 0x00}},
        // Fixed codes: literal length code 286 (11000110), which has no length.
        {"length code 286", {0x78, 0x01, 0x1B, 0x03}},
        // A dynamic block of 19 code-length codes, each 1 bit long: too many of that length.
        {"oversubscribed code lengths", {0x78, 0x01, 0x05, 0xE0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpack(c.packed).result, InflateResult::Damaged);
        EXPECT_EQ(unpack(c.packed, true).result, InflateResult::Damaged);
    }
}

}  // namespace
}  // namespace romskin

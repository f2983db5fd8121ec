#include "rle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "background.h"
#include "bmp16.h"
#include "support/files.h"
#include "support/rle_fixture.h"
#include "support/source.h"

namespace romskin::test {
namespace {

Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes times(std::size_t count, const Bytes& piece) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

constexpr std::uint8_t kMark = 0xEE;

// True if the bytes of buffer from `from` on are all still marked.
bool marked_from(const Bytes& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(std::min(from, buffer.size())), buffer.end(),
                       [](std::uint8_t b) { return b == kMark; });
}

// Encodes input into an output of the caller's size whose bytes are all marked.
struct Encoded {
    std::uint32_t result;
    Bytes buffer;
};

Encoded encode(const Bytes& input, std::size_t buffer_size = kRleOutputBytes) {
    Bytes buffer(buffer_size, kMark);
    const std::uint32_t result = rle_encode(input, std::span<std::uint8_t>(buffer));
    return {result, buffer};
}

// The runs of a stream written out, however they are cut: literal and repeat
// alternating from a literal one (no check of the format's limits).
Bytes expanded(const Bytes& stream) {
    Bytes out;
    bool literal = true;
    for (std::size_t at = 0; at < stream.size(); literal = !literal) {
        const std::size_t count = stream[at++];
        if (literal) {
            out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + count, stream.size())));
            at += count;
        } else if (at < stream.size()) {
            out.insert(out.end(), count, stream[at++]);
        }
    }
    return out;
}

// The encoder's stream for input, in an output of the given size: it expands
// to the input, it is read as the encoder's, and nothing is written behind it.
// Where the encoder gives up, nothing is written from the raw length on.
void expect_encoder_stream(const Bytes& input, std::size_t buffer_size = kRleOutputBytes) {
    const Encoded e = encode(input, buffer_size);
    if (e.result == kRleRawLength) {
        EXPECT_TRUE(marked_from(e.buffer, kRleRawLength - 1));
        return;
    }
    const Bytes stream(e.buffer.begin(), e.buffer.begin() + e.result);
    EXPECT_EQ(expanded(stream), input);
    EXPECT_TRUE(is_encoder_stream(stream));
    EXPECT_TRUE(marked_from(e.buffer, e.result));
}

// Decodes into an output that starts as the stream followed by fill bytes, as
// a buffer the stream was read into would.
struct Decoded {
    RleDecoded result;
    Bytes buffer;  // all 65536 bytes
};

Decoded decode(const Bytes& stream, std::uint8_t fill = kMark) {
    Bytes buffer(kRleOutputBytes, fill);
    std::copy(stream.begin(), stream.end(), buffer.begin());
    const RleDecoded result =
        rle_decode(stream, std::span<std::uint8_t, kRleOutputBytes>(buffer.data(), kRleOutputBytes));
    return {result, buffer};
}

Bytes padded(Bytes data) {
    data.resize(kRleOutputBytes, 0);
    return data;
}

constexpr RleDecoded kExpanded = RleDecoded::Expanded;
constexpr RleDecoded kBroken = RleDecoded::Broken;

const Bytes A{0x41};
const Bytes B{0x42};

struct StreamCase {
    std::string name;
    Bytes input;
    Bytes stream;
};

std::vector<StreamCase> stream_cases() {
    return {
        {"ABC", {0x41, 0x42, 0x43}, {0x03, 0x41, 0x42, 0x43}},
        {"A", A, {0x01, 0x41}},
        {"AA", repeat(2, 0x41), {0x00, 0x02, 0x41, 0x00}},
        {"AAAB", join({repeat(3, 0x41), B}), {0x00, 0x03, 0x41, 0x01, 0x42}},
        {"AABB", join({repeat(2, 0x41), repeat(2, 0x42)}), {0x00, 0x02, 0x41, 0x00, 0x02, 0x42, 0x00}},
        {"300 A", repeat(300, 0x41), {0x00, 0xFF, 0x41, 0x00, 0x2D, 0x41, 0x00}},
        {"256 A then B", join({repeat(256, 0x41), B}), {0x00, 0xFF, 0x41, 0x02, 0x41, 0x42}},
        {"00 to FF", counting(256), join({{0xFF}, counting(255), {0x01, 0xFF, 0x00}})},
        {"19200 x 11", repeat(19200, 0x11), stream_of_19200(0x11)},
        {"empty", {}, {0x00}},
        {"AAB", join({repeat(2, 0x41), B}), {0x00, 0x02, 0x41, 0x01, 0x42}},
        {"ABB", join({A, repeat(2, 0x42)}), {0x01, 0x41, 0x02, 0x42, 0x00}},
        {"255 A", repeat(255, 0x41), {0x00, 0xFF, 0x41, 0x00}},
        {"256 A", repeat(256, 0x41), {0x00, 0xFF, 0x41, 0x01, 0x41}},
        {"257 A", repeat(257, 0x41), {0x00, 0xFF, 0x41, 0x00, 0x02, 0x41, 0x00}},
        // Runs found within the next eight bytes, and those just longer.
        {"7 different then a pair", join({counting(7), repeat(2, 0x41)}),
         join({{0x07}, counting(7), {0x02, 0x41, 0x00}})},
        {"8 different then a pair", join({counting(8), repeat(2, 0x41)}),
         join({{0x08}, counting(8), {0x02, 0x41, 0x00}})},
        {"8 different", counting(8), join({{0x08}, counting(8)})},
        {"9 different", counting(9), join({{0x09}, counting(9)})},
        {"8 A then B", join({repeat(8, 0x41), B}), {0x00, 0x08, 0x41, 0x01, 0x42}},
        {"9 A then B", join({repeat(9, 0x41), B}), {0x00, 0x09, 0x41, 0x01, 0x42}},
        {"8 A", repeat(8, 0x41), {0x00, 0x08, 0x41, 0x00}},
        {"9 A", repeat(9, 0x41), {0x00, 0x09, 0x41, 0x00}},
    };
}

TEST(RleEncode, WritesTheStreamsOfTheFormat) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode(c.input, kRleOutputBytes);
        EXPECT_EQ(e.result, c.stream.size());
        EXPECT_EQ(Bytes(e.buffer.begin(), e.buffer.begin() + std::min<std::ptrdiff_t>(e.result, 65536)), c.stream);
        // Only the stream's bytes are written.
        EXPECT_TRUE(marked_from(e.buffer, c.stream.size()));
        EXPECT_TRUE(is_encoder_stream(c.stream));
    }
}

TEST(RleDecode, GivesBackTheInputOfEveryStreamFollowedByZeros) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.stream);
        EXPECT_EQ(d.result, RleDecoded::Expanded);
        EXPECT_EQ(d.buffer, padded(c.input));
    }
}

Bytes no_equal_neighbours(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i % 7);
    }
    return bytes;
}

// The encoder gives up as soon as the stream reaches the raw length: nothing
// is written from there on, however long the input or the output.
TEST(RleEncode, KeepsTheRawBytesWhenTheStreamIsNotShorter) {
    for (const std::size_t n : {19200u, 12801u, 40000u, 1000000u}) {
        SCOPED_TRACE(n);
        const Bytes input = no_equal_neighbours(n);
        const Encoded e = encode(input, n);
        EXPECT_EQ(e.result, kRleRawLength);
        EXPECT_TRUE(marked_from(e.buffer, kRleRawLength - 1));
    }
}

TEST(RleEncode, TheThresholdIsTheSameForEveryLength) {
    // 12799 distinct neighbours give a stream of 12799 + 51 count bytes: kept.
    EXPECT_LT(encode(no_equal_neighbours(12799)).result, kRleRawLength);
    // Pairs give 3 bytes for 2: 12800 bytes make a 19201-byte stream, given up.
    Bytes pairs;
    for (std::size_t i = 0; i < 6400; ++i) {
        pairs.push_back(static_cast<std::uint8_t>(i % 2));
        pairs.push_back(static_cast<std::uint8_t>(i % 2));
    }
    const Encoded e = encode(pairs);
    EXPECT_EQ(e.result, kRleRawLength);
    EXPECT_TRUE(marked_from(e.buffer, kRleRawLength - 1));
    // A long input that compresses well is still compressed.
    EXPECT_EQ(encode(repeat(1000000, 0x11), 1000000).result, 1 + 3 * (1000000 / 255) + 3);
}

TEST(RleEncode, NeverWritesPastTheOutput) {
    struct Case {
        std::string name;
        Bytes input;
        std::size_t room;
        std::uint32_t result;
    };
    const std::vector<Case> cases = {
        {"ABC in three bytes", {0x41, 0x42, 0x43}, 3, kRleRawLength},  // its stream needs four
        {"ABC in four bytes", {0x41, 0x42, 0x43}, 4, 4},
        {"AAAA in two bytes", repeat(4, 0x41), 2, kRleRawLength},
        {"AAAA in three bytes", repeat(4, 0x41), 3, kRleRawLength},
        {"AAAA in four bytes", repeat(4, 0x41), 4, 4},
        {"nothing in no bytes", {}, 0, kRleRawLength},
        {"a long literal run cut short", counting(200), 150, kRleRawLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(c.room + 16, kMark);
        EXPECT_EQ(rle_encode(c.input, std::span<std::uint8_t>(buffer).first(c.room)), c.result);
        EXPECT_TRUE(marked_from(buffer, c.room));
    }
}

TEST(RleDecode, OutputMayEndExactlyAtTheWorkAreaButNotPastIt) {
    const Bytes full_repeats = join({{0x00}, times(257, {0xFF, 0x41, 0x00})});                 // 65535 A
    const Bytes full_literals = join({{0x00}, times(256, {0xFF, 0x41, 0x00}), {0xFE, 0x41}});  // 65534 A
    struct Case {
        std::string name;
        Bytes stream;
        RleDecoded result;
        Bytes last;  // the expected end of the output
    };
    const std::vector<Case> cases = {
        {"repeat of 2 one past", join({full_repeats, {0x02, 0x42}}), kBroken, {}},
        {"repeat of 1 to the end", join({full_repeats, {0x01, 0x42}}), kExpanded, {0x41, 0x42}},
        {"literal of 2 to the end", join({full_literals, {0x02, 0x42, 0x43}}), kExpanded, {0x41, 0x42, 0x43}},
        {"literal of 3 one past", join({full_literals, {0x03, 0x42, 0x43, 0x44}}), kBroken, {}},
        {"full, then the rest is not read", join({full_repeats, {0x01, 0x42, 0xFF, 0x07}}), kExpanded, {0x41, 0x42}},
        {"full, then a broken run",
         join({full_literals, {0x02, 0x42, 0x43, 0x05, 0x01}}),
         kExpanded,
         {0x41, 0x42, 0x43}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.stream);
        EXPECT_EQ(d.result, c.result) << c.name;
        if (c.result == kBroken) {
            EXPECT_EQ(d.buffer, join({c.stream, repeat(kRleOutputBytes - c.stream.size(), 0xEE)})) << c.name;
        } else {
            EXPECT_TRUE(
                std::equal(c.last.begin(), c.last.end(), d.buffer.end() - static_cast<std::ptrdiff_t>(c.last.size())))
                << c.name;
            EXPECT_EQ(std::count(d.buffer.begin(), d.buffer.end(), 0x41),
                      static_cast<std::ptrdiff_t>(kRleOutputBytes - c.last.size() + 1))
                << c.name;
        }
    }
}

TEST(RleDecode, ReadsTheFormatsSmallCases) {
    struct Case {
        std::string name;
        Bytes stream;
        RleDecoded result;
        Bytes output;
    };
    const std::vector<Case> cases = {
        {"len 0", {}, kExpanded, {}},
        {"repeat count 0 takes no value byte", {0x00, 0x00, 0x02, 0x41}, kExpanded, {0x41, 0x41}},
        {"value bytes from 80 up", {0x00, 0x03, 0x80}, kExpanded, {0x80, 0x80, 0x80}},
        {"FF value", {0x01, 0xFF, 0xFF, 0xFF}, kExpanded, repeat(256, 0xFF)},
        // After a repeat run of 255 a literal run follows, as after any other.
        {"255 then a literal", {0x00, 0xFF, 0x41, 0x02, 0x41, 0x42}, kExpanded, join({repeat(256, 0x41), B})},
        {"literal reaches past len", {0x02, 0x41}, kBroken, {}},
        {"literal count alone", {0x05}, kBroken, {}},
        {"value byte past len", {0x00, 0x03}, kBroken, {}},
        {"ends after a literal", {0x01, 0x41}, kExpanded, A},
        {"ends after a repeat count 0", {0x00, 0x00}, kExpanded, {}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.stream, 0x5C);
        EXPECT_EQ(d.result, c.result) << c.name;
        if (c.result == kExpanded) {
            EXPECT_EQ(d.buffer, padded(c.output)) << c.name;
        } else {
            EXPECT_EQ(d.buffer, join({c.stream, repeat(kRleOutputBytes - c.stream.size(), 0x5C)})) << c.name;
        }
    }
}

void expect_round_trip(const Bytes& input, const std::string& name) {
    SCOPED_TRACE(name);
    expect_encoder_stream(input, std::max<std::size_t>(input.size(), kRleRawLength));
    const Encoded e = encode(input, std::max<std::size_t>(input.size(), kRleRawLength));
    if (e.result == kRleRawLength) {
        return;  // not compressed: the raw bytes are kept
    }
    const Decoded d = decode(Bytes(e.buffer.begin(), e.buffer.begin() + e.result));
    EXPECT_EQ(d.result, RleDecoded::Expanded);
    EXPECT_EQ(d.buffer, padded(input));
}

TEST(RleRoundTrip, DecodingWhatTheEncoderWroteGivesBackTheInput) {
    std::mt19937 random(20261222);
    const auto bytes = [&](std::size_t n, unsigned alphabet) {
        Bytes b(n);
        for (auto& v : b) {
            v = static_cast<std::uint8_t>(random() % alphabet);
        }
        return b;
    };
    for (const std::size_t run : {253u, 254u, 255u, 256u, 257u, 509u, 510u, 511u}) {
        for (const Bytes& around : {Bytes{}, A, repeat(2, 0x41), join({B, B})}) {
            expect_round_trip(join({repeat(run, 0x41), around}), "run " + std::to_string(run));
            expect_round_trip(join({B, repeat(run, 0x41), around}), "B, run " + std::to_string(run));
            expect_round_trip(join({bytes(255, 256), repeat(run, 0x41), around}), "255 literal, run");
        }
    }
    for (const std::size_t n : {0u, 1u, 2u, 3u, 100u, 4097u, 12799u, 19199u, 19200u, 19201u, 25000u}) {
        expect_round_trip(bytes(n, 256), "random " + std::to_string(n));
        expect_round_trip(bytes(n, 2), "two symbols " + std::to_string(n));
        expect_round_trip(no_equal_neighbours(n), "alternating " + std::to_string(n));
    }
    for (int i = 0; i < 300; ++i) {
        // Picture-like: runs of random length and random bytes between them.
        // Each draw from the generator is its own statement: the order in
        // which one argument list is evaluated differs between compilers.
        Bytes input;
        const std::size_t n = random() % 20000;
        while (input.size() < n) {
            Bytes piece;
            if (random() % 2 != 0) {
                const std::size_t length = 1 + random() % 600;
                piece = repeat(length, static_cast<std::uint8_t>(random()));
            } else {
                const std::size_t length = 1 + random() % 300;
                piece = bytes(length, static_cast<unsigned>(1 + random() % 256));
            }
            input.insert(input.end(), piece.begin(), piece.end());
        }
        expect_round_trip(input, "mixed " + std::to_string(i));
    }
}

TEST(RleRoundTrip, EveryShortInputOverThreeSymbols) {
    for (std::size_t n = 0; n <= 4; ++n) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < n; ++i) {
            combinations *= 3;
        }
        for (std::size_t k = 0; k < combinations; ++k) {
            Bytes input(n);
            std::size_t rest = k;
            for (auto& v : input) {
                v = static_cast<std::uint8_t>(0x41 + rest % 3);
                rest /= 3;
            }
            expect_round_trip(input, "short " + std::to_string(n) + "/" + std::to_string(k));
        }
    }
}

// Long inputs of short runs of every length, literal and repeat, in every
// order and at every offset.
TEST(RleEncode, WritesTheEncodersStreamOnLongInputs) {
    std::mt19937 random(4711);
    for (const std::size_t longest : {2u, 3u, 4u, 9u, 17u, 300u}) {
        for (int round = 0; round < 40; ++round) {
            Bytes input;
            std::uint8_t value = 0;
            while (input.size() < 19200) {
                const std::size_t length = 1 + random() % longest;
                if (random() % 2 != 0) {
                    input.insert(input.end(), length, ++value);
                } else {
                    for (std::size_t k = 0; k < length; ++k) {
                        input.push_back(++value);
                    }
                }
            }
            SCOPED_TRACE("runs up to " + std::to_string(longest) + ", round " + std::to_string(round));
            expect_encoder_stream(input);
            expect_encoder_stream(Bytes(input.begin() + 1 + round % 8, input.end()));
        }
    }
    // Repeat runs of 3 between single bytes, as in a background's index bytes.
    expect_encoder_stream(times(4800, {0x12, 0x34, 0x34, 0x34}));
    expect_encoder_stream(times(4800, {0x34, 0x34, 0x34, 0x12}));
}

// Streams cut into runs in every way: read as the encoder's exactly when
// encoding what they expand to gives them back.
TEST(RleEncode, AStreamIsReadAsTheEncodersExactlyWhenEncodingItsBytesGivesItBack) {
    std::mt19937 random(1229);
    std::size_t ours = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes stream;
        const std::size_t runs = 1 + random() % 12;
        const auto alphabet = static_cast<unsigned>(1 + random() % 3);
        // Half the streams take each byte one on from the last, so that
        // literal runs of 253-255 bytes with no equal neighbours come up.
        const bool stepping = random() % 2 == 0;
        unsigned last = 0;
        for (std::size_t r = 0; r < runs; ++r) {
            const bool literal = r % 2 == 0;
            const std::size_t count = random() % 4 == 0 ? 253 + random() % 3 : random() % 5;
            stream.push_back(static_cast<std::uint8_t>(literal || count > 0 ? count : 1));
            for (std::size_t k = 0; k < (literal ? count : 1); ++k) {
                last = stepping ? (last + 1) % 3 : static_cast<unsigned>(random() % alphabet);
                stream.push_back(static_cast<std::uint8_t>(last));
            }
        }
        if (runs % 2 == 0) {
            stream.push_back(0);  // it ends with a literal run
        }
        const Bytes input = expanded(stream);
        Bytes again(2 * input.size() + 4);
        again.resize(rle_encode(input, std::span<std::uint8_t>(again)));
        SCOPED_TRACE(::testing::PrintToString(stream));
        ASSERT_EQ(is_encoder_stream(stream), again == stream);
        ours += again == stream ? 1 : 0;
    }
    EXPECT_GT(ours, 1000u);
    // Not a stream at all.
    for (const Bytes& broken : {Bytes{}, Bytes{0, 2, 7}, Bytes{0, 0, 0}, Bytes{3, 1, 2}, Bytes{0, 2}}) {
        EXPECT_FALSE(is_encoder_stream(broken));
    }
}

// The index bytes feltmat would compress for the sample pictures and the
// pictures written by other programs, and the tile bytes of the card backs.
TEST(RleEncode, WritesTheEncodersStreamOnRealPictures) {
    std::size_t pictures = 0;
    for (const char* dir : {SAMPLES_DIR, TEST_DATA_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".bmp") {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const Bytes file = read_file(entry.path().string());
            static BackgroundBitmap background;
            CardBitmap card;
            if (read_from_memory(file, background) == BmpError::None) {
                IndexBuffer indices;
                map_to_indices(index_map(background.palette), to_tile_order(background), indices);
                expect_encoder_stream(Bytes(indices.begin(), indices.end()));
                ++pictures;
            } else if (read_from_memory(file, card) == BmpError::None) {
                const auto sheet = to_tile_order(card);
                expect_encoder_stream(Bytes(sheet.begin(), sheet.end()));
                ++pictures;
            }
        }
    }
    EXPECT_GE(pictures, 8u);
}

}  // namespace
}  // namespace romskin::test

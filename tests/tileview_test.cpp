#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pictures.h"
#include "recognize.h"
#include "rle.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/rle_fixture.h"
#include "support/rom_blocks.h"

namespace romskin::test {
namespace {

Bytes cardback(std::uint8_t marker) {
    Bytes payload(416, 0x11);
    payload[0] = payload[1] = 0xFF;
    payload[2] = marker;
    return block("CARDBACK", 416, payload);
}

Bytes background_stream() {  // 19200 bytes of 0x22 as the 229-byte stream, and 3 fill bytes
    return block("BACKGRND", 229, stream_of_19200(0x22), 3);
}

struct Seen {
    BlockKind kind;
    std::uint64_t offset;
    std::uint32_t length;
    bool compressed;
    std::uint8_t first;  // the picture's first byte; 0 for a damaged block
    bool damaged = false;
};

ScanWork& work_area() {
    static ScanWork work;  // too large for the stack
    return work;
}

std::vector<Seen> scan(const Bytes& rom, bool* failed = nullptr) {
    SpanSource source(rom);
    RomScanner scanner(source.source(), work_area());
    std::vector<Seen> seen;
    FoundBlock b;
    while (scanner.next(b)) {
        if (b.damaged) {
            EXPECT_TRUE(b.picture.empty());
            seen.push_back({b.kind, b.offset, b.length, b.compressed, 0, true});
            continue;
        }
        seen.push_back({b.kind, b.offset, b.length, b.compressed, b.picture[0]});
        EXPECT_EQ(b.picture.size(), b.kind == BlockKind::Cardback ? 416u : 19200u);
    }
    if (failed != nullptr) {
        *failed = scanner.failed();
    }
    return seen;
}

bool operator==(const Seen& a, const Seen& b) {
    return a.kind == b.kind && a.offset == b.offset && a.length == b.length && a.compressed == b.compressed &&
           a.first == b.first && a.damaged == b.damaged;
}

void PrintTo(const Seen& s, std::ostream* os) {
    *os << (s.kind == BlockKind::Cardback ? "CARDBACK" : "BACKGRND") << "@" << s.offset << " len " << s.length
        << (s.compressed ? " compressed" : " raw") << " first " << int(s.first) << (s.damaged ? " damaged" : "");
}

TEST(RomScanner, FindsBlocksWhereverTheyStartAndGoesOnBehindThem) {
    Bytes raw(19200, 0x35);
    const Bytes rom =
        concat(concat(concat(Bytes(7, 0xAB), cardback(0x42)), concat(background_stream(), Bytes{1, 2, 3})),
               block("BACKGRND", 19200, raw));
    EXPECT_EQ(scan(rom), (std::vector<Seen>{
                             {BlockKind::Cardback, 7, 416, false, 0xFF},
                             {BlockKind::Background, 7 + 428, 229, true, 0x22},
                             {BlockKind::Background, 7 + 428 + 244 + 3, 19200, false, 0x35},
                         }));
}

// A stream of n equal bytes: full repeat runs, then the rest, each followed by
// an empty literal run, as the encoder writes it.
Bytes flat_stream(std::size_t n, std::uint8_t value = 0x22) {
    Bytes stream = {0x00};
    for (; n > 0; n -= std::min<std::size_t>(n, 255)) {
        stream.insert(stream.end(), {static_cast<std::uint8_t>(std::min<std::size_t>(n, 255)), value, 0x00});
    }
    return stream;
}

TEST(RomScanner, PassesOverWhatOnlyLooksLikeABlock) {
    const Bytes bad_stream = {0x05, 0x01};  // a literal run reaching past its length
    Bytes no_slot_zero(416, 0x11);
    Bytes long_stream = flat_stream(19200);
    long_stream.insert(long_stream.end(), {0x01, 0x22, 0x00});  // one byte too many
    Bytes ends_in_repeat = flat_stream(19200);
    ends_in_repeat.pop_back();
    Bytes repeat_of_zero = flat_stream(19200);
    repeat_of_zero.insert(repeat_of_zero.begin() + 1, {0x00, 0x00});  // a repeat count of 0, then an empty literal
    Bytes fill_not_zero = block("BACKGRND", 229, flat_stream(19200));
    fill_not_zero.insert(fill_not_zero.end(), {0, 0, 9});
    const std::vector<std::pair<std::string, Bytes>> fakes = {
        {"card back of the wrong length", block("CARDBACK", 415, Bytes(415, 1))},
        {"card back whose slot 0 is not FF FF", block("CARDBACK", 416, no_slot_zero)},
        {"background of length 0", block("BACKGRND", 0, {})},
        {"background too long", block("BACKGRND", 19201, Bytes(19201, 1))},
        {"background whose stream does not decode", block("BACKGRND", 2, bad_stream, 2)},
        {"background of one byte", block("BACKGRND", 1, {0x00}, 3)},
        {"background stream expanding to 19199 bytes", block("BACKGRND", 229, flat_stream(19199), 3)},
        {"background stream expanding to 19201 bytes", block("BACKGRND", 229, flat_stream(19201), 3)},
        {"background stream with bytes left over",
         block("BACKGRND", static_cast<std::uint32_t>(long_stream.size()), long_stream, 0)},
        {"background stream ending in a repeat run",
         block("BACKGRND", static_cast<std::uint32_t>(ends_in_repeat.size()), ends_in_repeat, 0)},
        {"background stream with a repeat count of 0",
         block("BACKGRND", static_cast<std::uint32_t>(repeat_of_zero.size()), repeat_of_zero, 3)},
        {"fill bytes that are not zero", fill_not_zero},
        {"tag alone", Bytes{'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K'}},
        {"tag in lower case", block("cardback", 416, Bytes(416, 1))},
    };
    for (const auto& [name, fake] : fakes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(scan(concat(Bytes(3, 0), fake)).empty());
        // A real block right behind the fake one is still found.
        const Bytes rom = concat(concat(Bytes(3, 0), fake), cardback(9));
        const std::vector<Seen> seen = scan(rom);
        EXPECT_EQ(seen.size(), 1u);
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].offset, 3 + fake.size());
        }
    }
    EXPECT_TRUE(scan({}).empty());
}

TEST(RomScanner, FindsBlocksAcrossTheEdgesOfItsWindow) {
    // Blocks straddling every 64 KiB boundary of a large image, and one at its very end.
    Bytes rom;
    std::vector<std::uint64_t> offsets;
    for (std::size_t boundary = 65536; boundary < 6 * 65536; boundary += 65536) {
        const std::size_t start = boundary - 100 - boundary / 65536 * 37;
        rom.resize(start, 0x5A);
        offsets.push_back(rom.size());
        rom = concat(rom, boundary % (2 * 65536) == 0 ? cardback(1) : background_stream());
    }
    rom.resize(7 * 65536 - 428, 0x5A);
    offsets.push_back(rom.size());
    rom = concat(rom, cardback(2));
    const std::vector<Seen> seen = scan(rom);
    ASSERT_EQ(seen.size(), offsets.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].offset, offsets[i]) << i;
    }
}

TEST(RomScanner, AtTheEndOfTheFileABlockWithoutAllItsFillBytesIsDamaged) {
    const Bytes b = background_stream();
    for (std::size_t missing = 1; missing <= 3; ++missing) {
        EXPECT_EQ(scan(Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(missing))),
                  (std::vector<Seen>{{BlockKind::Background, 0, 229, true, 0, true}}));
    }
    EXPECT_EQ(scan(b), (std::vector<Seen>{{BlockKind::Background, 0, 229, true, 0x22}}));
    const Seen cut_background{BlockKind::Background, 5, 229, true, 0, true};
    EXPECT_EQ(scan(concat(Bytes(5, 0), Bytes(b.begin(), b.end() - 4))), std::vector<Seen>{cut_background});
    EXPECT_EQ(scan(concat(Bytes(5, 0), Bytes(b.begin(), b.begin() + 12))), std::vector<Seen>{cut_background});
    const Bytes card = cardback(1);
    const Seen cut_card{BlockKind::Cardback, 0, 416, false, 0, true};
    EXPECT_EQ(scan(Bytes(card.begin(), card.end() - 1)), std::vector<Seen>{cut_card});
    EXPECT_EQ(scan(Bytes(card.begin(), card.begin() + 13)), std::vector<Seen>{cut_card});
    // Without the whole length field it is no block at all.
    EXPECT_TRUE(scan(Bytes(card.begin(), card.begin() + 11)).empty());
}

// A run that ended half-way left part of a block; the next run's block follows
// it, inside the length the first one claims. The part is reported as damaged,
// and the whole block behind it is found.
TEST(RomScanner, APartialBlockNeverHidesTheBlockThatFollowsIt) {
    const Bytes card = cardback(0x42);
    const Bytes raw = block("BACKGRND", 19200, Bytes(19200, 0x35));
    const Bytes stream = background_stream();
    struct Case {
        std::string name;
        Bytes partial;
        Seen damaged;
    };
    const std::vector<Case> cases = {
        {"card back, 200 of 428 bytes",
         Bytes(card.begin(), card.begin() + 200),
         {BlockKind::Cardback, 0, 416, false, 0, true}},
        {"card back, header alone",
         Bytes(card.begin(), card.begin() + 12),
         {BlockKind::Cardback, 0, 416, false, 0, true}},
        {"raw background, 5000 bytes",
         Bytes(raw.begin(), raw.begin() + 5000),
         {BlockKind::Background, 0, 19200, false, 0, true}},
        {"compressed background, 100 bytes",
         Bytes(stream.begin(), stream.begin() + 100),
         {BlockKind::Background, 0, 229, true, 0, true}},
        // The payload all there, but not all its fill bytes: the next block
        // starts where they should be (a SIGKILL ends a write on a page
        // boundary, which can fall inside the fill).
        {"compressed background, 2 of its 3 fill bytes",
         Bytes(stream.begin(), stream.end() - 1),
         {BlockKind::Background, 0, 229, true, 0, true}},
        {"compressed background, 1 of its 3 fill bytes",
         Bytes(stream.begin(), stream.end() - 2),
         {BlockKind::Background, 0, 229, true, 0, true}},
        {"compressed background, none of its 3 fill bytes",
         Bytes(stream.begin(), stream.end() - 3),
         {BlockKind::Background, 0, 229, true, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t at = c.partial.size();
        EXPECT_EQ(scan(concat(c.partial, card)),
                  (std::vector<Seen>{c.damaged, {BlockKind::Cardback, at, 416, false, 0xFF}}));
        EXPECT_EQ(scan(concat(c.partial, stream)),
                  (std::vector<Seen>{c.damaged, {BlockKind::Background, at, 229, true, 0x22}}));
        // Two partial blocks in a row, then a whole one.
        EXPECT_EQ(scan(concat(concat(c.partial, c.partial), card)),
                  (std::vector<Seen>{c.damaged,
                                     {c.damaged.kind, at, c.damaged.length, c.damaged.compressed, 0, true},
                                     {BlockKind::Cardback, 2 * at, 416, false, 0xFF}}));
    }
}

// Where the stream from `from` ends, read run by run: after the literal run
// that brings its output to 19200 bytes; or 0 if it never does.
std::size_t plain_stream_end(const Bytes& bytes, std::size_t from) {
    std::size_t at = from;
    std::size_t made = 0;
    bool literal = true;
    while (at < bytes.size() && made <= 19200) {
        const std::size_t count = bytes[at++];
        if (!literal && count == 0) {
            return 0;
        }
        at += literal ? count : 1;
        made += count;
        if (literal && made == 19200 && at <= bytes.size()) {
            return at;
        }
        literal = !literal;
    }
    return 0;
}

// A window of streams that each run on for thousands of runs, with whole
// streams among them: the index answers each stretch as a plain reading does,
// by walking while its budget lasts and from its numbers once it is spent.
TEST(StreamIndex, AnswersAsAPlainReadingDoesBeforeAndAfterItsBudgetIsSpent) {
    Bytes bytes;
    std::vector<std::size_t> starts;  // of the whole streams, and random positions
    std::mt19937 random(12);
    while (bytes.size() + 300 < StreamIndex::kMaxBytes) {
        starts.push_back(bytes.size() + random() % 12);
        if (random() % 40 == 0) {
            starts.push_back(bytes.size());
            bytes = concat(bytes, stream_of_19200(static_cast<std::uint8_t>(random())));
        } else {
            bytes = concat(bytes, {0, 1, 0x22, 0, 1, 0x22, 0, 1, 0x22, 0, 1, 0x22});
            bytes[bytes.size() - 1 - random() % 12] = static_cast<std::uint8_t>(random() % 4);
        }
    }
    static StreamIndex index;  // too large for the stack
    index.bind(bytes);
    std::size_t streams = 0;
    std::sort(starts.begin(), starts.end());  // the scan asks from front to back
    for (const std::size_t from : starts) {
        const std::size_t end = plain_stream_end(bytes, from);
        for (const std::size_t length : {end - from - 1, end - from, end - from + 1, std::size_t{19199}}) {
            if (end == 0 && length != 19199) {
                continue;
            }
            SCOPED_TRACE(std::to_string(from) + " " + std::to_string(length));
            const bool expected = from + length == end && length >= 150 && end <= bytes.size();
            ASSERT_EQ(index.is_background_stream(from, length), expected);
            streams += expected ? 1 : 0;
        }
    }
    EXPECT_GT(streams, 100u);
}

TEST(Pictures, CardBackPaletteWidensEachComponentAndShowsSlotZeroAsMagenta) {
    Bytes payload(416, 0x12);
    std::fill(payload.begin(), payload.begin() + 32, std::uint8_t{0});
    payload[0] = payload[1] = 0xFF;
    payload[2] = 0x7C;  // slot 1: blue 31
    payload[3] = 0x00;
    payload[4] = 0x04;  // slot 2: blue 1, green 2, red 3
    payload[5] = 0x43;
    Palette palette{};
    std::array<std::uint8_t, 384> pixels{};
    cardback_picture(payload, palette, pixels);
    EXPECT_EQ(palette[0], (PaletteEntry{.blue = 255, .green = 0, .red = 255}));
    EXPECT_EQ(palette[1], (PaletteEntry{.blue = 255, .green = 0, .red = 0}));
    EXPECT_EQ(palette[2], (PaletteEntry{.blue = 8, .green = 16, .red = 24}));
    EXPECT_EQ(palette[3], PaletteEntry{});
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0x12; }));
}

TEST(Pictures, BackgroundSwapsNibblesBackAndUsesTheGreyPalette) {
    Bytes indices(19200, 0x11);
    indices[0] = 0x53;  // top-left pixel 3, its right-hand neighbour 5
    Palette palette{};
    std::array<std::uint8_t, 19200> pixels{};
    background_picture(indices, palette, pixels);
    EXPECT_EQ(palette, grey_palette());
    EXPECT_EQ(pixels[159 * 120], 0x35);  // the top row is stored last
    EXPECT_EQ(pixels[0], 0x11);
}

}  // namespace
}  // namespace romskin::test

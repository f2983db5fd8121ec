// The scanner against the plain scan (support/naive_scan.h): which blocks are
// ours, on a table of blocks of ours and of other writers; and every block,
// picture and state, on one table of images (small random ones built from those
// blocks, and ones longer than the scanner's window with blocks across its
// edges) read from memory and one byte a read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "background.h"
#include "cardback.h"
#include "pictures.h"
#include "romblock.h"
#include "scan.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/naive_scan.h"
#include "support/one_byte_source.h"
#include "support/rle_fixture.h"
#include "support/rom_blocks.h"

namespace romskin::test {
namespace {

std::vector<NaiveBlock> scan_with(ByteSource& rom) {
    bool failed = false;
    std::vector<NaiveBlock> blocks = scanner_blocks(rom, failed);
    EXPECT_FALSE(failed);
    return blocks;
}

std::vector<NaiveBlock> scan(const Bytes& rom) {
    SpanSource source(rom);
    return scan_with(source.source());
}

std::string listing(const std::vector<NaiveBlock>& blocks) {
    std::string text;
    for (const NaiveBlock& b : blocks) {
        text += std::to_string(b.offset) + (b.kind == BlockKind::Cardback ? " CARDBACK " : " BACKGRND ") +
                std::to_string(b.length) +
                (b.damaged ? " damaged"
                 : b.ours  ? " ours"
                           : " other") +
                (b.compressed ? " compressed" : "") + " picture " + std::to_string(b.picture.size()) + "\n";
    }
    return text;
}

// deckskin's payload for a picture of `colours` colours in blocks of `cell` pixels.
Bytes our_card_payload(unsigned colours, unsigned cell, unsigned seed) {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = PaletteEntry{static_cast<std::uint8_t>(16 * i + seed), static_cast<std::uint8_t>(255 - 8 * i),
                                  static_cast<std::uint8_t>(seed * 40 + i)};
    }
    const Picture picture = make_picture(24, 32, [&](std::size_t x, std::size_t y) {
        return static_cast<std::uint8_t>((x / cell * 5 + y / cell * 3 + seed) % colours);
    });
    CardbackPayload payload{};
    EXPECT_TRUE(make_cardback(palette, stored_pixels(picture), payload));
    return Bytes(payload.begin(), payload.end());
}

// feltmat's payload for a grey picture: flat areas of `cell` pixels (0: noise).
Bytes our_background_payload(unsigned cell, unsigned seed) {
    std::mt19937 noise(seed);
    const Picture picture = make_picture(240, 160, [&](std::size_t x, std::size_t y) {
        return static_cast<std::uint8_t>(cell == 0 ? noise() % 16 : (x / cell + y / cell + seed) % 16);
    });
    static IndexBuffer indices;
    static IndexBuffer payload;
    const std::size_t length = make_background(grey_palette(), stored_pixels(picture), indices, payload);
    return Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Blocks of ours and blocks another writer made, each whole.
struct Sample {
    std::string name;
    Bytes block;
    bool ours;
};

std::vector<Sample> samples() {
    const Bytes card = our_card_payload(5, 4, 1);  // slots 1-5 used, first met in order
    EXPECT_EQ(card[2 * 6], 0);
    Bytes swapped = card;  // slots 1 and 2 trade places, colours and pixels alike
    std::swap(swapped[2], swapped[4]);
    std::swap(swapped[3], swapped[5]);
    for (std::size_t i = kSlotTableBytes; i < swapped.size(); ++i) {
        for (const unsigned shift : {0u, 4u}) {
            const unsigned slot = (swapped[i] >> shift) & 0x0F;
            const unsigned other = slot == 1 ? 2 : slot == 2 ? 1 : slot;
            swapped[i] = static_cast<std::uint8_t>((swapped[i] & ~(0x0F << shift)) | (other << shift));
        }
    }
    Bytes duplicated = card;  // slot 2 the colour of slot 1
    duplicated[4] = card[2];
    duplicated[5] = card[3];
    Bytes index_zero = stream_of_19200(0x10);
    Bytes split_run = stream_of_19200(0x22);  // the first FF 22 00 written as 7F 22 00 80 22 00
    split_run[1] = 0x7F;
    split_run.insert(split_run.begin() + 4, {0x80, 0x22, 0x00});
    Bytes raw_noise = our_background_payload(0, 7);
    EXPECT_EQ(raw_noise.size(), kBackgroundBytes);
    return {
        {"card back as deckskin writes it", framed("CARDBACK", card), true},
        {"card back of one colour", framed("CARDBACK", our_card_payload(1, 1, 2)), true},
        {"card back of fifteen colours", framed("CARDBACK", our_card_payload(15, 1, 3)), true},
        {"card back with a pixel in slot 0", framed("CARDBACK", with_byte(card, 40, card[40] & 0xF0)), false},
        {"card back whose slots are out of first-met order", framed("CARDBACK", swapped), false},
        {"card back with an unused slot not 00 00", framed("CARDBACK", with_byte(card, 31, 1)), false},
        {"card back with bit 15 of a slot set", framed("CARDBACK", with_byte(card, 2, card[2] | 0x80)), false},
        {"card back with a colour in two slots", framed("CARDBACK", duplicated), false},
        {"card back with a pixel in an unused slot", framed("CARDBACK", with_byte(card, 40, 0x66)), false},
        {"background as feltmat compresses it", framed("BACKGRND", our_background_payload(8, 3)), true},
        {"flat background", framed("BACKGRND", stream_of_19200(0x22)), true},
        {"raw background of noise", framed("BACKGRND", raw_noise), true},
        {"background with colour index 0", framed("BACKGRND", index_zero), false},
        {"raw background with colour index 0", framed("BACKGRND", with_byte(raw_noise, 100, 0x50)), false},
        {"raw background that would compress", framed("BACKGRND", Bytes(kBackgroundBytes, 0x22)), false},
        {"background whose stream the encoder would not write", framed("BACKGRND", split_run), false},
    };
}

TEST(ScanOracle, ABlockIsOursExactlyWhenItsPictureAddedAgainGivesItsBytes) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const Bytes rom = concat(Bytes(5, 0), s.block);
        const std::vector<NaiveBlock> found = scan(rom);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_FALSE(found[0].damaged);
        EXPECT_EQ(found[0].ours, s.ours);
        const Bytes payload(s.block.begin() + kRomBlockHeader, s.block.begin() + kRomBlockHeader + found[0].length);
        EXPECT_EQ(round_trips(found[0].kind, payload, found[0].picture), s.ours);
        EXPECT_EQ(found, naive_scan(rom));
        FoundBlock as_found;
        as_found.ours = s.ours;
        as_found.compressed = found[0].compressed;
        EXPECT_EQ(state_word(block_state(as_found)), s.ours ? (found[0].compressed ? "compressed" : "raw") : "other");
    }
}

Bytes cardback(std::uint8_t marker) {
    Bytes payload(416, 0x11);
    payload[0] = payload[1] = 0xFF;
    payload[2] = marker;
    return framed("CARDBACK", payload);
}

Bytes raw_background(std::uint8_t value) { return framed("BACKGRND", Bytes(19200, value)); }

// An image for the scanner and the plain scan, and how many blocks the plain
// scan finds in it at the least, so that an image that lost its blocks shows.
struct Image {
    std::string name;
    Bytes rom;
    std::size_t at_least = 0;
};

// Small images of whole samples, parts of them, fill cut short and filler.
void add_random_pieces(std::vector<Image>& images) {
    std::vector<Bytes> pieces;
    for (const Sample& s : samples()) {
        pieces.push_back(s.block);
    }
    pieces.push_back(Bytes{'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0, 0});
    pieces.push_back(Bytes{'B', 'A', 'C', 'K', 'G', 'R', 'N', 'D', 0xE5, 0, 0, 0});
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        Bytes rom;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            Bytes piece = pieces[random() % pieces.size()];
            switch (random() % 5) {
                case 0: piece.resize(random() % piece.size()); break;  // cut short
                case 1: piece.resize(piece.size() - std::min<std::size_t>(piece.size(), random() % 4)); break;  // fill
                case 2: piece = Bytes(random() % 40, static_cast<std::uint8_t>(random())); break;  // filler
                default: break;
            }
            rom = concat(rom, piece);
        }
        images.push_back({"random pieces, round " + std::to_string(round), rom});
    }
}

// Images longer than the scanner's window (84 KB), with blocks across its edges.
void add_long_images(std::vector<Image>& images) {
    const Bytes stream = framed("BACKGRND", stream_of_19200(0x22));
    Bytes back_to_back;
    for (std::uint8_t k = 0; back_to_back.size() < 5 * StreamIndex::kMaxBytes; ++k) {
        back_to_back = concat(back_to_back, k % 3 == 0 ? cardback(k) : k % 3 == 1 ? raw_background(k) : stream);
    }
    images.push_back({"blocks back to back over five windows", back_to_back, 20});

    // A block that starts a few bytes before, at, or after where a refill of
    // the window falls, for each kind, and one cut short at the end.
    for (const std::size_t shift : {0u, 1u, 7u, 12u, 300u, 19211u}) {
        Bytes rom(StreamIndex::kMaxBytes - shift, 0xAB);
        rom = concat(rom, framed("BACKGRND", stream_of_19200(0x33)));
        rom = concat(rom, cardback(1));
        rom = concat(rom, raw_background(2));
        rom = concat(rom, Bytes(StreamIndex::kMaxBytes - shift, 0xCD));
        rom = concat(rom, raw_background(3));
        const Bytes last = raw_background(4);
        rom = concat(rom, Bytes(last.begin(), last.end() - 100));
        images.push_back({"blocks by the window's edge, shifted " + std::to_string(shift), rom, 5});
    }

    std::mt19937 random(99);
    Bytes tags;
    while (tags.size() < 3 * StreamIndex::kMaxBytes) {
        Bytes noise(random() % 30000);
        for (auto& b : noise) {
            b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
        }
        tags = concat(tags, noise);
        switch (random() % 4) {
            case 0: tags = concat(tags, cardback(static_cast<std::uint8_t>(random()))); break;
            case 1: tags = concat(tags, raw_background(static_cast<std::uint8_t>(random()))); break;
            case 2: tags = concat(tags, framed("BACKGRND", stream_of_19200(0x44))); break;
            default: tags = concat(tags, block("CARDBACK", 416, Bytes(100, 0xFF))); break;  // cut short by what follows
        }
    }
    images.push_back({"tags among random bytes", tags, 10});

    const std::vector<Sample> all = samples();
    random.seed(5);
    Bytes filler;
    while (filler.size() < 5 * StreamIndex::kMaxBytes) {
        filler = concat(filler, Bytes(random() % 30000, static_cast<std::uint8_t>(random() % 3)));
        Bytes piece = all[random() % all.size()].block;
        if (random() % 4 == 0) {
            piece.resize(random() % piece.size());
        }
        filler = concat(filler, piece);
    }
    images.push_back({"samples among filler over five windows", filler, 11});
}

// Where the scanner reads an image from.
enum class Source { Memory, OneByteARead };

std::vector<NaiveBlock> scan_through(Source from, const Bytes& rom) {
    if (from == Source::Memory) {
        return scan(rom);
    }
    OneByteSource one(rom);
    return scan_with(one.source());
}

// Every image of the table through every source: the scanner lists exactly
// the blocks of the plain scan, pictures and whether each is ours included.
TEST(ScanOracle, TheScannerFindsWhatThePlainScanFinds) {
    std::vector<Image> images;
    add_random_pieces(images);
    add_long_images(images);
    for (const Image& image : images) {
        const std::vector<NaiveBlock> expected = naive_scan(image.rom);
        EXPECT_GE(expected.size(), image.at_least) << image.name;
        for (const Source from : {Source::Memory, Source::OneByteARead}) {
            SCOPED_TRACE(image.name + (from == Source::Memory ? ", from memory" : ", one byte a read"));
            const std::vector<NaiveBlock> found = scan_through(from, image.rom);
            ASSERT_EQ(listing(found), listing(expected));
            ASSERT_TRUE(found == expected) << "the same blocks with other pictures";
        }
    }
}

TEST(HandheldReach, ABlockEndingPast32MiBIsOutOfReach) {
    constexpr std::uint64_t k32MiB = 33554432;
    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
        bool past;
    };
    const std::vector<Case> cases = {
        {0, 416, false},
        {k32MiB - 428, 416, false},            // ends on the last byte
        {k32MiB - 427, 416, true},             // one byte further
        {k32MiB - 244, 229, false},            // 229 payload bytes and 3 fill bytes
        {k32MiB - 243, 229, true},             // only a fill byte past
        {k32MiB, 416, true},                   // starts past
        {~std::uint64_t{0} - 100, 416, true},  // no wrapping round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        FoundBlock block;
        block.offset = c.offset;
        block.length = c.length;
        EXPECT_EQ(ends_past_reach(block), c.past);
    }
}

}  // namespace
}  // namespace romskin::test

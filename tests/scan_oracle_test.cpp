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
#include "le_bytes.h"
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
    // Raw backgrounds whose payloads end with a block, or with its first bytes.
    for (const std::size_t size : {std::size_t{20}, std::size_t{428}}) {
        Bytes payload = our_background_payload(0, 9);
        const Bytes card = framed("CARDBACK", our_card_payload(3, 2, 4));
        std::copy_n(card.begin(), size, payload.end() - static_cast<std::ptrdiff_t>(size));
        pieces.push_back(framed("BACKGRND", payload));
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

// feltmat's block for a picture whose stream needs `fill` fill bytes.
Bytes our_background_with_fill(std::size_t fill) {
    for (unsigned seed = 0;; ++seed) {
        const Bytes payload = our_background_payload(4 + seed % 13, seed);
        if (payload.size() < kBackgroundBytes && rom_fill_bytes(payload.size()) == fill) {
            return framed("BACKGRND", payload);
        }
    }
}

// A block is whole only when the file holds all of it, fill bytes included:
// cut anywhere else it is damaged, and the block a later run adds behind the
// part is found whole.
TEST(ScanOracle, ABlockCutAtAnyPointIsDamaged) {
    const Bytes card = framed("CARDBACK", our_card_payload(5, 4, 1));
    const Bytes flat = framed("BACKGRND", stream_of_19200(0x22));
    struct Case {
        std::string name;
        Bytes block;
        BlockKind kind;
    };
    const std::vector<Case> cases = {
        {"card back", card, BlockKind::Cardback},
        {"compressed background, 3 fill bytes", flat, BlockKind::Background},
        {"compressed background, 2 fill bytes", our_background_with_fill(2), BlockKind::Background},
        {"compressed background, 1 fill byte", our_background_with_fill(1), BlockKind::Background},
        {"compressed background, no fill", our_background_with_fill(0), BlockKind::Background},
        {"raw background", framed("BACKGRND", our_background_payload(0, 7)), BlockKind::Background},
    };
    const Bytes before(5, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t length = load_le32(c.block.data() + 8);
        ASSERT_EQ(c.block.size(), rom_block_size(length));
        const bool card_back = c.kind == BlockKind::Cardback;
        const std::string words = (card_back ? " CARDBACK " : " BACKGRND ") + std::to_string(length);
        const std::string compressed = !card_back && length < kBackgroundBytes ? " compressed" : "";
        const std::string picture = card_back ? " picture 416\n" : " picture 19200\n";
        for (std::size_t cut = 0; cut <= c.block.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Bytes part(c.block.begin(), c.block.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::string expected = cut < kRomBlockHeader  ? ""
                                         : cut < c.block.size() ? "5" + words + " damaged" + compressed + " picture 0\n"
                                                                : "5" + words + " ours" + compressed + picture;
            const Bytes alone = concat(before, part);
            const std::vector<NaiveBlock> naive = naive_scan(alone);
            ASSERT_EQ(listing(naive), expected);
            ASSERT_TRUE(scan(alone) == naive);
            // A card back added behind the part by a later run. Where it
            // fills a raw background's payload to the last byte, the two are
            // one whole raw background that holds a card back's bytes.
            const Bytes then = concat(alone, card);
            const bool fills_raw = length == kBackgroundBytes && cut + card.size() == c.block.size();
            const std::string behind = std::to_string(alone.size()) + " CARDBACK 416 ours picture 416\n";
            const std::vector<NaiveBlock> naive_then = naive_scan(then);
            ASSERT_EQ(listing(naive_then), fills_raw ? "5 BACKGRND 19200 other picture 19200\n" : expected + behind);
            ASSERT_TRUE(scan(then) == naive_then);
        }
    }
}

// Bytes inside a whole block's payload that look like a block are part of
// that payload; a block that starts inside a whole one and ends past it shows
// that the outer one was cut short.
TEST(ScanOracle, NothingInsideAWholeBlockIsABlock) {
    const Bytes card = framed("CARDBACK", our_card_payload(5, 4, 1));
    const Bytes flat = framed("BACKGRND", stream_of_19200(0x22));  // 244 bytes
    const Bytes noise = our_background_payload(0, 7);
    const auto raw_ending_with = [&](const Bytes& tail) {
        Bytes payload = noise;
        std::copy(tail.begin(), tail.end(), payload.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return framed("BACKGRND", payload);
    };
    const auto part = [](const Bytes& bytes, std::size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    };
    const Bytes holding_card = raw_ending_with(card);  // a card back's 428 bytes end its payload
    const Bytes holding_flat = raw_ending_with(flat);
    const Bytes holding_both = raw_ending_with(concat(card, flat));
    Bytes holding_middle = noise;  // a card back in the middle of its payload
    std::copy(card.begin(), card.end(), holding_middle.begin() + 5000);
    holding_middle = framed("BACKGRND", holding_middle);
    const Bytes holding_cut_header = raw_ending_with(part(card, 20));  // a header whose payload runs past
    struct Case {
        std::string name;
        Bytes rom;
        std::string expected;
    };
    const std::string card_line = " CARDBACK 416 ours picture 416\n";
    const std::vector<Case> cases = {
        {"a card back at the end of a raw background's payload", holding_card,
         "0 BACKGRND 19200 other picture 19200\n"},
        {"a compressed background at its end", holding_flat, "0 BACKGRND 19200 other picture 19200\n"},
        {"both, one after the other", holding_both, "0 BACKGRND 19200 other picture 19200\n"},
        {"a card back in its middle", holding_middle, "0 BACKGRND 19200 other picture 19200\n"},
        {"a block of ours behind it", concat(holding_card, card),
         "0 BACKGRND 19200 other picture 19200\n19212" + card_line},
        {"a header at its end whose payload the next block gives",
         concat(holding_cut_header, Bytes(card.begin() + 20, card.end())),
         "0 BACKGRND 19200 damaged picture 0\n19192 CARDBACK 416 ours picture 416\n"},
        {"a header at its end, cut by the end of the file", holding_cut_header,
         "0 BACKGRND 19200 damaged picture 0\n19192 CARDBACK 416 damaged picture 0\n"},
        // A raw background's write ended after 1000 bytes; a later run added
        // a card back, another a compressed background ending past it.
        {"blocks after a cut one, the last ending past it",
         concat(concat(part(framed("BACKGRND", noise), 1000), card),
                concat(Bytes(19212 - 1000 - 428 - 100, 0x33), flat)),
         "0 BACKGRND 19200 damaged picture 0\n1000" + card_line + "19112 BACKGRND 229 ours compressed picture 19200\n"},
        // The same, the raw background's write ended in a whole foreign one.
        {"a look-alike inside a block inside a cut one",
         concat(part(framed("BACKGRND", noise), 100), concat(holding_card, card)),
         "0 BACKGRND 19200 damaged picture 0\n100 BACKGRND 19200 other picture 19200\n19312" + card_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NaiveBlock> naive = naive_scan(c.rom);
        EXPECT_EQ(listing(naive), c.expected);
        EXPECT_EQ(listing(scan(c.rom)), c.expected);
        EXPECT_TRUE(scan(c.rom) == naive);
        OneByteSource slow(c.rom);
        EXPECT_TRUE(scan_with(slow.source()) == naive);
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

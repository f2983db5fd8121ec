/*
 * Checks the text and length that format_message gives for an outcome, and the bytes, size and
 * outcome that make_block gives for a bitmap held in memory. The tests of whole messages go
 * through one helper, while the truncation test calls format_message directly on buffers it has
 * filled beforehand. The block tests build a BMP from a chosen palette and picture, wrap it in a
 * SpanSource and hand its source to make_block, which fills in the caller's block, size and stated
 * dimensions.
 */
#include "outcome.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/rle_fixture.h"

namespace romskin::test {
namespace {

std::string message(BlockKind kind, Outcome outcome, BmpSize stated = {}) {
    std::array<char, kMaxMessageBytes> out{};
    // The string is built from the returned length, not up to a zero byte, so a wrong length fails
    // the comparison as surely as wrong text.
    const std::size_t length = format_message(kind, outcome, stated, out);
    return std::string(out.data(), length);
}

TEST(FormatMessage, EveryOutcomeOfBothTools) {
    struct Case {
        Outcome outcome;
        // Expected text for BlockKind::Cardback; feltmat holds the one for BlockKind::Background.
        std::string deckskin;
        std::string feltmat;
    };
    // The negative height shows that the sign is kept. Of the expected texts, only the
    // background's SizeMismatch repeats these numbers, as 256x-192.
    const BmpSize stated{256, -192};
    const std::vector<Case> cases = {
        {Outcome::Ok, "", ""},
        {Outcome::Added, "Cardback successfully added!\n", "Background successfully added!\n"},
        {Outcome::Usage, "Usage: deckskin <bmpfile> <romfile>\n", "Usage: feltmat <bmpfile> <romfile>\n"},
        {Outcome::BitmapNotFound, "Bitmap file could not be found\n", "Bitmap file could not be found\n"},
        {Outcome::BitmapUnreadable, "Error: Bitmap file could not be read\n", "Error: Bitmap file could not be read\n"},
        {Outcome::RomNotFound, "ROM file could not be found\n", "ROM file could not be found\n"},
        {Outcome::RomNotWritable, "ROM file could not be opened for writing\n",
         "ROM file could not be opened for writing\n"},
        {Outcome::SizeMismatch, "Error: Bitmap must be 24x32 pixels\n",
         "Error: Bitmap must be 240x160 pixels\n256x-192\n"},
        {Outcome::NotFourBit, "Error: Bitmap must be 16 colors\n", "Error: Bitmap must be 16 colors\n"},
        {Outcome::Compressed, "Error: Bitmap must not be compressed\n", "Error: Bitmap must not be compressed\n"},
        {Outcome::PaletteMissing, "Error: palfile not valid\n", "Error: palfile not valid\n"},
        {Outcome::PixelsMissing, "Error: binfile not valid\n", "Error: binfile not valid\n"},
        {Outcome::TooManyColors, "Sorry, one color must remain unused to allow for transparency\n",
         "Sorry, one color must remain unused to allow for transparency\n"},
        {Outcome::RomWriteFailed, "Error: ROM file could not be written\n", "Error: ROM file could not be written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deckskin);
        EXPECT_EQ(message(BlockKind::Cardback, c.outcome, stated), c.deckskin);
        EXPECT_EQ(message(BlockKind::Background, c.outcome, stated), c.feltmat);
    }
}

TEST(FormatMessage, TheStatedSizeTakesAnyNumber) {
    const std::string head = "Error: Bitmap must be 240x160 pixels\n";
    EXPECT_EQ(message(BlockKind::Background, Outcome::SizeMismatch, {0, 0}), head + "0x0\n");
    // The minimum int is written as a subtraction because 2147483648 does not fit a 32-bit int.
    // With 11 and 10 characters for the two numbers the message comes to 60, so a smaller
    // kMaxMessageBytes would cut it and fail here.
    EXPECT_EQ(message(BlockKind::Background, Outcome::SizeMismatch, {-2147483647 - 1, 2147483647}),
              head + "-2147483648x2147483647\n");
}

TEST(FormatMessage, IsCutAtTheEndOfItsBufferAndEndsInAZeroWhenThereIsRoom) {
    std::array<char, 12> small{};
    // The filler makes untouched bytes visible: a terminating zero squeezed into the full buffer
    // would replace the last letter, c.
    small.fill('#');
    EXPECT_EQ(format_message(BlockKind::Cardback, Outcome::Added, {}, small), small.size());
    EXPECT_EQ(std::string(small.data(), small.size()), "Cardback suc");
    std::array<char, 40> room{};
    room.fill('#');
    const std::size_t length = format_message(BlockKind::Cardback, Outcome::Added, {}, room);
    EXPECT_EQ(length, 29u);
    EXPECT_EQ(room[length], '\0');
    // Only one zero is written after the 29 characters; the rest of the buffer keeps its filler.
    EXPECT_EQ(room[length + 1], '#');
}

// The block as a whole, straight from the bitmap's bytes: framing, payload and fill.
TEST(MakeBlock, FramesTheWholeBlockOfEitherKind) {
    // The 8 extra bytes lie past the largest block and keep the 0xAA filler, which the last check
    // of this test looks for after both calls have used the same array.
    std::array<std::uint8_t, kMaxBlockBytes + 8> block{};
    block.fill(0xAA);
    std::size_t size = 0;
    BmpSize stated{};

    Palette dark = grey_palette();
    for (auto& entry : dark) {
        // Each red drops to 15 or less while green and blue stay as they were. The pixels vary
        // with x + y, yet the stream expected below is built from the single value 0x11.
        entry.red = static_cast<std::uint8_t>(entry.red >> 4);
    }
    const Bytes background = make_bmp(
        dark, make_picture(240, 160, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x + y); }));
    SpanSource felt(background);
    ASSERT_EQ(make_block(BlockKind::Background, felt.source(), block, size, stated), Outcome::Ok);
    EXPECT_EQ(stated.width, 240);
    EXPECT_EQ(stated.height, 160);
    const Bytes head = {'B', 'A', 'C', 'K', 'G', 'R', 'N', 'D', 229, 0, 0, 0};
    EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size)),
              concat(concat(head, stream_of_19200(0x11)), Bytes(3, 0)));

    Palette palette{};
    // Each channel loses its low three bits and blue goes highest: 8, 16 and 24 become 1, 2 and 3,
    // and 1 * 1024 + 2 * 32 + 3 = 0x0443.
    palette[4] = PaletteEntry{.blue = 8, .green = 16, .red = 24};  // 0x0443
    const Bytes card = make_bmp(palette, make_picture(24, 32, [](std::size_t, std::size_t) { return 4; }));
    SpanSource back(card);
    ASSERT_EQ(make_block(BlockKind::Cardback, back.source(), block, size, stated), Outcome::Ok);
    // The length 0xA0, 0x01 is little-endian 416, the 32 palette bytes plus 384 pixel bytes
    // without the 12-byte head. Colours are stored high byte first: 0xFFFF takes slot 0 and the
    // picture's only colour moves from index 4 to slot 1, so two pixels make the byte 0x11.
    Bytes expected = {'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0, 0, 0xFF, 0xFF, 0x04, 0x43};
    expected.resize(12 + 32, 0);
    expected.resize(428, 0x11);
    EXPECT_EQ(size, 428u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 428), expected);
    EXPECT_TRUE(std::all_of(block.end() - 8, block.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

TEST(MakeBlock, ReportsTheFirstFailedCheckAndTheStatedSize) {
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    std::size_t size = 0;
    struct Case {
        std::string name;
        BlockKind kind;
        Bytes bitmap;
        Outcome outcome;
        BmpSize stated;
    };
    // x + y runs from 0 to 54, which covers all sixteen indices.
    const Picture sixteen =
        make_picture(24, 32, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x + y); });
    // Some bitmaps fail more than one check, which fixes the order: the 8-bit background has only
    // 100 pixel bytes but reports its depth, and the sixteen-colour picture cut after 118 bytes
    // reports missing pixels before its colours.
    const std::vector<Case> cases = {
        {"card back of a background's size",
         BlockKind::Cardback,
         make_bmp(layout_of(240, 160), grey_palette(), Bytes(19200)),
         Outcome::SizeMismatch,
         {240, 160}},
        {"background of a card back's size",
         BlockKind::Background,
         make_bmp(layout_of(24, 32), grey_palette(), Bytes(384)),
         Outcome::SizeMismatch,
         {24, 32}},
        {"8-bit background",
         BlockKind::Background,
         make_bmp(layout_of(240, 160, 8), grey_palette(), Bytes(100)),
         Outcome::NotFourBit,
         {240, 160}},
        {"sixteen colours", BlockKind::Cardback, make_bmp(grey_palette(), sixteen), Outcome::TooManyColors, {24, 32}},
        {"no pixels",
         BlockKind::Cardback,
         first(make_bmp(grey_palette(), sixteen), 118),
         Outcome::PixelsMissing,
         {24, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpanSource source(c.bitmap);
        // Cleared for each case, so a size left by the previous bitmap cannot pass for this one's;
        // make_block must fill it in even when it fails.
        BmpSize stated{};
        EXPECT_EQ(make_block(c.kind, source.source(), block, size, stated), c.outcome);
        EXPECT_EQ(stated.width, c.stated.width);
        EXPECT_EQ(stated.height, c.stated.height);
    }
}

}  // namespace
}  // namespace romskin::test

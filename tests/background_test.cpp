/*
 * Checks how a 240x160 four-bit picture becomes background data: palette reds turn into an index
 * map, the map is applied to the tile-ordered pixels, and the result is run-length packed or kept
 * raw. The map and its use are tested alone first, then the whole chain through make_background.
 * That call fills two buffers, index bytes and payload, and returns the payload's length, which
 * bounds the part of the payload worth comparing.
 */
#include "background.h"

#include <gtest/gtest.h>

#include "rle.h"
#include "support/bmp_builder.h"
#include "support/rle_fixture.h"
#include "support/source.h"

namespace romskin::test {
namespace {

BackgroundBitmap background_of(const Palette& palette, const Picture& picture) {
    return read_picture<BackgroundBitmap>(palette, picture);
}

// n must not exceed the buffer's size, since the iterator range is not checked.
Bytes first(const IndexBuffer& buffer, std::size_t n) {
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(IndexMap, TakesTheUpperFourBitsOfRed) {
    Palette palette{};
    // Blue and green are at full strength while red is below 16, so a map built from the wrong
    // component would give 15 here, not 0.
    palette[0] = PaletteEntry{.blue = 255, .green = 255, .red = 0x0F};
    palette[1] = PaletteEntry{.blue = 0, .green = 0, .red = 0x10};
    palette[2] = PaletteEntry{.blue = 0, .green = 0, .red = 0xFF};
    palette[3] = PaletteEntry{.blue = 0, .green = 0, .red = 0x7A};
    const IndexMap map = index_map(palette);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[2], 15);
    EXPECT_EQ(map[3], 7);
}

TEST(MapToIndices, SwapsNibblesAndRaisesIndexZeroToOne) {
    const IndexMap map = index_map(grey_palette());
    // In 0x0F the high nibble 0 becomes 1 and the halves change places, giving 0xF1. The grey
    // palette maps each value to itself, so no other change shows.
    const Bytes sheet = {0x35, 0x00, 0x0F, 0xF0, 0x12, 0xAB};
    Bytes indices(sheet.size());
    map_to_indices(map, sheet, indices);
    EXPECT_EQ(indices, (Bytes{0x53, 0x11, 0xF1, 0x1F, 0x21, 0xBA}));
}

TEST(MakeBackground, DarkRedsGiveAllOnesAndThe229ByteStream) {
    Palette palette = grey_palette();
    for (auto& entry : palette) {
        // With every red below 16, each entry maps to index 0, which is raised to 1. Whatever the
        // picture holds, all 19200 index bytes (240 * 160 / 2) must be 0x11.
        entry.red = static_cast<std::uint8_t>(entry.red & 0x0F);
    }
    const Picture picture =
        make_picture(240, 160, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x * y); });
    IndexBuffer indices;
    IndexBuffer payload;
    ASSERT_EQ(make_background(background_of(palette, picture), indices, payload), 229u);
    EXPECT_EQ(first(payload, 229), stream_of_19200(0x11));
    EXPECT_EQ(first(indices, 19200), Bytes(19200, 0x11));
}

// Index bytes 0x21, 0x43, 0x21, ...: no two neighbours equal, so nothing is compressed.
Picture alternating() {
    return make_picture(240, 160, [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x % 4 + 1); });
}

TEST(MakeBackground, KeepsTheRawIndexBytesWhenTheyDoNotCompress) {
    IndexBuffer indices;
    IndexBuffer payload;
    ASSERT_EQ(make_background(background_of(grey_palette(), alternating()), indices, payload), 19200u);
    Bytes expected;
    // The pattern repeats every four pixels and is the same in each row, so cutting the picture
    // into eight-pixel-wide tiles leaves the byte sequence unchanged.
    for (std::size_t i = 0; i < 9600; ++i) {
        expected.insert(expected.end(), {0x21, 0x43});
    }
    EXPECT_EQ(first(payload, 19200), expected);
}

TEST(MakeBackground, GreyPaletteMapsValuesToThemselves) {
    Picture picture = make_picture(
        240, 160, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x + 3 * y) % 16); });
    picture.at(0, 0) = 3;
    picture.at(1, 0) = 5;
    IndexBuffer indices;
    IndexBuffer payload;
    // A length of 19200 means the payload is the raw index bytes, which the single-byte checks
    // below rely on.
    ASSERT_EQ(make_background(background_of(grey_palette(), picture), indices, payload), 19200u);
    EXPECT_EQ(payload[0], 0x53);
    EXPECT_EQ(payload[1], 0x32);  // values 2 and 3
    EXPECT_EQ(payload[4], 0x43);  // second row of the tile: values 3 and 4
}

// A picture with flat areas and detail: the stream decodes to its index bytes.
TEST(MakeBackground, ARealisticPictureDecodesToItsIndexBytes) {
    const Picture picture = make_picture(240, 160, [](std::size_t x, std::size_t y) -> std::uint8_t {
        if (y < 40) {
            return 1;  // sky
        }
        // The subtractions wrap for x below 120 or y below 90, but the squares still come out
        // right in unsigned arithmetic: x = 119 gives 1.
        if ((x - 120) * (x - 120) + (y - 90) * (y - 90) < 900) {
            return static_cast<std::uint8_t>((x * 7 + y * 3) % 16);  // a textured disc
        }
        return static_cast<std::uint8_t>(2 + (x / 16 + y / 16) % 2);  // a checkerboard floor
    });
    const BackgroundBitmap bmp = background_of(grey_palette(), picture);
    IndexBuffer raw;
    map_to_indices(index_map(bmp.palette), to_tile_order(bmp), raw);

    IndexBuffer indices;
    IndexBuffer payload;
    const std::size_t length = make_background(bmp, indices, payload);
    // A length below 19200 shows that the payload was packed, so it can be handed to the decoder
    // below.
    ASSERT_LT(length, 19200u);
    ASSERT_GT(length, 1000u);
    EXPECT_EQ(indices, raw);
    std::array<std::uint8_t, kRleOutputBytes> work{};
    ASSERT_EQ(rle_decode(std::span(payload).first(length), work), RleDecoded::Expanded);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), work.begin()));
    EXPECT_TRUE(std::all_of(work.begin() + 19200, work.end(), [](std::uint8_t b) { return b == 0; }));
}

// The pixels may be read into the very bytes the payload is written to, as a
// block is made: the payload comes out the same.
TEST(MakeBackground, ThePixelsMayStandWhereThePayloadGoes) {
    for (const bool compressible : {true, false}) {
        SCOPED_TRACE(compressible ? "compressed" : "raw");
        const Picture picture =
            compressible
                ? make_picture(240, 160,
                               [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x / 30 + y / 40); })
                : alternating();
        const BackgroundBitmap bmp = background_of(grey_palette(), picture);
        IndexBuffer indices;
        IndexBuffer apart;
        const std::size_t length = make_background(bmp, indices, apart);
        IndexBuffer shared;
        // The copy comes first because the call below overwrites these pixels with the payload.
        std::copy(bmp.pixels.begin(), bmp.pixels.end(), shared.begin());
        EXPECT_EQ(make_background(bmp.palette, shared, indices, shared), length);
        EXPECT_EQ(first(shared, length), first(apart, length));
    }
}

}  // namespace
}  // namespace romskin::test

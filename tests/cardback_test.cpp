/*
 * Checks how a 24 by 32 paletted picture becomes a 416-byte payload. Each test draws a picture in
 * memory, reads it back as a CardBitmap and hands that to make_cardback. The payload starts with
 * sixteen two-byte colours, high byte first, the first of them 0xFFFF; then come 384 bytes of 8 by
 * 8 tiles with two pixels in each. Slots 1 to 15 go to colours in the order the tiles meet them,
 * and a sixteenth distinct colour is refused.
 */
#include "cardback.h"

#include <gtest/gtest.h>

#include "support/bmp_builder.h"
#include "support/source.h"

namespace romskin::test {
namespace {

CardBitmap card_of(const Palette& palette, const Picture& picture) {
    return read_picture<CardBitmap>(palette, picture);
}

Picture uniform(std::uint8_t value) {
    return make_picture(24, 32, [value](std::size_t, std::size_t) { return value; });
}

Bytes payload_bytes(const CardbackPayload& payload) { return Bytes(payload.begin(), payload.end()); }

// Unused colours stay zero up to byte 32. One byte then holds the first two pixels, and the
// remaining 383 are alike.
Bytes expected_payload(const Bytes& table_start, std::uint8_t first_slot_byte, std::uint8_t rest) {
    Bytes expected = table_start;
    expected.resize(32, 0);
    expected.push_back(first_slot_byte);
    expected.resize(416, rest);
    return expected;
}

TEST(MakeCardback, SingleColourPicture) {
    Palette palette{};
    // Each channel loses its low three bits: blue 1, green 2 and red 3 give 1 << 10 | 2 << 5 | 3.
    palette[7] = PaletteEntry{.blue = 8, .green = 16, .red = 24};  // 0x0443
    CardbackPayload payload;
    ASSERT_TRUE(make_cardback(card_of(palette, uniform(7)), payload));
    // Pixel values are never copied: value 7 gets slot 1.
    EXPECT_EQ(payload_bytes(payload), expected_payload({0xFF, 0xFF, 0x04, 0x43}, 0x11, 0x11));
}

TEST(MakeCardback, RedThenBlue) {
    Palette palette{};
    palette[2] = PaletteEntry{.blue = 0, .green = 0, .red = 255};  // red
    palette[9] = PaletteEntry{.blue = 255, .green = 0, .red = 0};  // blue
    Picture picture = uniform(2);
    // The second pixel sits in the low half of the first sheet byte, hence 0x12.
    picture.at(1, 0) = 9;
    CardbackPayload payload;
    ASSERT_TRUE(make_cardback(card_of(palette, picture), payload));
    EXPECT_EQ(payload_bytes(payload), expected_payload({0xFF, 0xFF, 0x00, 0x1F, 0x7C, 0x00}, 0x12, 0x11));
}

// The first fifteen values fill the top-left tile's first rows in sheet order.
Picture fifteen_colours() {
    return make_picture(24, 32, [](std::size_t x, std::size_t y) -> std::uint8_t {
        const std::size_t v = y * 8 + x;
        return x < 8 && v < 15 ? static_cast<std::uint8_t>(v) : 0;
    });
}

TEST(MakeCardback, FifteenColoursTakeSlotsInTheOrderFirstMet) {
    Palette palette = grey_palette();
    std::swap(palette[1], palette[14]);  // slots follow the pixels, not the palette
    CardbackPayload payload;
    ASSERT_TRUE(make_cardback(card_of(palette, fifteen_colours()), payload));
    EXPECT_EQ(payload[0], 0xFF);
    EXPECT_EQ(payload[1], 0xFF);
    for (std::size_t v = 0; v < 15; ++v) {
        const Bgr555 c = bgr555_from_rgb(palette[v].blue, palette[v].green, palette[v].red);
        EXPECT_EQ(payload[2 * (v + 1)], c.bits >> 8) << v;
        EXPECT_EQ(payload[2 * (v + 1) + 1], c.bits & 0xFF) << v;
    }
    EXPECT_EQ(payload[32], 0x12);  // values 0 and 1 in the first sheet byte
    EXPECT_EQ(payload[35], 0x78);  // values 6 and 7
    EXPECT_EQ(payload[36], 0x9A);  // second row of the tile: values 8 and 9
}

TEST(MakeCardback, ASixteenthColourIsRefusedWhereverItFirstStands) {
    struct Where {
        const char* name;
        std::size_t x, y;
    };
    // The first two places are the low half of a byte and the high half of the next tile's first
    // byte; the last is met only at the very end.
    for (const Where w :
         {Where{"right pixel", 7, 1}, Where{"left pixel", 8, 0}, Where{"last pixel of the sheet", 23, 31}}) {
        SCOPED_TRACE(w.name);
        Picture picture = fifteen_colours();
        picture.at(w.x, w.y) = 15;
        CardbackPayload payload;
        EXPECT_FALSE(make_cardback(card_of(grey_palette(), picture), payload));
    }
}

TEST(MakeCardback, ColoursThatDifferOnlyInDroppedBitsShareASlot) {
    Palette palette = grey_palette();
    palette[15] = PaletteEntry{.blue = static_cast<std::uint8_t>(palette[3].blue + 2),
                               .green = static_cast<std::uint8_t>(palette[3].green + 4),
                               .red = static_cast<std::uint8_t>(palette[3].red + 1)};
    ASSERT_EQ(bgr555_from_rgb(palette[15].blue, palette[15].green, palette[15].red),
              bgr555_from_rgb(palette[3].blue, palette[3].green, palette[3].red));
    Picture picture = fifteen_colours();
    picture.at(23, 31) = 15;  // all sixteen values used, fifteen colours
    CardbackPayload payload;
    ASSERT_TRUE(make_cardback(card_of(palette, picture), payload));
    // Slots start at 1, so value 3 has slot 4. The sheet's last pixel is the low half of the
    // payload's last byte.
    EXPECT_EQ(payload[383 + 32] & 0x0F, 4);  // value 15 shares value 3's slot
}

}  // namespace
}  // namespace romskin::test

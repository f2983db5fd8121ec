/*
 * Checks the reader that loads a 16-colour bitmap of one fixed size, and the conversions that
 * follow it: packing colours into 15 bits and reordering pixels into tiles. Most tests build a
 * file in memory, alter its header or cut it short, and pass it to a helper that reads it from
 * memory and through a file and compares the outcomes. Read errors need a source that fails on
 * demand, so those tests call the reader directly. The expected offsets rest on a 14-byte file
 * header, an info header of 40 bytes unless stated, four-byte palette entries, and then the
 * pixels.
 */
#include "bmp16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/source.h"

namespace romskin::test {
namespace {

using Card = Bmp16<24, 32>;
using Background = Bmp16<240, 160>;

// Reads the bytes from memory, and through a file as well: both sources must
// give the same result, size, palette and pixels.
template <typename Bitmap>
BmpError read(const Bytes& bytes, Bitmap& bmp) {
    // Copied before either read, so both start from the same contents. Anything a failed read
    // leaves untouched then compares equal, and a difference can only come from the source.
    Bitmap from_file = bmp;
    const BmpError through_file = read_from_file(file_of(bytes), from_file);
    const BmpError error = read_from_memory(bytes, bmp);
    EXPECT_EQ(through_file, error);
    EXPECT_EQ(from_file.stated.width, bmp.stated.width);
    EXPECT_EQ(from_file.stated.height, bmp.stated.height);
    EXPECT_EQ(from_file.palette, bmp.palette);
    EXPECT_EQ(from_file.pixels, bmp.pixels);
    return error;
}

Bytes numbered_pixels(std::size_t count) {
    Bytes pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The factor 7 is odd, so 256 bytes in a row are all different before the pattern repeats;
        // pixels read from a slightly wrong offset therefore show up.
        pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return pixels;
}

// The 384 pixel bytes (24 * 32 / 2) stay the same whatever size or depth the layout states, so a
// case changes the header alone.
Bytes card_file(BmpLayout layout = {}) { return make_bmp(layout, grey_palette(), numbered_pixels(384)); }

// Takes the bytes by value, so the caller's valid file stays intact for the next case.
Bytes with_le32(Bytes bytes, std::size_t at, std::uint32_t value) {
    put_le32(bytes, at, value);
    return bytes;
}

struct CheckCase {
    std::string name;
    Bytes file;
    BmpError expected;
};

TEST(ReadBmp16, ChecksComeInOrderAndTheFirstFailureDecides) {
    const Bytes valid = card_file();
    // The order is size, bit count, compression, palette, pixels; cases with two faults pin it
    // down. The widths and heights 280 and 288 are 256 too large, so their low bytes still match
    // 24 and 32 and only a full comparison refuses them. In a cut file one palette byte or one
    // pixel byte is enough for that part to count as present.
    const std::vector<CheckCase> cases = {
        {"valid", valid, BmpError::None},
        {"too wide", card_file(layout_of(280, 32)), BmpError::SizeMismatch},
        {"too high", card_file(layout_of(24, 288)), BmpError::SizeMismatch},
        {"top-down", card_file(layout_of(24, -32)), BmpError::SizeMismatch},
        {"8-bit, right size", card_file(layout_of(24, 32, 8)), BmpError::NotFourBit},
        {"8-bit, wrong size", card_file(layout_of(25, 32, 8)), BmpError::SizeMismatch},
        {"1-bit", card_file(layout_of(24, 32, 1)), BmpError::NotFourBit},
        {"RLE8", card_file(layout_of(24, 32, 4, 1)), BmpError::Compressed},
        {"RLE4", card_file(layout_of(24, 32, 4, 2)), BmpError::Compressed},
        {"JPEG", card_file(layout_of(24, 32, 4, 4)), BmpError::Compressed},
        {"PNG", card_file(layout_of(24, 32, 4, 5)), BmpError::Compressed},
        {"bit fields", card_file(layout_of(24, 32, 4, 3)), BmpError::None},
        {"unknown compression", card_file(layout_of(24, 32, 4, 6)), BmpError::None},
        {"RLE4, wrong size", card_file(layout_of(24, 33, 4, 2)), BmpError::SizeMismatch},
        {"RLE8, 8-bit", card_file(layout_of(24, 32, 8, 1)), BmpError::NotFourBit},
        {"no palette (offset 54)", with_le32(valid, 10, 54), BmpError::PaletteMissing},
        {"offset below 54", with_le32(valid, 10, 20), BmpError::PaletteMissing},
        {"offset 0", with_le32(valid, 10, 0), BmpError::PaletteMissing},
        {"empty file", Bytes{}, BmpError::SizeMismatch},
        {"ends before the height", first(valid, 22), BmpError::SizeMismatch},
        {"ends before the bit count", first(valid, 28), BmpError::NotFourBit},
        {"ends after 32 bytes", first(valid, 32), BmpError::PaletteMissing},
        {"ends after the header", first(valid, 54), BmpError::PaletteMissing},
        {"one palette byte", first(valid, 55), BmpError::PixelsMissing},
        {"ends after the palette", first(valid, 118), BmpError::PixelsMissing},
        {"one pixel byte", first(valid, 119), BmpError::None},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Card bmp{};
        EXPECT_EQ(read(c.file, bmp), c.expected);
    }
}

TEST(ReadBmp16, TakesPaletteAndPixelsFromAFortyByteHeader) {
    Palette palette = grey_palette();
    // Three different components reveal any mix-up in their order, which a grey entry would hide.
    palette[3] = PaletteEntry{.blue = 1, .green = 2, .red = 3};
    const Bytes pixels = numbered_pixels(384);
    Card bmp{};
    ASSERT_EQ(read(make_bmp(BmpLayout{}, palette, pixels), bmp), BmpError::None);
    EXPECT_EQ(bmp.stated.width, 24);
    EXPECT_EQ(bmp.stated.height, 32);
    EXPECT_EQ(bmp.palette, palette);
    EXPECT_EQ(Bytes(bmp.pixels.begin(), bmp.pixels.end()), pixels);
}

TEST(ReadBmp16, ReportsTheStatedSizeOnMismatch) {
    Background bmp{};
    // The width is 256 too large and the height negative, so a truncated or unsigned copy of
    // either would be noticed.
    ASSERT_EQ(read(card_file(layout_of(496, -160)), bmp), BmpError::SizeMismatch);
    EXPECT_EQ(bmp.stated.width, 496);
    EXPECT_EQ(bmp.stated.height, -160);
}

TEST(ReadBmp16, KeepsTheFirstSixteenOfALongerPalette) {
    BmpLayout layout;
    layout.palette_entries = 20;  // pixel array at 134
    const Bytes pixels = numbered_pixels(384);
    Card bmp{};
    ASSERT_EQ(read(make_bmp(layout, grey_palette(), pixels), bmp), BmpError::None);
    EXPECT_EQ(bmp.palette, grey_palette());
    EXPECT_EQ(Bytes(bmp.pixels.begin(), bmp.pixels.end()), pixels);
}

TEST(ReadBmp16, EntriesAndPixelsTheFileDoesNotHoldAreZero) {
    BmpLayout layout;
    // The pixels start at 62 (54 + 2 * 4), so the palette must stop there and not take pixel bytes
    // for further entries.
    layout.palette_entries = 2;
    const Bytes pixels = numbered_pixels(100);  // 284 bytes short
    Card bmp{};
    // Filled with other values beforehand, so the zeros expected below must have been written by
    // the reader.
    bmp.pixels.fill(0xEE);
    bmp.palette.fill(PaletteEntry{.blue = 9, .green = 9, .red = 9});
    ASSERT_EQ(read(make_bmp(layout, grey_palette(), pixels), bmp), BmpError::None);
    EXPECT_EQ(bmp.palette[1], (PaletteEntry{.blue = 17, .green = 17, .red = 17}));
    for (std::size_t i = 2; i < 16; ++i) {
        EXPECT_EQ(bmp.palette[i], PaletteEntry{}) << i;
    }
    EXPECT_EQ(Bytes(bmp.pixels.begin(), bmp.pixels.end()), concat(pixels, Bytes(284, 0)));
}

// GIMP writes 108-byte info headers with bit fields; ImageMagick 124-byte ones
// (pixel array at 202). The palette follows the header, whatever its size.
TEST(ReadBmp16, ReadsThePaletteAfterALargerInfoHeader) {
    Palette palette = grey_palette();
    palette[0] = PaletteEntry{.blue = 200, .green = 100, .red = 50};
    const Picture picture =
        make_picture(24, 32, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x / 3 + y) % 16); });
    Card plain;
    ASSERT_EQ(read(make_bmp(palette, picture, 40), plain), BmpError::None);
    for (const std::uint32_t info_size : {52u, 56u, 108u, 124u}) {
        SCOPED_TRACE(info_size);
        Bytes file = make_bmp(palette, picture, info_size);
        if (info_size == 108) {
            put_le32(file, 30, 3);
        }
        Card bmp{};
        EXPECT_EQ(read(file, bmp), BmpError::None);
        EXPECT_EQ(bmp.palette, plain.palette);
        EXPECT_EQ(bmp.pixels, plain.pixels);
    }
    EXPECT_EQ(make_bmp(palette, picture, 124).size(), 202u + 384u);
}

// An info header size that would run into the pixel array (or is nonsense) is
// not believed: the palette is then taken from byte 54.
TEST(ReadBmp16, IgnoresAnInfoHeaderSizeThatDoesNotFit) {
    const Bytes valid = card_file();
    Card plain;
    ASSERT_EQ(read(valid, plain), BmpError::None);
    // Sizes 0 and 12 are too small, and 105 would end at 119, one byte past the start of the
    // pixels at 118. Adding 14 to 0xFFFFFFFF in 32 bits would wrap to 13 and seem to fit.
    for (const std::uint32_t info_size : {0u, 12u, 105u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(info_size);
        Card bmp{};
        EXPECT_EQ(read(with_le32(valid, 14, info_size), bmp), BmpError::None);
        EXPECT_EQ(bmp.palette, plain.palette);
        EXPECT_EQ(bmp.pixels, plain.pixels);
    }
    // A header that ends exactly where the pixels begin leaves no palette.
    Card bmp{};
    // 14 + 104 is 118, exactly the pixel offset, so this size is believed and no room is left for
    // entries.
    EXPECT_EQ(read(with_le32(valid, 14, 104), bmp), BmpError::PaletteMissing);
}

// Gives the first `good` bytes, then reports a read error.
class FailingSource {
public:
    // Keeps a reference to the bytes, which must outlive this object. good must not exceed their
    // count, as the callbacks limit themselves by it alone.
    FailingSource(const Bytes& bytes, std::size_t good) : bytes_(bytes), good_(good) {}
    ByteSource& source() { return source_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept {
        auto& self = *static_cast<FailingSource*>(user);
        const std::size_t count = std::min(size, self.good_ - self.at_);
        std::copy_n(self.bytes_.begin() + static_cast<std::ptrdiff_t>(self.at_), count, data);
        self.at_ += count;
        // Set anew by each call: a request for exactly the bytes left succeeds, and only one that
        // goes beyond them counts as an error.
        self.failed_ = count < size;
        return count;
    }
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept {
        auto& self = *static_cast<FailingSource*>(user);
        // The same limit as in read keeps at_ from passing good_, so the unsigned subtraction
        // cannot wrap.
        const std::size_t passed = std::min<std::size_t>(static_cast<std::size_t>(count), self.good_ - self.at_);
        self.at_ += passed;
        self.failed_ = passed < count;
        return passed;
    }
    static bool failed(void* user) noexcept { return static_cast<FailingSource*>(user)->failed_; }

    const Bytes& bytes_;
    std::size_t good_;
    std::size_t at_ = 0;
    bool failed_ = false;
    // Holds a pointer to this very object, so a copied or moved FailingSource would still work on
    // the old one.
    ByteSource source_{&FailingSource::read, &FailingSource::skip, &FailingSource::failed, this};
};

// Wherever the error comes, in the header, before, in or after the palette, or
// in the pixels, it is told apart from the file's end.
TEST(ReadBmp16, AReadErrorAnywhereIsReadFailed) {
    BmpLayout layout;
    layout.info_size = 56;        // 16 bytes to pass over before the palette, at 70
    layout.palette_entries = 17;  // and 4 after it, before the pixels at 138
    const Bytes file = make_bmp(layout, grey_palette(), numbered_pixels(384));
    // The header ends at 54, the palette's 16 kept entries run from 70 to 134, and the pixels
    // start at 138. The values fall inside each stretch and on its borders. A file that simply
    // ended after 5 bytes would give SizeMismatch instead.
    for (const std::size_t good : {0u, 5u, 16u, 20u, 31u, 40u, 54u, 60u, 70u, 100u, 134u, 136u, 138u, 400u}) {
        SCOPED_TRACE(good);
        FailingSource failing(file, good);
        Card bmp{};
        EXPECT_EQ(read_bmp16(failing.source(), bmp), BmpError::ReadFailed);
    }
    // The file is 522 bytes long (138 + 384), and asking for one more would raise the error, so
    // the reader has to stop at the last pixel.
    FailingSource whole(file, file.size());
    Card bmp{};
    EXPECT_EQ(read_bmp16(whole.source(), bmp), BmpError::None);
}

TEST(ReadBmp16, AnOffsetFarPastTheFileEndsInMissingPixels) {
    Card bmp{};
    EXPECT_EQ(read(with_le32(card_file(), 10, 0xFFFFFFF0u), bmp), BmpError::PixelsMissing);
}

TEST(ReadBmp16, ReadsFromAPipe) {
    const Picture picture =
        make_picture(240, 160, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x ^ y); });
    // A pipe cannot seek, so the 84 header bytes between 54 and the palette at 138 have to be
    // passed over by reading them.
    const Bytes file = make_bmp(grey_palette(), picture, 124);
    Background bmp{};
    ASSERT_EQ(read_from_file(pipe_of(file), bmp), BmpError::None);
    EXPECT_EQ(bmp.palette, grey_palette());
    EXPECT_EQ(Bytes(bmp.pixels.begin(), bmp.pixels.end()), stored_pixels(picture));
}

TEST(Bgr555, KeepsTheUpperFiveBitsOfEachComponent) {
    EXPECT_EQ(bgr555_from_rgb(255, 255, 255).bits, 0x7FFF);
    EXPECT_EQ(bgr555_from_rgb(250, 249, 248), bgr555_from_rgb(255, 255, 255));
    // The first argument lands in bits 10 to 14, the second in bits 5 to 9 and the third in bits 0
    // to 4. Each loses its low three bits: 8, 16 and 24 become 1, 2 and 3, and 0x400 + 0x40 + 3 is
    // 0x443.
    EXPECT_EQ(bgr555_from_rgb(8, 16, 24).bits, 0x0443);  // blue 1, green 2, red 3
    EXPECT_EQ(bgr555_from_rgb(0, 0, 255).bits, 0x001F);
    EXPECT_EQ(bgr555_from_rgb(255, 0, 0).bits, 0x7C00);
    EXPECT_EQ(bgr555_from_rgb(7, 7, 7).bits, 0);
}

// Marks the stored bytes at the given offsets and tells where each one lands.
template <std::size_t W, std::size_t H>
void expect_tile_positions(const std::vector<std::pair<std::size_t, std::size_t>>& sheet_from_stored) {
    Bmp16<W, H> bmp{};
    for (std::size_t k = 0; k < sheet_from_stored.size(); ++k) {
        // Marks start at 1 because 0 stands for an unmarked byte; they must fit in a byte, so a
        // list may hold at most 255 pairs.
        bmp.pixels[sheet_from_stored[k].second] = static_cast<std::uint8_t>(k + 1);
    }
    const TileSheet<W, H> sheet = to_tile_order(bmp);
    for (std::size_t k = 0; k < sheet_from_stored.size(); ++k) {
        EXPECT_EQ(sheet[sheet_from_stored[k].first], k + 1) << "sheet byte " << sheet_from_stored[k].first;
    }
    std::size_t marked = 0;
    for (const std::uint8_t byte : sheet) {
        marked += byte != 0;
    }
    EXPECT_EQ(marked, sheet_from_stored.size());  // moved, never copied twice
}

TEST(ToTileOrder, UndoesBottomUpRowsAndCutsTiles) {
    // sheet byte <- stored byte
    expect_tile_positions<24, 32>({
        {0, 31 * 12},  // top-left tile starts with the last stored row
        {3, 31 * 12 + 3},
        {4, 30 * 12},       // its second row
        {31, 24 * 12 + 3},  // its last byte
        {32, 31 * 12 + 4},  // tile 1 is the fifth byte of the last stored row
        {64, 31 * 12 + 8},  // tile 2
        {96, 23 * 12},      // tile 3 starts the second tile row
        {383, 11},          // the last byte of the bottom-right tile
    });
    // Rows are 120 bytes here and 30 tiles stand side by side, so the second tile row begins at 30
    // * 32 = 960, taken from stored row 159 - 8 = 151.
    expect_tile_positions<240, 160>({
        {0, 159 * 120},
        {32, 159 * 120 + 4},
        {960, 151 * 120},  // tile 30, first of the second tile row
        {19199, 119},
    });
}

}  // namespace
}  // namespace romskin::test

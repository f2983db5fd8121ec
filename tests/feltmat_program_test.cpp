// feltmat run as a user runs it, on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rle.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"
#include "support/rle_fixture.h"

namespace romskin::test {
namespace {

// Runs the feltmat program on a bitmap and a ROM in a temporary folder, then compares its printed
// text and the ROM's bytes with what is expected. The fixture writes the ROM before each test, and
// the test writes the bitmap and starts the program. After a successful run the old ROM bytes must
// be followed by a block: a 12-byte header, the picture's stream, and zero bytes up to a multiple
// of four. After a failed run the ROM must equal its earlier contents.
const std::string kFeltmat = FELTMAT_PATH;
const std::string kAdded = "Background successfully added!\n";
const std::string kWrongSize = "Error: Bitmap must be 240x160 pixels\n";

// The length goes lowest byte first and counts the stream alone, without header or fill: 19200 is
// 0x4B00, stored as 00 4B 00 00.
Bytes header(std::uint32_t length) {
    return {'B',
            'A',
            'C',
            'K',
            'G',
            'R',
            'N',
            'D',
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
}

Picture diagonal() {
    return make_picture(240, 160, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x + y) % 16); });
}

class FeltmatProgram : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in the order they are declared, so dir must stay above the paths
    // built from it.
    const std::string bmp = dir.file("felt.bmp");
    const std::string rom = dir.file("game.gba");
    const Bytes rom_before = sample_rom(1001);

    void SetUp() override { write_file(rom, rom_before); }

    // Checks that the old contents still lead the file and returns what follows them. The check is
    // an EXPECT because a fatal assertion cannot stand in a function that returns a value.
    Bytes appended() {
        const Bytes after = read_file(rom);
        EXPECT_TRUE(std::equal(rom_before.begin(), rom_before.end(), after.begin()));
        return Bytes(after.begin() + static_cast<std::ptrdiff_t>(rom_before.size()), after.end());
    }
};

TEST_F(FeltmatProgram, DarkRedsGiveTheShortStreamAndThreeFillBytes) {
    Palette palette = grey_palette();
    for (auto& entry : palette) {
        // Leaves each red between 0 and 15. The picture uses all sixteen palette entries, yet
        // every pixel is then expected as index 1, two to a byte: 0x11.
        entry.red = static_cast<std::uint8_t>(entry.red >> 4);
    }
    write_file(bmp, make_bmp(palette, diagonal()));
    // The third argument must change nothing.
    expect_run(kFeltmat, {bmp, rom, "ignored"}, kAdded);

    // 229 leaves 1 when divided by 4, so three zeros follow the stream.
    EXPECT_EQ(appended(), concat(concat(header(229), stream_of_19200(0x11)), Bytes{0, 0, 0}));
}

TEST_F(FeltmatProgram, IndexBytesThatDoNotCompressAreStoredRaw) {
    // Grey palette: value v is index v. Row pairs 3,5 / 1,2 never repeat a byte.
    Picture picture = make_picture(240, 160, [](std::size_t x, std::size_t) {
        static constexpr std::uint8_t kValues[4] = {3, 5, 1, 2};
        return kValues[x % 4];
    });
    write_file(bmp, make_bmp(grey_palette(), picture));
    expect_run(kFeltmat, {bmp, rom}, kAdded);

    Bytes raw;
    for (std::size_t i = 0; i < 9600; ++i) {
        // The left pixel of a pair is the low half of its byte, so 3,5 gives 0x53 and 1,2 gives
        // 0x21. Every row is alike and the pattern repeats within a tile's 8 pixels, so the order
        // of rows and tiles does not show.
        raw.insert(raw.end(), {0x53, 0x21});
    }
    // 9600 pairs are 19200 bytes, the full size of the picture at half a byte a pixel. That
    // divides by four, so no fill follows.
    EXPECT_EQ(appended(), concat(header(19200), raw));
}

TEST_F(FeltmatProgram, ARealisticPictureDecodesBackAndTwoRunsGiveTwoEqualBlocks) {
    const Picture picture = make_picture(240, 160, [](std::size_t x, std::size_t y) -> std::uint8_t {
        if (y < 50) {
            return 0;  // becomes index 1
        }
        return static_cast<std::uint8_t>(x > 100 && x < 140 ? (x * y) % 16 : 4 + (x / 20) % 3);
    });
    write_file(bmp, make_bmp(grey_palette(), picture));
    expect_run(kFeltmat, {bmp, rom}, kAdded);
    // The second run starts from a ROM that already holds a block and must add the same one after
    // it.
    expect_run(kFeltmat, {bmp, rom}, kAdded);

    const Bytes both = appended();
    ASSERT_EQ(both.size() % 2, 0u);
    const Bytes block(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(both.size() / 2));
    EXPECT_EQ(Bytes(both.begin() + static_cast<std::ptrdiff_t>(block.size()), both.end()), block);

    const std::uint32_t length = block[8] | (block[9] << 8) | (block[10] << 16) | (block[11] << 24);
    // A length of 19200 would mean raw storage, which the decoding below does not apply to.
    ASSERT_LT(length, 19200u);
    // The outer remainder turns a fill of 4 into 0: a length of 229 gets 3 bytes, 232 gets none.
    ASSERT_EQ(block.size(), 12 + length + (4 - length % 4) % 4);
    std::vector<std::uint8_t> work(kRleOutputBytes);
    ASSERT_EQ(rle_decode(std::span(block).subspan(12, length),
                         std::span<std::uint8_t, kRleOutputBytes>(work.data(), kRleOutputBytes)),
              RleDecoded::Expanded);
    // The top tile row is sky (index 1); pixel (x, y) of tile column 5, row 7 is the floor.
    EXPECT_TRUE(std::all_of(work.begin(), work.begin() + 30 * 32 * 6, [](std::uint8_t b) { return b == 0x11; }));
    // The output buffer is larger than the picture's 19200 bytes, and the rest of it must be zero.
    EXPECT_TRUE(std::all_of(work.begin() + 19200, work.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(FeltmatProgram, AWrongSizeIsShownOnASecondLine) {
    struct Case {
        std::int32_t width, height;
        std::string size_line;
    };
    // The height is compared and printed with its sign, so -160 is refused although its magnitude
    // is right.
    for (const Case& c : {Case{240, 161, "240x161\n"}, Case{496, 160, "496x160\n"}, Case{240, -160, "240x-160\n"},
                          Case{0, 0, "0x0\n"}, Case{24, 32, "24x32\n"}}) {
        BmpLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        // Except for 0x0, 100 bytes are too few pixels for these sizes, so the size must be
        // reported ahead of the missing data.
        write_file(bmp, make_bmp(layout, grey_palette(), Bytes(100)));
        expect_run(kFeltmat, {bmp, rom}, kWrongSize + c.size_line);
        EXPECT_EQ(read_file(rom), rom_before);
    }
}

TEST_F(FeltmatProgram, EveryFailurePrintsItsMessageInOrderAndLeavesTheRomAsItWas) {
    const Bytes valid = make_bmp(grey_palette(), diagonal());
    BmpLayout eight_bit;
    eight_bit.width = 240;
    eight_bit.height = 160;
    eight_bit.bit_count = 8;
    BmpLayout rle;
    rle.width = 240;
    rle.height = 160;
    rle.compression = 2;
    const std::string missing = dir.file("missing");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Bytes bitmap;
        std::string out;
    };
    // Where a case has two faults, the expected message shows which check comes first: the
    // bitmap's existence, then the ROM, then the bitmap's contents. The cut bitmaps end at section
    // borders: 54 bytes are the two headers (14 + 40), and 118 adds the palette of 16 entries of 4
    // bytes.
    const std::vector<Case> cases = {
        {"no arguments", {}, valid, "Usage: feltmat <bmpfile> <romfile>\n"},
        {"one argument", {bmp}, valid, "Usage: feltmat <bmpfile> <romfile>\n"},
        {"neither file", {missing, missing}, valid, "Bitmap file could not be found\n"},
        {"no ROM, broken bitmap", {bmp, missing}, Bytes(10), "ROM file could not be found\n"},
        {"ROM is a folder", {bmp, dir.path()}, valid, "ROM file could not be opened for writing\n"},
        {"ROM is a folder, broken bitmap", {bmp, dir.path()}, Bytes(10), "ROM file could not be opened for writing\n"},
        {"8-bit", {bmp, rom}, make_bmp(eight_bit, grey_palette(), Bytes(19200)), "Error: Bitmap must be 16 colors\n"},
        {"compressed",
         {bmp, rom},
         make_bmp(rle, grey_palette(), Bytes(19200)),
         "Error: Bitmap must not be compressed\n"},
        {"no palette", {bmp, rom}, Bytes(valid.begin(), valid.begin() + 54), "Error: palfile not valid\n"},
        {"no pixels", {bmp, rom}, Bytes(valid.begin(), valid.begin() + 118), "Error: binfile not valid\n"},
        {"ROM a device", {bmp, "/dev/full"}, valid, "ROM file could not be opened for writing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bmp, c.bitmap);
        expect_run(kFeltmat, c.args, c.out);
        EXPECT_EQ(read_file(rom), rom_before);
        // Opening the ROM for writing must not create it.
        EXPECT_FALSE(file_exists(missing));
    }
}

TEST_F(FeltmatProgram, AWriteCutOffPartWayIsUndone) {
    write_file(bmp, make_bmp(grey_palette(), diagonal()));
    // The block takes 12 + 19200 = 19212 bytes. The limits stop it before its first byte, inside
    // the header, right after the header, inside the pixels and one byte short of the end.
    for (const std::uint64_t room : {0u, 1u, 12u, 5000u, 19211u}) {
        RunOptions limited;
        // The limit applies to the whole file, so the old size is added to the room left for the
        // block.
        limited.file_size_limit = rom_before.size() + room;
        expect_run(kFeltmat, {bmp, rom}, "Error: ROM file could not be written\n", limited);
        EXPECT_EQ(read_file(rom), rom_before) << room;
    }
}

}  // namespace
}  // namespace romskin::test

// deckskin run as a user runs it, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kDeckskin = DECKSKIN_PATH;
const std::string kAdded = "Cardback successfully added!\n";

Picture uniform(std::uint8_t value) {
    return make_picture(24, 32, [value](std::size_t, std::size_t) { return value; });
}

// The pixel bytes come from the same 24x32 picture whatever the layout says, so a layout with
// another size or depth tests what the header claims.
Bytes card_file(const BmpLayout& layout = {}) { return make_bmp(layout, grey_palette(), stored_pixels(uniform(2))); }

// The 16 values fill the first rows of the top-left tile: 16 colours.
Bytes sixteen_colours() {
    return make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                        return static_cast<std::uint8_t>(x < 8 && y < 2 ? y * 8 + x : 0);
                    }));
}

// A whole CARDBACK block: the slot table begins with table_start (the rest is
// zero), the first slot byte is first_slots, and every other slot byte 0x11.
Bytes cardback_block(const Bytes& table_start, std::uint8_t first_slots) {
    // 428 bytes are 12 of head, 32 of slot table and 384 of slots, two pixels a byte for 24 * 32.
    // The head's last four bytes are the length of the rest, low byte first: 0x1A0 = 416 = 428 -
    // 12.
    Bytes block(428, 0x11);
    const Bytes head = {'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0x00, 0x00};
    std::copy(head.begin(), head.end(), block.begin());
    // Cleared before table_start is laid over it, since the block was filled with 0x11.
    // table_start may have 32 bytes at most, or it runs into the slots.
    std::fill(block.begin() + 12, block.begin() + 44, std::uint8_t{0});
    std::copy(table_start.begin(), table_start.end(), block.begin() + 12);
    block[44] = first_slots;
    return block;
}

class DeckskinProgram : public ::testing::Test {
protected:
    // Must stay ahead of bmp and rom: members are initialised in the order of declaration, and
    // both paths come from dir.
    TempDir dir;
    const std::string bmp = dir.file("back.bmp");
    const std::string rom = dir.file("game.gba");
    const Bytes rom_before = sample_rom(100);

    void SetUp() override { write_file(rom, rom_before); }
};

TEST_F(DeckskinProgram, EveryFailurePrintsItsMessageAndLeavesTheRomAsItWas) {
    struct Case {
        std::string name;
        Bytes bitmap;
        std::string out;
    };
    Bytes no_palette = card_file();
    // Offset 10 holds where the pixels start. 54 is right behind the 14-byte file header and the
    // 40-byte info header, which leaves no room for a palette.
    put_le32(no_palette, 10, 54);
    // The size is judged before the depth, as the 8-bit bitmap of the wrong size shows, and a
    // height of -32 is not taken as 32. A file cut at 60 keeps 6 of its 64 palette bytes and gets
    // the same message as one cut at 118, where the palette is whole and the pixels are gone.
    const std::vector<Case> cases = {
        {"wrong width", card_file(layout_of(280, 32)), "Error: Bitmap must be 24x32 pixels\n"},
        {"top-down", card_file(layout_of(24, -32)), "Error: Bitmap must be 24x32 pixels\n"},
        {"8-bit, wrong size", card_file(layout_of(24, 288, 8)), "Error: Bitmap must be 24x32 pixels\n"},
        {"8-bit", card_file(layout_of(24, 32, 8)), "Error: Bitmap must be 16 colors\n"},
        {"RLE4", card_file(layout_of(24, 32, 4, 2)), "Error: Bitmap must not be compressed\n"},
        {"no palette", no_palette, "Error: palfile not valid\n"},
        {"ends after the header", first(card_file(), 54), "Error: palfile not valid\n"},
        {"palette cut short", first(card_file(), 60), "Error: binfile not valid\n"},
        {"pixels missing", first(card_file(), 118), "Error: binfile not valid\n"},
        {"sixteen colours", sixteen_colours(), "Sorry, one color must remain unused to allow for transparency\n"},
        {"empty file", Bytes{}, "Error: Bitmap must be 24x32 pixels\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bmp, c.bitmap);
        expect_run(kDeckskin, {bmp, rom}, c.out);
        EXPECT_EQ(read_file(rom), rom_before);
    }
}

TEST_F(DeckskinProgram, ArgumentsAndFilesAreCheckedInOrder) {
    const std::string missing_bmp = dir.file("missing.bmp");
    const std::string missing_rom = dir.file("missing.gba");
    const std::string usage = "Usage: deckskin <bmpfile> <romfile>\n";
    // An 8-bit bitmap would be refused for its depth, so the ROM messages below show that the ROM
    // is checked before the bitmap's content is judged.
    write_file(bmp, card_file(layout_of(24, 32, 8)));  // broken
    expect_run(kDeckskin, {}, usage);
    expect_run(kDeckskin, {bmp}, usage);
    expect_run(kDeckskin, {missing_bmp, missing_rom}, "Bitmap file could not be found\n");
    expect_run(kDeckskin, {missing_bmp, rom}, "Bitmap file could not be found\n");
    expect_run(kDeckskin, {bmp, missing_rom}, "ROM file could not be found\n");
    EXPECT_FALSE(file_exists(missing_rom));
    expect_run(kDeckskin, {bmp, dir.path()}, "ROM file could not be opened for writing\n");
    // A folder opens but cannot be read; /dev/null is an empty file.
    expect_run(kDeckskin, {dir.path(), rom}, "Error: Bitmap file could not be read\n");
    expect_run(kDeckskin, {"/dev/null", rom}, "Error: Bitmap must be 24x32 pixels\n");
    EXPECT_EQ(read_file(rom), rom_before);
}

TEST_F(DeckskinProgram, AppendsTheWhole428ByteBlock) {
    Palette palette = grey_palette();
    palette[2] = PaletteEntry{.blue = 0, .green = 0, .red = 255};  // red
    palette[9] = PaletteEntry{.blue = 255, .green = 0, .red = 0};  // blue
    Picture picture = uniform(2);
    picture.at(1, 0) = 9;
    write_file(bmp, make_bmp(palette, picture));
    expect_run(kDeckskin, {bmp, rom, "extra", "arguments"}, kAdded);

    // Slot 0 is 0xFFFF and the two colours in use follow, high byte first: red 255 becomes 31 in
    // the low five bits, 0x001F, and blue 31 << 10, 0x7C00. The first two pixels are red and blue,
    // slots 1 and 2, with the left one in the high half: 0x12.
    const Bytes block = cardback_block({0xFF, 0xFF, 0x00, 0x1F, 0x7C, 0x00}, 0x12);
    const Bytes after = read_file(rom);
    ASSERT_EQ(after.size(), 528u);
    EXPECT_EQ(after, concat(rom_before, block));
}

TEST_F(DeckskinProgram, TwoRunsAppendTwoBlocks) {
    write_file(bmp, make_bmp(grey_palette(), uniform(5)));
    expect_run(kDeckskin, {bmp, rom}, kAdded);
    write_file(bmp, make_bmp(grey_palette(), uniform(6)));
    expect_run(kDeckskin, {bmp, rom}, kAdded);

    const auto block_of = [](std::uint8_t grey) {
        // 0x421 has bits 0, 5 and 10 set, so the product puts the same five bits in red, green and
        // blue. Grey 85 gives 85 >> 3 = 10 and 10 * 0x421 = 0x294A, stored as 0x29, 0x4A.
        const auto c = static_cast<std::uint16_t>((grey >> 3) * 0x421);
        return cardback_block({0xFF, 0xFF, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)}, 0x11);
    };
    EXPECT_EQ(read_file(rom), concat(concat(rom_before, block_of(5 * 17)), block_of(6 * 17)));
}

// GIMP and ImageMagick write larger info headers; the picture must come out the same.
TEST_F(DeckskinProgram, LargerInfoHeadersGiveTheSameBlock) {
    const Picture picture = make_picture(
        24, 32, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x / 4 + y / 4) % 6 + 3); });
    Palette palette = grey_palette();
    palette[0] = PaletteEntry{.blue = 10, .green = 200, .red = 30};
    write_file(bmp, make_bmp(palette, picture, 40));
    expect_run(kDeckskin, {bmp, rom}, kAdded);
    const Bytes with_40 = read_file(rom);

    for (const std::uint32_t info_size : {108u, 124u}) {
        write_file(rom, rom_before);
        Bytes file = make_bmp(palette, picture, info_size);
        // Offset 30 is the compression field. 3 means bit fields, not packed pixels, so it must be
        // accepted where the 2 of RLE4 is refused.
        put_le32(file, 30, info_size == 108 ? 3 : 0);
        write_file(bmp, file);
        expect_run(kDeckskin, {bmp, rom}, kAdded);
        EXPECT_EQ(read_file(rom), with_40) << info_size;
    }
}

TEST_F(DeckskinProgram, AFailedWriteLeavesTheRomAsItWas) {
    write_file(bmp, make_bmp(grey_palette(), uniform(1)));
    // The file-size limit lets 100 bytes of the block through, then refuses the rest.
    RunOptions limited;
    limited.file_size_limit = rom_before.size() + 100;
    expect_run(kDeckskin, {bmp, rom}, "Error: ROM file could not be written\n", limited);
    // The 100 bytes that got through must be cut off again, or the ROM would be 200 bytes long.
    EXPECT_EQ(read_file(rom), rom_before);
}

// A pixel offset near 4 GiB in a 4 GiB (sparse) file is reached by seeking,
// not by reading up to it.
TEST_F(DeckskinProgram, AFarPixelOffsetIsJudgedAtOnce) {
    const Bytes file = make_bmp(grey_palette(), uniform(4));
    constexpr std::uint32_t kFar = 0xFFFFFF00u;
    RunOptions bounded;
    bounded.time_limit_seconds = 3;
    for (const bool pixels_there : {false, true}) {
        SCOPED_TRACE(pixels_there ? "pixels at the offset" : "file ends before the offset");
        // The first 118 bytes are the headers and the palette, 14 + 40 + 16 * 4. The pixels that
        // followed them are left out.
        Bytes header(file.begin(), file.begin() + 118);
        put_le32(header, 10, kFar);
        write_file(bmp, header);
        if (pixels_there) {
            // Stretches the file with a hole to exactly kFar bytes, so that append mode puts the
            // pixels at the offset the header names.
            ASSERT_EQ(truncate(bmp.c_str(), static_cast<off_t>(kFar)), 0);
            std::FILE* f = std::fopen(bmp.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(file.data() + 118, 1, file.size() - 118, f), file.size() - 118);
            std::fclose(f);
        } else {
            ASSERT_EQ(truncate(bmp.c_str(), static_cast<off_t>(kFar - 1000)), 0);
        }
        write_file(rom, rom_before);
        expect_run(kDeckskin, {bmp, rom}, pixels_there ? kAdded : "Error: binfile not valid\n", bounded);
        EXPECT_EQ(read_file(rom).size(), rom_before.size() + (pixels_there ? 428u : 0u));
    }
}

TEST_F(DeckskinProgram, ReadsTheBitmapFromAPipe) {
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes file = make_bmp(grey_palette(), uniform(3), 124);
    // Opening a pipe for writing waits until a reader opens it, so the writer has to be a process
    // of its own beside the run.
    const pid_t writer = fork();
    if (writer == 0) {
        write_file(fifo, file);
        // Ends the child at once, so that it neither goes on with the tests nor flushes output
        // buffers copied from the parent.
        _exit(0);
    }
    expect_run(kDeckskin, {fifo, rom}, kAdded);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(read_file(rom).size(), 528u);
}

}  // namespace
}  // namespace romskin::test

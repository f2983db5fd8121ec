// deckskin and feltmat run as a user runs them, on real files: what the two
// share as one table of cases for each tool (bad input, damaged and unusual
// files, arguments, failed writes), then the blocks each one writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "rle.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"
#include "support/rle_fixture.h"

namespace romskin::test {
namespace {

// The expected messages are spelled out in full, final newline included, because the tests pass
// them on as a run's whole expected output. The wrong-size message differs between the tools, so
// size_error() builds it.
const std::string kNotFourBit = "Error: Bitmap must be 16 colors\n";
const std::string kCompressed = "Error: Bitmap must not be compressed\n";
const std::string kNoPalette = "Error: palfile not valid\n";
const std::string kNoPixels = "Error: binfile not valid\n";
const std::string kBitmapNotFound = "Bitmap file could not be found\n";
const std::string kRomNotFound = "ROM file could not be found\n";
const std::string kNotWritable = "ROM file could not be opened for writing\n";
const std::string kWriteFailed = "Error: ROM file could not be written\n";
const std::string kUnreadable = "Error: Bitmap file could not be read\n";
const std::string kSixteen = "Sorry, one color must remain unused to allow for transparency\n";

// Each TEST_P below runs once with deckskin_tool() and once with feltmat_tool(). What differs
// between the two comes from the fields of Tool: program path, picture size, success message and
// size message.
class AppendingTool : public ::testing::TestWithParam<Tool> {
protected:
    TempDir dir;
    // bmp and rom are built from dir, and tool_width and tool_height from tool, so the declaration
    // order matters: members are initialised from top to bottom.
    const std::string bmp = dir.file("picture.bmp");
    const std::string rom = dir.file("game.gba");
    const Bytes rom_before = sample_rom(1001);
    const Tool& tool = GetParam();
    // Signed copies of the size, because the header cases negate them: -h is the height field of a
    // top-down bitmap.
    const std::int32_t tool_width = static_cast<std::int32_t>(tool.width);
    const std::int32_t tool_height = static_cast<std::int32_t>(tool.height);

    void SetUp() override { write_file(rom, rom_before); }

    // Squares of 8 by 8 pixels holding the values 1, 2 and 3: the pixel at x = 8, y = 16 gets (1 +
    // 2) % 3 + 1 = 1. Value 0 does not occur, so a card back made from it has colours to spare.
    Picture picture() const {
        return make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
            return static_cast<std::uint8_t>((x / 8 + y / 8) % 3 + 1);
        });
    }

    // With the default 40-byte info header, the palette starts at 14 + 40 = 54 and its 16 entries
    // of 4 bytes end at 118, where the pixels begin. The tests below that cut or patch files rely
    // on 54 and 118.
    Bytes valid(std::uint32_t info_size = 40) const { return make_bmp(grey_palette(), picture(), info_size); }

    // The picture's pixels under another header.
    Bytes with_layout(const BmpLayout& layout) const {
        return make_bmp(layout, grey_palette(), stored_pixels(picture()));
    }

    // The 16 values fill the first rows of the top-left tile: 16 colours.
    Bytes sixteen_colours() const {
        // Pixel (3, 1) gets 1 * 8 + 3 = 11, so the two rows cover 0 to 15 once each; all other
        // pixels are 0.
        return make_bmp(grey_palette(), make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
                            return static_cast<std::uint8_t>(x < 8 && y < 2 ? y * 8 + x : 0);
                        }));
    }

    // Takes the size as the header states it, negative values included, since a tool that shows
    // the size prints it as a signed number.
    std::string size_error(std::int32_t width, std::int32_t height) const {
        return tool.wrong_size + (tool.shows_size ? std::to_string(width) + "x" + std::to_string(height) + "\n" : "");
    }

    std::string usage() const { return "Usage: " + tool.name + " <bmpfile> <romfile>\n"; }

    // The block a run on this bitmap appends.
    Bytes block_of(const Bytes& bitmap) {
        // The scratch ROM starts empty, so all it holds after the run is the block. The call also
        // replaces bmp, and a caller that needs another bitmap there must write it again.
        const std::string scratch = dir.file("scratch.gba");
        write_file(bmp, bitmap);
        write_file(scratch, {});
        EXPECT_EQ(run_program(tool.path, {bmp, scratch}).out, tool.added);
        return read_file(scratch);
    }

    // Runs the tool on bitmap bytes; on success the ROM image gains exactly
    // `block` (the first successful run sets it), otherwise it is unchanged.
    void expect(const Bytes& bitmap, const std::string& out, const std::string& what) {
        // Both files are written anew on each call, so calls do not depend on each other, except
        // through block.
        SCOPED_TRACE(what);
        write_file(bmp, bitmap);
        write_file(rom, rom_before);
        expect_run(tool.path, {bmp, rom}, out);
        const Bytes after = read_file(rom);
        // The expected message doubles as the verdict: anything but the tool's success message
        // means that the run must fail and leave the ROM alone.
        if (out != tool.added) {
            EXPECT_EQ(after, rom_before);
            return;
        }
        // The first success only shows that the old ROM bytes still stand in front of the block.
        // From the second on, the appended bytes must match the stored block too.
        if (block.empty()) {
            block = Bytes(after.begin() + static_cast<std::ptrdiff_t>(rom_before.size()), after.end());
        }
        EXPECT_EQ(after, concat(rom_before, block));
    }

    // Empty means that no successful run has set it yet. GoogleTest builds a new fixture for each
    // test, so it does not carry over; a test that changes to a bitmap with another block has to
    // clear it.
    Bytes block;
};

// Arguments and files are checked in order, then the bitmap's header, palette
// and pixels; every failure prints its message, creates no file and leaves the
// ROM image as it was.
TEST_P(AppendingTool, EveryFailurePrintsItsMessageInOrderAndLeavesTheRomAsItWas) {
    const std::string missing_bmp = dir.file("missing.bmp");
    const std::string missing_rom = dir.file("missing.gba");
    const std::int32_t w = tool_width;
    const std::int32_t h = tool_height;
    Bytes no_palette = valid();
    // Bytes 10 to 13 hold the pixel array offset. At 54 the pixels start right behind the headers,
    // which leaves no room for a palette.
    put_le32(no_palette, 10, 54);
    Bytes bmp_and_rom_broken = with_layout(layout_of(w, h, 8));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Bytes bitmap;
        std::string out;
    };
    // Several rows hold two faults at once, and the expected message shows which check comes
    // first: an 8-bit bitmap of the wrong size gets the size message, and a folder as ROM is
    // reported before a 10-byte bitmap is judged.
    const std::vector<Case> cases = {
        {"no arguments", {}, valid(), usage()},
        {"one argument", {bmp}, valid(), usage()},
        {"one argument, broken bitmap", {bmp}, bmp_and_rom_broken, usage()},
        {"neither file", {missing_bmp, missing_rom}, valid(), kBitmapNotFound},
        {"no bitmap", {missing_bmp, rom}, valid(), kBitmapNotFound},
        {"no ROM, broken bitmap", {bmp, missing_rom}, Bytes(10), kRomNotFound},
        {"ROM is a folder", {bmp, dir.path()}, valid(), kNotWritable},
        {"ROM is a folder, broken bitmap", {bmp, dir.path()}, Bytes(10), kNotWritable},
        {"ROM a device", {bmp, "/dev/full"}, valid(), kNotWritable},
        {"bitmap is a folder", {dir.path(), rom}, valid(), kUnreadable},
        {"bitmap is /dev/null", {"/dev/null", rom}, valid(), size_error(0, 0)},
        {"wrong width", {bmp, rom}, with_layout(layout_of(w + 256, h)), size_error(w + 256, h)},
        {"one row more", {bmp, rom}, with_layout(layout_of(w, h + 1)), size_error(w, h + 1)},
        {"top-down", {bmp, rom}, with_layout(layout_of(w, -h)), size_error(w, -h)},
        {"no size", {bmp, rom}, with_layout(layout_of(0, 0)), size_error(0, 0)},
        {"the other tool's size",
         {bmp, rom},
         with_layout(layout_of(w == 24 ? 240 : 24, h == 32 ? 160 : 32)),
         size_error(w == 24 ? 240 : 24, h == 32 ? 160 : 32)},
        {"8-bit, wrong size", {bmp, rom}, with_layout(layout_of(w, 9 * h, 8)), size_error(w, 9 * h)},
        {"8-bit", {bmp, rom}, with_layout(layout_of(w, h, 8)), kNotFourBit},
        {"RLE4", {bmp, rom}, with_layout(layout_of(w, h, 4, 2)), kCompressed},
        {"no palette", {bmp, rom}, no_palette, kNoPalette},
        {"ends after the header", {bmp, rom}, first(valid(), 54), kNoPalette},
        {"palette cut short", {bmp, rom}, first(valid(), 60), kNoPixels},
        {"pixels missing", {bmp, rom}, first(valid(), 118), kNoPixels},
        {"empty file", {bmp, rom}, Bytes{}, size_error(0, 0)},
    };
    // The ROM is not rewritten between cases, so a run that changed it would also make the cases
    // after it fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bmp, c.bitmap);
        expect_run(tool.path, c.args, c.out);
        EXPECT_EQ(read_file(rom), rom_before);
        EXPECT_FALSE(file_exists(missing_bmp));
        EXPECT_FALSE(file_exists(missing_rom));
    }
}

// Sixteen colours leave a card back no transparent one; a background takes them.
TEST_P(AppendingTool, SixteenColoursAreRefusedOnlyWhereOneMustStayUnused) {
    expect(sixteen_colours(), tool.name == "deckskin" ? kSixteen : tool.added, "sixteen colours");
}

// The fields appear one after another as the file grows: width at 18, height at 22, bit count at
// 28, palette at 54, pixels at 118. Missing header bytes count as zero, so each range of lengths
// fails at the first field that is not there yet.
TEST_P(AppendingTool, AFileCutAtEveryLengthThroughHeaderAndPalette) {
    const Bytes file = valid();
    for (std::size_t length = 0; length <= 118; ++length) {
        std::string out;
        if (length <= 18) {
            out = size_error(0, 0);  // the width's low byte is missing
        } else if (length <= 22) {
            // From 19 bytes on the width is right although its upper bytes are missing, since 24
            // and 240 both fit in the low byte. The height still reads as 0.
            out = size_error(tool_width, 0);
        } else if (length <= 28) {
            out = kNotFourBit;  // the bit count is missing
        } else if (length <= 54) {
            // From 29 bytes on the bit count reads as 4, and a missing compression field reads as
            // 0, which is accepted. No palette byte is there before length 55.
            out = kNoPalette;
        } else {
            // A single palette byte is enough to pass the palette check, so from 55 to 118 the
            // complaint moves on to the pixels.
            out = kNoPixels;
        }
        expect(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)), out,
               "cut at " + std::to_string(length));
    }
    // One pixel byte at offset 118 is enough for success, so a bitmap cut short within its pixels
    // is still added.
    expect(Bytes(file.begin(), file.begin() + 119), tool.added, "one pixel byte");
}

TEST_P(AppendingTool, HeaderFieldsOutOfRange) {
    struct Case {
        // Byte offset of the patched field: 10 is the pixel array offset, 14 the info header size,
        // 18 the width, 22 the height, 28 the bit count and 30 the compression.
        std::size_t at;
        std::uint32_t value;
        bool wide;  // 32 bits, else 16
        std::string out;
    };
    const std::int32_t w = tool_width;
    const std::int32_t h = tool_height;
    // The smallest 32-bit number is written as -0x7FFFFFFF - 1 because the literal 0x80000000 is
    // unsigned, and negating it would not give a negative value.
    const std::vector<Case> cases = {
        {10, 0, true, kNoPalette},  // pixel array offset below 54
        {10, 53, true, kNoPalette},
        {10, 54, true, kNoPalette},
        {10, 55, true, tool.added},         // one palette byte, pixels read from 55
        {10, 0xFFFFFFFF, true, kNoPixels},  // offset past the end of any file
        {10, 0xFFFFFF00, true, kNoPixels},
        {18, 0, true, size_error(0, h)},
        {18, static_cast<std::uint32_t>(-w), true, size_error(-w, h)},
        {18, 0x7FFFFFFF, true, size_error(0x7FFFFFFF, h)},
        {18, 0x80000000, true, size_error(-0x7FFFFFFF - 1, h)},
        {22, 0, true, size_error(w, 0)},
        {22, static_cast<std::uint32_t>(-h), true, size_error(w, -h)},
        {22, 0x7FFFFFFF, true, size_error(w, 0x7FFFFFFF)},
        {28, 0, false, kNotFourBit},
        {28, 1, false, kNotFourBit},
        {28, 8, false, kNotFourBit},
        {28, 24, false, kNotFourBit},
        {28, 32, false, kNotFourBit},
        {28, 0xFFFF, false, kNotFourBit},
        {14, 0, true, tool.added},  // info header sizes that do not fit are not believed
        {14, 12, true, tool.added},
        {14, 40, true, tool.added},
        {14, 124, true, tool.added},
        {14, 0xFFFFFFFF, true, tool.added},
        {30, 0, true, tool.added},  // compression
        {30, 1, true, kCompressed},
        {30, 2, true, kCompressed},
        {30, 3, true, tool.added},
        {30, 4, true, kCompressed},
        {30, 5, true, kCompressed},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid file, so the patched field is the only thing that
        // differs.
        Bytes file = valid();
        if (c.wide) {
            put_le32(file, c.at, c.value);
        } else {
            // The bit count is two bytes wide. A 32-bit write at 28 would spill over into the
            // compression field at 30 and test two fields at once.
            put_le16(file, c.at, static_cast<std::uint16_t>(c.value));
        }
        // Offset 55 reads the pixels from a different place: another block.
        if (c.at == 10 && c.value == 55) {
            // block is set aside so that expect() takes this run's bytes as a new block, then put
            // back. Left in place, the block from offset 55 would be compared with those of the
            // later rows, which read their pixels from 118.
            Bytes saved = block;
            block.clear();
            expect(file, c.out, "offset 55");
            block = saved;
            continue;
        }
        expect(file, c.out, "field at " + std::to_string(c.at) + " = " + std::to_string(c.value));
    }
}

// GIMP and ImageMagick write larger info headers; the block must come out the same.
TEST_P(AppendingTool, LargerInfoHeadersGiveTheSameBlock) {
    // Squares of 4 by 4 pixels with the values 3 to 8: x = 20, y = 4 gives (5 + 1) % 6 + 3 = 3.
    // Palette entry 0, recoloured below, is used by no pixel.
    const Picture varied = make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint8_t>((x / 4 + y / 4) % 6 + 3);
    });
    Palette palette = grey_palette();
    palette[0] = PaletteEntry{.blue = 10, .green = 200, .red = 30};
    const Bytes with_40 = block_of(make_bmp(palette, varied, 40));
    // With 108 bytes of info header the palette starts at 14 + 108 = 122, with 124 at 138. A tool
    // that took it from 54 in these files would read header bytes as colours, and the block would
    // differ from the 40-byte one.
    for (const std::uint32_t info_size : {108u, 124u}) {
        SCOPED_TRACE(info_size);
        Bytes file = make_bmp(palette, varied, info_size);
        // Both compression values that the tools accept are covered: 3 with the 108-byte header
        // and 0 with the 124-byte one.
        put_le32(file, 30, info_size == 108 ? 3 : 0);
        // Clearing block makes expect() store what this file produces, which is then compared with
        // the reference block.
        block.clear();
        expect(file, tool.added, "info header of " + std::to_string(info_size));
        EXPECT_EQ(block, with_40);
    }
}

TEST_P(AppendingTool, PathsThatAreNotPlainFiles) {
    write_file(bmp, valid());
    // Devices and FIFOs are never written to, and never waited on.
    const std::string rom_fifo = dir.file("rom-pipe.gba");
    ASSERT_EQ(mkfifo(rom_fifo.c_str(), 0600), 0);
    RunOptions bounded;
    // Opening a FIFO for writing normally blocks until a reader opens it. The limit turns such a
    // wait into a failed test instead of a hang.
    bounded.time_limit_seconds = 10;
    for (const std::string& device : {std::string("/dev/full"), std::string("/dev/null"), rom_fifo}) {
        expect_run(tool.path, {bmp, device}, kNotWritable, bounded);
    }
    // A FIFO that a reader holds open is refused just the same.
    const int reader = open(rom_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    expect_run(tool.path, {bmp, rom_fifo}, kNotWritable, bounded);
    char got = 0;
    // A result of 0 means end of file: the pipe is empty and no writer is left. A byte that had
    // been written would make it 1.
    EXPECT_EQ(read(reader, &got, 1), 0);  // nothing was written into it
    close(reader);
    EXPECT_EQ(read_file(rom), rom_before);
    // A Unix socket is there, though it cannot be opened: refused the same way.
    const std::string rom_socket = dir.file("rom.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. Demanding a strictly smaller size keeps the terminating
    // zero that address{} put there.
    ASSERT_LT(rom_socket.size(), sizeof address.sun_path);
    std::copy(rom_socket.begin(), rom_socket.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    expect_run(tool.path, {bmp, rom_socket}, kNotWritable, bounded);
    close(listener);

    // The bitmap read from a pipe (a named one, with the largest info header,
    // and standard input).
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer has to be a second process, because its open blocks until the tool opens the FIFO
    // for reading. It leaves through _exit so that the child does not run the parent's exit
    // handlers or flush its copied output buffers.
    const pid_t writer = fork();
    if (writer == 0) {
        write_file(fifo, valid(124));
        _exit(0);
    }
    expect_run(tool.path, {fifo, rom}, tool.added);
    waitpid(writer, nullptr, 0);
    const Bytes once = read_file(rom);
    const Bytes added(once.begin() + static_cast<std::ptrdiff_t>(rom_before.size()), once.end());
    // The piped file has a 124-byte info header and the reference a 40-byte one, yet both must
    // give the same block. block_of() also leaves the valid bitmap in bmp, which the next run
    // reads as its standard input.
    EXPECT_EQ(added, block_of(valid()));
    RunOptions from_stdin;
    from_stdin.stdin_path = bmp;
    expect_run(tool.path, {"/dev/stdin", rom}, tool.added, from_stdin);
    EXPECT_EQ(read_file(rom), concat(once, added));
}

// A file-size limit lets part of the block through, then refuses the rest:
// whatever part got through is cut off again.
// A compressing picture and a detailed one (for a background, the raw bytes).
TEST_P(AppendingTool, AWriteCutOffPartWayIsUndone) {
    // The values run from 1 to 15 and leave out 0, so deckskin still finds one colour unused and
    // gets as far as writing.
    const Bytes detailed =
        make_bmp(grey_palette(), make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
                     return static_cast<std::uint8_t>((x + y) % 15 + 1);
                 }));
    for (const Bytes& bitmap : {valid(), detailed}) {
        const std::size_t block_size = block_of(bitmap).size();
        SCOPED_TRACE("block of " + std::to_string(block_size));
        write_file(bmp, bitmap);
        // room is how many bytes of the block fit: none, one, exactly the 12 bytes of name and
        // length, some of the data, half, and all but the last byte.
        for (const std::size_t room :
             {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{100}, block_size / 2, block_size - 1}) {
            SCOPED_TRACE(room);
            RunOptions limited;
            // The limit applies to the size of the whole file, not to the bytes written, so the
            // ROM's own size is added. The ROM is not restored between rounds; each one relies on
            // the previous run having undone its write.
            limited.file_size_limit = rom_before.size() + room;
            expect_run(tool.path, {bmp, rom}, kWriteFailed, limited);
            EXPECT_EQ(read_file(rom), rom_before);
        }
    }
}

// A pixel offset near 4 GiB in a 4 GiB (sparse) file is reached by seeking,
// not by reading up to it.
TEST_P(AppendingTool, AFarPixelOffsetIsJudgedAtOnce) {
    const Bytes file = valid();
    // This is 256 bytes short of 4 GiB, too large for a signed 32-bit offset.
    constexpr std::uint32_t kFar = 0xFFFFFF00u;
    RunOptions bounded;
    bounded.time_limit_seconds = 3;
    const std::size_t block_size = block_of(file).size();
    for (const bool pixels_there : {false, true}) {
        SCOPED_TRACE(pixels_there ? "pixels at the offset" : "file ends before the offset");
        Bytes header(file.begin(), file.begin() + 118);
        put_le32(header, 10, kFar);
        write_file(bmp, header);
        if (pixels_there) {
            // Growing the file with truncate leaves a hole that reads as zeros and takes next to
            // no disk space. Append mode then puts the first pixel byte exactly at kFar.
            ASSERT_EQ(truncate(bmp.c_str(), static_cast<off_t>(kFar)), 0);
            std::FILE* f = std::fopen(bmp.c_str(), "ab");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(file.data() + 118, 1, file.size() - 118, f), file.size() - 118);
            std::fclose(f);
        } else {
            // The file now ends 1000 bytes before the offset, so there is no pixel to read.
            ASSERT_EQ(truncate(bmp.c_str(), static_cast<off_t>(kFar - 1000)), 0);
        }
        write_file(rom, rom_before);
        expect_run(tool.path, {bmp, rom}, pixels_there ? tool.added : kNoPixels, bounded);
        EXPECT_EQ(read_file(rom).size(), rom_before.size() + (pixels_there ? block_size : 0u));
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, AppendingTool, ::testing::Values(deckskin_tool(), feltmat_tool()), tool_name);

// The blocks themselves, byte for byte.
class AppendedBlock : public ::testing::Test {
protected:
    TempDir dir;
    const std::string bmp = dir.file("picture.bmp");
    const std::string rom = dir.file("game.gba");
    const Bytes rom_before = sample_rom(1001);

    void SetUp() override { write_file(rom, rom_before); }

    // Returns what follows the original ROM bytes and checks that those are unchanged. The size is
    // tested first because std::equal reads as many bytes from after as rom_before holds, and
    // std::min keeps the start iterator in range if the file shrank.
    Bytes appended() {
        const Bytes after = read_file(rom);
        EXPECT_TRUE(after.size() >= rom_before.size() &&
                    std::equal(rom_before.begin(), rom_before.end(), after.begin()));
        return Bytes(after.begin() + static_cast<std::ptrdiff_t>(std::min(rom_before.size(), after.size())),
                     after.end());
    }
};

const std::string kCardAdded = "Cardback successfully added!\n";
const std::string kFeltAdded = "Background successfully added!\n";

Picture uniform_card(std::uint8_t value) {
    return make_picture(24, 32, [value](std::size_t, std::size_t) { return value; });
}

// A whole CARDBACK block: the slot table begins with table_start (the rest is
// zero), the first slot byte is first_slots, and every other slot byte 0x11.
Bytes cardback_block(const Bytes& table_start, std::uint8_t first_slots) {
    // 428 bytes are 12 of name and length, 32 of slot table and 24 * 32 / 2 = 384 of pixels, two
    // to a byte. The length field A0 01 is 416, little-endian, which is 32 + 384. A byte 0x11 is
    // two pixels of slot 1.
    Bytes block(428, 0x11);
    const Bytes head = {'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0x00, 0x00};
    std::copy(head.begin(), head.end(), block.begin());
    std::fill(block.begin() + 12, block.begin() + 44, std::uint8_t{0});
    std::copy(table_start.begin(), table_start.end(), block.begin() + 12);
    block[44] = first_slots;
    return block;
}

// The length is stored low byte first: 19200 is 0x4B00 and becomes 00 4B 00 00.
Bytes background_header(std::uint32_t length) {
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

TEST_F(AppendedBlock, DeckskinAppendsTheWhole428ByteBlock) {
    Palette palette = grey_palette();
    palette[2] = PaletteEntry{.blue = 0, .green = 0, .red = 255};  // red
    palette[9] = PaletteEntry{.blue = 255, .green = 0, .red = 0};  // blue
    Picture picture = uniform_card(2);
    picture.at(1, 0) = 9;
    write_file(bmp, make_bmp(palette, picture));
    expect_run(DECKSKIN_PATH, {bmp, rom, "extra", "arguments"}, kCardAdded);
    // Table entries are stored high byte first, with red in the low five bits: red 255 >> 3 = 31
    // gives 00 1F, and blue gives 31 << 10, or 7C 00. The first pixel is red, slot 1, and the
    // second blue, slot 2; the left pixel takes the high half, so the byte is 0x12.
    EXPECT_EQ(appended(), cardback_block({0xFF, 0xFF, 0x00, 0x1F, 0x7C, 0x00}, 0x12));
}

TEST_F(AppendedBlock, DeckskinTwiceAppendsTwoBlocks) {
    write_file(bmp, make_bmp(grey_palette(), uniform_card(5)));
    expect_run(DECKSKIN_PATH, {bmp, rom}, kCardAdded);
    write_file(bmp, make_bmp(grey_palette(), uniform_card(6)));
    expect_run(DECKSKIN_PATH, {bmp, rom}, kCardAdded);

    const auto block_of = [](std::uint8_t grey) {
        // Multiplying by 0x421 copies the five-bit grey into all three channels. For value 5 the
        // grey is 85, 85 >> 3 is 10, and 10 * 0x421 = 0x294A is stored as 29 4A.
        const auto c = static_cast<std::uint16_t>((grey >> 3) * 0x421);
        return cardback_block({0xFF, 0xFF, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)}, 0x11);
    };
    EXPECT_EQ(appended(), concat(block_of(5 * 17), block_of(6 * 17)));
}

TEST_F(AppendedBlock, FeltmatDarkRedsGiveTheShortStreamAndThreeFillBytes) {
    Palette palette = grey_palette();
    for (auto& entry : palette) {
        // The reds shrink to 0 to 15, 0xFF becoming 0x0F, while green and blue keep their grey
        // steps. The sixteen values are still expected to merge into index 1, so differences in
        // green and blue must not count.
        entry.red = static_cast<std::uint8_t>(entry.red >> 4);
    }
    write_file(bmp, make_bmp(palette, diagonal()));
    expect_run(FELTMAT_PATH, {bmp, rom, "ignored"}, kFeltAdded);

    // The 229 bytes of the stream are followed by three zeros, which bring the data to 232, a
    // multiple of 4. The length field counts the stream without them.
    EXPECT_EQ(appended(), concat(concat(background_header(229), stream_of_19200(0x11)), Bytes{0, 0, 0}));
}

TEST_F(AppendedBlock, FeltmatStoresIndexBytesThatDoNotCompressRaw) {
    // Grey palette: value v is index v. Row pairs 3,5 / 1,2 never repeat a byte.
    Picture picture = make_picture(240, 160, [](std::size_t x, std::size_t) {
        static constexpr std::uint8_t kValues[4] = {3, 5, 1, 2};
        return kValues[x % 4];
    });
    write_file(bmp, make_bmp(grey_palette(), picture));
    expect_run(FELTMAT_PATH, {bmp, rom}, kFeltAdded);

    Bytes raw;
    for (std::size_t i = 0; i < 9600; ++i) {
        // Here the left pixel takes the low half of the byte, the reverse of a card back: 3, 5
        // becomes 0x53 and 1, 2 becomes 0x21. 9600 such pairs are the 240 * 160 / 2 = 19200 bytes,
        // already a multiple of 4, so no fill follows.
        raw.insert(raw.end(), {0x53, 0x21});
    }
    EXPECT_EQ(appended(), concat(background_header(19200), raw));
}

TEST_F(AppendedBlock, FeltmatOnARealisticPictureDecodesBackAndTwoRunsGiveTwoEqualBlocks) {
    const Picture picture = make_picture(240, 160, [](std::size_t x, std::size_t y) -> std::uint8_t {
        if (y < 50) {
            return 0;  // becomes index 1
        }
        // Below the sky, a noisy strip from x = 101 to 139 stands between plain bands 20 pixels
        // wide with values 4 to 6, so the stream has both runs and bytes that do not repeat.
        return static_cast<std::uint8_t>(x > 100 && x < 140 ? (x * y) % 16 : 4 + (x / 20) % 3);
    });
    write_file(bmp, make_bmp(grey_palette(), picture));
    expect_run(FELTMAT_PATH, {bmp, rom}, kFeltAdded);
    expect_run(FELTMAT_PATH, {bmp, rom}, kFeltAdded);

    const Bytes both = appended();
    ASSERT_EQ(both.size() % 2, 0u);
    const Bytes block(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(both.size() / 2));
    EXPECT_EQ(Bytes(both.begin() + static_cast<std::ptrdiff_t>(block.size()), both.end()), block);

    const std::uint32_t length = block[8] | (block[9] << 8) | (block[10] << 16) | (block[11] << 24);
    // A raw block has a length of exactly 19200, so a smaller one shows that the compressed form
    // was stored and that decoding it makes sense.
    ASSERT_LT(length, 19200u);
    // The outer % 4 matters when the length is already a multiple of 4: it turns 4 - 0 into 0 fill
    // bytes instead of 4.
    ASSERT_EQ(block.size(), 12 + length + (4 - length % 4) % 4);
    std::vector<std::uint8_t> work(kRleOutputBytes);
    // The subspan skips the 12 header bytes and stops at the stated length, so the fill bytes do
    // not reach the decoder.
    ASSERT_EQ(rle_decode(std::span(block).subspan(12, length),
                         std::span<std::uint8_t, kRleOutputBytes>(work.data(), kRleOutputBytes)),
              RleDecoded::Expanded);
    // The top tile row is sky (index 1); pixel (x, y) of tile column 5, row 7 is the floor.
    EXPECT_TRUE(std::all_of(work.begin(), work.begin() + 30 * 32 * 6, [](std::uint8_t b) { return b == 0x11; }));
    // The picture takes the first 19200 bytes of the output. Whatever the buffer holds beyond them
    // must be zero.
    EXPECT_TRUE(std::all_of(work.begin() + 19200, work.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace romskin::test

// Bad input end to end: both tools, run as a user runs them, on damaged and
// unusual files. Each run prints the right message and leaves the ROM image
// as it was; the runs that succeed add exactly one block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kNotFourBit = "Error: Bitmap must be 16 colors\n";
const std::string kCompressed = "Error: Bitmap must not be compressed\n";
const std::string kNoPalette = "Error: palfile not valid\n";
const std::string kNoPixels = "Error: binfile not valid\n";

class BadInput : public ::testing::TestWithParam<Tool> {
protected:
    TempDir dir;
    const std::string bmp = dir.file("picture.bmp");
    const std::string rom = dir.file("game.gba");
    const Bytes rom_before = sample_rom(64);
    const Tool& tool = GetParam();
    const std::int32_t tool_width = static_cast<std::int32_t>(tool.width);
    const std::int32_t tool_height = static_cast<std::int32_t>(tool.height);

    Bytes valid() const {
        const Picture picture = make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
            return static_cast<std::uint8_t>((x / 8 + y / 8) % 3 + 1);
        });
        return make_bmp(grey_palette(), picture);
    }

    std::string size_error(std::int32_t width, std::int32_t height) const {
        return tool.wrong_size + (tool.shows_size ? std::to_string(width) + "x" + std::to_string(height) + "\n" : "");
    }

    // Runs the tool on bitmap bytes; on success the ROM image gains exactly
    // `block` (the first successful run sets it), otherwise it is unchanged.
    void expect(const Bytes& bitmap, const std::string& out, const std::string& what) {
        SCOPED_TRACE(what);
        write_file(bmp, bitmap);
        write_file(rom, rom_before);
        expect_run(tool.path, {bmp, rom}, out);
        const Bytes after = read_file(rom);
        if (out != tool.added) {
            EXPECT_EQ(after, rom_before);
            return;
        }
        if (block.empty()) {
            block = Bytes(after.begin() + static_cast<std::ptrdiff_t>(rom_before.size()), after.end());
        }
        EXPECT_EQ(after, concat(rom_before, block));
    }

    Bytes block;
};

TEST_P(BadInput, AFileCutAtEveryLengthThroughHeaderAndPalette) {
    const Bytes file = valid();
    for (std::size_t length = 0; length <= 118; ++length) {
        std::string out;
        if (length <= 18) {
            out = size_error(0, 0);  // the width's low byte is missing
        } else if (length <= 22) {
            out = size_error(tool_width, 0);
        } else if (length <= 28) {
            out = kNotFourBit;  // the bit count is missing
        } else if (length <= 54) {
            out = kNoPalette;
        } else {
            out = kNoPixels;
        }
        expect(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)), out,
               "cut at " + std::to_string(length));
    }
    expect(Bytes(file.begin(), file.begin() + 119), tool.added, "one pixel byte");
}

TEST_P(BadInput, HeaderFieldsOutOfRange) {
    struct Case {
        std::size_t at;
        std::uint32_t value;
        bool wide;  // 32 bits, else 16
        std::string out;
    };
    const std::int32_t w = tool_width;
    const std::int32_t h = tool_height;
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
        Bytes file = valid();
        if (c.wide) {
            put_le32(file, c.at, c.value);
        } else {
            put_le16(file, c.at, static_cast<std::uint16_t>(c.value));
        }
        // Offset 55 reads the pixels from a different place: another block.
        if (c.at == 10 && c.value == 55) {
            Bytes saved = block;
            block.clear();
            expect(file, c.out, "offset 55");
            block = saved;
            continue;
        }
        expect(file, c.out, "field at " + std::to_string(c.at) + " = " + std::to_string(c.value));
    }
}

TEST_P(BadInput, PathsThatAreNotPlainFiles) {
    write_file(bmp, valid());
    write_file(rom, rom_before);
    expect_run(tool.path, {dir.path(), rom}, "Error: Bitmap file could not be read\n");
    expect_run(tool.path, {"/dev/null", rom}, size_error(0, 0));
    expect_run(tool.path, {bmp, dir.path()}, "ROM file could not be opened for writing\n");
    // Devices and FIFOs are never written to, and never waited on.
    const std::string rom_fifo = dir.file("rom-pipe.gba");
    ASSERT_EQ(mkfifo(rom_fifo.c_str(), 0600), 0);
    RunOptions bounded;
    bounded.time_limit_seconds = 10;
    for (const std::string& device : {std::string("/dev/full"), std::string("/dev/null"), rom_fifo}) {
        expect_run(tool.path, {bmp, device}, "ROM file could not be opened for writing\n", bounded);
    }
    // A FIFO that a reader holds open is refused just the same.
    const int reader = open(rom_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    expect_run(tool.path, {bmp, rom_fifo}, "ROM file could not be opened for writing\n", bounded);
    char got = 0;
    EXPECT_EQ(read(reader, &got, 1), 0);  // nothing was written into it
    close(reader);
    EXPECT_EQ(read_file(rom), rom_before);
    // A Unix socket is there, though it cannot be opened: refused the same way.
    const std::string rom_socket = dir.file("rom.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(rom_socket.size(), sizeof address.sun_path);
    std::copy(rom_socket.begin(), rom_socket.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    expect_run(tool.path, {bmp, rom_socket}, "ROM file could not be opened for writing\n", bounded);
    close(listener);

    // The bitmap read from a pipe (a named one, and standard input).
    const std::string fifo = dir.file("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        write_file(fifo, valid());
        _exit(0);
    }
    expect_run(tool.path, {fifo, rom}, tool.added);
    waitpid(writer, nullptr, 0);
    const Bytes once = read_file(rom);
    RunOptions from_stdin;
    from_stdin.stdin_path = bmp;
    expect_run(tool.path, {"/dev/stdin", rom}, tool.added, from_stdin);
    const Bytes twice = read_file(rom);
    const Bytes added(once.begin() + static_cast<std::ptrdiff_t>(rom_before.size()), once.end());
    EXPECT_EQ(twice, concat(once, added));
}

INSTANTIATE_TEST_SUITE_P(Tools, BadInput, ::testing::Values(deckskin_tool(), feltmat_tool()), tool_name);

}  // namespace
}  // namespace romskin::test

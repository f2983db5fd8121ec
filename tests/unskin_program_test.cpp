// unskin run as a user runs it: the last block or all blocks at the end
// removed byte for byte, images that do not end with a block left alone, and
// a lock held by another run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"
#include "support/rle_fixture.h"

namespace romskin::test {
namespace {

const std::string kUnskin = UNSKIN_PATH;

class UnskinProgram : public ::testing::Test {
protected:
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    const Bytes original = sample_rom(2000);
    std::vector<Bytes> stages;  // the image after each block

    void SetUp() override {
        write_file(dir.file("card.bmp"),
                   make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                                return static_cast<std::uint8_t>((x + y) % 9 + 1);
                            })));
        write_file(dir.file("felt.bmp"),
                   make_bmp(grey_palette(), make_picture(240, 160, [](std::size_t x, std::size_t) {
                                return static_cast<std::uint8_t>(x / 16);
                            })));
        write_file(rom, original);
        stages.push_back(original);
        for (const char* tool : {DECKSKIN_PATH, FELTMAT_PATH, DECKSKIN_PATH}) {
            const bool card = std::string(tool) == DECKSKIN_PATH;
            ASSERT_EQ(run_program(tool, {dir.file(card ? "card.bmp" : "felt.bmp"), rom}).exit_code, 0);
            stages.push_back(read_file(rom));
        }
    }

    // The original, then a raw background another program wrote (colour
    // index 0 in it) whose payload ends with the 428 bytes of deckskin's card back.
    Bytes with_look_alike() {
        const Bytes card(stages[1].begin() + static_cast<std::ptrdiff_t>(original.size()), stages[1].end());
        Bytes payload(19200);
        std::mt19937 random(3);
        for (std::uint8_t& b : payload) {
            b = static_cast<std::uint8_t>(random() % 0x60);  // no letter of a tag
        }
        std::copy(card.begin(), card.end(), payload.end() - static_cast<std::ptrdiff_t>(card.size()));
        const Bytes header = {'B', 'A', 'C', 'K', 'G', 'R', 'N', 'D', 0x00, 0x4B, 0x00, 0x00};
        return concat(concat(original, header), payload);
    }

    std::string listing(const Bytes& image) {
        const std::string path = dir.file("listed.gba");
        write_file(path, image);
        return run_program(TILEVIEW_PATH, {path}).out;
    }
};

TEST_F(UnskinProgram, RemovesExactlyTheLastBlockThenTheOneBefore) {
    const Bytes full = stages[3];
    for (std::size_t left = 3; left > 0; --left) {
        SCOPED_TRACE(left);
        const std::string before = listing(stages[left]);
        const RunResult r = run_program(kUnskin, {rom});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The line of the block removed, as tileview lists it.
        EXPECT_EQ(r.out, left == 1 ? before : before.substr(listing(stages[left - 1]).size()));
        EXPECT_TRUE(read_file(rom) == stages[left - 1]);
    }
    const RunResult none = run_program(kUnskin, {rom});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, rom + " does not end with a block as deckskin and feltmat write it: nothing removed\n");
    EXPECT_TRUE(read_file(rom) == original);
}

TEST_F(UnskinProgram, AllRemovesEveryBlockAtTheEnd) {
    const RunResult r = run_program(kUnskin, {"--all", rom});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, listing(stages[3]));
    EXPECT_TRUE(read_file(rom) == original);
}

// Of more than the 4,096 blocks it keeps, --all lists the last 4,096 after a
// line that counts the others, and removes them all.
TEST_F(UnskinProgram, AllOfMoreThan4096BlocksListsTheLast4096AfterACount) {
    const Bytes card(stages[1].begin() + static_cast<std::ptrdiff_t>(original.size()), stages[1].end());
    Bytes image = original;
    for (std::size_t i = 0; i < 4100; ++i) {
        image.insert(image.end(), card.begin(), card.end());
    }
    const std::string listed = listing(image);
    std::size_t at = 0;
    for (std::size_t skipped = 0; skipped < 4; ++skipped) {
        at = listed.find('\n', at) + 1;
    }
    write_file(rom, image);
    const RunResult r = run_program(kUnskin, {"--all", rom});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "(4 blocks before these)\n" + listed.substr(at));
    EXPECT_TRUE(read_file(rom) == original);
}

TEST_F(UnskinProgram, AnImageThatDoesNotEndWithABlockIsLeftAsItIs) {
    const Bytes full = stages[3];
    struct Case {
        std::string name;
        Bytes image;
    };
    Bytes cut = full;
    cut.pop_back();
    Bytes odd = full;
    odd[odd.size() - 428 + 12] = 0x12;  // the last card back's slot 0 not FF FF
    // feltmat's block for a background of one colour: 229 payload bytes, 3 fill bytes.
    const Bytes header = {'B', 'A', 'C', 'K', 'G', 'R', 'N', 'D', 229, 0, 0, 0};
    const Bytes flat = concat(concat(concat(original, header), stream_of_19200(0x22)), Bytes(3, 0));
    EXPECT_EQ(listing(flat).substr(8), " BACKGRND 229 compressed\n");
    const std::vector<Case> cases = {{"a byte behind", concat(full, {0})},
                                     {"cut short", cut},
                                     {"odd payload", odd},
                                     {"no blocks", original},
                                     {"a whole foreign block whose payload ends with a card back", with_look_alike()},
                                     {"a background a fill byte short", Bytes(flat.begin(), flat.end() - 1)},
                                     {"a background two fill bytes short", Bytes(flat.begin(), flat.end() - 2)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& args : {std::vector<std::string>{rom}, {"--all", rom}}) {
            write_file(rom, c.image);
            const RunResult r = run_program(kUnskin, args);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, rom + " does not end with a block as deckskin and feltmat write it: nothing removed\n");
            EXPECT_TRUE(read_file(rom) == c.image);
        }
    }
}

// The foreign block is listed whole and its picture written; the card back
// added behind it is the only block unskin removes.
TEST_F(UnskinProgram, ALookAlikeInsideAForeignBlockIsPartOfIt) {
    const Bytes foreign = with_look_alike();
    char line[64];
    std::snprintf(line, sizeof line, "%08zx BACKGRND 19200 other\n", original.size());
    const std::string pictures = dir.file("pictures");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    write_file(rom, foreign);
    const RunResult listed = run_program(TILEVIEW_PATH, {rom, pictures});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    char wrote[32];
    std::snprintf(wrote, sizeof wrote, "/background-%08zx.bmp", original.size());
    EXPECT_EQ(listed.out, std::string(line) + "  wrote " + pictures + wrote + "\n");
    EXPECT_EQ(std::filesystem::directory_iterator(pictures)->path().filename(), wrote + 1);
    // A card back added behind it, and taken away again.
    ASSERT_EQ(run_program(DECKSKIN_PATH, {dir.file("card.bmp"), rom}).exit_code, 0);
    const Bytes added = read_file(rom);
    ASSERT_EQ(added.size(), foreign.size() + 428);
    std::snprintf(wrote, sizeof wrote, "%08zx", foreign.size());
    EXPECT_EQ(listing(added), line + std::string(wrote) + " CARDBACK 416 raw\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{rom}, {"--all", rom}}) {
        write_file(rom, added);
        const RunResult r = run_program(kUnskin, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, std::string(wrote) + " CARDBACK 416 raw\n");
        EXPECT_TRUE(read_file(rom) == foreign);
    }
}

TEST_F(UnskinProgram, ABusyLockChangesNothing) {
    const int fd = open(rom.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = run_program(kUnskin, {rom});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, rom + " is in use by another run: nothing removed\n");
    EXPECT_TRUE(read_file(rom) == stages[3]);
    close(fd);
}

TEST_F(UnskinProgram, UsageAndMissingFiles) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--every", rom}, {rom, rom}}) {
        const RunResult r = run_program(kUnskin, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Usage: unskin [--all] <romfile>\n"), std::string::npos);
    }
    const RunResult missing = run_program(kUnskin, {dir.file("none.gba")});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, dir.file("none.gba") + " could not be found\n");
    EXPECT_EQ(run_program(kUnskin, {"--version"}).out, std::string("unskin ") + ROMSKIN_VERSION_TEXT + "\n");
    EXPECT_TRUE(read_file(rom) == stages[3]);
}

// The image is opened once, for reading and writing: what is missing is told
// from what cannot be opened so, and a FIFO is not waited on.
TEST_F(UnskinProgram, OnlyARegularFileIsOpened) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{dir.file("game.gba/inside"), " could not be found\n"},
                          Case{dir.path(), " could not be opened for writing\n"},
                          Case{dir.file("fifo"), " could not be opened for writing\n"},
                          Case{"/dev/null", " could not be opened for writing\n"}}) {
        SCOPED_TRACE(c.path);
        const RunResult r = run_program(kUnskin, {c.path});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.path + c.message);
    }
    EXPECT_TRUE(read_file(rom) == stages[3]);
}

}  // namespace
}  // namespace romskin::test

// A file that is checked is acted on through the descriptor it was checked
// by. The preload library renames a file over the image's name, or the image
// away from it, just before each file operation of a run in turn: whatever the
// moment, unskin cuts exactly the file it checked (or nothing), and skinpatch
// make writes the patch of exactly the file it compared (or none), every file
// byte for byte as it should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_builder.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

// Two customised images of one original, of the same length, with the same
// two blocks in the other order: a run that read one and acted on the other
// would cut the wrong block, or list the wrong blocks.
class OneFile : public ::testing::Test {
protected:
    TempDir dir;
    const std::string original_path = dir.file("original.gba");
    const std::string rom = dir.file("game.gba");     // the name the run is given
    const std::string kept = dir.file("kept.gba");    // a second name of the file first there
    const std::string other = dir.file("other.gba");  // the file renamed over it
    const std::string away = dir.file("away.gba");    // where it is renamed to
    const std::string report = dir.file("calls");
    const Bytes original = sample_rom(2000);
    Bytes card_first;  // original, card back, background
    Bytes felt_first;  // original, background, card back

    void SetUp() override {
        write_file(original_path, original);
        write_file(dir.file("card.bmp"),
                   make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                                return static_cast<std::uint8_t>((x + 2 * y) % 11 + 1);
                            })));
        write_file(dir.file("felt.bmp"),
                   make_bmp(grey_palette(), make_picture(240, 160, [](std::size_t x, std::size_t y) {
                                return static_cast<std::uint8_t>((x / 12 + y / 20) % 15 + 1);
                            })));
        card_first = made({DECKSKIN_PATH, FELTMAT_PATH});
        felt_first = made({FELTMAT_PATH, DECKSKIN_PATH});
        ASSERT_EQ(card_first.size(), felt_first.size());
        ASSERT_NE(card_first, felt_first);
    }

    // The original with a block added by each tool in turn.
    Bytes made(const std::vector<std::string>& tools) {
        const std::string path = dir.file("making.gba");
        write_file(path, original);
        for (const std::string& tool : tools) {
            const bool card = tool == DECKSKIN_PATH;
            EXPECT_EQ(run_program(tool, {dir.file(card ? "card.bmp" : "felt.bmp"), path}).exit_code, 0);
        }
        Bytes image = read_file(path);
        std::filesystem::remove(path);
        return image;
    }

    // The image under the run's name, as a fresh file with a second name, and
    // the other image beside it; the files of an earlier run gone.
    void place_images() {
        for (const std::string& path : {rom, kept, other, away}) {
            std::filesystem::remove(path);
        }
        write_file(rom, card_first);
        std::filesystem::create_hard_link(rom, kept);
        write_file(other, felt_first);
    }

    // What a run without any renaming does to an image: its output and the image after it.
    struct Clean {
        RunResult result;
        Bytes after;
    };
    Clean clean_run(const std::string& program, const std::vector<std::string>& args, const Bytes& image) {
        write_file(rom, image);
        Clean clean{run_program(program, args), read_file(rom)};
        std::filesystem::remove(rom);
        return clean;
    }

    long calls_made() const { return std::stol(text_of(read_file(report))); }
};

// The unskin runs of the table: the last block, and all of them.
const std::vector<std::vector<std::string>> kUnskinArgs = {{"game.gba"}, {"--all", "game.gba"}};

std::vector<std::string> in_dir(const TempDir& dir, std::vector<std::string> args) {
    args.back() = dir.file(args.back());
    return args;
}

TEST_F(OneFile, UnskinCutsTheImageItCheckedWhenAnotherFileTakesItsName) {
    for (const std::vector<std::string>& given : kUnskinArgs) {
        const std::vector<std::string> args = in_dir(dir, given);
        SCOPED_TRACE(args.front());
        const Clean card = clean_run(UNSKIN_PATH, args, card_first);
        const Clean felt = clean_run(UNSKIN_PATH, args, felt_first);
        ASSERT_EQ(card.result.exit_code, 0) << card.result.err;
        ASSERT_EQ(felt.result.exit_code, 0) << felt.result.err;
        ASSERT_NE(card.result.out, felt.result.out);

        place_images();
        ASSERT_EQ(run_program(UNSKIN_PATH, args, renaming_at(0, other, rom, report)).exit_code, 0);
        const long calls = calls_made();
        std::size_t cut_first = 0;   // the image first named was cut
        std::size_t cut_second = 0;  // the one renamed over it was
        for (long n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE("renamed before call " + std::to_string(n));
            place_images();
            const RunResult r = run_program(UNSKIN_PATH, args, renaming_at(n, other, rom, report));
            const bool renamed = !file_exists(other);
            EXPECT_EQ(renamed, n <= calls);
            const Bytes first = read_file(kept);
            const Bytes second = read_file(renamed ? rom : other);
            if (r.exit_code == 0) {
                const bool first_cut = first == card.after && second == felt_first && r.out == card.result.out;
                const bool second_cut = first == card_first && second == felt.after && r.out == felt.result.out;
                EXPECT_TRUE(first_cut || second_cut) << r.out;
                cut_first += first_cut;
                cut_second += second_cut;
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(first == card_first) << r.err;
                EXPECT_TRUE(second == felt_first) << r.err;
            }
            EXPECT_TRUE(read_file(original_path) == original);
            EXPECT_EQ(names_in(dir.path()),
                      (std::set<std::string>{"calls", "card.bmp", "felt.bmp", "game.gba", "kept.gba", "original.gba",
                                             renamed ? "game.gba" : "other.gba"}));
        }
        // The renames came both before the image was opened and after it was checked.
        EXPECT_GT(cut_first, 0u);
        EXPECT_GT(cut_second, 0u);
    }
}

TEST_F(OneFile, UnskinCutsTheImageItCheckedOrSaysItWasRenamedWhenItIsRenamedAway) {
    for (const std::vector<std::string>& given : kUnskinArgs) {
        const std::vector<std::string> args = in_dir(dir, given);
        SCOPED_TRACE(args.front());
        const Clean card = clean_run(UNSKIN_PATH, args, card_first);
        place_images();
        ASSERT_EQ(run_program(UNSKIN_PATH, args, renaming_at(0, rom, away, report)).exit_code, 0);
        const long calls = calls_made();
        const std::string not_found = rom + " could not be found\n";
        const std::string renamed_message = rom + " was renamed or replaced while waiting: nothing removed\n";
        std::size_t said_renamed = 0;
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("renamed before call " + std::to_string(n));
            place_images();
            const RunResult r = run_program(UNSKIN_PATH, args, renaming_at(n, rom, away, report));
            ASSERT_FALSE(file_exists(rom));
            const Bytes image = read_file(kept);
            EXPECT_TRUE(read_file(away) == image);
            if (r.exit_code == 0) {
                EXPECT_EQ(r.out, card.result.out);
                EXPECT_TRUE(image == card.after);
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(r.err == not_found || r.err == renamed_message) << r.err;
                EXPECT_TRUE(image == card_first);
                said_renamed += r.err == renamed_message;
            }
            EXPECT_TRUE(read_file(other) == felt_first);
        }
        EXPECT_GT(said_renamed, 0u);
    }
}

// As a user meets it: another run holds the lock, the image is renamed away
// meanwhile, and the lock is let go.
TEST_F(OneFile, UnskinWaitingForTheLockSaysTheImageWasRenamedAwayAndChangesNothing) {
    place_images();
    // How many file operations a run makes before it first tries the lock
    // (fewer than a whole run makes): the rename is made after that many and
    // a few more, among the tries of the lock while another run holds it.
    ASSERT_EQ(run_program(UNSKIN_PATH, {rom}, renaming_at(0, rom, away, report)).exit_code, 0);
    const long calls = calls_made();
    place_images();
    const int holder = open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const StartedRun started = start_program(UNSKIN_PATH, {rom}, renaming_at(calls + 5, rom, away, report));
    // The run renames the image among its tries; a run that never gets there
    // is not waited for without end.
    for (int waited = 0; !file_exists(away) && waited < 30000; waited += 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(file_exists(away));
    close(holder);  // releases the lock
    const RunResult r = finish_program(started);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, rom + " was renamed or replaced while waiting: nothing removed\n");
    EXPECT_TRUE(read_file(away) == card_first);
    EXPECT_FALSE(file_exists(rom));
}

// The same runs with each file operation failing in turn, the reads through
// the descriptor among them: the image is cut exactly or left as it was.
TEST_F(OneFile, UnskinWithAFailingFileOperationCutsExactlyOrChangesNothing) {
    for (const std::vector<std::string>& given : kUnskinArgs) {
        const std::vector<std::string> args = in_dir(dir, given);
        SCOPED_TRACE(args.front());
        const Clean card = clean_run(UNSKIN_PATH, args, card_first);
        write_file(rom, card_first);
        ASSERT_EQ(run_program(UNSKIN_PATH, args, failing_at(0, report)).exit_code, 0);
        const long calls = calls_made();
        std::size_t unread = 0;
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            write_file(rom, card_first);
            const RunResult r = run_program(UNSKIN_PATH, args, failing_at(n, report));
            if (r.exit_code == 0) {
                EXPECT_EQ(r.out, card.result.out);
                EXPECT_TRUE(read_file(rom) == card.after);
            } else if (r.err == rom + " could not be cut: closing it after the cut failed; tileview lists what it "
                                      "holds\n") {
                // The close after the cut failed: the cut may or may not
                // have reached the disk, and the message says so.
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(read_file(rom) == card_first || read_file(rom) == card.after);
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(read_file(rom) == card_first) << r.err;
                unread += r.err == rom + " could not be read\n";
            }
        }
        EXPECT_GT(unread, 0u);
    }
}

TEST_F(OneFile, SkinpatchMakeListsTheBlocksOfTheImageItCompared) {
    const std::string patch = dir.file("skin.bps");
    const std::vector<std::string> args = {"make", original_path, rom, patch};
    // The patch of each image, made with nothing renamed.
    const auto clean_make = [&](const Bytes& image) {
        write_file(rom, image);
        const RunResult r = run_program(SKINPATCH_PATH, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const Bytes made = read_file(patch);
        std::filesystem::remove(patch);
        std::filesystem::remove(rom);
        return std::make_pair(r.out, made);
    };
    const auto [card_out, card_patch] = clean_make(card_first);
    const auto [felt_out, felt_patch] = clean_make(felt_first);
    ASSERT_NE(card_out, felt_out);

    place_images();
    ASSERT_EQ(run_program(SKINPATCH_PATH, args, renaming_at(0, other, rom, report)).exit_code, 0);
    std::filesystem::remove(patch);
    const long calls = calls_made();
    std::size_t of_first = 0;
    std::size_t of_second = 0;
    for (long n = 1; n <= calls + 1; ++n) {
        SCOPED_TRACE("renamed before call " + std::to_string(n));
        place_images();
        const RunResult r = run_program(SKINPATCH_PATH, args, renaming_at(n, other, rom, report));
        const bool renamed = !file_exists(other);
        if (r.exit_code == 0) {
            const Bytes made = read_file(patch);
            const bool first = made == card_patch && r.out == card_out;
            const bool second = made == felt_patch && r.out == felt_out;
            EXPECT_TRUE(first || second) << r.out;
            of_first += first;
            of_second += second;
            std::filesystem::remove(patch);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(file_exists(patch)) << r.err;
        }
        EXPECT_TRUE(read_file(kept) == card_first);
        EXPECT_TRUE(read_file(renamed ? rom : other) == felt_first);
        EXPECT_TRUE(read_file(original_path) == original);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"calls", "card.bmp", "felt.bmp", "game.gba", "kept.gba",
                                                               "original.gba", renamed ? "game.gba" : "other.gba"}));
    }
    EXPECT_GT(of_first, 0u);
    EXPECT_GT(of_second, 0u);
}

}  // namespace
}  // namespace romskin::test

// Many runs at once on one ROM image, runs that a file-size limit stops, runs
// that a signal ends at a random moment, and runs whose output pipe is gone.
// Whatever happens, the ROM image is the original followed by whole blocks
// only, one for each success message, and tileview leaves whole pictures only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_builder.h"
#include "support/bps_builder.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const Tool kDeckskin = deckskin_tool();
const Tool kFeltmat = feltmat_tool();
const std::string kWriteFailed = "Error: ROM file could not be written\n";

// Each fwrite of the block is split in two with a pause of 2 ms between, so
// that other runs and signals meet a run in mid-write.
RunOptions slowed() {
    RunOptions options = slow_writes(2);
    options.time_limit_seconds = 60;
    return options;
}

// A run of one of the tools, started and not yet finished.
struct Started {
    const Tool* tool;
    StartedRun run;
};

class ManyRuns : public ::testing::Test {
protected:
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    const std::string card = dir.file("card.bmp");
    const std::string felt = dir.file("felt.bmp");
    const Bytes rom_before = sample_rom(1000);
    Bytes card_block;
    Bytes felt_block;

    void SetUp() override {
        write_file(card, make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                                      return static_cast<std::uint8_t>((x / 3 + y / 4) % 12 + 1);
                                  })));
        // Noise: the raw 19200 bytes, the longest block.
        std::mt19937 noise(4);
        write_file(felt, make_bmp(grey_palette(), make_picture(240, 160, [&](std::size_t, std::size_t) {
                                      return static_cast<std::uint8_t>(noise());
                                  })));
        card_block = block_of(kDeckskin, card);
        felt_block = block_of(kFeltmat, felt);
        ASSERT_EQ(felt_block.size(), 19212u);
        write_file(rom, rom_before);
    }

    Bytes block_of(const Tool& tool, const std::string& bmp) {
        write_file(rom, {});
        EXPECT_EQ(run_program(tool.path, {bmp, rom}).out, tool.added);
        return read_file(rom);
    }

    // The ROM image is the original, then whole blocks only, as many as given.
    void expect_whole_blocks(std::size_t cards, std::size_t felts) {
        expect_whole_blocks_behind(rom_before, read_file(rom), card_block, felt_block, cards, felts);
    }
};

TEST_F(ManyRuns, ParallelRunsUnderFileSizeLimitsAddOneWholeBlockPerSuccess) {
    std::mt19937 random(12);
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        write_file(rom, rom_before);
        std::vector<Started> runs;
        for (int i = 0; i < 60; ++i) {
            const Tool& tool = i % 2 == 0 ? kDeckskin : kFeltmat;
            RunOptions options = slowed();
            // A limit somewhere in what all the runs together would write, or none.
            if (random() % 3 != 0) {
                options.file_size_limit = rom_before.size() + random() % (30 * (428 + 19212));
            }
            runs.push_back({&tool, start_program(tool.path, {i % 2 == 0 ? card : felt, rom}, options)});
        }
        std::size_t cards = 0;
        std::size_t felts = 0;
        std::size_t failed = 0;
        for (const Started& s : runs) {
            const RunResult r = finish_program(s.run);
            EXPECT_EQ(r.exit_code, 0);
            if (r.out == s.tool->added) {
                (s.tool == &kDeckskin ? cards : felts) += 1;
            } else {
                EXPECT_EQ(r.out, kWriteFailed);
                ++failed;
            }
        }
        expect_whole_blocks(cards, felts);
        EXPECT_GT(failed, 0u);
        EXPECT_GT(cards + felts, 0u);
    }
}

TEST_F(ManyRuns, ASignalAtAnyMomentLeavesNoPartialBlock) {
    std::mt19937 random(7);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::size_t cards = 0;
    std::size_t felts = 0;
    std::size_t ended_by_signal = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<Started> runs;
        for (int i = 0; i < 30; ++i) {
            const Tool& tool = i % 3 == 0 ? kDeckskin : kFeltmat;
            runs.push_back({&tool, start_program(tool.path, {i % 3 == 0 ? card : felt, rom}, slowed())});
        }
        for (const Started& s : runs) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
            kill(s.run.pid, signals[random() % 3]);
        }
        for (const Started& s : runs) {
            const RunResult r = finish_program(s.run);
            if (r.out == s.tool->added) {
                (s.tool == &kDeckskin ? cards : felts) += 1;
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_NE(r.signal, 0);
            }
            ended_by_signal += r.signal != 0;
        }
    }
    expect_whole_blocks(cards, felts);
    EXPECT_GT(ended_by_signal, 0u);
}

// The line of tileview's listing for the block at offset `at`, or "".
std::string listed_at(const std::string& listing, std::size_t at) {
    const std::string start = hex8(at) + " ";
    std::size_t from = 0;
    while (from < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', from), listing.size());
        const std::string line = listing.substr(from, end - from);
        if (line.rfind(start, 0) == 0) {
            return line;
        }
        from = end + 1;
    }
    return "";
}

// A signal that arrives while the block is half written, at a moment the
// preload library marks: SIGINT, SIGTERM and SIGHUP wait until the block is
// whole and reported, then end the run; SIGKILL leaves the first half, which
// tileview lists as damaged, and a block appended later is found behind it.
TEST_F(ManyRuns, ASignalInMidWriteLeavesTheWholeBlockOrADamagedPart) {
    const std::string mark = dir.file("mark");
    struct Case {
        const Tool* tool;
        const std::string* bmp;
        const Bytes* block;
        std::string kind;
    };
    for (const Case& c :
         {Case{&kDeckskin, &card, &card_block, "CARDBACK"}, Case{&kFeltmat, &felt, &felt_block, "BACKGRND"}}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(c.kind + ", signal " + std::to_string(signal));
            write_file(rom, rom_before);
            std::filesystem::remove(mark);
            RunOptions options = slow_writes(300, mark);
            options.time_limit_seconds = 60;
            const StartedRun run = start_program(c.tool->path, {*c.bmp, rom}, options);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!file_exists(mark) && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(file_exists(mark)) << "the run never began its write";
            kill(run.pid, signal);
            const RunResult r = finish_program(run);
            EXPECT_EQ(r.signal, signal);
            if (signal != SIGKILL) {
                EXPECT_EQ(r.out, c.tool->added);
                EXPECT_EQ(read_file(rom), concat(rom_before, *c.block));
                continue;
            }
            EXPECT_EQ(r.out, "");
            const Bytes half(c.block->begin(), c.block->begin() + static_cast<std::ptrdiff_t>(c.block->size() / 2));
            EXPECT_EQ(read_file(rom), concat(rom_before, half));
            const std::string damaged = listed_at(run_program(TILEVIEW_PATH, {rom}).out, rom_before.size());
            EXPECT_NE(damaged.find(" " + c.kind + " "), std::string::npos) << damaged;
            EXPECT_TRUE(damaged.size() >= 8 && damaged.substr(damaged.size() - 8) == " damaged") << damaged;
            // A later run appends behind the damaged part, and its block is found.
            ASSERT_EQ(run_program(c.tool->path, {*c.bmp, rom}).out, c.tool->added);
            EXPECT_EQ(read_file(rom), concat(concat(rom_before, half), *c.block));
            const std::string later = listed_at(run_program(TILEVIEW_PATH, {rom}).out, rom_before.size() + half.size());
            EXPECT_NE(later.find(c.kind), std::string::npos) << later;
            EXPECT_EQ(later.find("damaged"), std::string::npos) << later;
        }
    }
}

TEST_F(ManyRuns, TileviewEndedBySignalsLeavesWholePicturesOnly) {
    // Five card backs and five backgrounds to write out.
    write_file(rom, {});
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(run_program(kDeckskin.path, {card, rom}).out, kDeckskin.added);
        ASSERT_EQ(run_program(kFeltmat.path, {felt, rom}).out, kFeltmat.added);
    }
    const std::string whole = dir.file("whole");
    ASSERT_EQ(mkdir(whole.c_str(), 0755), 0);
    ASSERT_EQ(run_program(TILEVIEW_PATH, {rom, whole}).exit_code, 0);

    // SIGKILL cannot be held off: it may leave a temporary file, never a
    // partial picture under a picture's name.
    std::mt19937 random(3);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
    std::size_t pictures = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string out = dir.file("out" + std::to_string(round));
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const StartedRun run = start_program(TILEVIEW_PATH, {rom, out}, slowed());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        const int signal = signals[random() % 4];
        kill(run.pid, signal);
        const RunResult r = finish_program(run);
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (signal == SIGKILL && name.size() > 5 && name.substr(name.size() - 5) == ".part") {
                continue;
            }
            ASSERT_TRUE(file_exists(whole + "/" + name)) << name;
            EXPECT_EQ(read_file(entry.path().string()), read_file(whole + "/" + name)) << name;
            if (signal != SIGKILL) {  // it may end the run before the line is printed
                EXPECT_NE(r.out.find("wrote " + entry.path().string()), std::string::npos) << name;
            }
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 0u);
}

// The reader of the output is gone: the message is dropped, the block is
// appended and the run exits 0, as every run of the appending tools does.
// tileview's listing is its result, so losing it is a failure; pixfit's line
// says what it wrote, and losing it is one too. Neither is ended by SIGPIPE.
TEST_F(ManyRuns, AClosedOutputPipeChangesNothing) {
    RunOptions closed;
    closed.stdout_closed = true;
    const RunResult card_run = run_program(kDeckskin.path, {card, rom}, closed);
    EXPECT_EQ(card_run.exit_code, 0);
    EXPECT_EQ(card_run.signal, 0);
    const RunResult usage = run_program(kFeltmat.path, {}, closed);
    EXPECT_EQ(usage.exit_code, 0);
    const RunResult felt_run = run_program(kFeltmat.path, {felt, rom}, closed);
    EXPECT_EQ(felt_run.exit_code, 0);
    expect_whole_blocks(1, 1);
    const RunResult listing = run_program(TILEVIEW_PATH, {rom}, closed);
    EXPECT_EQ(listing.exit_code, 1);
    EXPECT_EQ(listing.signal, 0);
    const RunResult version = run_program(TILEVIEW_PATH, {"--version"}, closed);
    EXPECT_EQ(version.exit_code, 1);
    const RunResult fitted = run_program(PIXFIT_PATH, {"cardback", card, dir.file("fitted.bmp")}, closed);
    EXPECT_EQ(fitted.exit_code, 1);
    EXPECT_EQ(fitted.signal, 0);
    EXPECT_TRUE(file_exists(dir.file("fitted.bmp")));  // written all the same
}

// unskin among deckskin and feltmat runs, all at once, some ended by signals
// and some under file-size limits: the image is always the original followed
// by whole blocks, each cut made at a block's start.
TEST_F(ManyRuns, UnskinBesideTheAppendingToolsLeavesWholeBlocksOnly) {
    std::mt19937 random(21);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(rom, rom_before);
        std::vector<StartedRun> runs;
        for (int i = 0; i < 36; ++i) {
            RunOptions options = slowed();
            if (random() % 4 == 0) {
                options.file_size_limit = rom_before.size() + random() % (10 * 19212);
            }
            if (i % 3 == 2) {
                runs.push_back(start_program(UNSKIN_PATH, {random() % 2 == 0 ? "--all" : "--", rom}, options));
            } else {
                const Tool& tool = i % 3 == 0 ? kDeckskin : kFeltmat;
                runs.push_back(start_program(tool.path, {i % 3 == 0 ? card : felt, rom}, options));
            }
        }
        for (const StartedRun& run : runs) {
            if (random() % 3 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
                kill(run.pid, signals[random() % 3]);
            }
        }
        for (const StartedRun& run : runs) {
            (void)finish_program(run);
        }
        // Whatever ran in whatever order: the original, then whole blocks.
        const Bytes after = read_file(rom);
        const AppendedBlocks found = appended_blocks(after, rom_before.size(), card_block, felt_block);
        expect_whole_blocks_behind(rom_before, after, card_block, felt_block, found.cards, found.felts);
    }
}

// A run that waits too long for the others' lock changes nothing and says the
// ROM image could not be opened for writing.
TEST_F(ManyRuns, ALockHeldTooLongIsReportedAndChangesNothing) {
    const int fd = open(rom.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    expect_run(kDeckskin.path, {card, rom}, "ROM file could not be opened for writing\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(read_file(rom), rom_before);
    // Let go within the wait, and the run goes ahead.
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flock(fd, LOCK_UN);
    });
    expect_run(kFeltmat.path, {felt, rom}, kFeltmat.added);
    release.join();
    close(fd);
    expect_whole_blocks(0, 1);
}

// SIGTERM or SIGHUP while pixfit writes its file: the file is whole, its line
// is printed, and only then does the signal end the run.
TEST_F(ManyRuns, PixfitEndedWhileWritingSaysWhatItWrote) {
    const std::string picture = dir.file("picture.bmp");
    write_file(picture, read_file(card));
    const std::string reference = dir.file("reference.bmp");
    ASSERT_EQ(run_program(PIXFIT_PATH, {"cardback", picture, reference}).exit_code, 0);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir out_dir;
        const std::string out = out_dir.file("card.bmp");
        RunOptions options = slow_writes(400);  // the write stays half-done long enough to be seen
        options.time_limit_seconds = 60;
        const StartedRun run = start_program(PIXFIT_PATH, {"cardback", picture, out}, options);
        // Signalled once its temporary file is there, in the middle of the write.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::filesystem::is_empty(out_dir.path()) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(run.pid, signal);
        const RunResult r = finish_program(run);
        EXPECT_EQ(r.signal, signal);
        EXPECT_EQ(r.out, "Wrote " + out + ": 24x32, 12 colours\n");
        EXPECT_EQ(read_file(out), read_file(reference));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), {}), 1);
    }
}

// A file given skinpatch's output name while it writes the patch: that file
// is left as it is, and the patch written meanwhile is removed.
TEST_F(ManyRuns, SkinpatchNeverOverwritesAnOutputThatAppearsWhileItWrites) {
    const std::string original = dir.file("original.gba");
    write_file(original, rom_before);
    expect_run(kDeckskin.path, {card, rom}, kDeckskin.added);
    expect_run(kFeltmat.path, {felt, rom}, kFeltmat.added);
    TempDir out_dir;
    const std::string patch = out_dir.file("skin.bps");
    const std::string mark = dir.file("mark");
    RunOptions options = slow_writes(50, mark);
    options.time_limit_seconds = 60;
    const StartedRun run = start_program(SKINPATCH_PATH, {"make", original, rom, patch}, options);
    // The name is taken in the middle of the patch's write.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!file_exists(mark) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(file_exists(mark)) << "the run never began its write";
    const Bytes mine{'m', 'i', 'n', 'e'};
    write_file(patch, mine);
    const RunResult r = finish_program(run);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, patch + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(patch), mine);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), {}), 1);
}

// SIGINT, SIGTERM and SIGHUP while skinpatch apply writes its result (each
// write slowed, the whole taking seconds): the run stops after the write in
// hand, removes its temporary file, says so and exits 1; nothing is left
// beside the inputs.
TEST_F(ManyRuns, SkinpatchApplyStopsOnASignalAndLeavesNothing) {
    const Bytes added(8u << 20, 0x55);
    const Bytes target = concat(rom_before, added);
    PatchBuilder builder(rom_before.size(), target.size());
    builder.source_read(rom_before.size());
    builder.target_read({0x55});
    builder.target_copy(added.size() - 1, static_cast<std::int64_t>(rom_before.size()));
    const std::string patch = dir.file("big.bps");
    write_file(patch, builder.finish(rom_before, target));
    const std::string mark = dir.file("mark");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir out_dir;
        const std::string out = out_dir.file("out.gba");
        std::filesystem::remove(mark);
        RunOptions options = slow_writes(100, mark);
        options.time_limit_seconds = 60;
        const StartedRun run = start_program(SKINPATCH_PATH, {"apply", patch, rom, out}, options);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!file_exists(mark) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(file_exists(mark)) << "the run never began its write";
        kill(run.pid, signal);
        const RunResult r = finish_program(run);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Stopped: " + out + " not written, its temporary file removed\n");
        EXPECT_TRUE(std::filesystem::is_empty(out_dir.path()));
        EXPECT_EQ(read_file(rom), rom_before);
    }
    // Unsignalled, the same run writes the whole result.
    TempDir out_dir;
    const std::string out = out_dir.file("out.gba");
    const RunResult whole = run_program(SKINPATCH_PATH, {"apply", patch, rom, out});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_TRUE(read_file(out) == target);
}

// The same for skinpatch make while it writes the patch.
TEST_F(ManyRuns, SkinpatchMakeStopsOnASignalAndLeavesNothing) {
    const std::string original = dir.file("original.gba");
    write_file(original, rom_before);
    for (int i = 0; i < 3; ++i) {
        expect_run(kFeltmat.path, {felt, rom}, kFeltmat.added);
    }
    const std::string mark = dir.file("mark");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir out_dir;
        const std::string patch = out_dir.file("skin.bps");
        std::filesystem::remove(mark);
        RunOptions options = slow_writes(100, mark);
        options.time_limit_seconds = 60;
        const StartedRun run = start_program(SKINPATCH_PATH, {"make", original, rom, patch}, options);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!file_exists(mark) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(file_exists(mark)) << "the run never began its write";
        kill(run.pid, signal);
        const RunResult r = finish_program(run);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Stopped: " + patch + " not written, its temporary file removed\n");
        EXPECT_TRUE(std::filesystem::is_empty(out_dir.path()));
    }
}

}  // namespace
}  // namespace romskin::test

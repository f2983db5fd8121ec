// Makes every file operation of a run fail in turn, for both tools, on the
// success path and on each failure path. Whatever fails, a run prints one of
// its messages, exits 0, and leaves the ROM image exactly as it was or exactly
// that plus the whole block.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kWriteFailed = "Error: ROM file could not be written\n";

// Every output a run may end with.
bool is_known_output(const Tool& tool, const std::string& out) {
    static const std::set<std::string> shared = {
        "Bitmap file could not be found\n",
        "Error: Bitmap file could not be read\n",
        "ROM file could not be found\n",
        "ROM file could not be opened for writing\n",
        "Error: Bitmap must be 16 colors\n",
        "Error: Bitmap must not be compressed\n",
        "Error: palfile not valid\n",
        "Error: binfile not valid\n",
        kWriteFailed,
        "Sorry, one color must remain unused to allow for transparency\n",
    };
    if (out == tool.added || shared.count(out) != 0) {
        return true;
    }
    if (!tool.shows_size) {
        return out == tool.wrong_size;
    }
    return out.rfind(tool.wrong_size, 0) == 0 && out.find('\n', tool.wrong_size.size()) == out.size() - 1;
}

struct Scenario {
    std::string name;
    Bytes bitmap;
    enum class Rom { File, Missing, Folder, Device } rom = Rom::File;
};

std::vector<Scenario> scenarios(const Tool& tool) {
    const Picture picture = make_picture(tool.width, tool.height, [](std::size_t x, std::size_t y) {
        return static_cast<std::uint8_t>((x / 5 + y / 3) % 12 + 1);
    });
    const Bytes valid = make_bmp(grey_palette(), picture);
    BmpLayout eight_bit;
    eight_bit.width = static_cast<std::int32_t>(tool.width);
    eight_bit.height = static_cast<std::int32_t>(tool.height);
    eight_bit.bit_count = 8;
    const Picture all_values = make_picture(
        tool.width, tool.height, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x + y); });
    return {
        {"success", valid},
        {"success, 124-byte header", make_bmp(grey_palette(), picture, 124)},
        {"wrong size", make_bmp(grey_palette(), make_picture(16, 16, [](auto, auto) { return 1; }))},
        {"8-bit", make_bmp(eight_bit, grey_palette(), Bytes(100))},
        {"no palette", Bytes(valid.begin(), valid.begin() + 54)},
        {"no pixels", Bytes(valid.begin(), valid.begin() + 118)},
        {"sixteen values", make_bmp(grey_palette(), all_values)},
        {"ROM missing", valid, Scenario::Rom::Missing},
        {"ROM a folder", valid, Scenario::Rom::Folder},
        {"ROM a device", valid, Scenario::Rom::Device},
    };
}

class FaultInjection : public ::testing::TestWithParam<Tool> {
protected:
    TempDir dir;
    const std::string bmp = dir.file("in.bmp");
    const std::string rom = dir.file("game.gba");
    const std::string report = dir.file("calls");
    const Bytes rom_before = sample_rom(333);

    std::string rom_path(const Scenario& s) const {
        switch (s.rom) {
            case Scenario::Rom::File: return rom;
            case Scenario::Rom::Missing: return dir.file("missing.gba");
            case Scenario::Rom::Folder: return dir.path();
            case Scenario::Rom::Device: return "/dev/full";
        }
        return rom;
    }

    RunResult run(const Scenario& s, long fail_at, bool truncate_fails) {
        write_file(bmp, s.bitmap);
        write_file(rom, rom_before);
        return run_program(GetParam().path, {bmp, rom_path(s)}, failing_at(fail_at, report, truncate_fails));
    }

    long calls_made() const { return std::stol(text_of(read_file(report))); }
};

TEST_P(FaultInjection, EveryFailingFileOperationLeavesTheRomWholeOrWithTheWholeBlock) {
    const Tool& tool = GetParam();
    for (const Scenario& s : scenarios(tool)) {
        SCOPED_TRACE(s.name);
        const RunResult clean = run(s, 0, false);
        EXPECT_EQ(clean.exit_code, 0);
        EXPECT_TRUE(is_known_output(tool, clean.out)) << clean.out;
        const Bytes rom_clean = read_file(rom);
        const long calls = calls_made();
        EXPECT_GT(calls, 0);

        for (long n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            const RunResult faulty = run(s, n, false);
            EXPECT_EQ(faulty.exit_code, 0);
            EXPECT_TRUE(is_known_output(tool, faulty.out)) << faulty.out;
            const Bytes after = read_file(rom);
            if (faulty.out == tool.added) {
                EXPECT_EQ(after, rom_clean);
                EXPECT_EQ(clean.out, tool.added);
            } else {
                EXPECT_EQ(after, rom_before);
            }
            if (n > calls) {  // the fault was never reached: the run is the clean one
                EXPECT_EQ(calls_made(), calls);
                EXPECT_EQ(faulty.out, clean.out);
            }
        }
    }
}

// When cutting the ROM image back fails too, the user is still told that the
// write failed, never that the picture was added.
TEST_P(FaultInjection, AFailedRollBackStillReportsTheFailedWrite) {
    const Tool& tool = GetParam();
    const Scenario s = scenarios(tool).front();
    const RunResult clean = run(s, 0, true);
    ASSERT_EQ(clean.out, tool.added);
    const Bytes rom_clean = read_file(rom);
    const long calls = calls_made();
    std::size_t write_failures = 0;
    for (long n = 1; n <= calls; ++n) {
        const RunResult faulty = run(s, n, true);
        EXPECT_EQ(faulty.exit_code, 0);
        EXPECT_TRUE(is_known_output(tool, faulty.out)) << faulty.out;
        const Bytes after = read_file(rom);
        if (faulty.out == tool.added) {
            EXPECT_EQ(after, rom_clean) << n;
        } else if (after != rom_before) {
            EXPECT_EQ(faulty.out, kWriteFailed) << n;
        }
        write_failures += faulty.out == kWriteFailed;
    }
    EXPECT_GE(write_failures, 3u);  // the write, the flush and the close at least
}

// tileview under the same faults: it lists what it could read, never changes
// the ROM image, and every picture it leaves is whole.
TEST(TileviewFaultInjection, PicturesAreWholeOrAbsent) {
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    const std::string bmp = dir.file("in.bmp");
    const std::string out = dir.file("out");
    const std::string report = dir.file("calls");
    write_file(rom, sample_rom(50));
    write_file(bmp, scenarios(deckskin_tool()).front().bitmap);
    ASSERT_EQ(run_program(deckskin_tool().path, {bmp, rom}).exit_code, 0);
    write_file(bmp, scenarios(feltmat_tool()).front().bitmap);
    ASSERT_EQ(run_program(feltmat_tool().path, {bmp, rom}).exit_code, 0);
    const Bytes rom_before = read_file(rom);
    const std::vector<std::string> names = {"cardback-00000032.bmp", "background-000001de.bmp"};

    const auto run = [&](long fail_at) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        return run_program(TILEVIEW_PATH, {rom, out}, failing_at(fail_at, report));
    };
    const RunResult clean = run(0);
    ASSERT_EQ(clean.err, "") << clean.err;
    std::vector<Bytes> pictures;
    for (const std::string& name : names) {
        pictures.push_back(read_file(out + "/" + name));
    }
    const long calls = std::stol(text_of(read_file(report)));
    std::size_t not_written = 0;
    std::size_t runs_leaving_other_files = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        const RunResult faulty = run(n);
        not_written += faulty.err.find(" could not be written") != std::string::npos;
        // Any message of a failure ("could not be read / written / found")
        // goes to standard error and fails the run; the listing has none.
        EXPECT_EQ(faulty.exit_code, faulty.err.find("could not") != std::string::npos ? 1 : 0) << faulty.err;
        EXPECT_EQ(faulty.out.find("could not"), std::string::npos) << faulty.out;
        EXPECT_FALSE(faulty.out.empty() && faulty.err.empty());
        EXPECT_EQ(read_file(rom), rom_before);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = out + "/" + names[i];
            const bool said_written = faulty.out.find("wrote " + path) != std::string::npos;
            EXPECT_EQ(file_exists(path), said_written) << faulty.out;
            if (file_exists(path)) {
                EXPECT_EQ(read_file(path), pictures[i]) << names[i];
            }
        }
        // A temporary file stays only when removing it is the call that fails.
        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            others += name != names[0] && name != names[1];
        }
        runs_leaving_other_files += others > 0;
    }
    EXPECT_GE(not_written, 6u);  // both writes and the close of each picture
    EXPECT_LE(runs_leaving_other_files, names.size());
}

// pixfit under the same faults: a failure is reported with exit status 1 and
// leaves no output file; a success leaves the whole file.
TEST(PixfitFaultInjection, TheOutputIsWholeOrAbsent) {
    TempDir dir;
    const std::string report = dir.file("calls");
    const std::string out = dir.file("card.bmp");
    for (const std::string picture : {"card-source.png", "card-netpbm-24bit.bmp", "card.jpg"}) {
        SCOPED_TRACE(picture);
        const auto run = [&](long fail_at) {
            std::filesystem::remove(out);
            return run_program(PIXFIT_PATH, {"cardback", "--reduce", TEST_DATA_DIR "/" + picture, out},
                               failing_at(fail_at, report));
        };
        const RunResult clean = run(0);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        const Bytes written = read_file(out);
        const long calls = std::stol(text_of(read_file(report)));
        std::size_t failures = 0;
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            const RunResult faulty = run(n);
            if (faulty.exit_code == 0) {
                EXPECT_EQ(read_file(out), written);
                EXPECT_EQ(faulty.out, clean.out);
            } else {
                ++failures;
                EXPECT_EQ(faulty.exit_code, 1);
                EXPECT_FALSE(file_exists(out));
                EXPECT_TRUE(faulty.err == "Picture " TEST_DATA_DIR "/" + picture + " could not be read\n" ||
                            faulty.err == "Picture " TEST_DATA_DIR "/" + picture + " could not be found\n" ||
                            faulty.err == out + " could not be written\n")
                    << faulty.err;
            }
        }
        EXPECT_GE(failures, 3u);  // the open, a read, the write and the close
    }
}

// unskin under the same faults: each run either cuts the image and lists the
// block, or fails with one of its messages and leaves the image as it was;
// only a failed close after the cut, where the cut may or may not have
// reached the disk, says so and points to tileview.
TEST(UnskinFaultInjection, EachFailingCallLeavesTheImageAsItWasOrSaysTheCutIsUncertain) {
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    const std::string report = dir.file("calls");
    const Bytes before = sample_rom(300);
    write_file(rom, before);
    ASSERT_EQ(run_program(DECKSKIN_PATH, {TEST_DATA_DIR "/card-imagemagick-bmp3.bmp", rom}).out,
              "Cardback successfully added!\n");
    const Bytes full = read_file(rom);
    const std::string uncertain = rom + " could not be cut: closing it after the cut failed; tileview lists what it holds\n";
    const std::set<std::string> refusals = {
        rom + " could not be found\n",
        rom + " could not be opened for writing\n",
        rom + " is in use by another run: nothing removed\n",
        rom + " was renamed or replaced while waiting: nothing removed\n",
        rom + " could not be read\n",
        rom + " does not end with a block as deckskin and feltmat write it: nothing removed\n",
        rom + " could not be cut: nothing removed\n",
    };
    const RunResult clean = run_program(UNSKIN_PATH, {rom}, failing_at(0, report));
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    ASSERT_EQ(read_file(rom), before);
    const long calls = std::stol(text_of(read_file(report)));
    std::size_t uncertain_runs = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        write_file(rom, full);
        const RunResult faulty = run_program(UNSKIN_PATH, {rom}, failing_at(n, report));
        if (faulty.exit_code == 0) {
            EXPECT_EQ(faulty.out, clean.out);
            EXPECT_EQ(faulty.err, "");
            EXPECT_EQ(read_file(rom), before);
            continue;
        }
        EXPECT_EQ(faulty.exit_code, 1);
        EXPECT_EQ(faulty.out, "");
        if (faulty.err == uncertain) {
            ++uncertain_runs;
            const Bytes after = read_file(rom);
            EXPECT_TRUE(after == before || after == full);
        } else {
            EXPECT_EQ(refusals.count(faulty.err), 1u) << faulty.err;
            EXPECT_EQ(read_file(rom), full);
        }
    }
    EXPECT_EQ(uncertain_runs, 1u);  // the close after the cut
}

// A file whose bytes the disk cannot make durable is not given its name: after
// a power loss it could be there empty or partial.
TEST(FsyncFaults, AFileThatCannotBeSyncedIsNotNamedAndAnOldOneStaysWhole) {
    TempDir dir;
    const RunOptions options = fsync_failing();
    const std::string card = TEST_DATA_DIR "/card-source.png";
    const std::string out = dir.file("card.bmp");
    const RunResult fresh = run_program(PIXFIT_PATH, {"cardback", card, out}, options);
    EXPECT_EQ(fresh.exit_code, 1);
    EXPECT_EQ(fresh.err, out + " could not be written\n");
    EXPECT_FALSE(file_exists(out));

    const Bytes mine{'m', 'i', 'n', 'e'};
    write_file(out, mine);
    const RunResult forced = run_program(PIXFIT_PATH, {"cardback", "--force", card, out}, options);
    EXPECT_EQ(forced.exit_code, 1);
    EXPECT_EQ(forced.err, out + " could not be written\n");
    EXPECT_EQ(read_file(out), mine);
    std::filesystem::remove(out);

    // tileview's pictures the same way.
    const std::string rom = dir.file("game.gba");
    write_file(rom, sample_rom(50));
    ASSERT_EQ(run_program(DECKSKIN_PATH, {TEST_DATA_DIR "/card-imagemagick-bmp3.bmp", rom}).out,
              "Cardback successfully added!\n");
    const std::string pictures = dir.file("pictures");
    std::filesystem::create_directory(pictures);
    const RunResult listed = run_program(TILEVIEW_PATH, {rom, pictures}, options);
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_NE(listed.err.find("could not be written"), std::string::npos) << listed.err;
    EXPECT_TRUE(std::filesystem::is_empty(pictures));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();  // no temporary file left
    }
}

// skinpatch's patch and patched image the same way: neither is named, and no
// temporary file is left beside them.
TEST(FsyncFaults, SkinpatchNamesNoPatchAndNoImageThatCannotBeSynced) {
    TempDir dir;
    const RunOptions options = fsync_failing();
    const std::string original = dir.file("original.gba");
    const std::string game = dir.file("game.gba");
    write_file(original, sample_rom(2000));
    write_file(game, sample_rom(2000));
    ASSERT_EQ(run_program(DECKSKIN_PATH, {TEST_DATA_DIR "/card-imagemagick-bmp3.bmp", game}).out,
              "Cardback successfully added!\n");
    const Bytes customised = read_file(game);
    const std::string patch = dir.file("skin.bps");
    const std::set<std::string> inputs = names_in(dir.path());
    const RunResult made = run_program(SKINPATCH_PATH, {"make", original, game, patch}, options);
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, patch + " could not be written\n");
    EXPECT_EQ(names_in(dir.path()), inputs);

    ASSERT_EQ(run_program(SKINPATCH_PATH, {"make", original, game, patch}).exit_code, 0);
    const std::set<std::string> with_patch = names_in(dir.path());
    const std::string out = dir.file("out.gba");
    const RunResult applied = run_program(SKINPATCH_PATH, {"apply", patch, original, out}, options);
    EXPECT_EQ(applied.exit_code, 1);
    EXPECT_EQ(applied.out, "");
    EXPECT_EQ(applied.err, out + " could not be written\n");
    EXPECT_EQ(names_in(dir.path()), with_patch);
    EXPECT_TRUE(read_file(game) == customised);
}

INSTANTIATE_TEST_SUITE_P(Tools, FaultInjection, ::testing::Values(deckskin_tool(), feltmat_tool()), tool_name);

}  // namespace
}  // namespace romskin::test

// tileview run as a user runs it: listing, writing pictures, and the round trip
// back through deckskin and feltmat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"
#include "support/rle_fixture.h"

namespace romskin::test {
namespace {

const std::string kTileview = TILEVIEW_PATH;
const std::string kDeckskin = DECKSKIN_PATH;
const std::string kFeltmat = FELTMAT_PATH;
const std::string kPixfit = PIXFIT_PATH;

class TileviewProgram : public ::testing::Test {
protected:
    TempDir dir;
    const std::string rom = dir.file("game.gba");
    const std::string out = dir.file("pictures");

    void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

    // Appends a picture with the tool and returns the block it added.
    Bytes add(const std::string& tool, const Bytes& bitmap) {
        const std::string bmp = dir.file("in.bmp");
        write_file(bmp, bitmap);
        const std::size_t before = read_file(rom).size();
        const RunResult r = run_program(tool, {bmp, rom});
        EXPECT_TRUE(r.out == "Cardback successfully added!\n" || r.out == "Background successfully added!\n") << r.out;
        const Bytes after = read_file(rom);
        return Bytes(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    }
};

// A run with standard output and standard error both going to one file, as
// `tileview ... >file 2>&1` does; also counts the system calls that wrote.
struct MergedRun {
    std::string text;         // both streams as they came out
    long system_writes = -1;  // write calls the program made, from /proc
    int exit_code = -1;
};

MergedRun run_merged(const std::vector<std::string>& args, const std::string& output) {
    MergedRun result;
    std::vector<char*> argv;
    std::vector<std::string> all = {kTileview};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kTileview.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << kTileview;
        return result;
    }
    // Waited for without reaping, so that its counts can still be read.
    siginfo_t info{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") {
            result.system_writes = value;
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.text = text_of(read_file(output));
    return result;
}

Bytes card_bitmap(std::mt19937& random) {
    Palette palette{};
    for (auto& entry : palette) {
        entry = PaletteEntry{.blue = static_cast<std::uint8_t>(random()),
                             .green = static_cast<std::uint8_t>(random()),
                             .red = static_cast<std::uint8_t>(random())};
    }
    const auto colours = static_cast<unsigned>(1 + random() % 15);
    const auto block = static_cast<unsigned>(1 + random() % 6);
    const auto seed = static_cast<unsigned>(random());
    return make_bmp(palette, make_picture(24, 32, [&](std::size_t x, std::size_t y) {
                        return static_cast<std::uint8_t>(((x / block) * 7 + (y / block) * 3 + seed) % colours);
                    }));
}

Bytes background_bitmap(std::mt19937& random) {
    Palette palette{};
    for (auto& entry : palette) {
        entry = PaletteEntry{.blue = 0, .green = 0, .red = static_cast<std::uint8_t>(random())};
    }
    const auto flat = static_cast<unsigned>(random() % 4);  // 0: noise, more: larger flat areas
    const auto seed = static_cast<unsigned>(random());
    std::mt19937 noise(seed);
    return make_bmp(palette, make_picture(240, 160, [&](std::size_t x, std::size_t y) {
                        if (flat == 0) {
                            return static_cast<std::uint8_t>(noise());
                        }
                        const std::size_t cell = 8u << flat;
                        return static_cast<std::uint8_t>((x / cell + y / (cell / 2) + seed) % 16);
                    }));
}

TEST_F(TileviewProgram, MessagesAndExitStatusForEveryPath) {
    write_file(rom, Bytes(100, 0));
    write_file(dir.file("plain"), Bytes(3, 0));
    const std::string usage = "Usage: tileview [--png [--zoom N]] <romfile> [outdir]\n";
    // Errors go to standard error; standard output has the listing only.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {{}, "", usage, 2},
        {{dir.file("missing.gba")}, "", "ROM file could not be found\n", 1},
        {{rom, dir.file("missing")}, "", "Output folder could not be found\n", 1},
        {{rom, dir.file("plain")}, "", "Output folder could not be found\n", 1},
        {{dir.path()}, "", "Error: ROM file could not be read\n", 1},
        {{rom}, "No blocks found\n", "", 0},
        {{rom, out}, "No blocks found\n", "", 0},
        {{rom, out, "extra"}, "", "Too many arguments: 'extra'\n" + usage, 2},
        {{"--bogus", rom}, "", "Unknown option '--bogus'\n" + usage, 2},
        {{"-x", rom}, "", "Unknown option '-x'\n" + usage, 2},
        {{"--", rom}, "No blocks found\n", "", 0},
        {{"--png", rom, out}, "No blocks found\n", "", 0},
        {{"--png", "--zoom", "16", rom, out}, "No blocks found\n", "", 0},
        {{"--zoom=2", "--png", rom}, "No blocks found\n", "", 0},
        {{"--zoom", "2", rom}, "", "--zoom enlarges PNG pictures only: give --png too\n" + usage, 2},
        {{"--png", "--zoom", "0", rom}, "", "The zoom must be a whole number from 1 to 16: '0'\n" + usage, 2},
        {{"--png", "--zoom", "17", rom}, "", "The zoom must be a whole number from 1 to 16: '17'\n" + usage, 2},
        {{"--png", "--zoom", "2x", rom}, "", "The zoom must be a whole number from 1 to 16: '2x'\n" + usage, 2},
        {{"--png", "--zoom", "", rom}, "", "The zoom must be a whole number from 1 to 16: ''\n" + usage, 2},
        {{"--png", "--zoom=99999999999999999999", rom},
         "",
         "The zoom must be a whole number from 1 to 16: '99999999999999999999'\n" + usage,
         2},
        {{"--png", rom, "--zoom"}, "", "Missing value for '--zoom'\n" + usage, 2},
        {{"--png=yes", rom}, "", "Unknown option '--png=yes'\n" + usage, 2},
        // More arguments than the program keeps are told, never dropped unseen.
        {std::vector<std::string>(63, "-x"), "", "Unknown option '-x'\n" + usage, 2},
        {std::vector<std::string>(70, "--help"), "", "Too many arguments\n" + usage, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        expect_exit(kTileview, c.args, c.out, c.err, c.status);
    }
}

// --help and --version, as the first argument, are answered before anything is read or written.
TEST_F(TileviewProgram, AnswersHelpAndVersion) {
    std::mt19937 random(4);
    write_file(rom, {});
    add(kDeckskin, card_bitmap(random));
    const Bytes before = read_file(rom);
    const std::string version = std::string("tileview ") + ROMSKIN_VERSION + "\n";
    const std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}, {"--help", rom, out}, {"-h", "--version"}};
    std::string help;
    for (const auto& args : helps) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = run_program(kTileview, args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.rfind("Usage: tileview [--png [--zoom N]] <romfile> [outdir]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
        EXPECT_TRUE(help.empty() || r.out == help) << r.out;
        help = r.out;
    }
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--version", rom, out}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expect_exit(kTileview, args, version, 0);
    }
    EXPECT_EQ(read_file(rom), before);
    EXPECT_FALSE(file_exists(out + "/cardback-" + hex8(0) + ".bmp"));
}

TEST_F(TileviewProgram, ListsEveryBlockInFileOrderAndNeverChangesTheRom) {
    write_file(rom, Bytes(1001, 0x77));
    std::mt19937 random(1);
    add(kDeckskin, card_bitmap(random));
    Palette dark = grey_palette();
    for (auto& entry : dark) {
        entry.red = 0;
    }
    add(kFeltmat, make_bmp(dark, make_picture(240, 160, [](std::size_t, std::size_t) { return 0; })));
    add(kFeltmat, make_bmp(grey_palette(), make_picture(240, 160, [](std::size_t x, std::size_t) {
                               return static_cast<std::uint8_t>(x % 4 + 1);  // never repeats
                           })));
    const Bytes before = read_file(rom);
    struct stat info_before {};
    stat(rom.c_str(), &info_before);

    const std::string listing = hex8(1001) + " CARDBACK 416 raw\n" + hex8(1001 + 428) + " BACKGRND 229 compressed\n" +
                                hex8(1001 + 428 + 244) + " BACKGRND 19200 raw\n";
    expect_run(kTileview, {rom}, listing);
    expect_run(kTileview, {rom, out},
               hex8(1001) + " CARDBACK 416 raw\n  wrote " + out + "/cardback-" + hex8(1001) + ".bmp\n" + hex8(1429) +
                   " BACKGRND 229 compressed\n  wrote " + out + "/background-" + hex8(1429) + ".bmp\n" + hex8(1673) +
                   " BACKGRND 19200 raw\n  wrote " + out + "/background-" + hex8(1673) + ".bmp\n");
    EXPECT_EQ(read_file(rom), before);
    struct stat info_after {};
    stat(rom.c_str(), &info_after);
    EXPECT_EQ(info_after.st_mtim.tv_sec, info_before.st_mtim.tv_sec);
    EXPECT_EQ(info_after.st_mtim.tv_nsec, info_before.st_mtim.tv_nsec);
}

TEST_F(TileviewProgram, NeverOverwritesAFile) {
    write_file(rom, {});
    std::mt19937 random(2);
    add(kDeckskin, card_bitmap(random));
    add(kDeckskin, card_bitmap(random));
    const std::string taken = out + "/cardback-" + hex8(0) + ".bmp";
    write_file(taken, {'m', 'i', 'n', 'e'});
    // The other pictures are written, but the run reports that one was not.
    expect_exit(kTileview, {rom, out},
                hex8(0) + " CARDBACK 416 raw\n" + hex8(428) + " CARDBACK 416 raw\n  wrote " + out + "/cardback-" +
                    hex8(428) + ".bmp\n",
                "  " + taken + " already exists: not overwritten\n", 1);
    EXPECT_EQ(read_file(taken), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(read_file(out + "/cardback-" + hex8(428) + ".bmp").size(), 118u + 384u);
}

// A picture's line and an error come out after the lines before them, also
// where both streams go to one file.
TEST_F(TileviewProgram, ErrorsAndPictureLinesComeOutInOrderWithTheListing) {
    write_file(rom, {});
    std::mt19937 random(3);
    for (int i = 0; i < 3; ++i) {
        add(kDeckskin, card_bitmap(random));
    }
    const std::string taken = out + "/cardback-" + hex8(428) + ".bmp";
    write_file(taken, {'m', 'i', 'n', 'e'});
    const MergedRun r = run_merged({rom, out}, dir.file("merged.txt"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.text, hex8(0) + " CARDBACK 416 raw\n  wrote " + out + "/cardback-" + hex8(0) + ".bmp\n" + hex8(428) +
                          " CARDBACK 416 raw\n  " + taken + " already exists: not overwritten\n" + hex8(856) +
                          " CARDBACK 416 raw\n  wrote " + out + "/cardback-" + hex8(856) + ".bmp\n");
}

// A crafted image with a listed header every 16 bytes: its many lines go out
// in a few large writes, not one write each.
TEST_F(TileviewProgram, AListingOfManyLinesIsWrittenInFewSystemCalls) {
    constexpr std::size_t kLines = 20000;
    const Bytes unit{'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0, 0, 0xFF, 0xFF, 0, 0};
    Bytes image;
    for (std::size_t i = 0; i < kLines; ++i) {
        image.insert(image.end(), unit.begin(), unit.end());
    }
    write_file(rom, image);
    const MergedRun r = run_merged({rom}, dir.file("listing.txt"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.text.substr(0, 2 * 30), hex8(0) + " CARDBACK 416 damaged\n" + hex8(16) + " CARDBACK 416 damaged\n");
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), static_cast<std::ptrdiff_t>(kLines));
    EXPECT_GT(r.system_writes, 0);
    EXPECT_LT(r.system_writes, 100) << "for " << r.text.size() << " bytes";
}

// A run adding a block holds the lock while it writes: tileview waits for it,
// and lists the block whole, not as damaged half-way.
TEST_F(TileviewProgram, WaitsForARunAddingABlockAndListsItWhole) {
    write_file(rom, Bytes(100, 0x33));
    std::mt19937 random(4);
    const Bytes block = add(kDeckskin, card_bitmap(random));
    write_file(rom, Bytes(100, 0x33));
    const int writer = open(rom.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    ASSERT_EQ(write(writer, block.data(), 200), 200);  // half of it, as a run in mid-write leaves it
    const StartedRun run = start_program(kTileview, {rom});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(writer, block.data() + 200, block.size() - 200), static_cast<ssize_t>(block.size() - 200));
    close(writer);  // lets go of the lock
    const RunResult r = finish_program(run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, hex8(100) + " CARDBACK 416 raw\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(TileviewProgram, AnImageLockedTooLongIsListedAsItIsAndSaysSo) {
    write_file(rom, Bytes(100, 0x33));
    std::mt19937 random(5);
    const Bytes block = add(kDeckskin, card_bitmap(random));
    write_file(rom, concat(Bytes(100, 0x33), Bytes(block.begin(), block.begin() + 200)));
    const int holder = open(rom.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_program(kTileview, {rom});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    close(holder);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, hex8(100) + " CARDBACK 416 damaged\n");
    EXPECT_EQ(r.err, "tileview: the ROM image stayed locked by a run adding a block; listed as it was\n");
}

// A picture taken out and put back in gives the block it came from, byte for byte.
TEST_F(TileviewProgram, PicturesWrittenOutGiveTheirBlocksBack) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("picture " + std::to_string(round));
        const bool card = round % 2 == 0;
        write_file(rom, Bytes(static_cast<std::size_t>(random() % 5), 0xEE));
        const std::size_t offset = read_file(rom).size();
        const Bytes original = add(card ? kDeckskin : kFeltmat, card ? card_bitmap(random) : background_bitmap(random));

        const RunResult shown = run_program(kTileview, {rom, out});
        const std::string picture = out + "/" + (card ? "cardback-" : "background-") + hex8(offset) + ".bmp";
        EXPECT_NE(shown.out.find("  wrote " + picture), std::string::npos) << shown.out;
        if (!file_exists(picture)) {
            continue;
        }

        write_file(rom, {});
        EXPECT_EQ(add(card ? kDeckskin : kFeltmat, read_file(picture)), original);
        std::remove(picture.c_str());
    }
}

// The PNG pictures, read by pixfit into the BMP file, give their blocks back:
// as written, and enlarged (pixfit --scale takes a whole multiple pixel for
// pixel); the BMP pictures beside them stay as they were.
TEST_F(TileviewProgram, PngPicturesGiveTheirBlocksBackThroughPixfit) {
    std::mt19937 random(20261225);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("picture " + std::to_string(round));
        const bool card = round % 2 == 0;
        const std::size_t zoom = round < 8 ? 1 : 1 + static_cast<std::size_t>(random() % 4) * 2;  // 1, 3, 5, 7
        write_file(rom, Bytes(static_cast<std::size_t>(random() % 5), 0xEE));
        const std::size_t offset = read_file(rom).size();
        const Bytes original = add(card ? kDeckskin : kFeltmat, card ? card_bitmap(random) : background_bitmap(random));

        const std::vector<std::string> args =
            zoom == 1 ? std::vector<std::string>{"--png", rom, out}
                      : std::vector<std::string>{"--png", "--zoom", std::to_string(zoom), rom, out};
        const RunResult shown = run_program(kTileview, args);
        const std::string stem = out + "/" + (card ? "cardback-" : "background-") + hex8(offset);
        std::string picture = stem;
        if (zoom != 1) {
            picture += '-';
            picture += std::to_string(zoom);
            picture += 'x';
        }
        picture += ".png";
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_NE(shown.out.find("  wrote " + picture + "\n"), std::string::npos) << shown.out;
        EXPECT_FALSE(file_exists(stem + ".bmp"));
        if (!file_exists(picture)) {
            continue;
        }
        const std::string bmp = dir.file("back.bmp");
        std::vector<std::string> fit = {card ? "cardback" : "background", picture, bmp};
        if (zoom != 1) {
            fit.insert(fit.begin() + 1, "--scale");
        }
        const RunResult fitted = run_program(kPixfit, fit);
        EXPECT_EQ(fitted.exit_code, 0) << fitted.err;
        write_file(rom, {});
        EXPECT_EQ(add(card ? kDeckskin : kFeltmat, read_file(bmp)), original);
        std::remove(picture.c_str());
        std::remove(bmp.c_str());
    }
}

// A picture's colours as a program outside the project decodes them: one
// RGBA quadruple a pixel, rows from the top.
Bytes decoded_rgba(const std::vector<std::string>& command, std::size_t pixels) {
    const RunResult r = run_program(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Bytes bytes(r.out.begin(), r.out.end());
    if (r.out.rfind("P7\n", 0) == 0) {
        // netpbm's PAM: a header of lines up to ENDHDR, then grey and alpha, or RGBA.
        const std::size_t end = r.out.find("ENDHDR\n");
        const bool grey = r.out.find("DEPTH 2\n") < end;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end + 7));
        if (grey) {
            Bytes rgba;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                rgba.insert(rgba.end(), {bytes[i], bytes[i], bytes[i], bytes[i + 1]});
            }
            bytes = rgba;
        }
    }
    EXPECT_EQ(bytes.size(), 4 * pixels);
    return bytes;
}

// The PNG pictures open in ImageMagick and netpbm with the BMP picture's
// colours, enlarged; a card back's slot 0, used by a block of another writer
// here, is transparent and every other pixel opaque.
TEST_F(TileviewProgram, PngPicturesOpenInImageMagickAndNetpbmWithTheBmpsColours) {
    if (!file_exists("/usr/bin/convert") || !file_exists("/usr/bin/pngtopam")) {
        GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    }
    std::mt19937 random(7);
    write_file(rom, {});
    // A card back of another writer: its pixels take every slot, slot 0 too.
    Bytes other = {'C', 'A', 'R', 'D', 'B', 'A', 'C', 'K', 0xA0, 0x01, 0, 0, 0xFF, 0xFF};
    for (std::size_t slot = 1; slot < 16; ++slot) {
        const auto colour = static_cast<std::uint16_t>(random() & 0x7FFF);
        other.insert(other.end(), {static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)});
    }
    for (std::size_t i = 0; i < 384; ++i) {
        other.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 256));
    }
    write_file(rom, other);
    add(kDeckskin, card_bitmap(random));
    add(kFeltmat, background_bitmap(random));
    ASSERT_EQ(run_program(kTileview, {rom, out}).exit_code, 0);
    ASSERT_EQ(run_program(kTileview, {"--png", "--zoom", "3", rom, out}).exit_code, 0);
    const std::vector<std::string> stems = {"cardback-00000000", "cardback-000001ac", "background-00000358"};
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        const Bytes bmp = read_file(out + "/" + stem + ".bmp");
        ASSERT_GT(bmp.size(), 118u);
        const bool card = stem[0] == 'c';
        const std::size_t width = card ? 24 : 240;
        const std::size_t height = card ? 32 : 160;
        Bytes expected;
        for (std::size_t y = 0; y < 3 * height; ++y) {
            for (std::size_t x = 0; x < 3 * width; ++x) {
                const std::uint8_t byte = bmp[118 + (height - 1 - y / 3) * width / 2 + x / 6];
                const std::size_t index = (x / 3) % 2 == 0 ? byte >> 4 : byte & 0x0F;
                // A transparent pixel keeps its colour, the BMP's magenta.
                const bool clear = card && index == 0;
                expected.insert(expected.end(), {bmp[54 + 4 * index + 2], bmp[54 + 4 * index + 1],
                                                 bmp[54 + 4 * index], clear ? std::uint8_t{0} : std::uint8_t{255}});
            }
        }
        const std::string png = out + "/" + stem + "-3x.png";
        EXPECT_EQ(decoded_rgba({"/usr/bin/convert", png, "-depth", "8", "rgba:-"}, 9 * width * height), expected)
            << "ImageMagick";
        EXPECT_EQ(decoded_rgba({"/usr/bin/pngtopam", "-alphapam", png}, 9 * width * height), expected) << "netpbm";
    }
}

// A run ended half-way left part of a block; the next run's block follows it.
TEST_F(TileviewProgram, ReportsAPartialBlockAsDamagedAndFindsTheBlockBehindIt) {
    write_file(rom, Bytes(16, 0x77));
    std::mt19937 random(5);
    const Bytes card = add(kDeckskin, card_bitmap(random));
    const Bytes background = add(kFeltmat, background_bitmap(random));
    write_file(rom, concat(concat(concat(Bytes(16, 0x77), Bytes(card.begin(), card.begin() + 200)), background),
                           Bytes(background.begin(), background.begin() + 40)));
    const std::size_t at = 16 + 200;
    const std::string picture = out + "/background-" + hex8(at) + ".bmp";
    expect_run(kTileview, {rom, out},
               hex8(16) + " CARDBACK 416 damaged\n" + hex8(at) + " BACKGRND " + std::to_string(background.size() - 12) +
                   " raw\n  wrote " + picture + "\n" + hex8(at + background.size()) + " BACKGRND " +
                   std::to_string(background.size() - 12) + " damaged\n");
    // The picture gives the same block back; nothing was written for the damaged ones.
    write_file(rom, {});
    EXPECT_EQ(add(kFeltmat, read_file(picture)), background);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);
}

// Headers as the tools write them with payloads they never write, at every
// byte: none is listed, and each costs little (see bench/ for the figures).
TEST_F(TileviewProgram, NearMissesAreNotListed) {
    Bytes rom_bytes;
    const std::string tags[] = {"BACKGRND", "CARDBACK"};
    for (int i = 0; rom_bytes.size() < 200000; ++i) {
        const std::string& tag = tags[i % 2];
        rom_bytes.insert(rom_bytes.end(), tag.begin(), tag.end());
        const std::uint32_t length = i % 2 == 0 ? 19199 - i % 7 : 416;
        for (int shift = 0; shift < 32; shift += 8) {
            rom_bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        rom_bytes.insert(rom_bytes.end(), {0x01, 0x22, 0x01, 0x22, 0x00, 0x05});
    }
    write_file(rom, rom_bytes);
    const RunResult r = run_program(kTileview, {rom, out});
    EXPECT_EQ(r.exit_code, 0);
    // Only the headers near the end are damaged blocks: those whose claimed
    // lengths pass the end, and those inside whose claimed lengths such a one starts.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(line.substr(line.size() - 8), " damaged") << line;
        EXPECT_GT(std::stoul(line.substr(0, 8), nullptr, 16), rom_bytes.size() - 2 * 19212) << line;
        ++lines;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 0);
}

TEST_F(TileviewProgram, NeverWaitsOnAFifoAndStopsCleanlyAtAFileSizeLimit) {
    const std::string fifo = dir.file("rom-pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions bounded;
    bounded.time_limit_seconds = 10;
    expect_run(kTileview, {fifo}, "No blocks found\n", bounded);  // no writer: nothing to read

    write_file(rom, {});
    std::mt19937 random(8);
    add(kDeckskin, card_bitmap(random));
    RunOptions limited;
    limited.file_size_limit = 300;  // a card-back picture is 502 bytes
    const std::string picture = out + "/cardback-" + hex8(0) + ".bmp";
    expect_exit(kTileview, {rom, out}, hex8(0) + " CARDBACK 416 raw\n", "  " + picture + " could not be written\n", 1,
                limited);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 0);
}

TEST_F(TileviewProgram, ScansALargeImageInOnePassInLittleMemory) {
    // 32 MiB of filler with a card back and a background near its end.
    {
        std::FILE* f = std::fopen(rom.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const Bytes filler(1 << 20, 0x43);  // 'C', the first letter of a tag, everywhere
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(std::fwrite(filler.data(), 1, filler.size(), f), filler.size());
        }
        std::fclose(f);
    }
    std::mt19937 random(3);
    add(kDeckskin, card_bitmap(random));
    add(kFeltmat, background_bitmap(random));
    const RunResult r = run_program(kTileview, {rom});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              hex8(32u << 20) + " CARDBACK 416 raw  past 32 MiB: the handheld cannot read it\n");
    EXPECT_NE(r.out.find(hex8((32u << 20) + 428) + " BACKGRND "), std::string::npos) << r.out;
#ifndef ROMSKIN_SANITIZED             // the sanitizers' shadow memory is counted too
    EXPECT_LT(r.peak_kib, 2 * 1024);  // as the README promises
#endif
}

// A block framed as the tools frame one.
Bytes framed(const std::string& tag, const Bytes& payload) {
    Bytes block(tag.begin(), tag.end());
    for (int shift = 0; shift < 32; shift += 8) {
        block.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    block.insert(block.end(), payload.begin(), payload.end());
    block.resize(block.size() + (4 - payload.size() % 4) % 4, 0);
    return block;
}

// A background whose write was ended inside its fill bytes (a SIGKILL ends a
// write on a page boundary), then a card back added behind it.
TEST_F(TileviewProgram, ABackgroundWhoseFillIsCutShortIsListedAsDamaged) {
    const Bytes background = framed("BACKGRND", stream_of_19200(0x22));  // 229 bytes and 3 fill bytes
    std::mt19937 random(8);
    const Bytes card = card_bitmap(random);
    for (std::size_t missing = 1; missing <= 4; ++missing) {
        SCOPED_TRACE(missing);
        const std::size_t kept = background.size() - missing;
        write_file(rom, Bytes(background.begin(), background.begin() + static_cast<std::ptrdiff_t>(kept)));
        add(kDeckskin, card);
        expect_exit(kTileview, {rom}, "00000000 BACKGRND 229 damaged\n" + hex8(kept) + " CARDBACK 416 raw\n", 0);
    }
}

// A background whose write ended inside its fill bytes, with nothing behind
// it: damaged, and no picture written.
TEST_F(TileviewProgram, ABackgroundEndingInsideItsFillIsDamaged) {
    const Bytes background = framed("BACKGRND", stream_of_19200(0x22));  // 229 bytes and 3 fill bytes
    for (std::size_t missing = 1; missing <= 3; ++missing) {
        SCOPED_TRACE(missing);
        write_file(rom, Bytes(background.begin(), background.end() - static_cast<std::ptrdiff_t>(missing)));
        expect_exit(kTileview, {rom, out}, "00000000 BACKGRND 229 damaged\n", 0);
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
    write_file(rom, background);
    expect_exit(kTileview, {rom, out},
                "00000000 BACKGRND 229 compressed\n  wrote " + out + "/background-00000000.bmp\n", 0);
}

// Whole blocks that deckskin and feltmat never write are listed as other;
// their pictures are written all the same, and adding one again gives another block.
TEST_F(TileviewProgram, ListsBlocksOfOtherWritersAsOther) {
    Bytes card(416, 0x11);
    card[0] = card[1] = 0xFF;
    card[2] = 0x7C;  // slot 1 pure blue, slots 2-15 not 00 00
    const Bytes flat(19200, 0x22);
    write_file(rom, concat(concat(framed("CARDBACK", card), framed("BACKGRND", flat)),
                           framed("BACKGRND", stream_of_19200(0x22))));
    const std::string card_bmp = out + "/cardback-" + hex8(0) + ".bmp";
    const std::string raw_bmp = out + "/background-" + hex8(428) + ".bmp";
    const std::string stream_bmp = out + "/background-" + hex8(428 + 19212) + ".bmp";
    expect_exit(kTileview, {rom, out},
                "00000000 CARDBACK 416 other\n  wrote " + card_bmp + "\n" + hex8(428) +
                    " BACKGRND 19200 other\n  wrote " + raw_bmp + "\n" + hex8(428 + 19212) +
                    " BACKGRND 229 compressed\n  wrote " + stream_bmp + "\n",
                0);
    // The raw background's picture is the compressed one's, and feltmat adds it compressed.
    EXPECT_EQ(read_file(raw_bmp), read_file(stream_bmp));
    write_file(rom, {});
    expect_run(kFeltmat, {raw_bmp, rom}, "Background successfully added!\n");
    EXPECT_EQ(read_file(rom), framed("BACKGRND", stream_of_19200(0x22)));
    write_file(rom, {});
    expect_run(kDeckskin, {card_bmp, rom}, "Cardback successfully added!\n");
    EXPECT_NE(read_file(rom), framed("CARDBACK", card));
}

#ifndef ROMSKIN_SANITIZED  // the sanitizers take stack of their own
// The whole run, pictures of ours and of others written, in a 96 KiB stack:
// the scanner's work area is static storage, not the stack.
TEST_F(TileviewProgram, RunsInA96KiBStack) {
    std::mt19937 random(10);
    write_file(rom, Bytes(70000, 0x43));
    add(kDeckskin, card_bitmap(random));
    add(kFeltmat, background_bitmap(random));
    const Bytes tail = read_file(rom);
    write_file(rom, concat(tail, framed("BACKGRND", Bytes(19200, 0x22))));
    RunOptions small_stack;
    small_stack.stack_limit = 96 * 1024;
    const RunResult r = run_program(kTileview, {rom, out}, small_stack);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(" BACKGRND 19200 other\n  wrote "), std::string::npos) << r.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 3);
}
#endif

// The handheld reads 32 MiB of the image; a block that ends past that is
// marked. The image is a sparse file.
TEST_F(TileviewProgram, MarksBlocksEndingPast32MiB) {
    constexpr std::size_t k32MiB = 32u << 20;
    write_file(rom, {});
    std::filesystem::resize_file(rom, k32MiB - 428);
    std::mt19937 random(9);
    const Bytes card = card_bitmap(random);
    add(kDeckskin, card);                                 // ends on the last byte the handheld reads
    add(kDeckskin, card);                                 // starts past it
    std::filesystem::resize_file(rom, k32MiB + 428 - 1);  // and a damaged one
    const std::string past = "  past 32 MiB: the handheld cannot read it\n";
    expect_exit(kTileview, {rom},
                hex8(k32MiB - 428) + " CARDBACK 416 raw\n" + hex8(k32MiB) + " CARDBACK 416 damaged" + past, 0);
    write_file(rom, {});
    std::filesystem::resize_file(rom, k32MiB - 427);
    add(kDeckskin, card);  // one byte past
    expect_exit(kTileview, {rom}, hex8(k32MiB - 427) + " CARDBACK 416 raw" + past, 0);
}

}  // namespace
}  // namespace romskin::test

// The Windows executables, run under Wine, against the Linux build: the same
// messages (a console line may end in "\r\n" there), the same appended bytes
// for the same inputs, the ROM image unchanged after every failure, and file
// names with spaces and non-ASCII letters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/bps_builder.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

// The cross build's executable of a program.
std::string windows_exe(const std::string& name) {
    // The folder and the file carry the same name: "tileview" gives tileview/tileview.exe under
    // WINDOWS_EXE_DIR. The name field of a Tool goes in here too, so it has to match the cross
    // build's folder.
    return std::string(WINDOWS_EXE_DIR) + "/" + name + "/" + name + ".exe";
}

// The Linux programs serve twice: as the reference for the Windows runs and to make the ROM images
// that later tests feed to both builds.
const Tool kDeckskin = deckskin_tool();
const Tool kFeltmat = feltmat_tool();
const std::string kTileview = TILEVIEW_PATH;
const std::string kPixfit = PIXFIT_PATH;

// Drops a '\r' only where a '\n' follows directly. A lone '\r', or one at the very end, stays and
// so still fails a comparison: "a\r\r\n" becomes "a\r\n".
std::string without_carriage_returns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

// Starts the executable without collecting its result, so that several can run at once;
// finish_windows does the collecting. Wine is the program started and the .exe becomes its first
// argument.
StartedRun start_windows(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> all = {exe};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    // "-all" silences Wine's own debug lines, which would otherwise mix with the standard error
    // that tests compare. The overrides disable mscoree and mshtml, so Wine does not ask to
    // install Mono or Gecko.
    options.env = {{"WINEPREFIX", WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    return start_program(WINE_PATH, all, options);
}

// Only standard output has its line ends converted here. A test that compares err must pass it
// through without_carriage_returns itself.
RunResult finish_windows(const StartedRun& run) {
    RunResult result = finish_program(run);
    result.out = without_carriage_returns(result.out);
    return result;
}

RunResult run_windows(const std::string& exe, const std::vector<std::string>& args) {
    return finish_windows(start_windows(exe, args));
}

// Googletest builds a new fixture for each test, so each test has its own dir. Within one test the
// names in it are shared, and repeated calls of expect_same use the same two folders again.
class WindowsExecutables : public ::testing::Test {
protected:
    TempDir dir;

    // Runs the Linux and the Windows build on copies of the same files and
    // expects the same message and the same ROM image afterwards.
    void expect_same(const Tool& tool, const Bytes& bitmap, const std::string& bmp_name, const std::string& rom_name,
                     const std::string& expected_out) {
        SCOPED_TRACE(bmp_name + " -> " + rom_name);
        // One image for both sides: the check at the end compares the two results with each other
        // and, after a failure, with this copy.
        const Bytes rom_before = sample_rom(77);
        Bytes rom_after[2];
        // Pass 0 is Linux and pass 1 is Windows; the same number indexes rom_after.
        for (int windows = 0; windows < 2; ++windows) {
            const std::string folder = dir.file(windows ? "windows" : "linux");
            // The result is ignored because the folder already exists from the second call within
            // a test onwards. Both input files are written anew below, so nothing from the call
            // before carries over.
            mkdir(folder.c_str(), 0755);
            const std::string bmp = folder + "/" + bmp_name;
            const std::string rom = folder + "/" + rom_name;
            write_file(bmp, bitmap);
            write_file(rom, rom_before);
            const RunResult r =
                windows ? run_windows(windows_exe(tool.name), {bmp, rom}) : run_program(tool.path, {bmp, rom});
            // These two tools exit with 0 even when they print an error, and the failure tests
            // come through here as well. Success and failure are therefore told apart by the
            // message and the ROM image, not by the status.
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, expected_out) << (windows ? "windows" : "linux");
            rom_after[windows] = read_file(rom);
        }
        EXPECT_EQ(rom_after[1], rom_after[0]);
        // Any expected text without "successfully added" counts as a failure, and the image must
        // then be untouched. Checking the Windows copy is enough, since it was just compared with
        // the Linux one.
        if (expected_out.find("successfully added") == std::string::npos) {
            EXPECT_EQ(rom_after[1], rom_before);
        }
    }
};

// A valid cardback whose pixels use indexes 1 to 12, which leaves colours free for the
// transparency deckskin asks for. The shift makes different pictures: with shift 5 the pixel at
// (23, 31) is (7 + 7 + 5) % 12 + 1 = 8.
Bytes card(std::uint8_t shift) {
    return make_bmp(grey_palette(), make_picture(24, 32, [shift](std::size_t x, std::size_t y) {
                        return static_cast<std::uint8_t>((x / 3 + y / 4 + shift) % 12 + 1);
                    }));
}

// Two valid backgrounds that differ in how well runs compress. The plain one has squares of 40
// pixels in indexes 0 to 3, so it is full of long runs; the noisy one has no two equal neighbours
// in a row.
Bytes background(bool noisy) {
    return make_bmp(
        grey_palette(),
        make_picture(240, 160,
                     [noisy](std::size_t x, std::size_t y) {
                         // In the noisy picture each step to the right adds 7 modulo 16, so row 0
                         // starts 0, 7, 14, 5.
                         return static_cast<std::uint8_t>(noisy ? (x * 7 + y * 13) % 16 : (x / 40 + y / 40) % 4);
                     }),
        124);
}

// Two cards with different shifts, then a background with long runs and one without, so that the
// appended data is compared for both kinds of background.
TEST_F(WindowsExecutables, AppendTheSameBytesAsTheLinuxBuild) {
    expect_same(kDeckskin, card(0), "back.bmp", "game.gba", "Cardback successfully added!\n");
    expect_same(kDeckskin, card(5), "back.bmp", "game.gba", "Cardback successfully added!\n");
    expect_same(kFeltmat, background(false), "felt.bmp", "game.gba", "Background successfully added!\n");
    expect_same(kFeltmat, background(true), "felt.bmp", "game.gba", "Background successfully added!\n");
}

// The names reach the program through the Windows command line. The spade sign has no place in a
// code page such as Windows-1252, so a program that read its arguments in that code page could not
// find the file.
TEST_F(WindowsExecutables, NamesWithSpacesAndNonAsciiLetters) {
    expect_same(kDeckskin, card(1), "Rückseite mit Pik ♠.bmp", "Spiel – Kopie é.gba", "Cardback successfully added!\n");
    expect_same(kFeltmat, background(false), "grüner Filz.bmp", "ROM mit Ölfleck.gba",
                "Background successfully added!\n");
}

TEST_F(WindowsExecutables, EveryFailureGivesTheSameMessageAndLeavesTheRomAsItWas) {
    const Bytes valid = card(2);
    Bytes eight_bit = valid;
    // Offset 28 is the bits-per-pixel field: 14 bytes of file header and 14 into the info header.
    // Only the field changes; the pixels remain as they were.
    put_le16(eight_bit, 28, 8);
    Bytes compressed = valid;
    // Offset 30 is the compression field, and 2 is the value for 4-bit run-length coding. The
    // pixel data itself is still uncompressed, so the header alone must cause the refusal.
    put_le32(compressed, 30, 2);
    // Each tool gets the other's picture here and in the next call, which is valid in everything
    // but its size.
    expect_same(kDeckskin, background(false), "a.bmp", "r.gba", "Error: Bitmap must be 24x32 pixels\n");
    expect_same(kFeltmat, valid, "a.bmp", "r.gba", "Error: Bitmap must be 240x160 pixels\n24x32\n");
    expect_same(kDeckskin, eight_bit, "a.bmp", "r.gba", "Error: Bitmap must be 16 colors\n");
    expect_same(kDeckskin, compressed, "a.bmp", "r.gba", "Error: Bitmap must not be compressed\n");
    // 54 bytes are the two headers (14 + 40), so the file ends where the palette should begin.
    expect_same(kDeckskin, first(valid, 54), "a.bmp", "r.gba", "Error: palfile not valid\n");
    // 118 bytes are the headers and the 16 palette entries of 4 bytes (54 + 64), so the file ends
    // where the pixels should begin.
    expect_same(kDeckskin, first(valid, 118), "a.bmp", "r.gba", "Error: binfile not valid\n");
    // x + y runs from 0 to 54 over the card, so all 16 indexes occur and none is left for
    // transparency.
    expect_same(
        kDeckskin,
        make_bmp(grey_palette(),
                 make_picture(24, 32, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x + y); })),
        "a.bmp", "r.gba", "Sorry, one color must remain unused to allow for transparency\n");
}

TEST_F(WindowsExecutables, MessagesAboutArgumentsAndFiles) {
    const std::string missing = dir.file("missing.gba");
    const std::string bmp = dir.file("back.bmp");
    write_file(bmp, card(3));
    for (const Tool* tool : {&kDeckskin, &kFeltmat}) {
        SCOPED_TRACE(tool->name);
        const std::string exe = windows_exe(tool->name);
        // The usage text is not spelled out here; the Linux build's output is the expected text.
        const RunResult usage_linux = run_program(tool->path, {});
        EXPECT_EQ(run_windows(exe, {}).out, usage_linux.out);
        // Both files are missing, and the message must be the one about the bitmap.
        EXPECT_EQ(run_windows(exe, {missing, missing}).out, "Bitmap file could not be found\n");
        // The bitmap is a card, the wrong size for feltmat, yet feltmat too must report the
        // missing ROM file. A missing ROM file thus takes precedence over a picture that does not
        // fit.
        EXPECT_EQ(run_windows(exe, {bmp, missing}).out, "ROM file could not be found\n");
        // Opening a file for appending can create it, so this makes sure that the refused runs
        // left no empty ROM file behind.
        EXPECT_FALSE(file_exists(missing));
        // Wine reaches /dev/full as Z:\dev\full, a device: never written to.
        if (tool == &kDeckskin) {
            EXPECT_EQ(run_windows(exe, {bmp, "/dev/full"}).out, "ROM file could not be opened for writing\n");
        }
    }
}

// Many runs at once on one ROM image take turns under the lock: every success
// message stands for one whole block, and nothing else is in the ROM image.
TEST_F(WindowsExecutables, ParallelRunsAppendWholeBlocksOnly) {
    const std::string rom = dir.file("game.gba");
    const std::string card_bmp = dir.file("card.bmp");
    const std::string felt_bmp = dir.file("felt.bmp");
    write_file(card_bmp, card(6));
    write_file(felt_bmp, background(true));
    // Appending to an empty file leaves exactly one block in it, which is read back as the pattern
    // to look for later. The same is done for the background.
    write_file(rom, {});
    // An ASSERT, because without a good block as the pattern the rest of the test would mean
    // nothing.
    ASSERT_EQ(run_program(kDeckskin.path, {card_bmp, rom}).exit_code, 0);
    const Bytes card_block = read_file(rom);
    write_file(rom, {});
    ASSERT_EQ(run_program(kFeltmat.path, {felt_bmp, rom}).exit_code, 0);
    const Bytes felt_block = read_file(rom);
    const Bytes rom_before = sample_rom(500);
    write_file(rom, rom_before);

    // All 50 runs are started before the first is waited for; starting and finishing each in turn
    // would never make two compete for the ROM image.
    std::vector<StartedRun> runs;
    for (int i = 0; i < 50; ++i) {
        runs.push_back(i % 2 == 0 ? start_windows(windows_exe(kDeckskin.name), {card_bmp, rom})
                                  : start_windows(windows_exe(kFeltmat.name), {felt_bmp, rom}));
    }
    std::size_t cards = 0;
    std::size_t felts = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Results are collected in the order of starting, so an even i is a deckskin run and an
        // odd one a feltmat run. The order in which the blocks landed in the file may be
        // different.
        const RunResult r = finish_windows(runs[i]);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, i % 2 == 0 ? "Cardback successfully added!\n" : "Background successfully added!\n");
        (i % 2 == 0 ? cards : felts) += r.exit_code == 0 && r.out.find("successfully") != std::string::npos;
    }
    // The counts come from the success messages, so a block that was reported but is missing, or
    // is there without a report, shows up here.
    expect_whole_blocks_behind(rom_before, read_file(rom), card_block, felt_block, cards, felts);
}

TEST_F(WindowsExecutables, TileviewListsAndWritesTheSamePictures) {
    const std::string rom = dir.file("Spiel é.gba");
    // The argument fixes the file names expected below: the first block starts at 10, which is
    // 0x0a. The second starts at 0x1b6 = 438, because the cardback block before it takes 428
    // bytes.
    write_file(rom, sample_rom(10));
    const std::string bmp = dir.file("in.bmp");
    write_file(bmp, card(4));
    ASSERT_EQ(run_program(kDeckskin.path, {bmp, rom}).exit_code, 0);
    write_file(bmp, background(false));
    ASSERT_EQ(run_program(kFeltmat.path, {bmp, rom}).exit_code, 0);

    const std::string linux_out = dir.file("linux bilder");
    const std::string windows_out = dir.file("windows bilder ü");
    mkdir(linux_out.c_str(), 0755);
    mkdir(windows_out.c_str(), 0755);
    const RunResult on_linux = run_program(kTileview, {rom, linux_out});
    const RunResult on_windows = run_windows(windows_exe("tileview"), {rom, windows_out});
    EXPECT_EQ(on_linux.exit_code, 0);
    EXPECT_EQ(on_windows.exit_code, 0);
    std::string expected = on_linux.out;
    // The listing names the output folder, which differs between the two runs, so the Linux text
    // is rewritten to name the Windows one. Moving on by the length of the inserted name keeps the
    // search from looking into it again.
    for (std::size_t at = 0; (at = expected.find(linux_out, at)) != std::string::npos; at += windows_out.size()) {
        expected.replace(at, linux_out.size(), windows_out);
    }
    EXPECT_EQ(on_windows.out, expected);
    EXPECT_EQ(on_windows.err, "");
    for (const char* name : {"/cardback-0000000a.bmp", "/background-000001b6.bmp"}) {
        EXPECT_EQ(read_file(windows_out + name), read_file(linux_out + name)) << name;
    }
    // The PNG pictures, enlarged too, the same bytes.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--png"},
                                                    std::vector<std::string>{"--png", "--zoom", "5"}}) {
        // Options come first, then the ROM image and the side's own folder. The PNG names differ
        // from the BMP names already there, and the zoomed ones also end in "-5x", so neither
        // round meets an existing file.
        std::vector<std::string> linux_args = options;
        std::vector<std::string> windows_args = options;
        linux_args.insert(linux_args.end(), {rom, linux_out});
        windows_args.insert(windows_args.end(), {rom, windows_out});
        EXPECT_EQ(run_program(kTileview, linux_args).exit_code, 0);
        EXPECT_EQ(run_windows(windows_exe("tileview"), windows_args).exit_code, 0);
    }
    for (const char* name : {"/cardback-0000000a.png", "/background-000001b6.png", "/cardback-0000000a-5x.png",
                             "/background-000001b6-5x.png"}) {
        // Two empty results would also compare equal, so the Linux picture must have content
        // before the comparison counts.
        EXPECT_FALSE(read_file(linux_out + name).empty()) << name;
        EXPECT_EQ(read_file(windows_out + name), read_file(linux_out + name)) << name;
    }
    // Never overwrites, on Windows either, and says so on standard error and
    // in its exit status; the listing stays on standard output.
    const RunResult again = run_windows(windows_exe("tileview"), {rom, windows_out});
    // The BMP files of the first Windows run are still in windows_out, so this run finds its names
    // taken.
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(again.out.find("already exists"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(" CARDBACK "), std::string::npos) << again.out;
    EXPECT_EQ(again.exit_code, 1);
}

// skinpatch checks every image by its CRC32, computed with carry-less
// multiplication where the processor has it: the same patch, the same result
// and the same CRC32s in the refusal as on Linux, on an image of several of
// the applier's pieces and an odd length.
TEST_F(WindowsExecutables, SkinpatchMakesAndAppliesTheSameFilesAsTheLinuxBuild) {
    const std::string skinpatch = SKINPATCH_PATH;
    // The shift binds before the |, so the size is 786432 + 77 = 786509 bytes.
    Bytes image(std::size_t{3} << 18 | 77);
    std::uint32_t x = 5;
    for (auto& byte : image) {
        // A fixed pseudo-random sequence, the same in each run; the unsigned arithmetic wraps at
        // 32 bits by definition. The top byte is taken because the low bits of such a generator
        // repeat after short periods. From 5 the first x is 1022226848, which gives the byte 60.
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    const std::string original = dir.file("original.gba");
    const std::string customised = dir.file("customised.gba");
    write_file(original, image);
    write_file(customised, image);
    const std::string bmp = dir.file("felt.bmp");
    write_file(bmp, background(true));
    // The customised image is the original with one background block behind it.
    ASSERT_EQ(run_program(kFeltmat.path, {bmp, customised}).exit_code, 0);

    const RunResult linux_make = run_program(skinpatch, {"make", original, customised, dir.file("linux.bps")});
    const RunResult windows_make =
        run_windows(windows_exe("skinpatch"), {"make", original, customised, dir.file("windows.bps")});
    ASSERT_EQ(linux_make.exit_code, 0) << linux_make.err;
    ASSERT_EQ(windows_make.exit_code, 0) << windows_make.err;
    // Comparing the patches byte for byte also compares the checksums stored in them.
    EXPECT_EQ(read_file(dir.file("windows.bps")), read_file(dir.file("linux.bps")));

    const RunResult applied =
        run_windows(windows_exe("skinpatch"), {"apply", dir.file("windows.bps"), original, dir.file("out.gba")});
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(read_file(dir.file("out.gba")), read_file(customised));

    // One flipped bit in the middle leaves the length as it was, so the size cannot give the wrong
    // image away and the refusal has to come from the checksum.
    image[image.size() / 2] ^= 1;
    const std::string other = dir.file("other.gba");
    write_file(other, image);
    const RunResult linux_refused =
        run_program(skinpatch, {"apply", dir.file("linux.bps"), other, dir.file("linux-refused.gba")});
    // This run takes the Linux patch and the same image as the run above, so the messages can be
    // compared without replacing paths. Only the output names differ, so a message that named the
    // output would break the comparison.
    const RunResult windows_refused =
        run_windows(windows_exe("skinpatch"), {"apply", dir.file("linux.bps"), other, dir.file("refused.gba")});
    EXPECT_EQ(windows_refused.exit_code, 1);
    EXPECT_EQ(without_carriage_returns(windows_refused.err), linux_refused.err);
    // Checking the Linux text is enough, since the Windows text was just found equal to it.
    EXPECT_NE(linux_refused.err.find("is not the ROM image this patch is for"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("refused.gba")));
}

// skinpatch make and unskin read the image through the descriptor they
// checked: the same patch, the same cuts and the same messages as on Linux.
TEST_F(WindowsExecutables, SkinpatchMakeAndUnskinDoAsOnLinux) {
    const std::string bmp = dir.file("in.bmp");
    const Bytes original = sample_rom(3000);
    const std::string made = dir.file("made.gba");
    write_file(made, original);
    // The background goes in first and the card behind it, so unskin has two blocks to deal with
    // and the cardback is the last one in the file.
    write_file(bmp, background(true));
    ASSERT_EQ(run_program(kFeltmat.path, {bmp, made}).exit_code, 0);
    write_file(bmp, card(2));
    ASSERT_EQ(run_program(kDeckskin.path, {bmp, made}).exit_code, 0);
    const Bytes customised = read_file(made);

    // What one build printed and what its files held, in the order of the runs. Both sides go
    // through the same steps, so equal positions can be compared.
    struct Side {
        std::string folder;
        std::vector<RunResult> results;
        std::vector<Bytes> files;
    };
    Side sides[2] = {{dir.file("linux"), {}, {}}, {dir.file("windows é"), {}, {}}};
    for (int windows = 0; windows < 2; ++windows) {
        Side& side = sides[windows];
        mkdir(side.folder.c_str(), 0755);
        const std::string rom = side.folder + "/game.gba";
        write_file(side.folder + "/original.gba", original);
        write_file(rom, customised);
        // Runs one program for the current side and stores its result with the side's folder
        // replaced by "<folder>", since the two folders have different names. On Linux any name
        // but "unskin" means skinpatch.
        const auto run = [&](const std::string& name, const std::vector<std::string>& args) {
            RunResult r = windows ? run_windows(windows_exe(name), args)
                                  : run_program(name == "unskin" ? UNSKIN_PATH : SKINPATCH_PATH, args);
            r.err = without_carriage_returns(r.err);
            for (std::string* text : {&r.out, &r.err}) {
                // The position need not move past the replacement: "<folder>" does not contain the
                // folder's path, so the next search cannot find it there again and the loop ends.
                for (std::size_t at = 0; (at = text->find(side.folder, at)) != std::string::npos;) {
                    text->replace(at, side.folder.size(), "<folder>");
                }
            }
            side.results.push_back(r);
        };
        run("skinpatch", {"make", side.folder + "/original.gba", rom, side.folder + "/skin.bps"});
        side.files.push_back(read_file(side.folder + "/skin.bps"));
        // The three runs on the same file build on each other: a plain unskin, then --all for what
        // is left, then one that must find nothing to remove. Changing their order changes the
        // results checked by number below.
        run("unskin", {rom});
        side.files.push_back(read_file(rom));
        run("unskin", {"--all", rom});
        side.files.push_back(read_file(rom));
        run("unskin", {rom});
        run("unskin", {side.folder + "/missing.gba"});
        // A folder in place of a ROM image, which must be refused as a file that cannot be opened
        // for writing.
        run("unskin", {side.folder});
        // Read once more after the three failing runs, so that the last entry also proves that
        // they changed nothing.
        side.files.push_back(read_file(rom));
    }
    // An ASSERT, because the loop uses the Linux side's count to index both lists.
    ASSERT_EQ(sides[1].results.size(), sides[0].results.size());
    for (std::size_t i = 0; i < sides[0].results.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(sides[1].results[i].out, sides[0].results[i].out);
        EXPECT_EQ(sides[1].results[i].err, sides[0].results[i].err);
        EXPECT_EQ(sides[1].results[i].exit_code, sides[0].results[i].exit_code);
    }
    EXPECT_EQ(sides[0].results[0].exit_code, 0) << sides[0].results[0].err;
    // Results are numbered by run: 0 is make, 1 to 3 are the unskin runs on the ROM image, 4 is
    // the missing file and 5 the folder.
    EXPECT_EQ(sides[0].results[3].err,
              "<folder>/game.gba does not end with a block as deckskin and feltmat write "
              "it: nothing removed\n");
    EXPECT_EQ(sides[0].results[4].err, "<folder>/missing.gba could not be found\n");
    EXPECT_EQ(sides[0].results[5].err, "<folder> could not be opened for writing\n");
    EXPECT_TRUE(sides[1].files == sides[0].files);
    // With both blocks cut off, the image must again be the original, byte for byte.
    EXPECT_TRUE(sides[0].files.back() == original);
}

// skinpatch apply stacks two patches, and refuses a result larger than its
// limit or than the free space of the output's folder (GetDiskFreeSpaceExW
// there), as on Linux.
TEST_F(WindowsExecutables, SkinpatchApplyStacksAndRefusesWhatDoesNotFitAsOnLinux) {
    const std::string bmp = dir.file("in.bmp");
    const Bytes original = sample_rom(3000);
    const std::string made = dir.file("made.gba");
    const std::string source = dir.file("original.gba");
    write_file(source, original);
    const std::vector<std::string> patches = {dir.file("felt.bps"), dir.file("card.bps")};
    for (std::size_t i = 0; i < patches.size(); ++i) {
        // The image is reset for each patch, so both are made against the same original and
        // neither contains the other's block. Applying them together is what has to combine them.
        write_file(made, original);
        write_file(bmp, i == 0 ? background(true) : card(2));
        ASSERT_EQ(run_program(i == 0 ? kFeltmat.path : kDeckskin.path, {bmp, made}).exit_code, 0);
        ASSERT_EQ(run_program(SKINPATCH_PATH, {"make", source, made, patches[i]}).exit_code, 0);
    }
    // 2^50 bytes, a result no test machine is expected to hold, described by a patch that stays
    // small.
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
    PatchBuilder huge(original.size(), kHuge);
    huge.source_read(original.size());
    huge.target_read({0x55});
    // The copy starts at the single byte written just before and reads on into its own output,
    // repeating 0x55. The lengths add up to the stated size: the original, 1, and kHuge less both.
    huge.target_copy(kHuge - original.size() - 1, static_cast<std::int64_t>(original.size()));
    const std::string huge_patch = dir.file("huge.bps");
    write_file(huge_patch, huge.finish(reference_crc32(original), 0));

    Bytes outputs[2];
    RunResult results[2][3];
    for (int windows = 0; windows < 2; ++windows) {
        const std::string folder = dir.file(windows ? "windows é" : "linux");
        mkdir(folder.c_str(), 0755);
        const auto run = [&](const std::vector<std::string>& args) {
            RunResult r = windows ? run_windows(windows_exe("skinpatch"), args) : run_program(SKINPATCH_PATH, args);
            r.err = without_carriage_returns(r.err);
            r.out = without_carriage_returns(r.out);
            // Each folder's name as <folder>, the run's own first.
            for (std::string* text : {&r.out, &r.err}) {
                // The run's folder lies inside dir, so its name begins with dir's path. Replacing
                // the shorter name first would leave "<folder>/linux" on one side and
                // "<folder>/windows é" on the other, and the messages would differ.
                for (const std::string& name : {folder, dir.path()}) {
                    std::string named;
                    std::size_t from = 0;
                    // The text is rebuilt piece by piece: what lies between two matches is copied,
                    // then "<folder>" is added, and from moves behind the match.
                    for (std::size_t at = 0; (at = text->find(name, from)) != std::string::npos; from = at + name.size()) {
                        named.append(*text, from, at - from).append("<folder>");
                    }
                    *text = named.append(*text, from, std::string::npos);
                }
            }
            return r;
        };
        results[windows][0] = run({"apply", patches[0], patches[1], source, folder + "/out.gba"});
        outputs[windows] = read_file(folder + "/out.gba");
        results[windows][1] = run({"apply", huge_patch, source, folder + "/huge.gba"});
        // 2097152G is 2^21 times 2^30, or 2^51 bytes, twice what the patch asks for. The size
        // limit therefore lets it pass, and the free space has to be what stops it.
        results[windows][2] = run({"apply", "--max-size", "2097152G", huge_patch, source, folder + "/huge.gba"});
        EXPECT_FALSE(file_exists(folder + "/huge.gba"));
    }
    // Only the first two runs are compared word for word. The third message states the free space,
    // which can change between the two runs, so it is checked by its fixed part below.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[1][i].out, results[0][i].out);
        EXPECT_EQ(results[1][i].err, results[0][i].err);
        EXPECT_EQ(results[1][i].exit_code, results[0][i].exit_code);
    }
    EXPECT_EQ(results[0][0].exit_code, 0) << results[0][0].err;
    EXPECT_TRUE(outputs[1] == outputs[0]);
    EXPECT_NE(results[0][1].err.find("more than the 81968672 allowed"), std::string::npos) << results[0][1].err;
    for (int windows = 0; windows < 2; ++windows) {
        EXPECT_EQ(results[windows][2].exit_code, 1);
        EXPECT_NE(results[windows][2].err.find(" are free where <folder>/huge.gba goes: nothing written"),
                  std::string::npos)
            << results[windows][2].err;
    }
}

TEST_F(WindowsExecutables, TileviewAnswersOptionsAndUsageErrorsAsOnLinux) {
    const std::string rom = dir.file("leer é.gba");
    write_file(rom, sample_rom(10));
    // Help, version, no arguments, a missing file, an image with no block appended, an unknown
    // option and too many arguments. Both builds get the very same paths, so their output is
    // compared without replacing names.
    const std::vector<std::vector<std::string>> command_lines = {{"--help"},
                                                                 {"-h"},
                                                                 {"--version"},
                                                                 {},
                                                                 {dir.file("missing.gba")},
                                                                 {rom},
                                                                 {"-x", rom},
                                                                 {rom, rom, rom},
                                                                 std::vector<std::string>(70, rom)};
    for (const auto& args : command_lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult on_linux = run_program(kTileview, args);
        const RunResult on_windows = run_windows(windows_exe("tileview"), args);
        EXPECT_EQ(on_windows.out, on_linux.out);
        EXPECT_EQ(without_carriage_returns(on_windows.err), on_linux.err);
        EXPECT_EQ(on_windows.exit_code, on_linux.exit_code);
    }
}

// pixfit writes the same file from the same picture, colour reduction, dithering
// and resizing included (its colour arithmetic is the same on every system),
// and says the same on the same stream with the same exit status.
TEST_F(WindowsExecutables, PixfitWritesTheSameFiles) {
    const std::string data = TEST_DATA_DIR;
    struct Case {
        std::vector<std::string> options;
        std::string picture;
    };
    // The pictures cover PNG and JPEG, with and without transparency, and the options are combined
    // so that reducing, dithering and resizing also meet in one run. The last two cases must fail
    // alike on both sides.
    const std::vector<Case> cases = {
        {{"cardback"}, "card-transparent.png"},
        {{"cardback", "--reduce"}, "card.jpg"},
        {{"cardback", "--reduce", "--dither", "--scale"}, "background-rgb.png"},
        {{"cardback", "--scale", "--reduce"}, "card-progressive.jpg"},
        {{"background", "--scale"}, "card-rgba.png"},
        {{"background", "--scale", "--grey", "--stretch", "--dither"}, "background-rgb.png"},
        {{"cardback"}, "background-rgb.png"},   // the wrong size
        {{"cardback", "--bogus"}, "card.jpg"},  // a usage error
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture + " " + std::to_string(round));
        RunResult runs[2];
        Bytes written[2];
        for (int windows = 0; windows < 2; ++windows) {
            // The round number gives each case a new output name, which it needs because pixfit
            // refuses to write over an existing file.
            const std::string out = dir.file((windows ? "Bild ü " : "linux ") + std::to_string(round) + ".bmp");
            std::vector<std::string> args = c.options;
            args.push_back(data + "/" + c.picture);
            args.push_back(out);
            runs[windows] = windows ? run_windows(windows_exe("pixfit"), args) : run_program(kPixfit, args);
            // A file that was not written counts as empty, so failed cases can be compared in the
            // same way as the others.
            written[windows] = file_exists(out) ? read_file(out) : Bytes{};
            runs[windows].out =
                runs[windows].out.substr(std::min(runs[windows].out.size(), runs[windows].out.find(':')));
        }
        EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
        // The output names differ between the sides, so each text was cut to begin at its first
        // colon. Without a colon find gives npos, which min turns into the text's length, leaving
        // an empty string.
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(without_carriage_returns(runs[1].err), runs[0].err);
        EXPECT_EQ(written[1], written[0]);
        // Ties the status to the file: a run that exits with 0 must have written something, and a
        // failed one must leave nothing.
        EXPECT_EQ(written[0].empty(), runs[0].exit_code != 0);
        ++round;
    }
    // Never overwrites, on Windows either.
    const std::string taken = dir.file("taken é.bmp");
    write_file(taken, {1, 2, 3});
    const RunResult exists = run_windows(windows_exe("pixfit"), {"cardback", data + "/card-rgb.png", taken});
    EXPECT_EQ(exists.exit_code, 1);
    EXPECT_NE(exists.err.find("already exists: not overwritten"), std::string::npos) << exists.err;
    // The three bytes must still be there: the message alone would not show that the file was left
    // as it was.
    EXPECT_EQ(read_file(taken), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace romskin::test

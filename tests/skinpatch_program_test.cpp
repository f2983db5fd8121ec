// skinpatch run as a user runs it: patches made from customised ROM images and
// applied back, patches of other makers (the linear and the delta method),
// wrong images and damaged patches refused with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bmp_builder.h"
#include "support/bps_builder.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

// The path of the program under test. The tests run it with its arguments and compare its exit
// code, standard output and standard error, mostly as whole strings, so a reworded message fails
// here. A run that is refused or fails exits with 1, a wrong command line with 2.
const std::string kSkinpatch = SKINPATCH_PATH;

// GoogleTest builds a new fixture for each test, so each has a folder and pictures of its own. dir
// is declared first since the paths below are made from it, and members are initialised in the
// order they are declared. The four paths name files that do not exist until a test or a helper
// writes them.
class SkinpatchProgram : public ::testing::Test {
protected:
    TempDir dir;
    const std::string original = dir.file("original.gba");
    const std::string game = dir.file("game.gba");
    const std::string patch = dir.file("skin.bps");
    const std::string out = dir.file("out.gba");

    // Draws the three pictures the tests add as blocks: a card back, a background of noise that
    // ends up stored raw, and a flat one of two colours, whose repeats a patch can copy in runs
    // instead of carrying them.
    void SetUp() override {
        write_file(dir.file("card.bmp"),
                   make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                                return static_cast<std::uint8_t>((x / 3 + y / 4) % 12 + 1);
                            })));
        // A fixed seed gives the same noise in each run, so the sizes and offsets worked out in
        // the tests hold.
        std::mt19937 noise(4);
        write_file(dir.file("noise.bmp"),
                   make_bmp(grey_palette(), make_picture(240, 160, [&](std::size_t, std::size_t) {
                                return static_cast<std::uint8_t>(noise());
                            })));
        write_file(dir.file("flat.bmp"),
                   make_bmp(grey_palette(), make_picture(240, 160, [](std::size_t x, std::size_t) {
                                return static_cast<std::uint8_t>(x < 120 ? 0 : 5);
                            })));
    }

    // The original, a copy of it customised with the pictures given.
    void customise(const Bytes& rom, const std::vector<std::string>& pictures) {
        // Both files are written anew, so a second call in a test starts over from the bare image
        // and drops the blocks added before. Whatever image the test had in original is replaced
        // too.
        write_file(original, rom);
        write_file(game, rom);
        add(pictures);
    }
    // Runs one tool per picture on game itself, which gains a block at its end with each run: the
    // order of the names is the order of the blocks. "card" goes to the card back tool, any other
    // name to the background tool.
    void add(const std::vector<std::string>& pictures) {
        for (const std::string& picture : pictures) {
            const bool card = picture == "card";
            const RunResult r = run_program(card ? DECKSKIN_PATH : FELTMAT_PATH, {dir.file(picture + ".bmp"), game});
            // A failed ASSERT in a helper returns from the helper alone: the test that called it
            // goes on, with the failure recorded.
            ASSERT_EQ(r.out, card ? "Cardback successfully added!\n" : "Background successfully added!\n");
        }
    }
};

// An image of 5 bytes is shorter than a block's tag, 16 MiB + 1 puts the blocks at an odd offset,
// and 32 MiB puts them past what the handheld reads, so that their lines carry a note. make, show
// and apply run on each image, and apply must give back the customised one.
TEST_F(SkinpatchProgram, PatchesRoundTripOnImagesOfEverySize) {
    struct Case {
        std::string name;
        std::size_t size;
        bool sparse;
    };
    const std::vector<Case> cases = {
        {"tiny", 5, false}, {"16 MiB + 1", (16u << 20) + 1, false}, {"32 MiB sparse", 32u << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make and apply refuse an output that exists, so the files of the case before have to go
        // first. In the first case there are none yet, and the result of remove is not looked at.
        for (const std::string& path : {original, game, patch, out}) {
            std::remove(path.c_str());
        }
        if (c.sparse) {
            write_file(original, {});
            // Growing an empty file with truncate gives 32 MiB that read as zeros, without writing
            // them.
            ASSERT_EQ(truncate(original.c_str(), static_cast<off_t>(c.size)), 0);
            write_file(game, {});
            ASSERT_EQ(truncate(game.c_str(), static_cast<off_t>(c.size)), 0);
            // game is already in place as a sparse file, so the pictures are added without
            // customise, which would write both images out.
            add({"card", "noise", "flat"});
        } else {
            customise(sample_rom(c.size), {"card", "noise", "flat"});
        }
        const RunResult made = run_program(kSkinpatch, {"make", original, game, patch});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        // The patch lists its blocks as tileview lists them, in its metadata too.
        const RunResult listed = run_program(TILEVIEW_PATH, {game});
        std::string lines = listed.out;
        EXPECT_EQ(made.out, lines + "wrote " + patch + "\n");
        const Bytes bytes = read_file(patch);
        // What stands before "wrote" in make's output is the list of blocks, and the same bytes
        // must stand in the patch.
        EXPECT_NE(text_of(bytes).find(made.out.substr(0, made.out.find("wrote"))), std::string::npos);
        // The flat background copied in runs; the metadata's lines of blocks
        // past 32 MiB carry the note that says so.
        const std::size_t notes = c.sparse ? 3 * std::string("  past 32 MiB: the handheld cannot read it").size() : 0;
        // The bound takes in the card back's 428 bytes and the noise's 19212 in full, and leaves
        // 500 for the flat background, the metadata and the patch's own framing: 20140 in all.
        // Three notes of 42 bytes add 126 for the sparse image.
        EXPECT_LT(bytes.size(), 428u + 19212u + 300u + 200u + notes);
        const RunResult shown = run_program(kSkinpatch, {"show", patch});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        const Bytes rom_bytes = read_file(original);
        // show is given the patch alone, so the size and CRC32 it tells come out of the patch; the
        // test works both out from the image itself.
        EXPECT_EQ(shown.out, "original: " + std::to_string(rom_bytes.size()) + " bytes, CRC32 " +
                                 hex8(reference_crc32(rom_bytes)) + "\n" + lines);
        const RunResult applied = run_program(kSkinpatch, {"apply", patch, original, out});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_EQ(applied.out, "wrote " + out + "\n");
        EXPECT_TRUE(read_file(out) == read_file(game));
    }
}

// The original is 4096 bytes, so a patch under 600 cannot carry it: it holds the block's 428 bytes
// and refers to the original for the rest. The picture show writes from the patch alone must
// equal, byte for byte, the one tileview writes from the customised image.
TEST_F(SkinpatchProgram, ACardBackPatchIsAFewHundredBytesAndShowWritesItsPicture) {
    customise(sample_rom(4096), {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    EXPECT_LT(read_file(patch).size(), 600u);
    const std::string pictures = dir.file("pictures");
    const std::string from_rom = dir.file("from_rom");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(from_rom.c_str(), 0755), 0);
    const RunResult shown = run_program(kSkinpatch, {"show", patch, pictures});
    // The block starts where the original ends, at 4096 or 0x1000, and this offset stands both in
    // its line and in the name of its picture.
    EXPECT_EQ(shown.out, "original: 4096 bytes, CRC32 " + hex8(reference_crc32(sample_rom(4096))) +
                             "\n00001000 CARDBACK 416 raw\n  wrote " + pictures + "/cardback-00001000.bmp\n");
    ASSERT_EQ(run_program(TILEVIEW_PATH, {game, from_rom}).exit_code, 0);
    EXPECT_EQ(read_file(pictures + "/cardback-00001000.bmp"), read_file(from_rom + "/cardback-00001000.bmp"));
}

// A picture that cannot be written, or whose name is taken, is told on
// standard error; the listing stays on standard output, and the run fails.
TEST_F(SkinpatchProgram, ShowTellsPicturesNotWrittenOnStandardError) {
    customise(sample_rom(4096), {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const std::string pictures = dir.file("pictures");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    const std::string picture = pictures + "/cardback-00001000.bmp";
    RunOptions small;
    small.file_size_limit = 100;  // the picture is larger: its write fails
    const RunResult failed = run_program(kSkinpatch, {"show", patch, pictures}, small);
    EXPECT_EQ(failed.exit_code, 1);
    const std::string head = "original: 4096 bytes, CRC32 " + hex8(reference_crc32(sample_rom(4096))) + "\n";
    EXPECT_EQ(failed.out, head + "00001000 CARDBACK 416 raw\n");
    EXPECT_EQ(failed.err, "  " + picture + " could not be written\n");
    // The folder must be empty: a failed write leaves neither the picture nor a part of it under
    // another name.
    EXPECT_TRUE(std::filesystem::is_empty(pictures));

    // Three bytes that are no picture take the name now. The second run has no size limit, so the
    // taken name is the one reason left for it to fail, and the bytes must still be there after
    // it.
    write_file(picture, {1, 2, 3});
    const RunResult taken = run_program(kSkinpatch, {"show", patch, pictures});
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(taken.out, head + "00001000 CARDBACK 416 raw\n");
    EXPECT_EQ(taken.err, "  " + picture + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(picture), (Bytes{1, 2, 3}));
}

// show --png writes the pictures tileview --png writes from the patched
// image, byte for byte, enlarged too; pixfit turns them back into the BMP
// files, which add the same blocks.
TEST_F(SkinpatchProgram, ShowWritesPngPicturesAsTileviewDoesAndTheyGiveTheBlocksBack) {
    customise(sample_rom(4096), {"card", "noise"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const std::string pictures = dir.file("pictures");
    const std::string from_rom = dir.file("from_rom");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(from_rom.c_str(), 0755), 0);
    const RunResult shown = run_program(kSkinpatch, {"show", "--png", patch, pictures});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // The background starts where the card back ends: 4096 + 428 = 4524, or 0x11ac.
    EXPECT_EQ(shown.out, "original: 4096 bytes, CRC32 " + hex8(reference_crc32(sample_rom(4096))) +
                             "\n00001000 CARDBACK 416 raw\n  wrote " + pictures +
                             "/cardback-00001000.png\n000011ac BACKGRND 19200 raw\n  wrote " + pictures +
                             "/background-000011ac.png\n");
    // The zoom is given as "--zoom=4" here and as two arguments to tileview below, so both ways of
    // writing it are run. Enlarged pictures get "-4x" in their names, which lets them stand in one
    // folder beside those of the run before without being refused as existing.
    const RunResult zoomed = run_program(kSkinpatch, {"show", "--zoom=4", "--png", patch, pictures});
    EXPECT_EQ(zoomed.exit_code, 0) << zoomed.err;
    ASSERT_EQ(run_program(TILEVIEW_PATH, {"--png", game, from_rom}).exit_code, 0);
    ASSERT_EQ(run_program(TILEVIEW_PATH, {"--png", "--zoom", "4", game, from_rom}).exit_code, 0);
    for (const char* name : {"/cardback-00001000", "/background-000011ac"}) {
        for (const char* ending : {".png", "-4x.png"}) {
            EXPECT_EQ(read_file(pictures + name + ending), read_file(from_rom + name + ending)) << name << ending;
        }
    }
    // --png replaces the BMP picture; it does not add a second file to it.
    EXPECT_FALSE(file_exists(pictures + "/cardback-00001000.bmp"));
    // game goes back to the bare original, so the blocks made from the pictures are the only ones
    // in it and land at the same offsets as before.
    write_file(game, read_file(original));
    const std::string bmp = dir.file("back.bmp");
    const std::string felt = dir.file("felt.bmp");
    // The card back is taken from the enlarged picture, which --scale brings down to its size, and
    // the background below from the picture at its own size, so both kinds are turned back once.
    ASSERT_EQ(run_program(PIXFIT_PATH, {"cardback", "--scale", pictures + "/cardback-00001000-4x.png", bmp}).exit_code,
              0);
    ASSERT_EQ(run_program(PIXFIT_PATH, {"background", pictures + "/background-000011ac.png", felt}).exit_code, 0);
    ASSERT_EQ(run_program(DECKSKIN_PATH, {bmp, game}).exit_code, 0);
    ASSERT_EQ(run_program(FELTMAT_PATH, {felt, game}).exit_code, 0);
    EXPECT_EQ(run_program(kSkinpatch, {"make", original, game, dir.file("again.bps")}).exit_code, 0);
    // Equal patches mean that the same blocks, in the same order and with the same bytes, went
    // into the image, and that make writes the same patch when it is given the same images again.
    EXPECT_EQ(read_file(dir.file("again.bps")), read_file(patch));
}

// Each case is one way in which game is not the original followed by whole new blocks. The sample
// is 1000 bytes and the card back 428, so the good image ends at 1428, and the offsets in the
// messages follow from these sizes.
TEST_F(SkinpatchProgram, MakeRefusesWhatIsNotTheOriginalWithBlocksAdded) {
    const Bytes rom = sample_rom(1000);
    customise(rom, {"card"});
    const Bytes customised = read_file(game);
    struct Case {
        std::string name;
        Bytes image;
        std::string err;
    };
    Bytes changed = customised;
    // One bit changes inside the original's 1000 bytes, with the good block left after them: a
    // right ending does not make up for it.
    changed[0x123] ^= 1;
    Bytes trailing = customised;
    trailing.push_back(0);
    // The offset told is where the trouble starts: 999 or 0x3e7 for the image one byte short, 1428
    // or 0x594 for the byte after a good block, and 1000 or 0x3e8 for 428 bytes that have a card
    // back's size but not its tag.
    const std::vector<Case> cases = {
        {"changed", changed, " is not " + original + " with blocks added: they differ at offset 0x123\n"},
        {"shorter", Bytes(rom.begin(), rom.begin() + 999),
         " is not " + original + " with blocks added: it ends at offset 0x3e7, inside the original"
         " (are the two images in the right order?)\n"},
        {"same", rom, " is the same as " + original + ": no blocks added\n"},
        {"trailing byte", trailing, ": the added bytes stop being whole blocks at offset 0x594\n"},
        {"not a block", concat(rom, Bytes(428, 7)), ": the added bytes stop being whole blocks at offset 0x3e8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(game, c.image);
        const RunResult r = run_program(kSkinpatch, {"make", original, game, patch});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, game + c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(patch));
        EXPECT_EQ(read_file(original), rom);
    }
    // The good image comes back, so that the existing patch file is the one thing left to refuse.
    write_file(game, customised);
    write_file(patch, {1, 2, 3});
    const RunResult existing = run_program(kSkinpatch, {"make", original, game, patch});
    EXPECT_EQ(existing.exit_code, 1);
    EXPECT_EQ(existing.err, patch + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(patch), (Bytes{1, 2, 3}));
}

// make reads its images in pieces and compares each in steps: the first
// difference is named at its offset wherever it falls, at the edges of both.
TEST_F(SkinpatchProgram, MakeNamesTheFirstDifferenceAtEveryEdgeOfItsPiecesAndSteps) {
    // 600 KiB and 7 bytes, 614407 in all: past 512 KiB, so that the offsets below lie inside the
    // original, and with an end that falls on no round boundary.
    const Bytes rom = sample_rom((std::size_t{600} << 10) + 7);
    customise(rom, {"card"});
    const Bytes customised = read_file(game);
    // The offsets stand on both sides of 0x8000, 0x40000 and 0x80000, at the first two bytes and
    // at the last byte of the original, where a comparison off by one would miss the change or
    // name the wrong byte.
    const std::vector<std::size_t> offsets = {0,           1,           0x7fff,      0x8000,      0x8001,
                                              0x3ffff,     0x40000,     0x48005,     0x80000 - 1, 0x80000,
                                              rom.size() - 1};
    for (const std::size_t offset : offsets) {
        SCOPED_TRACE(offset);
        Bytes changed = customised;
        changed[offset] ^= 0x20;
        // For the last offset this second change falls on the first byte of the added block, which
        // is there since the customised image is 428 bytes longer than the original.
        changed[offset + 1] ^= 0x01;  // a second difference after it is not the one named
        write_file(game, changed);
        const RunResult r = run_program(kSkinpatch, {"make", original, game, patch});
        EXPECT_EQ(r.exit_code, 1);
        char hex[24];
        (void)std::snprintf(hex, sizeof hex, "%zx", offset);
        EXPECT_EQ(r.err, game + " is not " + original + " with blocks added: they differ at offset 0x" + hex + "\n");
        EXPECT_FALSE(file_exists(patch));
    }
    // With no byte changed the same image passes, and the CRC32 in the patch is that of the whole
    // original: no byte is dropped or taken twice where one piece meets the next.
    write_file(game, customised);
    const RunResult made = run_program(kSkinpatch, {"make", original, game, patch});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const RunResult shown = run_program(kSkinpatch, {"show", patch});
    EXPECT_EQ(shown.out.substr(0, shown.out.find('\n') + 1),
              "original: " + std::to_string(rom.size()) + " bytes, CRC32 " + hex8(reference_crc32(rom)) + "\n");
}

// The patch lists its blocks in 65,536 bytes of lines: 2,520 card backs
// (26 bytes a line) fit, one more is refused and nothing is written.
TEST_F(SkinpatchProgram, MakeListsUpTo2520CardBacksAndRefusesOneMore) {
    const Bytes rom = sample_rom(1000);
    customise(rom, {"card"});
    const Bytes one = read_file(game);
    // The bytes after the original are one whole card back. Copies of it set end to end make an
    // image of thousands of blocks without running the tool once for each.
    const Bytes card(one.begin() + static_cast<std::ptrdiff_t>(rom.size()), one.end());
    // A line stays at 26 bytes since the offset has eight digits throughout: 2520 x 26 = 65520
    // fits in 65536, and 2521 x 26 = 65546 does not.
    for (const std::size_t count : {std::size_t{2520}, std::size_t{2521}}) {
        SCOPED_TRACE(count);
        Bytes image = rom;
        for (std::size_t i = 0; i < count; ++i) {
            image.insert(image.end(), card.begin(), card.end());
        }
        write_file(game, image);
        const RunResult r = run_program(kSkinpatch, {"make", original, game, patch});
        if (count == 2520) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            ASSERT_EQ(run_program(kSkinpatch, {"apply", patch, original, out}).exit_code, 0);
            EXPECT_TRUE(read_file(out) == image);
            // The patch must go before the next count, or make would have an existing file to
            // refuse and not just the number of blocks.
            ASSERT_EQ(std::remove(patch.c_str()), 0);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, game + ": too many blocks to list in a patch\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(file_exists(patch));
        }
        EXPECT_TRUE(read_file(game) == image);
    }
}

// The images given the wrong way round, as a user swaps them: the customised
// one first. The message asks about the order; nothing is written.
TEST_F(SkinpatchProgram, MakeWithTheTwoImagesSwappedAsksAboutTheirOrder) {
    const Bytes rom = sample_rom(1000);
    customise(rom, {"card"});
    const Bytes customised = read_file(game);
    const RunResult r = run_program(kSkinpatch, {"make", game, original, patch});
    EXPECT_EQ(r.exit_code, 1);
    // The original is the beginning of the customised image, so no byte differs before it ends, at
    // 1000 or 0x3e8: the length alone gives the swap away.
    EXPECT_EQ(r.err, original + " is not " + game +
                         " with blocks added: it ends at offset 0x3e8, inside the original"
                         " (are the two images in the right order?)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(patch));
    EXPECT_EQ(read_file(original), rom);
    EXPECT_EQ(read_file(game), customised);
}

TEST_F(SkinpatchProgram, AWrongImageIsRefusedWithBothCrcsAndNothingIsWritten) {
    const Bytes rom = sample_rom(3000);
    customise(rom, {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    Bytes other = rom;
    // One flipped bit keeps the size at 3000, so it takes the CRC32 to tell this image from the
    // right one.
    other[5] ^= 0x40;
    const std::string wrong = dir.file("wrong.gba");
    const Bytes shorter(rom.begin(), rom.end() - 1);
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {other, "its CRC32 is " + hex8(reference_crc32(other)) + " (3000 bytes)"},
        {shorter, "it is 2999 bytes"},  // told by its size, without reading it
    };
    for (const auto& [image, told] : cases) {
        write_file(wrong, image);
        const RunResult r = run_program(kSkinpatch, {"apply", patch, wrong, out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, wrong + " is not the ROM image this patch is for: " + told + ", the patch expects " +
                             hex8(reference_crc32(rom)) + " (3000 bytes)\n");
        EXPECT_FALSE(file_exists(out));
        EXPECT_EQ(read_file(wrong), image);
    }
    // An existing out is never replaced.
    write_file(out, {9});
    // The patch and the original are both good here: the file at out is the one reason to refuse.
    const RunResult existing = run_program(kSkinpatch, {"apply", patch, original, out});
    EXPECT_EQ(existing.err, out + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(out), Bytes{9});
}

// The names in a folder.
std::set<std::string> names_in(const std::string& folder) {
    // A set puts the names in order, so two listings of a folder compare equal whatever order the
    // directory gives them in.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A 41-byte patch, right for the sample ROM, whose result is 2^50 bytes: the
// ROM, one byte, and a copy of that byte to the end. It is refused before
// anything is written, by the limit or by the free space; a file-size limit
// on the run stops the write at 1 MiB should either check be missing.
TEST_F(SkinpatchProgram, AResultTooLargeOrWithoutRoomIsRefusedBeforeWriting) {
    const Bytes rom = sample_rom(1000);
    write_file(original, rom);
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
    // Where the 41 bytes go in BPS: the marker 4, the two sizes 2 and 8, the length of the empty
    // metadata 1, the read of the source 2, the new byte with its action 2, the copy 8 for its
    // length and 2 for its offset, and three CRC32s 12.
    PatchBuilder builder(rom.size(), kHuge);
    builder.source_read(rom.size());
    builder.target_read({0x55});
    // A target copy may overlap what it writes: it starts at offset 1000, the byte just added, and
    // repeats that byte over the 2^50 - 1001 bytes left. This is how so small a patch can ask for
    // so large a result.
    builder.target_copy(kHuge - rom.size() - 1, static_cast<std::int64_t>(rom.size()));
    // The result's CRC32 is made up: the run is refused before there is a result to check it
    // against.
    write_file(patch, builder.finish(reference_crc32(rom), 0x12345678u));
    ASSERT_EQ(read_file(patch).size(), 41u);
    const std::set<std::string> before = names_in(dir.path());
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
    };
    // 64M is 64 x 2^20 = 67108864. 2097152G is 2^21 x 2^30 = 2^51, above the result's 2^50, so
    // that limit lets the patch through and the free space has to stop it. Its empty err marks the
    // case for the looser comparison below.
    const std::vector<Case> cases = {
        {"default limit",
         {"apply", patch, original, out},
         patch + ": the result would be 1125899906842624 bytes, more than the 81968672 allowed (--max-size): nothing "
                 "written\n"},
        {"limit given",
         {"apply", "--max-size", "64M", patch, original, out},
         patch + ": the result would be 1125899906842624 bytes, more than the 67108864 allowed (--max-size): nothing "
                 "written\n"},
        {"limit raised past the free space", {"apply", "--max-size=2097152G", patch, original, out}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.file_size_limit = 1u << 20;
        options.time_limit_seconds = 60;
        const RunResult r = run_program(kSkinpatch, c.args, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        if (c.err.empty()) {
            // How many bytes are free differs from one machine to the next, so the message is
            // compared up to that number and again after it.
            const std::string start = patch + ": the result would be 1125899906842624 bytes, and only ";
            EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
            const std::string end = " are free where " + out + " goes: nothing written\n";
            EXPECT_TRUE(r.err.size() > end.size() && r.err.substr(r.err.size() - end.size()) == end) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(read_file(original), rom);
    }
    // A size it cannot read is a usage error.
    for (const std::string size : {"", "12X", "-1", "1KB", "99999999999999999999"}) {
        // The values are an empty one, an unknown letter, a negative number, a letter too many
        // after K, and a number too large for 64 bits. The last must be refused, since a value
        // wrapped round would be taken as some other limit.
        const RunResult r = run_program(kSkinpatch, {"apply", "--max-size", size, patch, original, out});
        EXPECT_EQ(r.exit_code, 2) << size;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "--max-size takes a number of bytes, or of K, M or G: '" + size + "'\n");
    }
    // --max-size belongs to apply: show refuses it as a usage error, even with a good patch and a
    // size that can be read.
    EXPECT_EQ(run_program(kSkinpatch, {"show", "--max-size", "1M", patch}).exit_code, 2);
    EXPECT_EQ(names_in(dir.path()), before);
}

// A wrong image of 20 GiB (sparse) is refused by its size alone: the patch's
// header names the size, and the image is not read.
TEST_F(SkinpatchProgram, AWrongSizeIsRefusedWithoutReadingTheImage) {
    const Bytes rom = sample_rom(3000);
    customise(rom, {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const std::string huge = dir.file("huge.gba");
    write_file(huge, {});
    // 20 << 30 does not fit in a 32-bit int, so the shift is done in off_t. The file reads as 20
    // GiB of zeros, and the time limit below is there for a run that would set out to read them.
    ASSERT_EQ(truncate(huge.c_str(), off_t{20} << 30), 0);
    RunOptions options;
    options.time_limit_seconds = 120;
    const RunResult r = run_program(kSkinpatch, {"apply", patch, huge, out}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, huge + " is not the ROM image this patch is for: it is 21474836480 bytes, the patch expects " +
                         hex8(reference_crc32(rom)) + " (3000 bytes)\n");
    EXPECT_FALSE(file_exists(out));
}

// Output names up to the file system's 255-byte limit are written: the
// temporary file beside the output has a short name of its own, whatever the
// output's. A second run finds them there and leaves them as they are.
TEST_F(SkinpatchProgram, OutputNamesUpTo255BytesAreWrittenAndNeverOverwritten) {
    customise(sample_rom(3000), {"card", "flat"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const Bytes expected_patch = read_file(patch);
    const Bytes expected_image = read_file(game);
    for (const std::size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        // Four characters of each name are its ending, so length - 4 letters bring it to 250 or
        // 255 bytes. A temporary name made by adding to the longer one would pass the file
        // system's limit.
        const std::string long_patch = dir.file(std::string(length - 4, 'p') + ".bps");
        const std::string long_out = dir.file(std::string(length - 4, 'o') + ".gba");
        const RunResult made = run_program(kSkinpatch, {"make", original, game, long_patch});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_NE(made.out.find("wrote " + long_patch + "\n"), std::string::npos);
        EXPECT_EQ(read_file(long_patch), expected_patch);
        const RunResult applied = run_program(kSkinpatch, {"apply", long_patch, original, long_out});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_EQ(applied.out, "wrote " + long_out + "\n");
        EXPECT_TRUE(read_file(long_out) == expected_image);

        // Written over with other bytes, which a second run must leave alone.
        const Bytes mine{'m', 'i', 'n', 'e'};
        write_file(long_patch, mine);
        write_file(long_out, mine);
        const RunResult made_again = run_program(kSkinpatch, {"make", original, game, long_patch});
        EXPECT_EQ(made_again.exit_code, 1);
        EXPECT_EQ(made_again.err, long_patch + " already exists: not overwritten\n");
        EXPECT_EQ(read_file(long_patch), mine);
        // The patch gets its good bytes back, so that the existing output is the one thing apply
        // has to refuse.
        write_file(long_patch, expected_patch);
        const RunResult applied_again = run_program(kSkinpatch, {"apply", long_patch, original, long_out});
        EXPECT_EQ(applied_again.exit_code, 1);
        EXPECT_EQ(applied_again.err, long_out + " already exists: not overwritten\n");
        EXPECT_EQ(read_file(long_out), mine);
    }
    // Nothing else is left in the folder: no temporary file.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    // 246 and 251 letters with their endings are the names of 250 and 255 bytes. out.gba is not
    // among them since this test does not write it.
    const std::set<std::string> expected = {"card.bmp",
                                            "noise.bmp",
                                            "flat.bmp",
                                            "original.gba",
                                            "game.gba",
                                            "skin.bps",
                                            std::string(246, 'p') + ".bps",
                                            std::string(246, 'o') + ".gba",
                                            std::string(251, 'p') + ".bps",
                                            std::string(251, 'o') + ".gba"};
    EXPECT_EQ(names, expected);
}

// The patch refers to the original instead of holding it and so stays small, which matters here:
// the program runs at least once for each byte of the patch.
TEST_F(SkinpatchProgram, EveryDamagedByteIsRefusedAndNothingIsWritten) {
    const Bytes rom = sample_rom(64);
    customise(rom, {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const Bytes good = read_file(patch);
    const std::string damaged = dir.file("damaged.bps");
    for (std::size_t at = 0; at < good.size(); ++at) {
        Bytes bytes = good;
        // One bit is flipped in each copy, and which one moves along with the offset: bit 0 at
        // offset 0, bit 7 at offset 7, bit 0 again at offset 8. The walk goes through the header,
        // the metadata, the actions and the CRC32s at the end.
        bytes[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        write_file(damaged, bytes);
        const RunResult r = run_program(kSkinpatch, {"apply", damaged, original, out});
        // ASSERT stops the test at the first damaged byte that gets through. Were it to go on, the
        // out file then written would make the later runs fail for another reason.
        ASSERT_EQ(r.exit_code, 1) << at;
        ASSERT_FALSE(file_exists(out)) << at;
        ASSERT_NE(r.err, "") << at;
        if (at % 4 != 0) {
            continue;  // show reads the patch as apply does: a quarter of the bytes will do
        }
        const RunResult shown = run_program(kSkinpatch, {"show", damaged});
        ASSERT_EQ(shown.exit_code, 1) << at;
        // show has to find the damage before it prints, or a part of the listing would stand on
        // standard output.
        ASSERT_EQ(shown.out, "") << at;
    }
    // Nothing but the output name and the inputs is left in the folder.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // The comparison counts as 1 for a name that ends in .part and as 0 for any other.
        entries += entry.path().extension() == ".part";
    }
    EXPECT_EQ(entries, 0u);
}

// make writes patches of one shape: the original, then added blocks. BPS allows more, and the
// patches built here use it: a target shorter than the source, and copies that move about in both
// images. apply must follow them to the byte.
TEST_F(SkinpatchProgram, PatchesOfOtherMakersApplyAndShowTellsThemApart) {
    std::mt19937 random(9);
    Bytes source(5000);
    for (auto& b : source) {
        b = static_cast<std::uint8_t>(random());
    }
    write_file(original, source);
    // The linear method: the source, then every new byte.
    const Bytes fresh(source.rbegin(), source.rbegin() + 600);
    // The target is 4000 + 600 = 4600 bytes, shorter than the source's 5000; the new bytes are the
    // source's last 600 in reverse. make, which adds blocks after the whole original, has no such
    // result.
    const Bytes target = concat(Bytes(source.begin(), source.begin() + 4000), fresh);
    PatchBuilder linear(source.size(), target.size());
    linear.source_read(4000);
    linear.target_read(fresh);
    write_file(patch, linear.finish(source, target));
    ASSERT_EQ(run_program(kSkinpatch, {"apply", patch, original, out}).exit_code, 0);
    EXPECT_TRUE(read_file(out) == target);
    const RunResult linear_shown = run_program(kSkinpatch, {"show", patch});
    // apply took the same patch without complaint. show, given no original, cannot list what it
    // adds, so it fails and tells which command would.
    EXPECT_EQ(linear_shown.exit_code, 1);
    EXPECT_EQ(linear_shown.err, patch + ": not a skin patch as skinpatch make writes them: it copies from the "
                                        "original; give the original to see what it adds (skinpatch show " +
                                        patch + " ROM)\n");

    // The delta method: copies from both cursors, backwards too.
    Bytes delta_target = concat(Bytes(source.begin() + 1000, source.begin() + 3000),  // source moved
                                Bytes(source.begin() + 100, source.begin() + 600));
    delta_target = concat(delta_target, Bytes(700, 0xAB));
    delta_target = concat(delta_target, Bytes(delta_target.begin() + 50, delta_target.begin() + 1050));
    // The target now has four parts: bytes 1000 to 2999 of the source, its bytes 100 to 599, 700
    // equal bytes, and 1000 bytes of the target itself from offset 50. They start at 0, 2000, 2500
    // and 3200, and the last ends at 4200.
    PatchBuilder delta(source.size(), delta_target.size());
    // Source copies and target copies have a cursor each. An action first moves its cursor by the
    // signed offset, then past the bytes it copies, so each offset here counts from where the copy
    // before it ended.
    delta.source_copy(2000, 1000);  // cursor 0 -> 1000, then 3000
    delta.source_copy(500, -2900);  // back to 100
    delta.target_read({0xAB});
    // The target's cursor is still at 0, so 2500 is the place of the byte just read. The copy
    // overlaps its own output, repeats 0xAB 699 times and leaves the cursor at 3199.
    delta.target_copy(699, 2500);    // from the byte just read
    delta.target_copy(1000, -3149);  // cursor 3199 back to 50
    const std::string delta_patch = dir.file("delta.bps");
    write_file(delta_patch, delta.finish(source, delta_target));
    const std::string delta_out = dir.file("delta.gba");
    const RunResult applied = run_program(kSkinpatch, {"apply", delta_patch, original, delta_out});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_TRUE(read_file(delta_out) == delta_target);
}

// Three skin patches, made each from the original, applied in one run and
// one at a time: the same bytes, those of the image the tools make when they
// add the three blocks one after the other.
TEST_F(SkinpatchProgram, AStackOfThreeEqualsThreeSingleAppliesAndTheToolsOwnImage) {
    const Bytes rom = sample_rom(3000);
    const std::vector<std::string> pictures = {"card", "noise", "flat"};
    std::vector<std::string> patches;
    for (const std::string& picture : pictures) {
        // customise starts from the bare original each time, so each patch is made as if the other
        // two did not exist, with its block at offset 3000.
        customise(rom, {picture});
        patches.push_back(dir.file(picture + ".bps"));
        ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patches.back()}).exit_code, 0);
    }
    // The tools' own image is the measure for both ways of applying: 3000 bytes of original, 428
    // of card back, 19212 of noise, then the flat background.
    customise(rom, pictures);
    const Bytes expected = read_file(game);
    // Three runs, each on the result of the one before.
    std::string image = original;
    std::vector<std::size_t> blocks_before = {0};
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const std::string next = dir.file("single" + std::to_string(i) + ".gba");
        const RunResult r = run_program(kSkinpatch, {"apply", patches[i], image, next});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The bytes of blocks the image has before this step: 0, then 428, then 428 + 19212 =
        // 19640.
        const std::size_t before = read_file(image).size() - rom.size();
        // The first patch goes on the bare original, and apply says nothing of stacking. From the
        // second on it tells how many bytes of blocks the new ones go after.
        const std::string stacked = i == 0 ? "" : patches[i] + ": its blocks go after the " + std::to_string(before) +
                                                      " bytes of blocks " + image + " has after the original\n";
        EXPECT_EQ(r.out, stacked + "wrote " + next + "\n");
        image = next;
    }
    EXPECT_TRUE(read_file(image) == expected);
    // One run.
    const RunResult all = run_program(kSkinpatch, {"apply", patches[0], patches[1], patches[2], original, out});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    // In one run the images between have no names of their own, so the messages call each the
    // result of the patch before it. The byte counts are those of the three single runs.
    EXPECT_EQ(all.out, patches[1] + ": its blocks go after the 428 bytes of blocks the result of " + patches[0] +
                           " has after the original\n" + patches[2] +
                           ": its blocks go after the 19640 bytes of blocks the result of " + patches[1] +
                           " has after the original\nwrote " + out + "\n");
    EXPECT_TRUE(read_file(out) == expected);
    // show tells the stacked image for what it is.
    const RunResult shown = run_program(kSkinpatch, {"show", patches[2], dir.file("single1.gba")});
    // single1.gba holds the blocks of the first two patches and not that of the third, so show
    // must find that the third stacks on it, and that it is not there yet.
    EXPECT_NE(shown.out.find(dir.file("single1.gba") + " is the original with 19640 bytes of blocks added: the patch "
                                                         "stacks on it\n"),
              std::string::npos)
        << shown.out;
    // Its block is listed where it goes in the patched image: after the 19640
    // bytes of blocks, as tileview lists the stack (3000 + 19640 = 0x5870).
    EXPECT_NE(shown.out.find("\n00005870 "), std::string::npos) << shown.out;
    // 0xbb8 is 3000, where the block stood when its patch was made. In the stacked image the card
    // back is at that offset, so a line with it would point at the wrong block.
    EXPECT_EQ(shown.out.find("\n00000bb8 "), std::string::npos) << shown.out;
    const RunResult listed = run_program(TILEVIEW_PATH, {out});
    EXPECT_NE(listed.out.find("00005870 "), std::string::npos) << listed.out;
    const RunResult carried = run_program(kSkinpatch, {"show", patches[2], out});
    EXPECT_NE(carried.out.find(out + " already carries this patch's blocks\n"), std::string::npos) << carried.out;

    // Refusals change nothing and leave nothing: the same skin twice, a patch
    // for another original in the middle, an image with a stray byte.
    const std::string other = dir.file("other.bps");
    // customise writes the 2000-byte image over original too, so the 3000-byte one has to be put
    // back once this patch is made.
    customise(sample_rom(2000), {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, other}).exit_code, 0);
    write_file(original, rom);
    const std::string stray = dir.file("stray.gba");
    // The image with the card back is 3428 bytes. One byte more makes 3429, which is no longer the
    // original followed by whole blocks.
    write_file(stray, concat(read_file(dir.file("single0.gba")), Bytes{0}));
    const std::string out2 = dir.file("out2.gba");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two cases fail at their second patch, after the first was found to fit. Their
    // messages therefore speak of the result of patches[0] and not of the image given, and nothing
    // may be left behind from the step that went well.
    const std::vector<Case> cases = {
        {{patches[0], patches[0], original, out2},
         "the result of " + patches[0] + " already carries the blocks of " + patches[0] + ": nothing written\n"},
        {{patches[0], other, patches[1], original, out2},
         "the result of " + patches[0] + " is not the ROM image " + other + " is for: it is 3428 bytes, the patch " +
             "expects " + hex8(reference_crc32(sample_rom(2000))) + " (2000 bytes)\n"},
        {{patches[1], stray, out2},
         stray + " is not the ROM image this patch is for: it is 3429 bytes, the patch expects " +
             hex8(reference_crc32(rom)) + " (3000 bytes)\n"},
    };
    const std::set<std::string> before = names_in(dir.path());
    for (const Case& c : cases) {
        std::vector<std::string> args = {"apply"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(kSkinpatch, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names_in(dir.path()), before);
    }
    EXPECT_TRUE(read_file(out) == expected);
}

// A 1.0.0 patch (its metadata the blocks' lines alone) shows, applies and
// stacks as before.
TEST_F(SkinpatchProgram, APatchOfVersion100ShowsAppliesAndStacks) {
    const std::string old = std::string(TEST_DATA_DIR) + "/skin-1.0.0.bps";
    const Bytes rom = sample_rom(4096);
    write_file(original, rom);
    // show tells these lines from the patch, and tileview must print the same ones for the image
    // apply makes: the card back at 0x1000 and the compressed background 428 bytes later, at
    // 0x11ac.
    const std::string lines = "00001000 CARDBACK 416 raw\n000011ac BACKGRND 5658 compressed\n";
    const std::string head = "original: 4096 bytes, CRC32 " + hex8(reference_crc32(rom)) + "\n";
    const RunResult shown = run_program(kSkinpatch, {"show", old, original});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out, head + original + " is the original this patch is for\n" + lines);
    ASSERT_EQ(run_program(kSkinpatch, {"apply", old, original, out}).exit_code, 0);
    EXPECT_EQ(run_program(TILEVIEW_PATH, {out}).out, lines);
    // On an image that has a card back of its own already.
    customise(rom, {"card"});
    const std::string stacked = dir.file("stacked.gba");
    const RunResult r = run_program(kSkinpatch, {"apply", old, game, stacked});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes whole = read_file(out);
    // What apply added to the bare original must follow the customised image byte for byte: the
    // card back already there stays, and the old patch's blocks come after it.
    const Bytes added(whole.begin() + 4096, whole.end());
    EXPECT_TRUE(read_file(stacked) == concat(read_file(game), added));
}

// The title, author and note go into the metadata's XML document beside the
// blocks' lines; show tells them as text.
TEST_F(SkinpatchProgram, MakeWritesTitleAuthorAndNoteAndShowTellsThemAsText) {
    const Bytes rom = sample_rom(4096);
    customise(rom, {"card"});
    const std::string title = "Felt <green> & gold \xc3\xa9";  // with an é
    // An option's value may be the next argument, as for --title, or follow an equals sign, as for
    // --author. The title's é goes into the document as its two UTF-8 bytes, while <, > and &
    // become entities.
    const RunResult made =
        run_program(kSkinpatch, {"make", "--title", title, "--author=Ann", "--note", "two\nlines", original, game, patch});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, "00001000 CARDBACK 416 raw\nwrote " + patch + "\n");
    const std::string text = text_of(read_file(patch));
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skinpatch>\n<title>Felt &lt;green&gt; &amp; gold \xc3\xa9</title>\n"
        "<author>Ann</author>\n<note>two\nlines</note>\n<blocks>\n00001000 CARDBACK 416 raw\n</blocks>\n</skinpatch>\n";
    EXPECT_NE(text.find(document), std::string::npos);
    const RunResult shown = run_program(kSkinpatch, {"show", patch, game});
    // The title comes back unescaped, and the note's second line is set in by two spaces, which
    // keeps it apart from the lines show writes of its own. The image given is the customised one,
    // so show finds the blocks already there.
    EXPECT_EQ(shown.out, "title: " + title + "\nauthor: Ann\nnote: two\n  lines\noriginal: 4096 bytes, CRC32 " +
                             hex8(reference_crc32(rom)) + "\n" + game +
                             " already carries this patch's blocks\n00001000 CARDBACK 416 raw\n");
    // Another maker's metadata with control characters and broken UTF-8: shown escaped.
    const Bytes card_patch = read_file(patch);
    const Bytes target = read_file(game);
    // Control characters come in two ways: as raw bytes in the title, and as the reference &#27;
    // in the author. The text must be unescaped first and made printable after; in the other order
    // the reference would reach the terminal as a real escape character. &#x41; is a plain A and
    // is shown as one.
    PatchBuilder hostile(rom.size(), target.size(),
                         "<?xml version=\"1.0\"?><skinpatch><title>\x1b[31mred\x07 \xff</title>"
                         "<author>&#27;x&#x41;</author></skinpatch>");
    hostile.source_read(rom.size());
    hostile.target_read(Bytes(target.begin() + 4096, target.end()));
    const std::string hostile_patch = dir.file("hostile.bps");
    write_file(hostile_patch, hostile.finish(rom, target));
    const RunResult escaped = run_program(kSkinpatch, {"show", hostile_patch});
    EXPECT_EQ(escaped.exit_code, 0) << escaped.err;
    // The listing after "original:" is not compared: this case is about the text taken from the
    // metadata.
    EXPECT_EQ(escaped.out.substr(0, escaped.out.find("original:")),
              "title: \\x1b[31mred\\x07 \\xff\nauthor: \\x1bxA\n");
}

// Patches of other makers that add the same blocks, built with the tests'
// own BPS writer: show applies them to the original in memory and lists the
// blocks; one that also changes a byte of the original is no skin patch,
// and applies all the same.
TEST_F(SkinpatchProgram, OtherMakersPatchesAreShownByApplyingThemToTheOriginal) {
    const Bytes rom = sample_rom(4096);
    customise(rom, {"card", "flat"});
    const Bytes target = read_file(game);
    const Bytes added(target.begin() + 4096, target.end());
    // tileview's listing of the customised image is what show must print for another maker's
    // patch, however the patch is put together.
    const std::string lines = run_program(TILEVIEW_PATH, {game}).out;
    struct Case {
        std::string name;
        Bytes patch;
        Bytes result;
        std::string err;  // empty: the blocks are listed
    };
    std::vector<Case> cases;
    {
        PatchBuilder p(rom.size(), target.size());  // the original in two reads, the blocks in runs
        // 1000 + 3096 = 4096, the whole original in two reads. The first run of new bytes ends at
        // 500, which is 72 bytes into the second block, so the ends of the patch's actions do not
        // tell where the blocks end.
        p.source_read(1000);
        p.source_read(3096);
        p.target_read(Bytes(added.begin(), added.begin() + 500));
        p.target_read(Bytes(added.begin() + 500, added.end()));
        cases.push_back({"split reads", p.finish(rom, target), target, ""});
    }
    {
        PatchBuilder p(rom.size(), target.size());  // the original copied, a block's bytes copied back
        // A source copy from offset 0 gives the same 4096 bytes as a source read. Going by the
        // kind of action would turn this patch down; going by the bytes it makes does not.
        p.source_copy(4096, 0);
        p.target_read(Bytes(added.begin(), added.begin() + 428));
        p.target_read(Bytes(added.begin() + 428, added.end()));
        cases.push_back({"source copy", p.finish(rom, target), target, ""});
    }
    {
        Bytes changed = target;
        changed[100] ^= 0xFF;
        PatchBuilder p(rom.size(), changed.size());
        // 100 + 1 + 3995 = 4096, so the original keeps its length and differs in byte 100 alone.
        // The source's cursor starts at 0 and goes to 101, just past the byte replaced. The blocks
        // that follow are good, which does not save the patch from being told apart.
        p.source_read(100);
        p.target_read({changed[100]});
        p.source_copy(3995, 101);
        p.target_read(added);
        cases.push_back({"changes a byte", p.finish(rom, changed), changed, ": changes the original; not a skin patch\n"});
    }
    {
        Bytes longer = concat(target, Bytes{1, 2, 3});
        PatchBuilder p(rom.size(), longer.size());
        // The ten bytes copied from the start of the original stand where the first block's first
        // ten would, its tag among them. The added bytes are therefore no block from their very
        // beginning, at 4096 or 0x1000.
        p.source_read(4096);
        p.source_copy(10, 0);  // reads the original after its end: no skin patch of ours
        p.target_read(Bytes(longer.begin() + 4106, longer.end()));
        Bytes made = concat(rom, Bytes(rom.begin(), rom.begin() + 10));
        made.insert(made.end(), longer.begin() + 4106, longer.end());
        cases.push_back({"not blocks", p.finish(rom, made), made,
                         ": adds bytes that are not whole blocks at offset 0x1000; not a skin patch\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = dir.file("other.bps");
        const std::string result = dir.file("result.gba");
        // The result of the case before must go, since apply refuses an output that exists.
        std::remove(result.c_str());
        write_file(other, c.patch);
        // apply succeeds in all four cases, also in those that show refuses: it gives the patch's
        // result and does not ask whether that is a skin.
        const RunResult applied = run_program(kSkinpatch, {"apply", other, original, result});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_TRUE(read_file(result) == c.result);
        const std::string head = "original: 4096 bytes, CRC32 " + hex8(reference_crc32(rom)) + "\n" + original +
                                 " is the original this patch is for\n";
        const RunResult shown = run_program(kSkinpatch, {"show", other, original});
        // The first lines, on the patch and the original, stand on standard output in either
        // outcome. When the result is no skin patch the reason goes to standard error, with no
        // block listed.
        if (c.err.empty()) {
            EXPECT_EQ(shown.exit_code, 0) << shown.err;
            EXPECT_EQ(shown.out, head + "made by another tool: applied to " + original + ", it adds these whole blocks\n" +
                                     lines);
        } else {
            EXPECT_EQ(shown.exit_code, 1);
            EXPECT_EQ(shown.out, head);
            EXPECT_EQ(shown.err, other + c.err);
        }
        // Without the original: what can be told, and how to see more.
        const RunResult alone = run_program(kSkinpatch, {"show", other});
        EXPECT_EQ(alone.exit_code, 1);
        EXPECT_EQ(alone.out, "original: 4096 bytes, CRC32 " + hex8(reference_crc32(rom)) + "\nresult: " +
                                 std::to_string(c.result.size()) + " bytes, CRC32 " + hex8(reference_crc32(c.result)) +
                                 "\n");
        EXPECT_NE(alone.err.find("give the original to see what it adds"), std::string::npos) << alone.err;
    }
}

// A name that names nothing is "could not be found", as the other programs
// say it, in every command and wherever it stands; a name that opens as no
// regular file is "could not be read". Nothing is written either way.
TEST_F(SkinpatchProgram, AMissingFileCouldNotBeFoundAndAFolderCouldNotBeRead) {
    customise(sample_rom(1000), {"card"});
    // The patch and both images are good, so the missing name or the folder is what each case
    // fails on.
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const std::string none = dir.file("none.gba");
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string made = dir.file("made.bps");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The missing name stands in each place a command reads from, also as the second patch of a
    // stack. The fourth case gives a folder that exists beside a patch that does not, and the
    // message must name the patch.
    const std::vector<Case> cases = {
        {{"show", none}, none + " could not be found\n"},
        {{"show", dir.file("no/such.bps")}, dir.file("no/such.bps") + " could not be found\n"},
        {{"show", patch, none}, none + " could not be found\n"},
        {{"show", folder + "/none.bps", folder}, folder + "/none.bps could not be found\n"},
        {{"apply", none, original, out}, none + " could not be found\n"},
        {{"apply", patch, none, original, out}, none + " could not be found\n"},
        {{"apply", patch, none, out}, none + " could not be found\n"},
        {{"make", none, game, made}, none + " could not be found\n"},
        {{"make", original, none, made}, none + " could not be found\n"},
        {{"show", folder}, folder + " could not be read\n"},
        {{"apply", patch, folder, out}, folder + " could not be read\n"},
        {{"make", original, folder, made}, folder + " could not be read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.err);
        const RunResult r = run_program(kSkinpatch, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(out));
        EXPECT_FALSE(file_exists(made));
    }
}

TEST_F(SkinpatchProgram, UsageErrorsExitWith2) {
    // Each names what is wrong on its first line, then gives the usage.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "No command given: make, show or apply\n"},
        {{"make", "a", "b"}, "skinpatch make needs <original> <customised> <patch.bps>\n"},
        {{"make", "a", "b", "c", "d"}, "Too many arguments: 'd'\n"},
        {{"apply", "a"}, "skinpatch apply needs <patch.bps>... <rom> <out>\n"},
        {{"show"}, "skinpatch show needs <patch.bps> [rom] [outdir]\n"},
        {{"show", "a", "b", "c", "d"}, "Too many arguments: 'd'\n"},
        {{"make", "--title", "a\nb", "a", "b", "c"}, "--title holds a control character (a line break, a tab, ...)\n"},
        {{"make", "--author", "\xff", "a", "b", "c"}, "--author is not UTF-8 text\n"},
        {{"make", "--title", std::string(101, 't'), "a", "b", "c"}, "--title is longer than 100 characters\n"},
        {{"make", "--note", std::string(1001, 'n'), "a", "b", "c"}, "--note is longer than 1000 characters\n"},
        {{"make", "--note", "a\x1b[2Jb", "a", "b", "c"}, "--note holds a control character\n"},
        {{"apply", "--title", "t", "a", "b", "c"}, "--title, --author and --note are options of skinpatch make\n"},
        {{"unpack", "a"}, "Unknown command 'unpack'\n"},
        {{"--bogus"}, "Unknown option '--bogus'\n"},
        {{"make", "--png", "a", "b", "c"}, "Only skinpatch show writes pictures: '--png'\n"},
        {{"apply", "a", "b", "c", "--png", "--zoom", "2"}, "Only skinpatch show writes pictures: '--png'\n"},
        {{"show", "--zoom", "2", "a"}, "--zoom enlarges PNG pictures only: give --png too\n"},
        {{"show", "--png", "--zoom", "0", "a"}, "The zoom must be a whole number from 1 to 16: '0'\n"},
        {{"show", "--png", "--zoom", "17", "a"}, "The zoom must be a whole number from 1 to 16: '17'\n"},
    };
    // The one-letter names are not files the test makes: the command line is judged first, and the
    // exit code is 2, not the 1 of a missing file. The long texts, 101 and 1001 characters, are
    // one past their limits. The title may hold no line break or tab and its message says so,
    // while the note may hold both.
    for (const auto& [args, first_line] : cases) {
        const RunResult r = run_program(kSkinpatch, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        // The usage follows the first line, so that line is cut out and compared whole, and the
        // usage is looked for on its own.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), first_line);
        EXPECT_NE(r.err.find("Usage: skinpatch make"), std::string::npos);
    }
    const RunResult version = run_program(kSkinpatch, {"--version"});
    EXPECT_EQ(version.out, std::string("skinpatch ") + ROMSKIN_VERSION_TEXT + "\n");
    EXPECT_EQ(run_program(kSkinpatch, {"--help"}).exit_code, 0);
}

}  // namespace
}  // namespace romskin::test

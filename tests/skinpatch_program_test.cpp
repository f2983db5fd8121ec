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

const std::string kSkinpatch = SKINPATCH_PATH;

class SkinpatchProgram : public ::testing::Test {
protected:
    TempDir dir;
    const std::string original = dir.file("original.gba");
    const std::string game = dir.file("game.gba");
    const std::string patch = dir.file("skin.bps");
    const std::string out = dir.file("out.gba");

    void SetUp() override {
        write_file(dir.file("card.bmp"),
                   make_bmp(grey_palette(), make_picture(24, 32, [](std::size_t x, std::size_t y) {
                                return static_cast<std::uint8_t>((x / 3 + y / 4) % 12 + 1);
                            })));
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
        write_file(original, rom);
        write_file(game, rom);
        add(pictures);
    }
    void add(const std::vector<std::string>& pictures) {
        for (const std::string& picture : pictures) {
            const bool card = picture == "card";
            const RunResult r = run_program(card ? DECKSKIN_PATH : FELTMAT_PATH, {dir.file(picture + ".bmp"), game});
            ASSERT_EQ(r.out, card ? "Cardback successfully added!\n" : "Background successfully added!\n");
        }
    }
};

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
        for (const std::string& path : {original, game, patch, out}) {
            std::remove(path.c_str());
        }
        if (c.sparse) {
            write_file(original, {});
            ASSERT_EQ(truncate(original.c_str(), static_cast<off_t>(c.size)), 0);
            write_file(game, {});
            ASSERT_EQ(truncate(game.c_str(), static_cast<off_t>(c.size)), 0);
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
        EXPECT_NE(text_of(bytes).find(made.out.substr(0, made.out.find("wrote"))), std::string::npos);
        // The flat background copied in runs; the metadata's lines of blocks
        // past 32 MiB carry the note that says so.
        const std::size_t notes = c.sparse ? 3 * std::string("  past 32 MiB: the handheld cannot read it").size() : 0;
        EXPECT_LT(bytes.size(), 428u + 19212u + 300u + 200u + notes);
        const RunResult shown = run_program(kSkinpatch, {"show", patch});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.out, lines);
        const RunResult applied = run_program(kSkinpatch, {"apply", patch, original, out});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_EQ(applied.out, "wrote " + out + "\n");
        EXPECT_TRUE(read_file(out) == read_file(game));
    }
}

TEST_F(SkinpatchProgram, ACardBackPatchIsAFewHundredBytesAndShowWritesItsPicture) {
    customise(sample_rom(4096), {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    EXPECT_LT(read_file(patch).size(), 600u);
    const std::string pictures = dir.file("pictures");
    const std::string from_rom = dir.file("from_rom");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(from_rom.c_str(), 0755), 0);
    const RunResult shown = run_program(kSkinpatch, {"show", patch, pictures});
    EXPECT_EQ(shown.out, "00001000 CARDBACK 416 raw\n  wrote " + pictures + "/cardback-00001000.bmp\n");
    ASSERT_EQ(run_program(TILEVIEW_PATH, {game, from_rom}).exit_code, 0);
    EXPECT_EQ(read_file(pictures + "/cardback-00001000.bmp"), read_file(from_rom + "/cardback-00001000.bmp"));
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
    EXPECT_EQ(shown.out, "00001000 CARDBACK 416 raw\n  wrote " + pictures +
                             "/cardback-00001000.png\n000011ac BACKGRND 19200 raw\n  wrote " + pictures +
                             "/background-000011ac.png\n");
    const RunResult zoomed = run_program(kSkinpatch, {"show", "--zoom=4", "--png", patch, pictures});
    EXPECT_EQ(zoomed.exit_code, 0) << zoomed.err;
    ASSERT_EQ(run_program(TILEVIEW_PATH, {"--png", game, from_rom}).exit_code, 0);
    ASSERT_EQ(run_program(TILEVIEW_PATH, {"--png", "--zoom", "4", game, from_rom}).exit_code, 0);
    for (const char* name : {"/cardback-00001000", "/background-000011ac"}) {
        for (const char* ending : {".png", "-4x.png"}) {
            EXPECT_EQ(read_file(pictures + name + ending), read_file(from_rom + name + ending)) << name << ending;
        }
    }
    EXPECT_FALSE(file_exists(pictures + "/cardback-00001000.bmp"));
    write_file(game, read_file(original));
    const std::string bmp = dir.file("back.bmp");
    const std::string felt = dir.file("felt.bmp");
    ASSERT_EQ(run_program(PIXFIT_PATH, {"cardback", "--scale", pictures + "/cardback-00001000-4x.png", bmp}).exit_code,
              0);
    ASSERT_EQ(run_program(PIXFIT_PATH, {"background", pictures + "/background-000011ac.png", felt}).exit_code, 0);
    ASSERT_EQ(run_program(DECKSKIN_PATH, {bmp, game}).exit_code, 0);
    ASSERT_EQ(run_program(FELTMAT_PATH, {felt, game}).exit_code, 0);
    EXPECT_EQ(run_program(kSkinpatch, {"make", original, game, dir.file("again.bps")}).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("again.bps")), read_file(patch));
}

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
    changed[0x123] ^= 1;
    Bytes trailing = customised;
    trailing.push_back(0);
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
    write_file(game, customised);
    write_file(patch, {1, 2, 3});
    const RunResult existing = run_program(kSkinpatch, {"make", original, game, patch});
    EXPECT_EQ(existing.exit_code, 1);
    EXPECT_EQ(existing.err, patch + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(patch), (Bytes{1, 2, 3}));
}

// The patch lists its blocks in 65,536 bytes of lines: 2,520 card backs
// (26 bytes a line) fit, one more is refused and nothing is written.
TEST_F(SkinpatchProgram, MakeListsUpTo2520CardBacksAndRefusesOneMore) {
    const Bytes rom = sample_rom(1000);
    customise(rom, {"card"});
    const Bytes one = read_file(game);
    const Bytes card(one.begin() + static_cast<std::ptrdiff_t>(rom.size()), one.end());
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
    other[5] ^= 0x40;
    const std::string wrong = dir.file("wrong.gba");
    for (const Bytes& image : {other, Bytes(rom.begin(), rom.end() - 1)}) {
        write_file(wrong, image);
        const RunResult r = run_program(kSkinpatch, {"apply", patch, wrong, out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, wrong + " is not the ROM image this patch is for: its CRC32 is " +
                             hex8(reference_crc32(image)) + " (" + std::to_string(image.size()) +
                             " bytes), the patch expects " + hex8(reference_crc32(rom)) + " (3000 bytes)\n");
        EXPECT_FALSE(file_exists(out));
        EXPECT_EQ(read_file(wrong), image);
    }
    // An existing out is never replaced.
    write_file(out, {9});
    const RunResult existing = run_program(kSkinpatch, {"apply", patch, original, out});
    EXPECT_EQ(existing.err, out + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(out), Bytes{9});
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

TEST_F(SkinpatchProgram, EveryDamagedByteIsRefusedAndNothingIsWritten) {
    const Bytes rom = sample_rom(64);
    customise(rom, {"card"});
    ASSERT_EQ(run_program(kSkinpatch, {"make", original, game, patch}).exit_code, 0);
    const Bytes good = read_file(patch);
    const std::string damaged = dir.file("damaged.bps");
    for (std::size_t at = 0; at < good.size(); ++at) {
        Bytes bytes = good;
        bytes[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        write_file(damaged, bytes);
        const RunResult r = run_program(kSkinpatch, {"apply", damaged, original, out});
        ASSERT_EQ(r.exit_code, 1) << at;
        ASSERT_FALSE(file_exists(out)) << at;
        ASSERT_NE(r.err, "") << at;
        if (at % 4 != 0) {
            continue;  // show reads the patch as apply does: a quarter of the bytes will do
        }
        const RunResult shown = run_program(kSkinpatch, {"show", damaged});
        ASSERT_EQ(shown.exit_code, 1) << at;
        ASSERT_EQ(shown.out, "") << at;
    }
    // Nothing but the output name and the inputs is left in the folder.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        entries += entry.path().extension() == ".part";
    }
    EXPECT_EQ(entries, 0u);
}

TEST_F(SkinpatchProgram, PatchesOfOtherMakersApplyAndShowTellsThemApart) {
    std::mt19937 random(9);
    Bytes source(5000);
    for (auto& b : source) {
        b = static_cast<std::uint8_t>(random());
    }
    write_file(original, source);
    // The linear method: the source, then every new byte.
    const Bytes fresh(source.rbegin(), source.rbegin() + 600);
    const Bytes target = concat(Bytes(source.begin(), source.begin() + 4000), fresh);
    PatchBuilder linear(source.size(), target.size());
    linear.source_read(4000);
    linear.target_read(fresh);
    write_file(patch, linear.finish(source, target));
    ASSERT_EQ(run_program(kSkinpatch, {"apply", patch, original, out}).exit_code, 0);
    EXPECT_TRUE(read_file(out) == target);
    const RunResult linear_shown = run_program(kSkinpatch, {"show", patch});
    EXPECT_EQ(linear_shown.exit_code, 1);
    EXPECT_EQ(linear_shown.err, patch + ": not a skin patch\n");

    // The delta method: copies from both cursors, backwards too.
    Bytes delta_target = concat(Bytes(source.begin() + 1000, source.begin() + 3000),  // source moved
                                Bytes(source.begin() + 100, source.begin() + 600));
    delta_target = concat(delta_target, Bytes(700, 0xAB));
    delta_target = concat(delta_target, Bytes(delta_target.begin() + 50, delta_target.begin() + 1050));
    PatchBuilder delta(source.size(), delta_target.size());
    delta.source_copy(2000, 1000);  // cursor 0 -> 1000, then 3000
    delta.source_copy(500, -2900);  // back to 100
    delta.target_read({0xAB});
    delta.target_copy(699, 2500);    // from the byte just read
    delta.target_copy(1000, -3149);  // cursor 3199 back to 50
    const std::string delta_patch = dir.file("delta.bps");
    write_file(delta_patch, delta.finish(source, delta_target));
    const std::string delta_out = dir.file("delta.gba");
    const RunResult applied = run_program(kSkinpatch, {"apply", delta_patch, original, delta_out});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_TRUE(read_file(delta_out) == delta_target);
}

TEST_F(SkinpatchProgram, UsageErrorsExitWith2) {
    // Each names what is wrong on its first line, then gives the usage.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "No command given: make, show or apply\n"},
        {{"make", "a", "b"}, "skinpatch make needs <original> <customised> <patch.bps>\n"},
        {{"make", "a", "b", "c", "d"}, "Too many arguments: 'd'\n"},
        {{"apply", "a"}, "skinpatch apply needs <patch.bps> <rom> <out>\n"},
        {{"show"}, "skinpatch show needs <patch.bps> [outdir]\n"},
        {{"show", "a", "b", "c"}, "Too many arguments: 'c'\n"},
        {{"unpack", "a"}, "Unknown command 'unpack'\n"},
        {{"--bogus"}, "Unknown option '--bogus'\n"},
        {{"make", "--png", "a", "b", "c"}, "Only skinpatch show writes pictures: '--png'\n"},
        {{"apply", "a", "b", "c", "--png", "--zoom", "2"}, "Only skinpatch show writes pictures: '--png'\n"},
        {{"show", "--zoom", "2", "a"}, "--zoom enlarges PNG pictures only: give --png too\n"},
        {{"show", "--png", "--zoom", "0", "a"}, "The zoom must be a whole number from 1 to 16: '0'\n"},
        {{"show", "--png", "--zoom", "17", "a"}, "The zoom must be a whole number from 1 to 16: '17'\n"},
    };
    for (const auto& [args, first_line] : cases) {
        const RunResult r = run_program(kSkinpatch, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), first_line);
        EXPECT_NE(r.err.find("Usage: skinpatch make"), std::string::npos);
    }
    const RunResult version = run_program(kSkinpatch, {"--version"});
    EXPECT_EQ(version.out, std::string("skinpatch ") + ROMSKIN_VERSION_TEXT + "\n");
    EXPECT_EQ(run_program(kSkinpatch, {"--help"}).exit_code, 0);
}

}  // namespace
}  // namespace romskin::test

// tileview run as a user runs it: listing, writing pictures, and the round trip
// back through deckskin and feltmat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kTileview = TILEVIEW_PATH;
const std::string kDeckskin = DECKSKIN_PATH;
const std::string kFeltmat = FELTMAT_PATH;

std::string hex8(std::size_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%08zx", offset);
    return text;
}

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
        EXPECT_TRUE(r.out == "Cardback successfully added!\n" || r.out == "Background successfully added!\n")
            << r.out;
        const Bytes after = read_file(rom);
        return Bytes(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    }
};

Bytes card_bitmap(std::mt19937& random) {
    Palette palette{};
    for (auto& entry : palette) {
        entry = PaletteEntry{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                             static_cast<std::uint8_t>(random())};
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
        entry = PaletteEntry{0, 0, static_cast<std::uint8_t>(random())};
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

TEST_F(TileviewProgram, MessagesForEveryPath) {
    write_file(rom, Bytes(100, 0));
    write_file(dir.file("plain"), Bytes(3, 0));
    expect_run(kTileview, {}, "Usage: tileview <romfile> [outdir]\n");
    expect_run(kTileview, {dir.file("missing.gba")}, "ROM file could not be found\n");
    expect_run(kTileview, {rom}, "No blocks found\n");
    expect_run(kTileview, {rom, dir.file("missing")}, "Output folder could not be found\n");
    expect_run(kTileview, {rom, dir.file("plain")}, "Output folder could not be found\n");
    expect_run(kTileview, {dir.path()}, "Error: ROM file could not be read\n");
    expect_run(kTileview, {rom, out, "extra"}, "No blocks found\n");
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

    const std::string listing = hex8(1001) + " CARDBACK 416 raw\n" +
                                hex8(1001 + 428) + " BACKGRND 229 compressed\n" +
                                hex8(1001 + 428 + 244) + " BACKGRND 19200 raw\n";
    expect_run(kTileview, {rom}, listing);
    expect_run(kTileview, {rom, out},
               hex8(1001) + " CARDBACK 416 raw\n  wrote " + out + "/cardback-" + hex8(1001) + ".bmp\n" +
                   hex8(1429) + " BACKGRND 229 compressed\n  wrote " + out + "/background-" + hex8(1429) +
                   ".bmp\n" + hex8(1673) + " BACKGRND 19200 raw\n  wrote " + out + "/background-" +
                   hex8(1673) + ".bmp\n");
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
    expect_run(kTileview, {rom, out},
               hex8(0) + " CARDBACK 416 raw\n  " + taken + " already exists: not overwritten\n" + hex8(428) +
                   " CARDBACK 416 raw\n  wrote " + out + "/cardback-" + hex8(428) + ".bmp\n");
    EXPECT_EQ(read_file(taken), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(read_file(out + "/cardback-" + hex8(428) + ".bmp").size(), 118u + 384u);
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
        const std::string picture =
            out + "/" + (card ? "cardback-" : "background-") + hex8(offset) + ".bmp";
        EXPECT_NE(shown.out.find("  wrote " + picture), std::string::npos) << shown.out;
        if (!file_exists(picture)) {
            continue;
        }

        write_file(rom, {});
        EXPECT_EQ(add(card ? kDeckskin : kFeltmat, read_file(picture)), original);
        std::remove(picture.c_str());
    }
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
    EXPECT_EQ(r.out.substr(0, 26), hex8(32u << 20) + " CARDBACK 416 raw\n");
    EXPECT_NE(r.out.find(hex8((32u << 20) + 428) + " BACKGRND "), std::string::npos) << r.out;
#ifndef ROMSKIN_SANITIZED  // the sanitizers' shadow memory is counted too
    EXPECT_LT(r.peak_kib, 2 * 1024);  // as the README promises
#endif
}

}  // namespace
}  // namespace romskin::test

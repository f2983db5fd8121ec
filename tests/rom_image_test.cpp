#include "rom_image.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"

namespace romskin::test {
namespace {

TEST(RomExists, IsTrueOnlyForAFileThatCanBeRead) {
    TempDir dir;
    write_file(dir.file("rom.gba"), Bytes(3));
    EXPECT_TRUE(rom_exists(dir.file("rom.gba").c_str()));
    EXPECT_FALSE(rom_exists(dir.file("missing.gba").c_str()));
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

TEST(WriteRomBlock, AddsTheBlockBehindWhatIsThere) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const Bytes before(100, 0x5A);
    write_file(path, before);
    const Bytes block = {'B', 'A', 'C', 'K', 'G', 'R', 'N', 'D', 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    for (int run = 1; run <= 2; ++run) {
        RomImage rom;
        ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
        EXPECT_TRUE(write_rom_block(rom, block));
        EXPECT_FALSE(rom.file.is_open());
    }
    EXPECT_EQ(read_file(path), concat(concat(before, block), block));
}

TEST(WriteRomBlock, ReportsAFailedWrite) {
    RomImage rom;
    ASSERT_TRUE(open_rom_for_append("/dev/full", rom));
    EXPECT_FALSE(write_rom_block(rom, Bytes(16, 1)));
}

TEST(OpenRomForAppend, NeverCreatesAFileItCannotOpen) {
    TempDir dir;
    RomImage rom;
    EXPECT_FALSE(open_rom_for_append(dir.path().c_str(), rom));  // a folder
    EXPECT_FALSE(rom.file.is_open());
}

}  // namespace
}  // namespace romskin::test

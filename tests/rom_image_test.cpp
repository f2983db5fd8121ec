#include "rom_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "romblock.h"
#include "support/files.h"
#include "support/rom_blocks.h"

namespace romskin::test {
namespace {

TEST(RomExists, IsTrueOnlyForAFileThatCanBeReadAndNeverWaitsOnAFifo) {
    TempDir dir;
    write_file(dir.file("rom.gba"), Bytes(3));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(rom_exists(dir.file("rom.gba").c_str()));
    EXPECT_TRUE(rom_exists(dir.file("fifo").c_str()));  // returns at once, with no writer
    EXPECT_FALSE(rom_exists(dir.file("missing.gba").c_str()));
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

TEST(WriteRomBlock, AddsTheBlockBehindWhatIsThere) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const Bytes before(100, 0x5A);
    write_file(path, before);
    const Bytes block = framed("BACKGRND", {1, 2, 3, 4, 5});
    RunSignals signals;
    for (int run = 1; run <= 2; ++run) {
        RomImage rom;
        ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
        EXPECT_EQ(write_rom_block(rom, block, signals), RomWrite::Written);
        EXPECT_FALSE(rom.fd.is_open());
        signals.let_through();
    }
    EXPECT_EQ(read_file(path), concat(concat(before, block), block));
}

TEST(WriteRomBlock, ReportsAFailedWriteAndCutsTheFileBack) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    write_file(path, Bytes(7, 1));
    RomImage rom;
    ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
    // The file-size limit lets 5 bytes of the block through, then refuses the rest.
    RunSignals signals;  // SIGXFSZ ignored: the write fails with EFBIG
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const rlimit limit{12, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const RomWrite result = write_rom_block(rom, framed("BACKGRND", {1, 2, 3}), signals);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(result, RomWrite::Failed);
    EXPECT_EQ(read_file(path), Bytes(7, 1));
}

TEST(OpenRomForAppend, OpensOnlyARegularFileAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path :
         {dir.path(), dir.file("missing.gba"), dir.file("fifo"), std::string("/dev/null"), std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        RomImage rom;
        EXPECT_FALSE(open_rom_for_append(path.c_str(), rom));
        EXPECT_FALSE(rom.fd.is_open());
    }
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

}  // namespace
}  // namespace romskin::test

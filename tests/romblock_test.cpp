#include "romblock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "support/files.h"

namespace romskin::test {
namespace {

Bytes framed(const RomTag& tag, const Bytes& payload) {
    Bytes block(rom_block_size(payload.size()), 0xAA);
    block.resize(frame_rom_block(tag, payload, block));
    return block;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FrameRomBlock, WritesTagLittleEndianLengthPayloadAndFill) {
    struct Case {
        std::size_t payload;
        std::size_t fill;
    };
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 0}, Case{229, 3},
                         Case{416, 0}, Case{19200, 0}}) {
        Bytes payload(c.payload);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i + 1);
        }
        Bytes expected = text("BACKGRND");
        for (int shift = 0; shift < 32; shift += 8) {
            expected.push_back(static_cast<std::uint8_t>(c.payload >> shift));
        }
        expected = concat(concat(expected, payload), Bytes(c.fill, 0));
        EXPECT_EQ(framed("BACKGRND", payload), expected) << c.payload;
    }
    const Bytes card = framed("CARDBACK", Bytes(416));
    EXPECT_EQ(Bytes(card.begin(), card.begin() + 12),
              concat(text("CARDBACK"), Bytes{0xA0, 0x01, 0x00, 0x00}));
}

TEST(RomExists, IsTrueOnlyForAFileThatCanBeReadAndNeverWaitsOnAFifo) {
    TempDir dir;
    write_file(dir.file("rom.gba"), Bytes(3));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(rom_exists(dir.file("rom.gba").c_str()));
    EXPECT_TRUE(rom_exists(dir.file("fifo").c_str()));  // returns at once, with no writer
    EXPECT_FALSE(rom_exists(dir.file("missing.gba").c_str()));
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

TEST(AppendRomBlock, AddsTheBlockBehindWhatIsThere) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    const Bytes before(100, 0x5A);
    write_file(path, before);
    const Bytes payload = {1, 2, 3, 4, 5};
    RunSignals signals;
    for (int run = 1; run <= 2; ++run) {
        RomImage rom;
        ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
        ASSERT_EQ(append_rom_block<8>(rom, "BACKGRND", payload, signals), RomWrite::Written);
        EXPECT_FALSE(rom.fd.is_open());
        signals.let_through();
    }
    const Bytes block = framed("BACKGRND", payload);
    EXPECT_EQ(read_file(path), concat(concat(before, block), block));
}

TEST(AppendRomBlock, ReportsAFailedWriteAndCutsTheFileBack) {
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
    const RomWrite result = append_rom_block<8>(rom, "BACKGRND", Bytes{1, 2, 3}, signals);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(result, RomWrite::Failed);
    EXPECT_EQ(read_file(path), Bytes(7, 1));
}

TEST(AppendRomBlock, RefusesAPayloadLargerThanItsBuffer) {
    TempDir dir;
    const std::string path = dir.file("rom.gba");
    write_file(path, Bytes(7, 1));
    RomImage rom;
    RunSignals signals;
    ASSERT_TRUE(open_rom_for_append(path.c_str(), rom));
    EXPECT_EQ(append_rom_block<4>(rom, "BACKGRND", Bytes(5), signals), RomWrite::Failed);
    rom.fd.discard();
    EXPECT_EQ(read_file(path), Bytes(7, 1));
}

TEST(OpenRomForAppend, OpensOnlyARegularFileAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir.path(), dir.file("missing.gba"), dir.file("fifo"),
                                    std::string("/dev/null"), std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        RomImage rom;
        EXPECT_FALSE(open_rom_for_append(path.c_str(), rom));
        EXPECT_FALSE(rom.fd.is_open());
    }
    EXPECT_FALSE(file_exists(dir.file("missing.gba")));
}

}  // namespace
}  // namespace romskin::test

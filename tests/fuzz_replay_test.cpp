// Every committed fuzz input, seeds and findings alike, still passes its checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "checks.h"
#include "support/files.h"

namespace romskin::test {
namespace {

using Check = void (*)(const std::uint8_t*, std::size_t);

void replay(const std::string& target, Check check) {
    std::size_t count = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path dir = std::filesystem::path(FUZZ_DIR) / kind / target;
        if (!std::filesystem::exists(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const Bytes input = read_file(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            check(input.data(), input.size());
            ++count;
        }
    }
    EXPECT_GT(count, 0u) << "no inputs for " << target;
}

TEST(FuzzReplay, ReadBmp16) { replay("read_bmp16", fuzz::check_read_bmp16); }
TEST(FuzzReplay, RleDecode) { replay("rle_decode", fuzz::check_rle_decode); }
TEST(FuzzReplay, RleRoundTrip) { replay("rle_round_trip", fuzz::check_rle_round_trip); }
TEST(FuzzReplay, Cardback) { replay("cardback", fuzz::check_cardback); }
TEST(FuzzReplay, Background) { replay("background", fuzz::check_background); }
TEST(FuzzReplay, RomScan) { replay("rom_scan", fuzz::check_rom_scan); }
TEST(FuzzReplay, StreamIndex) { replay("stream_index", fuzz::check_stream_index); }
TEST(FuzzReplay, Pixfit) { replay("pixfit", fuzz::check_pixfit); }

}  // namespace
}  // namespace romskin::test

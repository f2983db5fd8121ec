// The scanner over bytes handed out one at a time finds what it finds over the
// same bytes in memory, on ROM images longer than its window, with blocks
// across every refill of the window.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "naive_scan.h"
#include "recognize.h"
#include "scan.h"
#include "support/files.h"
#include "support/one_byte_source.h"
#include "support/rle_fixture.h"
#include "support/rom_blocks.h"

namespace romskin::test {
namespace {

void expect_same_blocks(const Bytes& rom, std::size_t at_least) {
    ASSERT_GT(rom.size(), StreamIndex::kMaxBytes);
    bool span_failed = true;
    SpanSource span(rom);
    const std::vector<fuzz::NaiveBlock> in_memory = fuzz::scanner_blocks(span.source(), span_failed);
    bool one_failed = true;
    OneByteSource one(rom);
    const std::vector<fuzz::NaiveBlock> byte_by_byte = fuzz::scanner_blocks(one.source(), one_failed);
    EXPECT_FALSE(span_failed);
    EXPECT_FALSE(one_failed);
    EXPECT_GE(in_memory.size(), at_least);
    EXPECT_EQ(byte_by_byte, in_memory);
}

Bytes cardback(std::uint8_t marker) {
    Bytes payload(416, 0x11);
    payload[0] = payload[1] = 0xFF;
    payload[2] = marker;
    return framed("CARDBACK", payload);
}

Bytes raw_background(std::uint8_t value) { return framed("BACKGRND", Bytes(19200, value)); }

TEST(ScanSources, OneByteAtATimeFindsTheBlocksFoundInMemory) {
    const Bytes stream = framed("BACKGRND", stream_of_19200(0x22));
    // Blocks back to back over several windows.
    Bytes rom;
    for (std::uint8_t k = 0; rom.size() < 5 * StreamIndex::kMaxBytes; ++k) {
        rom = concat(rom, k % 3 == 0 ? cardback(k) : k % 3 == 1 ? raw_background(k) : stream);
    }
    SCOPED_TRACE("back to back");
    expect_same_blocks(rom, 20);
}

TEST(ScanSources, BlocksAcrossTheWindowsEdgeAndCutShort) {
    const Bytes stream = framed("BACKGRND", stream_of_19200(0x33));
    // A block that starts a few bytes before, at, or after where a refill of
    // the window falls, for each kind, and one cut short at the end.
    for (const std::size_t shift : {0u, 1u, 7u, 12u, 300u, 19211u}) {
        Bytes rom(StreamIndex::kMaxBytes - shift, 0xAB);
        rom = concat(rom, stream);
        rom = concat(rom, cardback(1));
        rom = concat(rom, raw_background(2));
        rom = concat(rom, Bytes(StreamIndex::kMaxBytes - shift, 0xCD));
        rom = concat(rom, raw_background(3));
        const Bytes last = raw_background(4);
        rom = concat(rom, Bytes(last.begin(), last.end() - 100));
        SCOPED_TRACE("shift " + std::to_string(shift));
        expect_same_blocks(rom, 5);
    }
}

TEST(ScanSources, TagsAmongRandomBytes) {
    std::mt19937 random(99);
    Bytes rom;
    while (rom.size() < 3 * StreamIndex::kMaxBytes) {
        Bytes noise(random() % 30000);
        for (auto& b : noise) {
            b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
        }
        rom = concat(rom, noise);
        switch (random() % 4) {
            case 0: rom = concat(rom, cardback(static_cast<std::uint8_t>(random()))); break;
            case 1: rom = concat(rom, raw_background(static_cast<std::uint8_t>(random()))); break;
            case 2: rom = concat(rom, framed("BACKGRND", stream_of_19200(0x44))); break;
            default: rom = concat(rom, block("CARDBACK", 416, Bytes(100, 0xFF))); break;  // cut short by what follows
        }
    }
    expect_same_blocks(rom, 10);
}

}  // namespace
}  // namespace romskin::test

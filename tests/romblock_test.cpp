/*
 * Checks the layout of a ROM block byte by byte: an 8-byte tag, a 4-byte length, the payload and
 * zero fill up to a multiple of four. Framing from a separate payload is compared with bytes built
 * by hand. Sealing a payload in place is then compared with that framing, so the second test
 * relies on the first.
 */
#include "romblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/files.h"

namespace romskin::test {
namespace {

Bytes framed(const RomTag& tag, const Bytes& payload) {
    // The buffer starts as 0xAA, so a fill byte left unwritten differs from the expected zero.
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
    for (const Case c :
         {Case{0, 0}, Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{4, 0}, Case{229, 3}, Case{416, 0}, Case{19200, 0}}) {
        Bytes payload(c.payload);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i + 1);
        }
        Bytes expected = text("BACKGRND");
        // Low byte first: 416 is 0x1A0, giving A0 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            expected.push_back(static_cast<std::uint8_t>(c.payload >> shift));
        }
        expected = concat(concat(expected, payload), Bytes(c.fill, 0));
        EXPECT_EQ(framed("BACKGRND", payload), expected) << c.payload;
    }
    const Bytes card = framed("CARDBACK", Bytes(416));
    EXPECT_EQ(Bytes(card.begin(), card.begin() + 12), concat(text("CARDBACK"), Bytes{0xA0, 0x01, 0x00, 0x00}));
}

// A payload already standing where it goes gets the same framing around it.
TEST(SealRomBlock, FramesAPayloadWhereItStands) {
    for (const std::size_t length : {0u, 1u, 2u, 3u, 4u, 229u, 416u, 19200u}) {
        SCOPED_TRACE(length);
        Bytes payload(length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i * 5 + 1);
        }
        // Four spare bytes follow the block and must stay 0xAA. For 229 the block takes 244 bytes
        // of a 248-byte buffer.
        Bytes block(rom_block_size(length) + 4, 0xAA);
        std::copy(payload.begin(), payload.end(), block.begin() + 12);
        EXPECT_EQ(seal_rom_block("BACKGRND", length, block), rom_block_size(length));
        EXPECT_EQ(block, concat(framed("BACKGRND", payload), Bytes(4, 0xAA)));
    }
}

}  // namespace
}  // namespace romskin::test

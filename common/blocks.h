// The two kinds of block the tools append, in one table: what their payloads
// hold, the picture each is made from, and the texts of the tool that adds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bmp16.h"
#include "romblock.h"

namespace romskin {

enum class BlockKind : std::uint8_t { Cardback, Background };

// CARDBACK: a 32-byte slot table (16 colours, high byte first), then the
// 12 tiles of a 24x32 picture, each pixel its slot, the left one in the high nibble.
inline constexpr RomTag kCardbackTag = "CARDBACK";
constexpr std::size_t kCardWidth = 24;
constexpr std::size_t kCardHeight = 32;
using CardBitmap = Bmp16<kCardWidth, kCardHeight>;
using CardSheet = TileSheet<kCardWidth, kCardHeight>;
constexpr std::size_t kSlotTableBytes = 32;
constexpr std::size_t kCardbackPayloadBytes = kSlotTableBytes + kCardWidth * kCardHeight / 2;  // 416

// BACKGRND: the 600 tiles of a 240x160 picture as 19200 index bytes, the left
// pixel in the low nibble; either raw (exactly 19200 bytes) or a shorter
// run-length stream of them.
inline constexpr RomTag kBackgroundTag = "BACKGRND";
constexpr std::size_t kBackgroundWidth = 240;
constexpr std::size_t kBackgroundHeight = 160;
using BackgroundBitmap = Bmp16<kBackgroundWidth, kBackgroundHeight>;
using BackgroundSheet = TileSheet<kBackgroundWidth, kBackgroundHeight>;
constexpr std::size_t kBackgroundBytes = kBackgroundWidth * kBackgroundHeight / 2;  // 19200

// The largest framed block of either kind.
constexpr std::size_t kMaxBlockBytes = rom_block_size(kBackgroundBytes);  // 19212

// One row of the table.
struct BlockInfo {
    BlockKind kind = BlockKind::Cardback;
    RomTag tag;
    std::size_t width = 0;  // of the picture, in pixels
    std::size_t height = 0;
    std::size_t colours = 0;      // how many distinct colours a picture may use
    std::size_t max_payload = 0;  // bytes
    std::string_view tool;        // the program that appends it
    // The tool's own messages; the others are shared (outcome.h).
    std::string_view usage;
    std::string_view wrong_size;
    std::string_view added;
    bool shows_stated_size = false;  // the bitmap's own size follows wrong_size on a second line
};

inline constexpr std::array<BlockInfo, 2> kBlockTable{{
    {BlockKind::Cardback, kCardbackTag, kCardWidth, kCardHeight, 15, kCardbackPayloadBytes, "deckskin",
     "Usage: deckskin <bmpfile> <romfile>\n", "Error: Bitmap must be 24x32 pixels\n", "Cardback successfully added!\n",
     false},
    {BlockKind::Background, kBackgroundTag, kBackgroundWidth, kBackgroundHeight, 16, kBackgroundBytes, "feltmat",
     "Usage: feltmat <bmpfile> <romfile>\n", "Error: Bitmap must be 240x160 pixels\n",
     "Background successfully added!\n", true},
}};

[[nodiscard]] constexpr const BlockInfo& block_info(BlockKind kind) noexcept {
    return kBlockTable[static_cast<std::size_t>(kind)];
}

static_assert(block_info(BlockKind::Cardback).kind == BlockKind::Cardback &&
              block_info(BlockKind::Background).kind == BlockKind::Background);

}  // namespace romskin

// The two blocks the tools append and what their payloads hold: the picture
// sizes, tags and payload sizes that the tools writing them and the tool
// reading them back share.
#pragma once

#include <cstddef>

#include "bmp16.h"
#include "romblock.h"

namespace romskin {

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

}  // namespace romskin

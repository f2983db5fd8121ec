// The card-back conversion: colour slots with slot 0 kept for transparency,
// and the CARDBACK payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"

namespace romskin {

// Slot 0 is FF FF, a value no 15-bit colour takes; slots 1-15 hold the
// picture's colours in the order first met; slots no colour takes are zero.
using SlotTable = std::array<std::uint16_t, 16>;
constexpr std::uint16_t kTransparentSlot = 0xFFFF;

using CardbackPayload = std::array<std::uint8_t, kCardbackPayloadBytes>;

// Gives every distinct colour, compared as 15-bit values and met in sheet
// order (left pixel before right), a slot from 1 to 15, and writes each pixel's
// slot into the same nibble of slots. False when a 16th slot would be needed.
[[nodiscard]] bool allocate_slots(const std::array<Bgr555, 16>& colors, std::span<const std::uint8_t> sheet,
                                  SlotTable& table, std::span<std::uint8_t> slots) noexcept;

// The 416-byte payload of a 24x32 picture, from its palette and its pixel array
// as stored (384 bytes): the slot table (high byte first), then the 384 slot
// bytes in tile order. False when the picture has more than 15 colours.
[[nodiscard]] bool make_cardback(const Palette& palette, std::span<const std::uint8_t> pixels,
                                 std::span<std::uint8_t> payload) noexcept;

[[nodiscard]] inline bool make_cardback(const CardBitmap& bmp, CardbackPayload& payload) noexcept {
    return make_cardback(bmp.palette, bmp.pixels, payload);
}

}  // namespace romskin

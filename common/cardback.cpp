#include "cardback.h"

namespace romskin {

bool allocate_slots(const std::array<Bgr555, 16>& colors, std::span<const std::uint8_t> sheet, SlotTable& table,
                    std::span<std::uint8_t> slots) noexcept {
    table = SlotTable{};
    table[0] = kTransparentSlot;
    std::size_t used = 1;

    // A pixel value always converts to the same colour, so its slot is looked
    // up once; 0 means not met yet (no pixel is ever given slot 0).
    std::array<std::uint8_t, 16> slot_of_value{};
    const auto slot_for = [&](std::uint8_t value) noexcept -> std::uint8_t {
        if (slot_of_value[value] != 0) {
            return slot_of_value[value];
        }
        const std::uint16_t color = colors[value].bits;
        std::size_t slot = 1;
        while (slot < used && table[slot] != color) {
            ++slot;
        }
        if (slot == used) {
            if (used == table.size()) {
                return 0;
            }
            table[used++] = color;
        }
        slot_of_value[value] = static_cast<std::uint8_t>(slot);
        return slot_of_value[value];
    };

    // Likewise a sheet byte always becomes the same slot byte, so it is worked
    // out the first time the byte is met, left pixel first, which is the order
    // in which its colours are first met; 0 means not met yet (a slot byte
    // holds two slots of 1 or more).
    std::array<std::uint8_t, 256> slot_byte_of{};
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        std::uint8_t& slot_byte = slot_byte_of[sheet[i]];
        if (slot_byte == 0) {
            const std::uint8_t left = slot_for(static_cast<std::uint8_t>(sheet[i] >> 4));
            if (left == 0) {
                return false;
            }
            const std::uint8_t right = slot_for(static_cast<std::uint8_t>(sheet[i] & 0x0F));
            if (right == 0) {
                return false;
            }
            slot_byte = static_cast<std::uint8_t>((left << 4) | right);
        }
        slots[i] = slot_byte;
    }
    return true;
}

bool make_cardback(const Palette& palette, std::span<const std::uint8_t> pixels,
                   std::span<std::uint8_t> payload) noexcept {
    std::array<Bgr555, 16> colors{};
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const PaletteEntry& entry = palette[i];
        colors[i] = bgr555_from_rgb(entry.blue, entry.green, entry.red);
    }
    CardSheet sheet;  // NOLINT(cppcoreguidelines-pro-type-member-init): to_tile_order sets every byte
    to_tile_order(pixels, kCardWidth, kCardHeight, sheet);

    SlotTable table{};
    const std::span<std::uint8_t> out = payload.first(kCardbackPayloadBytes);
    if (!allocate_slots(colors, sheet, table, out.subspan(kSlotTableBytes))) {
        return false;
    }
    for (std::size_t s = 0; s < table.size(); ++s) {
        out[2 * s] = static_cast<std::uint8_t>(table[s] >> 8);
        out[2 * s + 1] = static_cast<std::uint8_t>(table[s]);
    }
    return true;
}

}  // namespace romskin

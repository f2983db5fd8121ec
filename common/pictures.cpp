#include "pictures.h"

#include <algorithm>
#include <array>

#include "le_bytes.h"
#include "rle.h"

namespace romskin {

namespace {

// 5 bits to 8, so that 0 stays 0 and 31 becomes 255; the upper five bits are kept.
std::uint8_t widen(std::uint16_t component) noexcept {
    return static_cast<std::uint8_t>((component << 3) | (component >> 2));
}

}  // namespace

void cardback_picture(std::span<const std::uint8_t> payload, Palette& palette,
                      std::span<std::uint8_t> pixels) noexcept {
    palette[0] = PaletteEntry{.blue = 255, .green = 0, .red = 255};
    for (std::size_t s = 1; s < palette.size(); ++s) {
        const auto color = static_cast<std::uint16_t>((payload[2 * s] << 8) | payload[2 * s + 1]);
        palette[s] = PaletteEntry{
            .blue = widen((color >> 10) & 31), .green = widen((color >> 5) & 31), .red = widen(color & 31)};
    }
    // Slot bytes keep the bitmap's nibble order: they are the sheet itself.
    from_tile_order(payload.subspan(kSlotTableBytes), kCardWidth, kCardHeight, pixels);
}

void background_picture(std::span<const std::uint8_t> indices, Palette& palette,
                        std::span<std::uint8_t> pixels) noexcept {
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto level = static_cast<std::uint8_t>(17 * i);
        palette[i] = PaletteEntry{.blue = level, .green = level, .red = level};
    }
    // Index bytes hold the left pixel in the low nibble, the bitmap in the high
    // one. Tile order moves whole bytes, so the nibbles are swapped afterwards,
    // where the bytes have landed.
    const std::span<std::uint8_t> out = pixels.first(kBackgroundBytes);
    from_tile_order(indices, kBackgroundWidth, kBackgroundHeight, out);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](std::uint8_t byte) { return static_cast<std::uint8_t>((byte << 4) | (byte >> 4)); });
}

bool is_our_cardback(std::span<const std::uint8_t> payload) noexcept {
    if (payload.size() != kCardbackPayloadBytes || payload[0] != 0xFF || payload[1] != 0xFF) {
        return false;
    }
    // Slots are met in order: each pixel takes a slot already met or the next one.
    std::size_t used = 1;
    for (const std::uint8_t byte : payload.subspan(kSlotTableBytes)) {
        for (const std::size_t slot : {std::size_t{byte} >> 4, std::size_t{byte} & 0x0F}) {
            if (slot == 0 || slot > used) {
                return false;
            }
            used += slot == used ? 1 : 0;
        }
    }
    std::array<std::uint16_t, 16> colours{};
    for (std::size_t s = 1; s < colours.size(); ++s) {
        colours[s] = static_cast<std::uint16_t>((payload[2 * s] << 8) | payload[2 * s + 1]);
        if (s >= used ? colours[s] != 0 : (colours[s] & 0x8000) != 0) {
            return false;
        }
        for (std::size_t t = 1; t < s && s < used; ++t) {
            if (colours[t] == colours[s]) {
                return false;
            }
        }
    }
    return true;
}

namespace {

// True if a byte of indices holds colour index 0 in either nibble: eight bytes
// at a time, each nibble widened to a byte and tested for zero by the
// zero-byte test of the bit-twiddling folklore (subtract one from every byte,
// keep the high bits of bytes that were below 0x80 and are now at or above it;
// exact for "some byte is zero", which is all it is asked).
bool has_index_zero(std::span<const std::uint8_t> indices) noexcept {
    constexpr std::uint64_t kNibbles = 0x0F0F0F0F0F0F0F0Fu;
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto zero_byte = [](std::uint64_t m) { return ((m - kOnes) & ~m & kHighs) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= indices.size(); i += 8) {
        const std::uint64_t word = load_le64(indices.data() + i);
        if (zero_byte(word & kNibbles) || zero_byte((word >> 4) & kNibbles)) {
            return true;
        }
    }
    return std::any_of(indices.begin() + static_cast<std::ptrdiff_t>(i), indices.end(),
                       [](std::uint8_t byte) { return (byte & 0x0F) == 0 || (byte >> 4) == 0; });
}

}  // namespace

bool is_our_background(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> indices,
                       std::span<std::uint8_t> work) noexcept {
    if (indices.size() != kBackgroundBytes || payload.empty() || payload.size() > kBackgroundBytes ||
        has_index_zero(indices)) {
        return false;
    }
    // A stream is read against the encoder's choices (the indices are what it
    // expands to, and it is shorter than 19200 bytes, so the encoder keeps it);
    // raw bytes are the encoder's only when it makes no stream of them.
    if (payload.size() < kBackgroundBytes) {
        return is_encoder_stream(payload);
    }
    return std::equal(payload.begin(), payload.end(), indices.begin()) &&
           rle_encode(indices, work.first(kRleRawLength)) == kRleRawLength;
}

std::size_t picture_file(BlockKind kind, std::span<const std::uint8_t> picture, std::span<std::uint8_t> out) noexcept {
    const BlockInfo& info = block_info(kind);
    const std::span<std::uint8_t> pixels = out.subspan(kBmp16HeadBytes, info.width * info.height / 2);
    Palette palette{};
    if (kind == BlockKind::Cardback) {
        cardback_picture(picture, palette, pixels);
    } else {
        background_picture(picture, palette, pixels);
    }
    return write_bmp16(out, info.width, info.height, palette, pixels);
}

std::size_t picture_png(BlockKind kind, std::span<const std::uint8_t> picture, std::size_t zoom,
                        std::span<std::uint8_t> out) noexcept {
    const BlockInfo& info = block_info(kind);
    std::array<std::uint8_t, kBackgroundBytes> pixels{};  // the larger picture's
    const std::span<std::uint8_t> used = std::span(pixels).first(info.width * info.height / 2);
    Palette palette{};
    if (kind == BlockKind::Cardback) {
        cardback_picture(picture, palette, used);
    } else {
        background_picture(picture, palette, used);
    }
    return write_png4(out, info.width, info.height, palette, kind == BlockKind::Cardback, used, zoom);
}

}  // namespace romskin

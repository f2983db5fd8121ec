#include "outcome.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "background.h"
#include "cardback.h"

namespace romskin {

namespace {

// The card back's pixels are read into its own small array; the background's
// straight into the block, where its payload goes once they have been
// rearranged into the index bytes, so that only one more picture's worth of
// bytes is needed.
Outcome make_cardback_block(ByteSource& bitmap, std::span<std::uint8_t> block, std::size_t& length,
                            BmpSize& stated) noexcept {
    CardBitmap bmp;  // NOLINT(cppcoreguidelines-pro-type-member-init): read_bmp16 sets every pixel
    const BmpError error = read_bmp16(bitmap, bmp);
    stated = bmp.stated;
    if (error != BmpError::None) {
        return outcome_of(error);
    }
    length = kCardbackPayloadBytes;
    return make_cardback(bmp.palette, bmp.pixels, block.subspan(kRomBlockHeader, length)) ? Outcome::Ok
                                                                                          : Outcome::TooManyColors;
}

Outcome make_background_block(ByteSource& bitmap, std::span<std::uint8_t> block, std::size_t& length,
                              BmpSize& stated) noexcept {
    const std::span<std::uint8_t> payload = block.subspan(kRomBlockHeader, kBackgroundBytes);
    Palette palette{};
    const BmpError error =
        read_bmp16(bitmap, {static_cast<std::int32_t>(kBackgroundWidth), static_cast<std::int32_t>(kBackgroundHeight)},
                   stated, palette, payload);
    if (error != BmpError::None) {
        return outcome_of(error);
    }
    IndexBuffer indices;  // NOLINT(cppcoreguidelines-pro-type-member-init): make_background sets every byte
    length = make_background(palette, payload, indices, payload);
    return Outcome::Ok;
}

// Appends text to out at `at`, as far as it goes. The texts are a few dozen
// bytes, copied in a plain loop that the compiler keeps inline: std::copy_n
// would be a call to the C library's memmove, bound at run time in every run
// for just these bytes.
std::size_t put(std::span<char> out, std::size_t at, std::string_view text) noexcept {
    const std::size_t count = std::min(text.size(), out.size() - std::min(at, out.size()));
    for (std::size_t k = 0; k < count; ++k) {
        out[at + k] = text[k];
    }
    return at + count;
}

// A number in decimal, with its sign.
std::size_t put_number(std::span<char> out, std::size_t at, std::int32_t value) noexcept {
    std::array<char, 12> digits{};
    std::size_t first = digits.size();
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    do {
        digits[--first] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits[--first] = '-';
    }
    return put(out, at, std::string_view(digits.data() + first, digits.size() - first));
}

std::string_view shared_message(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::BitmapNotFound: return "Bitmap file could not be found\n";
        case Outcome::BitmapUnreadable: return "Error: Bitmap file could not be read\n";
        case Outcome::RomNotFound: return "ROM file could not be found\n";
        case Outcome::RomNotWritable: return "ROM file could not be opened for writing\n";
        case Outcome::NotFourBit: return "Error: Bitmap must be 16 colors\n";
        case Outcome::Compressed: return "Error: Bitmap must not be compressed\n";
        case Outcome::PaletteMissing: return "Error: palfile not valid\n";
        case Outcome::PixelsMissing: return "Error: binfile not valid\n";
        case Outcome::TooManyColors: return "Sorry, one color must remain unused to allow for transparency\n";
        case Outcome::RomWriteFailed: return "Error: ROM file could not be written\n";
        case Outcome::Ok:
        case Outcome::Added:
        case Outcome::Usage:
        case Outcome::SizeMismatch: break;
    }
    return "";
}

}  // namespace

Outcome outcome_of(BmpError error) noexcept {
    switch (error) {
        case BmpError::None: return Outcome::Ok;
        case BmpError::ReadFailed: return Outcome::BitmapUnreadable;
        case BmpError::SizeMismatch: return Outcome::SizeMismatch;
        case BmpError::NotFourBit: return Outcome::NotFourBit;
        case BmpError::Compressed: return Outcome::Compressed;
        case BmpError::PaletteMissing: return Outcome::PaletteMissing;
        case BmpError::PixelsMissing: return Outcome::PixelsMissing;
    }
    return Outcome::PixelsMissing;
}

Outcome make_block(BlockKind kind, ByteSource& bitmap, std::span<std::uint8_t> block_out, std::size_t& block_size,
                   BmpSize& stated) noexcept {
    const std::span<std::uint8_t> block = block_out.first(kMaxBlockBytes);
    std::size_t length = 0;
    const Outcome made = kind == BlockKind::Cardback ? make_cardback_block(bitmap, block, length, stated)
                                                     : make_background_block(bitmap, block, length, stated);
    if (made != Outcome::Ok) {
        return made;
    }
    block_size = seal_rom_block(block_info(kind).tag, length, block);
    return Outcome::Ok;
}

std::size_t format_message(BlockKind kind, Outcome outcome, BmpSize stated, std::span<char> out) noexcept {
    const BlockInfo& info = block_info(kind);
    std::size_t at = 0;
    switch (outcome) {
        case Outcome::Added: at = put(out, at, info.added); break;
        case Outcome::Usage: at = put(out, at, info.usage); break;
        case Outcome::SizeMismatch:
            at = put(out, at, info.wrong_size);
            if (info.shows_stated_size) {
                at = put_number(out, at, stated.width);
                at = put(out, at, "x");
                at = put_number(out, at, stated.height);
                at = put(out, at, "\n");
            }
            break;
        default: at = put(out, at, shared_message(outcome)); break;
    }
    if (at < out.size()) {
        out[at] = '\0';
    }
    return at;
}

}  // namespace romskin

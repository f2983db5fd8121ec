// The page's interface to the core: plain C functions over byte buffers that
// the page allocates in the module's memory. Everything else is the core's.
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "byte_source.h"
#include "outcome.h"
#include "pictures.h"
#include "pixfit.h"
#include "scan.h"

using namespace romskin;

// core.js numbers the outcomes the same way.
static_assert(static_cast<int>(Outcome::Ok) == 0 && static_cast<int>(Outcome::Added) == 1 &&
              static_cast<int>(Outcome::BitmapNotFound) == 3 && static_cast<int>(Outcome::BitmapUnreadable) == 4 &&
              static_cast<int>(Outcome::RomNotFound) == 5 && static_cast<int>(Outcome::SizeMismatch) == 7 &&
              static_cast<int>(Outcome::RomWriteFailed) == 13);

namespace {

BlockKind kind_of(int kind) noexcept { return kind == 0 ? BlockKind::Cardback : BlockKind::Background; }

// A block's picture as RGBA pixels, rows from the top: palette entries as the
// preview shows them, a card back's slot 0 transparent.
void picture_rgba(BlockKind kind, std::span<const std::uint8_t> picture, std::uint8_t* rgba) noexcept {
    const BlockInfo& info = block_info(kind);
    Palette palette{};
    std::array<std::uint8_t, kBackgroundBytes> pixels;  // NOLINT(cppcoreguidelines-pro-type-member-init): all written
    const std::span<std::uint8_t> stored = std::span(pixels).first(info.width * info.height / 2);
    if (kind == BlockKind::Cardback) {
        cardback_picture(picture, palette, stored);
    } else {
        background_picture(picture, palette, stored);
    }
    // Bottom-up rows of two pixels a byte, the left one in the high nibble.
    for (std::size_t y = 0; y < info.height; ++y) {
        const std::uint8_t* row = stored.data() + (info.height - 1 - y) * info.width / 2;
        for (std::size_t x = 0; x < info.width; ++x) {
            const auto value = static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
            std::uint8_t* out = rgba + 4 * (y * info.width + x);
            out[0] = palette[value].red;
            out[1] = palette[value].green;
            out[2] = palette[value].blue;
            out[3] = (kind == BlockKind::Cardback && value == 0) ? 0 : 255;
        }
    }
}

}  // namespace

// Called for every block a scan finds, in file order: its picture as RGBA
// pixels (24x32 for a card back, 240x160 for a background), or none (0) when
// the block is damaged.
extern "C" void romskin_found_block(int kind, double offset, std::uint32_t length, int compressed, int damaged,
                                    const std::uint8_t* rgba);

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_block_bytes() { return kMaxBlockBytes; }

// Turns the picture file's bytes into a whole block in block (kMaxBlockBytes),
// as deckskin (kind 0) or feltmat (kind 1) does. Returns the outcome; numbers
// receives the block's size and the bitmap's stated width and height.
EMSCRIPTEN_KEEPALIVE int romskin_make_block(int kind, const std::uint8_t* bitmap, std::size_t bitmap_size,
                                            std::uint8_t* block, std::uint32_t* numbers) {
    SpanSource source({bitmap, bitmap_size});
    std::size_t size = 0;
    BmpSize stated{};
    const Outcome outcome = make_block(kind_of(kind), source.source(), {block, kMaxBlockBytes}, size, stated);
    numbers[0] = static_cast<std::uint32_t>(size);
    numbers[1] = static_cast<std::uint32_t>(stated.width);
    numbers[2] = static_cast<std::uint32_t>(stated.height);
    return static_cast<int>(outcome);
}

// Writes the outcome's message, as the tool prints it, into out; returns its length.
EMSCRIPTEN_KEEPALIVE std::size_t romskin_message(int kind, int outcome, std::int32_t width, std::int32_t height,
                                                 char* out, std::size_t capacity) {
    return format_message(kind_of(kind), static_cast<Outcome>(outcome), {width, height}, {out, capacity});
}

// Lists the blocks of a ROM image held in memory, calling romskin_found_block
// for each, with rgba (240 * 160 * 4 bytes) holding its picture. Returns 0, or
// 1 if the image could not be read.
EMSCRIPTEN_KEEPALIVE int romskin_scan(const std::uint8_t* rom, std::size_t rom_size, std::uint8_t* rgba) {
    static StreamIndex streams;  // about 2 MiB: too large for the stack
    SpanSource source({rom, rom_size});
    RomScanner scanner(source.source(), streams);
    FoundBlock block;
    while (scanner.next(block)) {
        if (!block.damaged) {
            picture_rgba(block.kind, block.picture, rgba);
        }
        romskin_found_block(static_cast<int>(block.kind), static_cast<double>(block.offset), block.length,
                            block.compressed ? 1 : 0, block.damaged ? 1 : 0, block.damaged ? nullptr : rgba);
    }
    return scanner.failed() ? 1 : 0;
}

// pixfit's choices as bits of options: scale, reduce, dither, grey, stretch.
enum FitChoice : int { kScale = 1, kReduce = 2, kDither = 4, kGrey = 8, kStretch = 16 };

// Turns any picture pixfit reads into the 16-colour BMP file pixfit writes,
// into bmp (kMaxBmpBytes), with options (FitChoice bits) and the matte colour
// as 0xRRGGBB; picture_name is the file's name, for the message, which goes
// into message. numbers receives the BMP file's size, the picture's own width
// and height (zero if it did not decode) and the message's length. Returns 0
// when the BMP file was made, 1 when not.
EMSCRIPTEN_KEEPALIVE int romskin_fit(int kind, const std::uint8_t* picture, std::size_t picture_size, int options,
                                     std::uint32_t matte, const char* picture_name, std::uint8_t* bmp, char* message,
                                     std::size_t capacity, std::uint32_t* numbers) {
    pixfit::FitOptions fit;
    fit.kind = kind_of(kind);
    fit.scale = (options & kScale) != 0;
    fit.reduce = (options & kReduce) != 0;
    fit.dither = (options & kDither) != 0;
    fit.grey = (options & kGrey) != 0;
    fit.stretch = (options & kStretch) != 0;
    fit.matte = {static_cast<std::uint8_t>(matte >> 16), static_cast<std::uint8_t>(matte >> 8),
                 static_cast<std::uint8_t>(matte)};
    SpanSource source({picture, picture_size});
    static pixfit::FitWork work;  // about 700 KiB: too large for the stack
    pixfit::Report report;
    report.picture_path = picture_name;
    std::size_t bmp_size = 0;
    const pixfit::Outcome outcome =
        pixfit::fit_picture(source.source(), fit, work,
                            std::span<std::uint8_t, pixfit::kMaxBmpBytes>(bmp, pixfit::kMaxBmpBytes), bmp_size, report);
    numbers[0] = static_cast<std::uint32_t>(bmp_size);
    numbers[1] = static_cast<std::uint32_t>(report.picture.width);
    numbers[2] = static_cast<std::uint32_t>(report.picture.height);
    numbers[3] = static_cast<std::uint32_t>(pixfit::format_message(report, {message, capacity}));
    return outcome == pixfit::Outcome::Written ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_bmp_bytes() { return pixfit::kMaxBmpBytes; }

}  // extern "C"

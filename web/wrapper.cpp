// The page's interface to the core: plain C functions over byte buffers that
// the page allocates in the module's memory. Everything else stays in the core.
#define _GNU_SOURCE 1
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "blocks.h"
#include "background.h"
#include "cardback.h"
#include "pictures.h"
#include "scan.h"
#include "tool.h"

#ifdef ROMSKIN_WEB_PIXFIT
#include "pixfit.h"
#endif

using namespace romskin;

namespace {

// The core's readers take a FILE*: a read-only stream over bytes in memory.
struct MemoryCookie {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

ssize_t read_memory(void* cookie, char* out, std::size_t size) {
    auto& memory = *static_cast<MemoryCookie*>(cookie);
    const std::size_t n = std::min(size, memory.bytes.size() - memory.at);
    std::memcpy(out, memory.bytes.data() + memory.at, n);
    memory.at += n;
    return static_cast<ssize_t>(n);
}

std::FILE* open_memory(MemoryCookie& cookie) {
    return fopencookie(&cookie, "rb", cookie_io_functions_t{read_memory, nullptr, nullptr, nullptr});
}

constexpr std::array<ToolText, 2> kTexts{{
    {"Usage: deckskin <bmpfile> <romfile>\n", "Error: Bitmap must be 24x32 pixels\n",
     "Cardback successfully added!\n", false},
    {"Usage: feltmat <bmpfile> <romfile>\n", "Error: Bitmap must be 240x160 pixels\n",
     "Background successfully added!\n", true},
}};

constexpr std::size_t kMaxBlockBytes = rom_block_size(kBackgroundBytes);

Outcome make_block(BlockKind kind, std::span<const std::uint8_t> bitmap, std::span<std::uint8_t> out,
                   std::size_t& size, BmpSize& stated) {
    MemoryCookie cookie{bitmap};
    std::FILE* file = open_memory(cookie);
    if (file == nullptr) {
        return Outcome::BitmapUnreadable;
    }
    Outcome outcome = Outcome::Ok;
    if (kind == BlockKind::Cardback) {
        CardBitmap bmp;
        outcome = outcome_of(read_bmp16(file, bmp));
        stated = bmp.stated;
        CardbackPayload payload{};
        if (outcome == Outcome::Ok && !make_cardback(bmp, payload)) {
            outcome = Outcome::TooManyColors;
        }
        if (outcome == Outcome::Ok) {
            size = frame_rom_block(kCardbackTag, payload, out);
        }
    } else {
        BackgroundBitmap bmp;
        outcome = outcome_of(read_bmp16(file, bmp));
        stated = bmp.stated;
        if (outcome == Outcome::Ok) {
            IndexBuffer indices;
            const std::size_t length = make_background(bmp, indices);
            size = frame_rom_block(kBackgroundTag, std::span<const std::uint8_t>(indices).first(length), out);
        }
    }
    (void)std::fclose(file);
    return outcome;
}

}  // namespace

// Called for every block a scan finds, in file order: its picture as RGBA
// pixels (24x32 for a card back, 240x160 for a background), or none (0) when
// the block is damaged.
extern "C" void romskin_found_block(int kind, double offset, std::uint32_t length, int compressed,
                                    int damaged, const std::uint8_t* rgba);

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_block_bytes() { return kMaxBlockBytes; }

// Turns the picture file's bytes into a whole block in block (kMaxBlockBytes).
// Returns the outcome, Ok when the block was made; block_size and stated
// (width, height) are set as far as the picture went.
EMSCRIPTEN_KEEPALIVE int romskin_make_block(int kind, const std::uint8_t* bitmap, std::size_t bitmap_size,
                                            std::uint8_t* block, std::size_t* block_size,
                                            std::int32_t* stated) {
    BmpSize size{};
    *block_size = 0;
    const Outcome outcome = make_block(kind == 0 ? BlockKind::Cardback : BlockKind::Background,
                                       {bitmap, bitmap_size}, {block, kMaxBlockBytes}, *block_size, size);
    stated[0] = size.width;
    stated[1] = size.height;
    return static_cast<int>(outcome);
}

// Writes the outcome's message, as the tool prints it, into out; returns its length.
EMSCRIPTEN_KEEPALIVE std::size_t romskin_message(int kind, int outcome, std::int32_t width,
                                                 std::int32_t height, char* out, std::size_t capacity) {
    const ToolText& text = kTexts[kind == 0 ? 0 : 1];
    const auto result = static_cast<Outcome>(outcome);
    int length = std::snprintf(out, capacity, "%s", message(text, result));
    if (result == Outcome::SizeMismatch && text.shows_stated_size && length >= 0) {
        length += std::snprintf(out + length, capacity - static_cast<std::size_t>(length), "%ix%i\n",
                                static_cast<int>(width), static_cast<int>(height));
    }
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

// Lists the blocks of a ROM image held in memory, calling romskin_found_block
// for each in file order. Returns 0, or 1 if the image could not be read.
EMSCRIPTEN_KEEPALIVE int romskin_scan(const std::uint8_t* rom, std::size_t rom_size, std::uint8_t* rgba) {
    MemoryCookie cookie{{rom, rom_size}};
    std::FILE* file = open_memory(cookie);
    if (file == nullptr) {
        return 1;
    }
    static StreamIndex streams;  // about 2 MiB: too large for the stack
    RomScanner scanner(file, streams);
    FoundBlock block;
    while (scanner.next(block)) {
        if (block.damaged) {
            romskin_found_block(block.kind == BlockKind::Cardback ? 0 : 1, static_cast<double>(block.offset),
                                block.length, block.compressed ? 1 : 0, 1, nullptr);
            continue;
        }
        Palette palette{};
        std::array<std::uint8_t, kBackgroundBytes> pixels{};
        const bool card = block.kind == BlockKind::Cardback;
        const std::size_t width = card ? kCardWidth : kBackgroundWidth;
        const std::size_t height = card ? kCardHeight : kBackgroundHeight;
        if (card) {
            cardback_picture(block.picture, palette, pixels);
        } else {
            background_picture(block.picture, palette, pixels);
        }
        // Bottom-up rows of two pixels a byte, left in the high nibble, to
        // top-down RGBA; a card back's slot 0 is transparent.
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = pixels.data() + (height - 1 - y) * width / 2;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t value = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
                std::uint8_t* out = rgba + 4 * (y * width + x);
                out[0] = palette[value].red;
                out[1] = palette[value].green;
                out[2] = palette[value].blue;
                out[3] = (card && value == 0) ? 0 : 255;
            }
        }
        romskin_found_block(card ? 0 : 1, static_cast<double>(block.offset), block.length,
                            block.compressed ? 1 : 0, 0, rgba);
    }
    const bool failed = scanner.failed();
    (void)std::fclose(file);
    return failed ? 1 : 0;
}

#ifdef ROMSKIN_WEB_PIXFIT
// pixfit's choices as bits of options: scale, reduce, dither, grey, stretch.
enum FitChoice : int { kScale = 1, kReduce = 2, kDither = 4, kGrey = 8, kStretch = 16 };

// Turns any picture pixfit reads into the 16-colour BMP file pixfit writes,
// into bmp (kMaxBmpBytes), with options (FitChoice bits) and the matte colour
// as 0xRRGGBB; picture_name is the file's name, for the message, which goes
// into message. numbers receives the BMP file's size, the picture's own width
// and height (zero if it did not decode) and the message's length. Returns 0
// when the BMP file was made, 1 when not.
EMSCRIPTEN_KEEPALIVE int romskin_fit(int kind, const std::uint8_t* picture, std::size_t picture_size,
                                     int options, std::uint32_t matte, const char* picture_name,
                                     std::uint8_t* bmp, char* message, std::size_t capacity,
                                     std::uint32_t* numbers) {
    pixfit::FitOptions fit;
    fit.kind = kind == 0 ? pixfit::Kind::Cardback : pixfit::Kind::Background;
    fit.scale = (options & kScale) != 0;
    fit.reduce = (options & kReduce) != 0;
    fit.dither = (options & kDither) != 0;
    fit.grey = (options & kGrey) != 0;
    fit.stretch = (options & kStretch) != 0;
    fit.matte = {static_cast<std::uint8_t>(matte >> 16), static_cast<std::uint8_t>(matte >> 8),
                 static_cast<std::uint8_t>(matte)};
    pixfit::MemoryBytes bytes{{picture, picture_size}};
    pixfit::PictureSource source = pixfit::memory_source(bytes);
    pixfit::FitWork work;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled as it is used
    pixfit::Report report;
    report.picture_path = picture_name;
    std::size_t bmp_size = 0;
    const pixfit::Outcome outcome = pixfit::fit_picture(
        source, fit, work, std::span<std::uint8_t, pixfit::kMaxBmpBytes>(bmp, pixfit::kMaxBmpBytes), bmp_size, report);
    numbers[0] = static_cast<std::uint32_t>(bmp_size);
    numbers[1] = static_cast<std::uint32_t>(report.picture.width);
    numbers[2] = static_cast<std::uint32_t>(report.picture.height);
    numbers[3] = static_cast<std::uint32_t>(pixfit::format_message(report, {message, capacity}));
    return outcome == pixfit::Outcome::Written ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_bmp_bytes() { return pixfit::kMaxBmpBytes; }
#endif

}  // extern "C"

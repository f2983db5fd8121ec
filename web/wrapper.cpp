// The page's interface to the core: plain C functions over a context that the
// page creates once and buffers it allocates in the module's memory.
// Everything else is the core's.
//
// Results cross as records (romskin_result, romskin_block) whose field offsets
// are fixed below and checked at compile time; core.js reads them at the same
// offsets and checks at start-up, against romskin_abi_table(), that the
// module it loaded has this layout and numbers its enums as it does.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "blocks.h"
#include "byte_source.h"
#include "outcome.h"
#include "pictures.h"
#include "pixfit.h"
#include "scan.h"

using namespace romskin;

static_assert(sizeof(void*) == 4, "the layout below is that of wasm32");

// ---- The records that cross to JavaScript

extern "C" {

// What the last call on a context found. Which fields a call sets is said at the call.
struct romskin_result {
    std::int32_t outcome;  // the call's outcome, of the enum the call names
    std::uint32_t size;    // bytes of the block or BMP file made
    std::int32_t width;    // the bitmap's stated size, or the picture's own
    std::int32_t height;
    std::uint32_t count;           // blocks a scan found
    std::uint32_t message_length;  // the message as the tool prints it, final newline included
    std::uint32_t line_length;     // the same without the final newline, as the page shows it
    std::uint32_t summary_length;  // pixfit's account of the file it wrote
};

// A block a scan found, as it is handed to romskin_found_block.
struct romskin_block {
    double offset;         // of the tag, from the start of the image (exact below 2^53)
    std::uint32_t length;  // the payload length field
    std::uint8_t kind;     // BlockKind
    std::uint8_t form;     // BlockForm
    std::uint16_t reserved;
    const std::uint8_t* rgba;  // its picture, rows from the top; null when it has none
};

// Where a context's buffers are, for JavaScript; at the start of the context.
struct romskin_view {
    romskin_result result;
    std::uint8_t* block;  // kMaxBlockBytes: the block romskin_make_block made
    std::uint8_t* bmp;    // kMaxBmpBytes: the BMP file romskin_fit made
    char* message;        // kTextBytes: the last message
    char* summary;        // kTextBytes: pixfit's account of the file it wrote
    char* name;           // kTextBytes: the picture's file name, for pixfit's messages
    std::uint32_t text_bytes;
    romskin_block found;  // the block romskin_found_block is given
};

}  // extern "C"

static_assert(offsetof(romskin_result, outcome) == 0);
static_assert(offsetof(romskin_result, size) == 4);
static_assert(offsetof(romskin_result, width) == 8);
static_assert(offsetof(romskin_result, height) == 12);
static_assert(offsetof(romskin_result, count) == 16);
static_assert(offsetof(romskin_result, message_length) == 20);
static_assert(offsetof(romskin_result, line_length) == 24);
static_assert(offsetof(romskin_result, summary_length) == 28);
static_assert(sizeof(romskin_result) == 32);

static_assert(offsetof(romskin_block, offset) == 0);
static_assert(offsetof(romskin_block, length) == 8);
static_assert(offsetof(romskin_block, kind) == 12);
static_assert(offsetof(romskin_block, form) == 13);
static_assert(offsetof(romskin_block, rgba) == 16);
static_assert(sizeof(romskin_block) == 24);

static_assert(offsetof(romskin_view, result) == 0);
static_assert(offsetof(romskin_view, block) == 32);
static_assert(offsetof(romskin_view, bmp) == 36);
static_assert(offsetof(romskin_view, message) == 40);
static_assert(offsetof(romskin_view, summary) == 44);
static_assert(offsetof(romskin_view, name) == 48);
static_assert(offsetof(romskin_view, text_bytes) == 52);
static_assert(offsetof(romskin_view, found) == 56);
static_assert(sizeof(romskin_view) == 80);

namespace {

// The version of the records and calls here; core.js takes only a module of its own version.
constexpr std::int32_t kAbiVersion = 1;

constexpr std::size_t kRgbaBytes = kBackgroundWidth * kBackgroundHeight * 4;
constexpr std::size_t kTextBytes = 1024;  // pixfit's messages hold the file's name

// How a scan ended.
enum class ScanOutcome : std::int32_t { Listed, Unreadable };

// What a listed block holds, as tileview words it.
enum class BlockForm : std::uint8_t { Raw, Compressed, Damaged };

// pixfit's choices as bits of options.
enum FitChoice : int { kScale = 1, kReduce = 2, kDither = 4, kGrey = 8, kStretch = 16 };

// core.js numbers them the same way: every value is fixed here, and the table
// below lets the page check its own numbers against the module's.
static_assert(static_cast<int>(BlockKind::Cardback) == 0 && static_cast<int>(BlockKind::Background) == 1);
static_assert(static_cast<int>(Outcome::Ok) == 0);
static_assert(static_cast<int>(Outcome::Added) == 1);
static_assert(static_cast<int>(Outcome::Usage) == 2);
static_assert(static_cast<int>(Outcome::BitmapNotFound) == 3);
static_assert(static_cast<int>(Outcome::BitmapUnreadable) == 4);
static_assert(static_cast<int>(Outcome::RomNotFound) == 5);
static_assert(static_cast<int>(Outcome::RomNotWritable) == 6);
static_assert(static_cast<int>(Outcome::SizeMismatch) == 7);
static_assert(static_cast<int>(Outcome::NotFourBit) == 8);
static_assert(static_cast<int>(Outcome::Compressed) == 9);
static_assert(static_cast<int>(Outcome::PaletteMissing) == 10);
static_assert(static_cast<int>(Outcome::PixelsMissing) == 11);
static_assert(static_cast<int>(Outcome::TooManyColors) == 12);
static_assert(static_cast<int>(Outcome::RomWriteFailed) == 13);
using FitOutcome = pixfit::Outcome;
static_assert(static_cast<int>(FitOutcome::Written) == 0);
static_assert(static_cast<int>(FitOutcome::Help) == 1);
static_assert(static_cast<int>(FitOutcome::Version) == 2);
static_assert(static_cast<int>(FitOutcome::MissingArguments) == 3);
static_assert(static_cast<int>(FitOutcome::TooManyArguments) == 4);
static_assert(static_cast<int>(FitOutcome::UnknownKind) == 5);
static_assert(static_cast<int>(FitOutcome::UnknownOption) == 6);
static_assert(static_cast<int>(FitOutcome::BadMatte) == 7);
static_assert(static_cast<int>(FitOutcome::OptionNotForKind) == 8);
static_assert(static_cast<int>(FitOutcome::PictureNotFound) == 9);
static_assert(static_cast<int>(FitOutcome::PictureUnreadable) == 10);
static_assert(static_cast<int>(FitOutcome::OtherFormat) == 11);
static_assert(static_cast<int>(FitOutcome::NotAPicture) == 12);
static_assert(static_cast<int>(FitOutcome::UnsupportedVariant) == 13);
static_assert(static_cast<int>(FitOutcome::Damaged) == 14);
static_assert(static_cast<int>(FitOutcome::TooLarge) == 15);
static_assert(static_cast<int>(FitOutcome::OutOfMemory) == 16);
static_assert(static_cast<int>(FitOutcome::WrongSize) == 17);
static_assert(static_cast<int>(FitOutcome::TooManyColours) == 18);
static_assert(static_cast<int>(FitOutcome::OutputExists) == 19);
static_assert(static_cast<int>(FitOutcome::OutputNotWritable) == 20);
static_assert(static_cast<int>(FitOutcome::TooManyScans) == 21);
static_assert(static_cast<int>(FitOutcome::FileTooLarge) == 22);
static_assert(static_cast<int>(FitOutcome::TooManyPixels) == 23);
static_assert(static_cast<int>(FitOutcome::OverBudget) == 24);
static_assert(static_cast<int>(ScanOutcome::Listed) == 0 && static_cast<int>(ScanOutcome::Unreadable) == 1);
static_assert(static_cast<int>(BlockForm::Raw) == 0 && static_cast<int>(BlockForm::Compressed) == 1 &&
              static_cast<int>(BlockForm::Damaged) == 2);

}  // namespace

extern "C" {

// One entry of the module's own description: a number in a group.
struct romskin_abi_entry {
    const char* group;  // null after the last entry
    const char* name;
    std::int32_t value;
};

}  // extern "C"

namespace {

constexpr std::array kAbiTable = std::to_array<romskin_abi_entry>({
    {"abi", "version", kAbiVersion},
    {"result", "outcome", offsetof(romskin_result, outcome)},
    {"result", "size", offsetof(romskin_result, size)},
    {"result", "width", offsetof(romskin_result, width)},
    {"result", "height", offsetof(romskin_result, height)},
    {"result", "count", offsetof(romskin_result, count)},
    {"result", "messageLength", offsetof(romskin_result, message_length)},
    {"result", "lineLength", offsetof(romskin_result, line_length)},
    {"result", "summaryLength", offsetof(romskin_result, summary_length)},
    {"block", "offset", offsetof(romskin_block, offset)},
    {"block", "length", offsetof(romskin_block, length)},
    {"block", "kind", offsetof(romskin_block, kind)},
    {"block", "form", offsetof(romskin_block, form)},
    {"block", "rgba", offsetof(romskin_block, rgba)},
    {"view", "result", offsetof(romskin_view, result)},
    {"view", "block", offsetof(romskin_view, block)},
    {"view", "bmp", offsetof(romskin_view, bmp)},
    {"view", "message", offsetof(romskin_view, message)},
    {"view", "summary", offsetof(romskin_view, summary)},
    {"view", "name", offsetof(romskin_view, name)},
    {"view", "textBytes", offsetof(romskin_view, text_bytes)},
    {"view", "found", offsetof(romskin_view, found)},
    {"Kind", "cardback", static_cast<int>(BlockKind::Cardback)},
    {"Kind", "background", static_cast<int>(BlockKind::Background)},
    {"Outcome", "Ok", static_cast<int>(Outcome::Ok)},
    {"Outcome", "Added", static_cast<int>(Outcome::Added)},
    {"Outcome", "Usage", static_cast<int>(Outcome::Usage)},
    {"Outcome", "BitmapNotFound", static_cast<int>(Outcome::BitmapNotFound)},
    {"Outcome", "BitmapUnreadable", static_cast<int>(Outcome::BitmapUnreadable)},
    {"Outcome", "RomNotFound", static_cast<int>(Outcome::RomNotFound)},
    {"Outcome", "RomNotWritable", static_cast<int>(Outcome::RomNotWritable)},
    {"Outcome", "SizeMismatch", static_cast<int>(Outcome::SizeMismatch)},
    {"Outcome", "NotFourBit", static_cast<int>(Outcome::NotFourBit)},
    {"Outcome", "Compressed", static_cast<int>(Outcome::Compressed)},
    {"Outcome", "PaletteMissing", static_cast<int>(Outcome::PaletteMissing)},
    {"Outcome", "PixelsMissing", static_cast<int>(Outcome::PixelsMissing)},
    {"Outcome", "TooManyColors", static_cast<int>(Outcome::TooManyColors)},
    {"Outcome", "RomWriteFailed", static_cast<int>(Outcome::RomWriteFailed)},
    {"FitOutcome", "Written", static_cast<int>(FitOutcome::Written)},
    {"FitOutcome", "Help", static_cast<int>(FitOutcome::Help)},
    {"FitOutcome", "Version", static_cast<int>(FitOutcome::Version)},
    {"FitOutcome", "MissingArguments", static_cast<int>(FitOutcome::MissingArguments)},
    {"FitOutcome", "TooManyArguments", static_cast<int>(FitOutcome::TooManyArguments)},
    {"FitOutcome", "UnknownKind", static_cast<int>(FitOutcome::UnknownKind)},
    {"FitOutcome", "UnknownOption", static_cast<int>(FitOutcome::UnknownOption)},
    {"FitOutcome", "BadMatte", static_cast<int>(FitOutcome::BadMatte)},
    {"FitOutcome", "OptionNotForKind", static_cast<int>(FitOutcome::OptionNotForKind)},
    {"FitOutcome", "PictureNotFound", static_cast<int>(FitOutcome::PictureNotFound)},
    {"FitOutcome", "PictureUnreadable", static_cast<int>(FitOutcome::PictureUnreadable)},
    {"FitOutcome", "OtherFormat", static_cast<int>(FitOutcome::OtherFormat)},
    {"FitOutcome", "NotAPicture", static_cast<int>(FitOutcome::NotAPicture)},
    {"FitOutcome", "UnsupportedVariant", static_cast<int>(FitOutcome::UnsupportedVariant)},
    {"FitOutcome", "Damaged", static_cast<int>(FitOutcome::Damaged)},
    {"FitOutcome", "TooLarge", static_cast<int>(FitOutcome::TooLarge)},
    {"FitOutcome", "OutOfMemory", static_cast<int>(FitOutcome::OutOfMemory)},
    {"FitOutcome", "WrongSize", static_cast<int>(FitOutcome::WrongSize)},
    {"FitOutcome", "TooManyColours", static_cast<int>(FitOutcome::TooManyColours)},
    {"FitOutcome", "OutputExists", static_cast<int>(FitOutcome::OutputExists)},
    {"FitOutcome", "OutputNotWritable", static_cast<int>(FitOutcome::OutputNotWritable)},
    {"FitOutcome", "TooManyScans", static_cast<int>(FitOutcome::TooManyScans)},
    {"FitOutcome", "FileTooLarge", static_cast<int>(FitOutcome::FileTooLarge)},
    {"FitOutcome", "TooManyPixels", static_cast<int>(FitOutcome::TooManyPixels)},
    {"FitOutcome", "OverBudget", static_cast<int>(FitOutcome::OverBudget)},
    {"ScanOutcome", "Listed", static_cast<int>(ScanOutcome::Listed)},
    {"ScanOutcome", "Unreadable", static_cast<int>(ScanOutcome::Unreadable)},
    {"BlockForm", "Raw", static_cast<int>(BlockForm::Raw)},
    {"BlockForm", "Compressed", static_cast<int>(BlockForm::Compressed)},
    {"BlockForm", "Damaged", static_cast<int>(BlockForm::Damaged)},
    {"FitChoice", "scale", kScale},
    {"FitChoice", "reduce", kReduce},
    {"FitChoice", "dither", kDither},
    {"FitChoice", "grey", kGrey},
    {"FitChoice", "stretch", kStretch},
    {nullptr, nullptr, 0},
});

}  // namespace

// Everything a page works with, allocated once: the view JavaScript reads,
// the buffers results are written into and the core's work areas, which are
// too large for the stack.
struct romskin_context {
    romskin_view view{};
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    std::array<std::uint8_t, pixfit::kMaxBmpBytes> bmp{};
    std::array<char, kTextBytes> message{};
    std::array<char, kTextBytes> summary{};
    std::array<char, kTextBytes> name{};
    std::array<std::uint8_t, kRgbaBytes> rgba{};
    StreamIndex streams;
    pixfit::FitWork fit;
    // The source and the scanner of the scan under way (the scanner's window is large too).
    std::optional<SpanSource> scanned;
    std::optional<RomScanner> scanner;
};

namespace {

BlockKind kind_of(int kind) noexcept { return kind == 0 ? BlockKind::Cardback : BlockKind::Background; }

// A block's picture as RGBA pixels, rows from the top: palette entries as the
// preview shows them, a card back's slot 0 transparent.
void picture_rgba(BlockKind kind, std::span<const std::uint8_t> picture,
                  std::span<std::uint8_t, kRgbaBytes> rgba) noexcept {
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
            std::uint8_t* out = rgba.data() + 4 * (y * info.width + x);
            out[0] = palette[value].red;
            out[1] = palette[value].green;
            out[2] = palette[value].blue;
            out[3] = (kind == BlockKind::Cardback && value == 0) ? 0 : 255;
        }
    }
}

// The message's two lengths: as printed, and without its final newline.
void set_message(romskin_result& result, std::size_t length, const char* text) noexcept {
    result.message_length = static_cast<std::uint32_t>(length);
    result.line_length = static_cast<std::uint32_t>(length > 0 && text[length - 1] == '\n' ? length - 1 : length);
}

void clear_result(romskin_result& result) noexcept { result = romskin_result{}; }

}  // namespace

// Called for every block a scan hands out, in file order, with ctx's view.found
// describing it. Returns nonzero to be handed the next block too; after a zero
// the scan only counts the blocks that follow.
extern "C" int romskin_found_block(const romskin_block* block);

extern "C" {

EMSCRIPTEN_KEEPALIVE const romskin_abi_entry* romskin_abi_table() { return kAbiTable.data(); }

// A context for the calls below, or null when the memory could not be had.
EMSCRIPTEN_KEEPALIVE romskin_context* romskin_context_create() {
    auto* ctx = new (std::nothrow) romskin_context();  // zeroed, as the work areas expect
    if (ctx == nullptr) {
        return nullptr;
    }
    romskin_view& view = ctx->view;
    view.block = ctx->block.data();
    view.bmp = ctx->bmp.data();
    view.message = ctx->message.data();
    view.summary = ctx->summary.data();
    view.name = ctx->name.data();
    view.text_bytes = kTextBytes;
    return ctx;
}

EMSCRIPTEN_KEEPALIVE void romskin_context_destroy(romskin_context* ctx) { delete ctx; }

EMSCRIPTEN_KEEPALIVE romskin_view* romskin_context_view(romskin_context* ctx) { return &ctx->view; }

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_block_bytes() { return kMaxBlockBytes; }

EMSCRIPTEN_KEEPALIVE std::size_t romskin_max_bmp_bytes() { return pixfit::kMaxBmpBytes; }

// Turns the picture file's bytes into a whole block in view.block, as deckskin
// (kind 0) or feltmat (kind 1) does. Sets outcome (Outcome), size (the
// block's) and width and height (the bitmap's stated size); returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_make_block(romskin_context* ctx, int kind, const std::uint8_t* bitmap,
                                            std::size_t bitmap_size) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    SpanSource source({bitmap, bitmap_size});
    std::size_t size = 0;
    BmpSize stated{};
    const Outcome outcome = make_block(kind_of(kind), source.source(), ctx->block, size, stated);
    result.outcome = static_cast<std::int32_t>(outcome);
    result.size = static_cast<std::uint32_t>(size);
    result.width = stated.width;
    result.height = stated.height;
    return result.outcome;
}

// Writes the outcome's message, as the tool prints it, into view.message, and
// sets its lengths (message_length, line_length). Returns message_length.
EMSCRIPTEN_KEEPALIVE std::uint32_t romskin_message(romskin_context* ctx, int kind, int outcome, std::int32_t width,
                                                   std::int32_t height) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    result.outcome = outcome;
    const std::size_t length =
        format_message(kind_of(kind), static_cast<Outcome>(outcome), {width, height}, ctx->message);
    set_message(result, length, ctx->message.data());
    return result.message_length;
}

// Lists the blocks of a ROM image held in memory: calls romskin_found_block
// for each, with its picture (none for a damaged block), until it returns
// zero, and counts them all. Sets outcome (ScanOutcome) and count; returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_scan(romskin_context* ctx, const std::uint8_t* rom, std::size_t rom_size) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    SpanSource& source = ctx->scanned.emplace(std::span<const std::uint8_t>(rom, rom_size));
    RomScanner& scanner = ctx->scanner.emplace(source.source(), ctx->streams);
    romskin_block& found = ctx->view.found;
    bool handing = true;
    std::uint32_t count = 0;
    FoundBlock block;
    while (scanner.next(block)) {
        ++count;
        if (!handing) {
            continue;
        }
        found = romskin_block{};
        found.offset = static_cast<double>(block.offset);
        found.length = block.length;
        found.kind = static_cast<std::uint8_t>(block.kind);
        found.form = static_cast<std::uint8_t>(block.damaged      ? BlockForm::Damaged
                                               : block.compressed ? BlockForm::Compressed
                                                                  : BlockForm::Raw);
        if (!block.damaged) {
            picture_rgba(block.kind, block.picture, ctx->rgba);
            found.rgba = ctx->rgba.data();
        }
        handing = romskin_found_block(&found) != 0;
    }
    result.count = count;
    result.outcome = static_cast<std::int32_t>(scanner.failed() ? ScanOutcome::Unreadable : ScanOutcome::Listed);
    ctx->scanner.reset();
    ctx->scanned.reset();
    return result.outcome;
}

// Turns any picture pixfit reads into the 16-colour BMP file pixfit writes,
// into view.bmp, with options (FitChoice bits) and the matte colour as
// 0xRRGGBB; view.name holds the file's name for the message. A null picture
// is one the page could not hold in memory. Sets outcome (FitOutcome), size
// (the BMP file's), width and height (the picture's own size, zero if it did
// not decode), the message (view.message) and, when written, pixfit's account
// of the file (view.summary). Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_fit(romskin_context* ctx, int kind, const std::uint8_t* picture,
                                     std::size_t picture_size, int options, std::uint32_t matte) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    pixfit::FitOptions fit;
    fit.kind = kind_of(kind);
    fit.scale = (options & kScale) != 0;
    fit.reduce = (options & kReduce) != 0;
    fit.dither = (options & kDither) != 0;
    fit.grey = (options & kGrey) != 0;
    fit.stretch = (options & kStretch) != 0;
    fit.matte = {static_cast<std::uint8_t>(matte >> 16), static_cast<std::uint8_t>(matte >> 8),
                 static_cast<std::uint8_t>(matte)};
    ctx->name.back() = '\0';
    pixfit::Report report;
    report.kind = fit.kind;
    report.picture_path = ctx->name.data();
    std::size_t bmp_size = 0;
    if (picture == nullptr) {
        report.outcome = pixfit::Outcome::OutOfMemory;
    } else {
        SpanSource source({picture, picture_size});
        (void)pixfit::fit_picture(source.source(), fit, ctx->fit, ctx->bmp, bmp_size, report);
    }
    result.outcome = static_cast<std::int32_t>(report.outcome);
    result.size = static_cast<std::uint32_t>(bmp_size);
    result.width = static_cast<std::int32_t>(report.picture.width);
    result.height = static_cast<std::int32_t>(report.picture.height);
    set_message(result, pixfit::format_message(report, ctx->message), ctx->message.data());
    if (report.outcome == pixfit::Outcome::Written) {
        result.summary_length = static_cast<std::uint32_t>(pixfit::format_summary(report, ctx->summary));
    }
    return result.outcome;
}

}  // extern "C"

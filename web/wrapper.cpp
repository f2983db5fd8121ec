// The page's interface to the core: plain C functions over a context that the
// page creates once and buffers it allocates in the module's memory.
// Everything else is the core's.
//
// Results cross as records (romskin_result, romskin_block) that core.js
// reads at the offsets the table below gives: the build writes the table out
// as abi.js, and core.js refuses a module whose table's hash is not the one
// abi.js was written from.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "blocks.h"
#include "budget.h"
#include "bps.h"
#include "byte_source.h"
#include "crc32.h"
#include "le_bytes.h"
#include "outcome.h"
#include "palette.h"
#include "patch_account.h"
#include "pictures.h"
#include "pixfit.h"
#include "rle.h"
#include "scan.h"
#include "skin_patch.h"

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
    double offset;             // of the tag, from the start of the image (exact below 2^53)
    std::uint32_t length;      // the payload length field
    std::uint8_t kind;         // BlockKind
    std::uint8_t form;         // BlockForm
    std::uint8_t past_reach;   // 1 if it ends past the 32 MiB the handheld reads
    std::uint8_t ours;         // 1 if it is whole and as the tools write it
    const std::uint8_t* rgba;  // its picture, rows from the top; null when it has none
};

// The blocks of ours at the end of an image, one after another up to its
// last byte, as unskin sees them: where the first starts, and how many.
struct romskin_tail {
    // cppcheck-suppress unusedStructMember
    double start;  // the image's length when there are none
    std::uint32_t count;
    std::uint32_t reserved;
};

// What pixfit found of the picture, beyond the result, for the page's own texts.
struct romskin_fit_detail {
    std::int32_t format;    // pixfit's Format of the file
    std::uint32_t colours;  // a card back's 15-bit colours, when they were counted
};

// What applying a patch found out, for the page's words: the image given,
// and the original and the result the patch was made for.
struct romskin_applied {
    double image_size;
    double source_size;  // the patch expects
    double target_size;  // of the result
    double blocks_size;  // Stacked: the bytes of blocks the image has after the original
    std::uint32_t image_crc;
    std::uint32_t source_crc;  // the patch expects
    std::uint32_t target_crc;  // of the result written
    std::uint32_t expected_target_crc;
};

// What romskin_show_patch found out of a patch, and of the image given with
// it, as skinpatch show tells it (PatchAccount): the page words it. The
// metadata's fields are text as show prints it (control characters as \xNN),
// a note's lines kept; each length 0 when the field is missing.
struct romskin_account {
    double source_size;  // the original the patch expects
    double target_size;  // the patched image
    double image_size;   // the image given
    double blocks_size;  // WithBlocks, CarriesPatch: the bytes after the original in the image
    double stop;         // AddsOther: where the bytes added stop being whole blocks
    std::uint32_t source_crc;
    std::uint32_t target_crc;
    std::uint32_t image_crc;  // Other: the whole image's
    std::uint8_t verdict;     // PatchVerdict
    std::uint8_t checked;     // 1 when the header and the patch's CRC-32 hold: the fields and sizes are told
    std::uint8_t matched;     // 1 when an image was given and what it is to the patch is told (match)
    std::uint8_t match;       // ImageMatch
    std::uint8_t skin;        // 1 for a skin patch, which stacks on its original with blocks added
    std::uint8_t error;       // Damaged: the BpsError
    std::uint16_t reserved;
    const char* title;
    const char* author;
    const char* note;
    std::uint32_t title_length;
    std::uint32_t author_length;
    std::uint32_t note_length;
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
    romskin_tail tail;    // what the last scan found at the image's end
    romskin_fit_detail fit;
    romskin_applied applied;  // what the last romskin_apply_patch found
    romskin_account account;  // what the last romskin_show_patch found
};

}  // extern "C"

namespace {

constexpr std::size_t kRgbaBytes = kBackgroundWidth * kBackgroundHeight * 4;
constexpr std::size_t kTextBytes = 1024;  // pixfit's messages hold the file's name

// How a scan ended.
enum class ScanOutcome : std::int32_t { Listed, Unreadable };

// What a listed block holds, as tileview words it.
// Other is a whole block that deckskin and feltmat would not write so.
enum class BlockForm : std::uint8_t { Raw, Compressed, Damaged, Other };

// How making a patch of the image held ended (romskin_make_patch).
enum class MakePatchOutcome : std::int32_t {
    Made,
    NothingAdded,   // the image is the original
    Shorter,        // the image ends inside the original
    NotBlocks,      // the added bytes stop being whole blocks of ours
    TooManyBlocks,  // more blocks than a patch's listing holds
    NoRoom,         // the patch does not fit the buffer given
};

// How reading a patch ended (romskin_show_patch).
enum class ShowPatchOutcome : std::int32_t {
    Listed,   // the blocks it adds are handed out: a skin patch, or another tool's given its original
    Damaged,  // not a BPS patch, or a damaged one: the message says which fault
    NotSkin,  // a BPS patch whose blocks cannot be listed: view.account's verdict says why
    Memory,   // the added bytes could not be held
};

// How applying a patch to an image ended (romskin_apply_patch).
enum class ApplyOutcome : std::int32_t {
    Applied,
    Stacked,      // a skin patch's blocks put after the blocks the image has after the original
    Damaged,      // not a BPS patch, or a damaged one: the message says which fault
    WrongSize,    // the image is not of the size the patch expects (its CRC-32 is not read)
    WrongImage,   // the image is of that size, but not of the CRC-32 the patch expects
    WrongResult,  // the result's CRC-32 is not the one the patch expects
    Carries,      // the image already ends with the blocks the skin patch adds
    NoRoom,       // the result does not fit the buffer given (or no work area)
};

// How writing a listed block's picture file ended (romskin_block_picture).
enum class PictureOutcome : std::int32_t {
    Written,
    NoBlock,  // no block with a picture starts at the offset: the image changed, or the block is damaged
    BadZoom,  // an enlargement outside 1 to kMaxPictureZoom
    NoRoom,   // the file does not fit the room given
};

// The bytes a skin patch may add, as skinpatch show takes them.
constexpr std::uint64_t kMaxAddedBytes = kMaxShownAddedBytes;

// Room for a patch's listing of its blocks, as skinpatch make has it.
constexpr std::size_t kMetadataBytes = 65536;

// pixfit's choices as bits of options. grey is the default rule and changes
// nothing; the fit mode is cover unless fitContain or fitStretch is set.
enum FitChoice : int {
    kScale = 1,
    kReduce = 2,
    kDither = 4,
    kGrey = 8,
    kStretch = 16,
    kRed = 32,
    kFitContain = 64,
    kFitStretch = 128
};

// The work areas a context holds, as bits: the scanner's (lists, patches) and
// pixfit's (conversions). Each worker creates a context with those it uses.
constexpr std::int32_t kScanAreas = 1;
constexpr std::int32_t kFitAreas = 2;

}  // namespace

extern "C" {

// One entry of the module's own description: a number in a group. Only the
// build reads the names (tools/abi.mjs writes abi.js from them).
struct romskin_abi_entry {
    // cppcheck-suppress unusedStructMember
    const char* group;  // null after the last entry
    // cppcheck-suppress unusedStructMember
    const char* name;
    std::int32_t value;
};

}  // extern "C"

namespace {

using FitOutcome = pixfit::Outcome;
using FitFormat = pixfit::Format;

// An entry for a field's offset in a record, and for a value of an enum.
#define ROMSKIN_FIELD(group, record, name, field) \
    { group, name, static_cast<std::int32_t>(offsetof(record, field)) }
#define ROMSKIN_VALUE(group, type, name) \
    { group, #name, static_cast<std::int32_t>(type::name) }

// The one list of the records' layouts, the enums' values and the sizes that
// JavaScript works with: abi.js is generated from it when the page is built,
// and its hash checked when the module is loaded.
constexpr std::array kAbiTable = std::to_array<romskin_abi_entry>({
    ROMSKIN_FIELD("Result", romskin_result, "outcome", outcome),
    ROMSKIN_FIELD("Result", romskin_result, "size", size),
    ROMSKIN_FIELD("Result", romskin_result, "width", width),
    ROMSKIN_FIELD("Result", romskin_result, "height", height),
    ROMSKIN_FIELD("Result", romskin_result, "count", count),
    ROMSKIN_FIELD("Result", romskin_result, "messageLength", message_length),
    ROMSKIN_FIELD("Result", romskin_result, "lineLength", line_length),
    ROMSKIN_FIELD("Result", romskin_result, "summaryLength", summary_length),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "offset", offset),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "length", length),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "kind", kind),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "form", form),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "pastReach", past_reach),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "ours", ours),
    ROMSKIN_FIELD("BlockRecord", romskin_block, "rgba", rgba),
    ROMSKIN_FIELD("Tail", romskin_tail, "start", start),
    ROMSKIN_FIELD("Tail", romskin_tail, "count", count),
    ROMSKIN_FIELD("View", romskin_view, "result", result),
    ROMSKIN_FIELD("View", romskin_view, "block", block),
    ROMSKIN_FIELD("View", romskin_view, "bmp", bmp),
    ROMSKIN_FIELD("View", romskin_view, "message", message),
    ROMSKIN_FIELD("View", romskin_view, "summary", summary),
    ROMSKIN_FIELD("View", romskin_view, "name", name),
    ROMSKIN_FIELD("View", romskin_view, "textBytes", text_bytes),
    ROMSKIN_FIELD("View", romskin_view, "found", found),
    ROMSKIN_FIELD("View", romskin_view, "tail", tail),
    ROMSKIN_FIELD("View", romskin_view, "fit", fit),
    ROMSKIN_FIELD("View", romskin_view, "applied", applied),
    ROMSKIN_FIELD("Applied", romskin_applied, "imageSize", image_size),
    ROMSKIN_FIELD("Applied", romskin_applied, "sourceSize", source_size),
    ROMSKIN_FIELD("Applied", romskin_applied, "targetSize", target_size),
    ROMSKIN_FIELD("Applied", romskin_applied, "blocksSize", blocks_size),
    ROMSKIN_FIELD("Applied", romskin_applied, "imageCrc", image_crc),
    ROMSKIN_FIELD("Applied", romskin_applied, "sourceCrc", source_crc),
    ROMSKIN_FIELD("Applied", romskin_applied, "targetCrc", target_crc),
    ROMSKIN_FIELD("Applied", romskin_applied, "expectedTargetCrc", expected_target_crc),
    ROMSKIN_FIELD("View", romskin_view, "account", account),
    ROMSKIN_FIELD("Account", romskin_account, "sourceSize", source_size),
    ROMSKIN_FIELD("Account", romskin_account, "targetSize", target_size),
    ROMSKIN_FIELD("Account", romskin_account, "imageSize", image_size),
    ROMSKIN_FIELD("Account", romskin_account, "blocksSize", blocks_size),
    ROMSKIN_FIELD("Account", romskin_account, "stop", stop),
    ROMSKIN_FIELD("Account", romskin_account, "sourceCrc", source_crc),
    ROMSKIN_FIELD("Account", romskin_account, "targetCrc", target_crc),
    ROMSKIN_FIELD("Account", romskin_account, "imageCrc", image_crc),
    ROMSKIN_FIELD("Account", romskin_account, "verdict", verdict),
    ROMSKIN_FIELD("Account", romskin_account, "checked", checked),
    ROMSKIN_FIELD("Account", romskin_account, "matched", matched),
    ROMSKIN_FIELD("Account", romskin_account, "match", match),
    ROMSKIN_FIELD("Account", romskin_account, "skin", skin),
    ROMSKIN_FIELD("Account", romskin_account, "error", error),
    ROMSKIN_FIELD("Account", romskin_account, "title", title),
    ROMSKIN_FIELD("Account", romskin_account, "author", author),
    ROMSKIN_FIELD("Account", romskin_account, "note", note),
    ROMSKIN_FIELD("Account", romskin_account, "titleLength", title_length),
    ROMSKIN_FIELD("Account", romskin_account, "authorLength", author_length),
    ROMSKIN_FIELD("Account", romskin_account, "noteLength", note_length),
    ROMSKIN_FIELD("FitDetail", romskin_fit_detail, "format", format),
    ROMSKIN_FIELD("FitDetail", romskin_fit_detail, "colours", colours),
    {"Kind", "cardback", static_cast<std::int32_t>(BlockKind::Cardback)},
    {"Kind", "background", static_cast<std::int32_t>(BlockKind::Background)},
    {"Areas", "scan", kScanAreas},
    {"Areas", "fit", kFitAreas},
    {"Limits", "handheldRomBytes", static_cast<std::int32_t>(kHandheldRomBytes)},
    {"Limits", "cardbackWidth", kCardWidth},
    {"Limits", "cardbackHeight", kCardHeight},
    {"Limits", "backgroundWidth", kBackgroundWidth},
    {"Limits", "backgroundHeight", kBackgroundHeight},
    {"Limits", "pictureMaxSide", static_cast<std::int32_t>(pixfit::kMaxSide)},
    {"Limits", "pictureMaxZoom", static_cast<std::int32_t>(kMaxPictureZoom)},
    {"Limits", "pictureFileBytes", static_cast<std::int32_t>(std::max(kMaxPicturePngBytes, kMaxPictureFileBytes))},
    {"Limits", "paletteFileBytes", static_cast<std::int32_t>(pixfit::kMaxPaletteFileBytes)},
    {"Limits", "shownAddedBytes", static_cast<std::int32_t>(kMaxShownAddedBytes)},
    ROMSKIN_VALUE("Outcome", Outcome, Ok),
    ROMSKIN_VALUE("Outcome", Outcome, Added),
    ROMSKIN_VALUE("Outcome", Outcome, Usage),
    ROMSKIN_VALUE("Outcome", Outcome, BitmapNotFound),
    ROMSKIN_VALUE("Outcome", Outcome, BitmapUnreadable),
    ROMSKIN_VALUE("Outcome", Outcome, RomNotFound),
    ROMSKIN_VALUE("Outcome", Outcome, RomNotWritable),
    ROMSKIN_VALUE("Outcome", Outcome, SizeMismatch),
    ROMSKIN_VALUE("Outcome", Outcome, NotFourBit),
    ROMSKIN_VALUE("Outcome", Outcome, Compressed),
    ROMSKIN_VALUE("Outcome", Outcome, PaletteMissing),
    ROMSKIN_VALUE("Outcome", Outcome, PixelsMissing),
    ROMSKIN_VALUE("Outcome", Outcome, TooManyColors),
    ROMSKIN_VALUE("Outcome", Outcome, RomWriteFailed),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, Written),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, Help),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, Version),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, MissingArguments),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, TooManyArguments),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, UnknownKind),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, UnknownOption),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, BadMatte),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OptionNotForKind),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PictureNotFound),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PictureUnreadable),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OtherFormat),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, NotAPicture),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, UnsupportedVariant),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, Damaged),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, TooLarge),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OutOfMemory),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, WrongSize),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, TooManyColours),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OutputExists),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OutputNotWritable),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, BadFit),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OutputNotRegular),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, TooManyScans),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, FileTooLarge),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, TooManyPixels),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, OverBudget),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, WebPNotBuiltIn),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PaletteTooLarge),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, NotAPalette),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PaletteWithoutColours),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PaletteTooManyColours),
    ROMSKIN_VALUE("FitOutcome", FitOutcome, PaletteSameOnTheGrid),
    ROMSKIN_VALUE("PictureOutcome", PictureOutcome, Written),
    ROMSKIN_VALUE("PictureOutcome", PictureOutcome, NoBlock),
    ROMSKIN_VALUE("PictureOutcome", PictureOutcome, BadZoom),
    ROMSKIN_VALUE("PictureOutcome", PictureOutcome, NoRoom),
    ROMSKIN_VALUE("Format", FitFormat, Unknown),
    ROMSKIN_VALUE("Format", FitFormat, Png),
    ROMSKIN_VALUE("Format", FitFormat, Bmp),
    ROMSKIN_VALUE("Format", FitFormat, Jpeg),
    ROMSKIN_VALUE("Format", FitFormat, Gif),
    ROMSKIN_VALUE("Format", FitFormat, Tiff),
    ROMSKIN_VALUE("Format", FitFormat, WebP),
    ROMSKIN_VALUE("ScanOutcome", ScanOutcome, Listed),
    ROMSKIN_VALUE("ScanOutcome", ScanOutcome, Unreadable),
    ROMSKIN_VALUE("BlockForm", BlockForm, Raw),
    ROMSKIN_VALUE("BlockForm", BlockForm, Compressed),
    ROMSKIN_VALUE("BlockForm", BlockForm, Damaged),
    ROMSKIN_VALUE("BlockForm", BlockForm, Other),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, Made),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, NothingAdded),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, Shorter),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, NotBlocks),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, TooManyBlocks),
    ROMSKIN_VALUE("MakePatchOutcome", MakePatchOutcome, NoRoom),
    ROMSKIN_VALUE("ShowPatchOutcome", ShowPatchOutcome, Listed),
    ROMSKIN_VALUE("ShowPatchOutcome", ShowPatchOutcome, Damaged),
    ROMSKIN_VALUE("ShowPatchOutcome", ShowPatchOutcome, NotSkin),
    ROMSKIN_VALUE("ShowPatchOutcome", ShowPatchOutcome, Memory),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, Skin),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, NotBlocks),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, OtherAdds),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, NeedsOriginal),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, NotItsOriginal),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, ChangesOriginal),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, AddsTooMuch),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, AddsNothing),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, AddsOther),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, Damaged),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, PatchUnreadable),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, ImageUnreadable),
    ROMSKIN_VALUE("PatchVerdict", PatchVerdict, EitherUnreadable),
    ROMSKIN_VALUE("ImageMatch", ImageMatch, Original),
    ROMSKIN_VALUE("ImageMatch", ImageMatch, WithBlocks),
    ROMSKIN_VALUE("ImageMatch", ImageMatch, CarriesPatch),
    ROMSKIN_VALUE("ImageMatch", ImageMatch, Other),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, Applied),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, Stacked),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, Damaged),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, WrongSize),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, WrongImage),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, Carries),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, WrongResult),
    ROMSKIN_VALUE("ApplyOutcome", ApplyOutcome, NoRoom),
    {"FitChoice", "scale", kScale},
    {"FitChoice", "reduce", kReduce},
    {"FitChoice", "dither", kDither},
    {"FitChoice", "grey", kGrey},
    {"FitChoice", "stretch", kStretch},
    {"FitChoice", "red", kRed},
    {"FitChoice", "fitContain", kFitContain},
    {"FitChoice", "fitStretch", kFitStretch},
    {nullptr, nullptr, 0},
});

#undef ROMSKIN_FIELD
#undef ROMSKIN_VALUE

// The table's hash, FNV-1a over every group, name (each with its zero) and
// value: abi.js holds the hash of the table it was written from, and the
// module is refused if it differs.
constexpr std::uint32_t abi_hash() noexcept {
    std::uint32_t hash = 2166136261U;
    const auto mix = [&hash](std::uint32_t byte) { hash = (hash ^ (byte & 0xFFU)) * 16777619U; };
    for (const romskin_abi_entry& entry : std::span(kAbiTable).first(kAbiTable.size() - 1)) {
        for (const char* text : {entry.group, entry.name}) {
            do {
                mix(static_cast<std::uint8_t>(*text));
            } while (*text++ != '\0');
        }
        for (int shift = 0; shift < 32; shift += 8) {
            mix(static_cast<std::uint32_t>(entry.value) >> shift);
        }
    }
    return hash;
}

constexpr std::uint32_t kAbiHash = abi_hash();

}  // namespace

// The scanner's work areas: a scan's window and index, the source and the
// scanner of the scan under way, a patch's listing of its blocks, the
// applier's buffers and a patch's metadata fields as they are shown.
struct ScanAreas {
    ScanWork scan;
    BpsWork bps;
    std::optional<SpanSource> scanned;
    std::optional<RomScanner> scanner;
    std::array<char, kMetadataBytes> metadata{};
    std::array<char, kMetadataBytes + kMaxFieldsBytes> document{};  // the metadata written: the lines in skinpatch's document
    // A patch's metadata fields as romskin_show_patch shows them.
    std::array<char, kFieldTextBytes> field_text{};
    std::array<char, kShownFieldBytes> title{};
    std::array<char, kShownFieldBytes> author{};
    std::array<char, kShownFieldBytes> note{};
};

// pixfit's: the BMP file romskin_fit writes, its work area, and the picture
// romskin_decode decoded, kept for romskin_fit_decoded until romskin_release
// or the next decode, with its file's format.
// A card back is fitted to the colours romskin_use_colours gave, if any; the
// colours the last one fitted used are kept for romskin_used_palette.
struct FitAreas {
    std::array<std::uint8_t, pixfit::kMaxBmpBytes> bmp{};
    pixfit::FitWork fit;
    pixfit::DecodedPicture decoded;
    pixfit::Format decoded_format = pixfit::Format::Unknown;
    std::array<pixfit::Rgb, pixfit::kCardColours> given{};
    std::size_t given_count = 0;
    std::size_t colours_written = 0;  // 0 when the last fit wrote no card back
    std::array<char, 4096> used_palette{};
};

// Everything a page works with, allocated once: the view JavaScript reads,
// the buffers results are written into and the work areas asked for, which
// are too large for the stack.
struct romskin_context {
    romskin_view view{};
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    std::array<char, kTextBytes> message{};
    std::array<char, kTextBytes> summary{};
    std::array<char, kTextBytes> name{};
    std::array<std::uint8_t, 3 * pixfit::kCardColours> colours{};  // what romskin_read_palette read: red, green, blue each
    std::array<std::uint8_t, kRgbaBytes> rgba{};
    // A background block's picture expanded from its stream, for its preview.
    std::array<std::uint8_t, kRleOutputBytes> expanded{};
    std::unique_ptr<ScanAreas> scan;
    std::unique_ptr<FitAreas> fit;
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

// A message of the wrapper's own into view.message.
void set_own_message(romskin_context* ctx, std::string_view text) noexcept {
    const std::size_t size = std::min(ctx->message.size(), text.size());
    std::copy_n(text.begin(), size, ctx->message.begin());
    set_message(ctx->view.result, size, ctx->message.data());
}

pixfit::FitOptions fit_options(int kind, int options, std::uint32_t matte) noexcept {
    pixfit::FitOptions fit;
    fit.kind = kind_of(kind);
    fit.scale = (options & kScale) != 0;
    fit.reduce = (options & kReduce) != 0;
    fit.dither = (options & kDither) != 0;
    fit.red = (options & kRed) != 0;
    fit.fit = (options & kFitContain) != 0   ? pixfit::FitMode::Contain
              : (options & kFitStretch) != 0 ? pixfit::FitMode::Stretch
                                             : pixfit::FitMode::Cover;
    fit.stretch = (options & kStretch) != 0;
    fit.matte = {static_cast<std::uint8_t>(matte >> 16), static_cast<std::uint8_t>(matte >> 8),
                 static_cast<std::uint8_t>(matte)};
    return fit;
}

// A card back takes the colours romskin_use_colours gave, if any.
void use_colours(const romskin_context* ctx, pixfit::FitOptions& fit) noexcept {
    if (ctx->fit && fit.kind == BlockKind::Cardback && ctx->fit->given_count > 0) {
        fit.palette = std::span(ctx->fit->given).first(ctx->fit->given_count);
    }
}

// A report for pixfit's messages, which name the picture by view.name.
pixfit::Report new_report(romskin_context* ctx, int kind) noexcept {
    ctx->name.back() = '\0';
    pixfit::Report report;
    report.kind = kind_of(kind);
    report.picture_path = ctx->name.data();
    return report;
}

// What a fit found, into the result, view.fit, the message and the summary.
void report_fit(romskin_context* ctx, const pixfit::Report& report, std::size_t bmp_size) noexcept {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    result.outcome = static_cast<std::int32_t>(report.outcome);
    result.size = static_cast<std::uint32_t>(bmp_size);
    result.width = static_cast<std::int32_t>(report.picture.width);
    result.height = static_cast<std::int32_t>(report.picture.height);
    ctx->view.fit =
        romskin_fit_detail{static_cast<std::int32_t>(report.format), static_cast<std::uint32_t>(report.colours)};
    set_message(result, pixfit::format_message(report, ctx->message), ctx->message.data());
    if (report.outcome == pixfit::Outcome::Written) {
        result.summary_length = static_cast<std::uint32_t>(pixfit::format_summary(report, ctx->summary));
    }
    if (ctx->fit) {
        const bool card = report.outcome == pixfit::Outcome::Written && report.kind == BlockKind::Cardback;
        ctx->fit->colours_written = card ? report.colours_written : 0;
    }
}

}  // namespace

// Called for every block a scan hands out, in file order, with ctx's view.found
// describing it. Returns nonzero to be handed the next block too; after a zero
// the scan only counts the blocks that follow.
extern "C" int romskin_found_block(const romskin_block* block);

namespace {

// Describes the block in ctx's view.found, with its picture (none for a damaged block).
void describe(romskin_context* ctx, const FoundBlock& block) noexcept {
    romskin_block& found = ctx->view.found;
    found = romskin_block{};
    found.offset = static_cast<double>(block.offset);
    found.length = block.length;
    found.kind = static_cast<std::uint8_t>(block.kind);
    switch (block_state(block)) {
        case BlockState::Raw: found.form = static_cast<std::uint8_t>(BlockForm::Raw); break;
        case BlockState::Compressed: found.form = static_cast<std::uint8_t>(BlockForm::Compressed); break;
        case BlockState::Other: found.form = static_cast<std::uint8_t>(BlockForm::Other); break;
        case BlockState::Damaged: found.form = static_cast<std::uint8_t>(BlockForm::Damaged); break;
    }
    found.past_reach = ends_past_reach(block) ? 1 : 0;
    found.ours = is_our_block(block) ? 1 : 0;
    if (!block.damaged) {
        picture_rgba(block.kind, block.picture, ctx->rgba);
        found.rgba = ctx->rgba.data();
    }
}

// Describes the block and hands it to the page; true if the page wants the next one too.
bool hand_out(romskin_context* ctx, const FoundBlock& block) noexcept {
    describe(ctx, block);
    return romskin_found_block(&ctx->view.found) != 0;
}

// Describes the block make_block just wrote into ctx's block buffer as a scan
// would find it at offset 0: its picture is the payload itself, or a
// background's stream expanded.
void describe_made_block(romskin_context* ctx, BlockKind kind) noexcept {
    FoundBlock block;
    block.kind = kind;
    block.length = load_le32(ctx->block.data() + 8);
    block.compressed = kind == BlockKind::Background && block.length != kBackgroundBytes;
    block.ours = true;
    block.picture = std::span(ctx->block).subspan(kRomBlockHeader, block.length);
    if (block.compressed) {
        if (rle_decode(block.picture, ctx->expanded) != RleDecoded::Expanded) {
            return;
        }
        block.picture = std::span(ctx->expanded).first(kBackgroundBytes);
    }
    describe(ctx, block);
}

// The blocks of ours at the end of an image, followed as unskin follows them:
// a run of them, one starting where the one before ends, broken by any other block.
struct Tail {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t count = 0;

    void add(const FoundBlock& block) noexcept {
        if (!is_our_block(block)) {
            count = 0;
            return;
        }
        if (count == 0 || block.offset != end) {
            count = 0;
            start = block.offset;
        }
        ++count;
        end = block.offset + rom_block_size(block.length);
    }
};

// A patch being written into a buffer of the page's.
struct PatchBuffer {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

bool write_patch(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    auto& out = *static_cast<PatchBuffer*>(user);
    if (size > out.capacity - out.size) {
        return false;
    }
    std::copy_n(data, size, out.data + out.size);
    out.size += size;
    return true;
}

// Collects the blocks' lines, the patch's listing, as skinpatch make does.
struct Listing {
    romskin_context* ctx = nullptr;
    std::size_t size = 0;
    std::uint32_t count = 0;
};

bool list_block(void* user, const FoundBlock& block) noexcept {
    auto& listing = *static_cast<Listing*>(user);
    std::array<char, kBlockLineBytes> line{};
    const std::size_t length = format_block_line(block, line);
    std::array<char, kMetadataBytes>& metadata = listing.ctx->scan->metadata;
    if (length > metadata.size() - listing.size) {
        return false;
    }
    std::copy_n(line.begin(), length, metadata.begin() + static_cast<std::ptrdiff_t>(listing.size));
    listing.size += length;
    ++listing.count;
    return true;
}

// The result of a patch being applied, in a buffer of the page's.
struct TargetBuffer {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

bool write_target(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    const auto& out = *static_cast<const TargetBuffer*>(user);
    if (offset > out.capacity || size > out.capacity - offset) {
        return false;
    }
    std::copy_n(data, size, out.data + offset);
    return true;
}

bool read_target(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    const auto& out = *static_cast<const TargetBuffer*>(user);
    if (offset > out.capacity || size > out.capacity - offset) {
        return false;
    }
    std::copy_n(out.data + offset, size, data);
    return true;
}

// Hands out the blocks a patch adds while the page wants them, and counts them all.
struct Showing {
    romskin_context* ctx = nullptr;
    bool handing = true;
    std::uint32_t count = 0;
};

bool show_block(void* user, const FoundBlock& block) noexcept {
    auto& showing = *static_cast<Showing*>(user);
    showing.handing = showing.handing && hand_out(showing.ctx, block);
    ++showing.count;
    return true;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const romskin_abi_entry* romskin_abi_table() { return kAbiTable.data(); }

EMSCRIPTEN_KEEPALIVE std::uint32_t romskin_abi_hash() { return kAbiHash; }

// A context for the calls below with the work areas asked for (Areas bits),
// kept for the worker's life, or null when the memory could not be had. A call whose areas the context
// lacks answers as if that memory could not be had.
EMSCRIPTEN_KEEPALIVE romskin_context* romskin_context_create(int areas) {
    std::unique_ptr<romskin_context> ctx(new (std::nothrow) romskin_context());  // zeroed, as the work areas expect
    if (!ctx) {
        return nullptr;
    }
    if ((areas & kScanAreas) != 0 && !(ctx->scan = std::unique_ptr<ScanAreas>(new (std::nothrow) ScanAreas()))) {
        return nullptr;
    }
    if ((areas & kFitAreas) != 0 && !(ctx->fit = std::unique_ptr<FitAreas>(new (std::nothrow) FitAreas()))) {
        return nullptr;
    }
    romskin_view& view = ctx->view;
    view.block = ctx->block.data();
    view.bmp = ctx->fit ? ctx->fit->bmp.data() : nullptr;
    view.message = ctx->message.data();
    view.summary = ctx->summary.data();
    view.name = ctx->name.data();
    view.text_bytes = kTextBytes;
    return ctx.release();
}

EMSCRIPTEN_KEEPALIVE romskin_view* romskin_context_view(romskin_context* ctx) { return &ctx->view; }

// Turns the picture file's bytes into a whole block in view.block, as deckskin
// (kind 0) or feltmat (kind 1) does. Sets outcome (Outcome), size (the
// block's) and width and height (the bitmap's stated size); for a block made,
// view.found describes it with its picture, as a scan would hand it out at
// offset 0. Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_make_block(romskin_context* ctx, int kind, const std::uint8_t* bitmap,
                                            std::size_t bitmap_size) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    ctx->view.found = romskin_block{};
    SpanSource source({bitmap, bitmap_size});
    std::size_t size = 0;
    BmpSize stated{};
    const BlockKind block_kind = kind_of(kind);
    const Outcome outcome = make_block(block_kind, source.source(), ctx->block, size, stated);
    result.outcome = static_cast<std::int32_t>(outcome);
    result.size = static_cast<std::uint32_t>(size);
    result.width = stated.width;
    result.height = stated.height;
    if (outcome == Outcome::Ok) {
        describe_made_block(ctx, block_kind);
    }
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
// zero, and counts them all. Sets outcome (ScanOutcome) and count, and
// view.tail to the blocks of ours at the image's end; returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_scan(romskin_context* ctx, const std::uint8_t* rom, std::size_t rom_size) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    ctx->view.tail = romskin_tail{static_cast<double>(rom_size), 0, 0};
    if (!ctx->scan) {
        result.outcome = static_cast<std::int32_t>(ScanOutcome::Unreadable);
        return result.outcome;
    }
    ScanAreas& areas = *ctx->scan;
    SpanSource& source = areas.scanned.emplace(std::span<const std::uint8_t>(rom, rom_size));
    RomScanner& scanner = areas.scanner.emplace(source.source(), areas.scan);
    bool handing = true;
    std::uint32_t count = 0;
    Tail tail;
    FoundBlock block;
    while (scanner.next(block)) {
        ++count;
        tail.add(block);
        if (handing) {
            handing = hand_out(ctx, block);
        }
    }
    result.count = count;
    const bool at_end = tail.count > 0 && tail.end == rom_size;
    ctx->view.tail = romskin_tail{static_cast<double>(at_end ? tail.start : rom_size), at_end ? tail.count : 0, 0};
    result.outcome = static_cast<std::int32_t>(scanner.failed() ? ScanOutcome::Unreadable : ScanOutcome::Listed);
    areas.scanner.reset();
    areas.scanned.reset();
    return result.outcome;
}

// Turns any picture pixfit reads into the 16-colour BMP file pixfit writes,
// into view.bmp, with options (FitChoice bits) and the matte colour as
// 0xRRGGBB; view.name holds the file's name for the message. A null picture
// is one the page could not hold in memory. Sets outcome (FitOutcome), size
// (the BMP file's), width and height (the picture's own size, zero if it did
// not decode), the message (view.message), view.fit and, when written,
// pixfit's account of the file (view.summary). Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_fit(romskin_context* ctx, int kind, const std::uint8_t* picture,
                                     std::size_t picture_size, int options, std::uint32_t matte) {
    pixfit::Report report = new_report(ctx, kind);
    pixfit::FitOptions fit = fit_options(kind, options, matte);
    use_colours(ctx, fit);
    std::size_t bmp_size = 0;
    if (picture == nullptr || !ctx->fit) {
        report.outcome = pixfit::Outcome::OutOfMemory;
    } else {
        SpanSource source({picture, picture_size});
        (void)pixfit::fit_picture(source.source(), fit, ctx->fit->fit, ctx->fit->bmp, bmp_size, report);
    }
    report_fit(ctx, report, bmp_size);
    return ctx->view.result.outcome;
}

// Gives back the pixels romskin_decode kept.
EMSCRIPTEN_KEEPALIVE void romskin_release(romskin_context* ctx) {
    if (ctx->fit) {
        pixfit::release_picture(ctx->fit->decoded);
        ctx->fit->decoded_format = pixfit::Format::Unknown;
    }
}

// The first half of romskin_fit, for a page that fits one picture in several
// ways: decodes the picture and keeps its pixels in the context (the picture
// kept before is given back first). Sets outcome (FitOutcome; Written when the
// pixels are kept), width and height (the picture's own size), view.fit's
// format and, when it did not decode, the message. Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_decode(romskin_context* ctx, const std::uint8_t* picture, std::size_t picture_size) {
    romskin_release(ctx);
    pixfit::Report report = new_report(ctx, 0);
    if (picture == nullptr || !ctx->fit) {
        report.outcome = pixfit::Outcome::OutOfMemory;
    } else {
        SpanSource source({picture, picture_size});
        (void)pixfit::decode_picture(source.source(), ctx->fit->decoded, report);
        ctx->fit->decoded_format = report.format;
    }
    romskin_result& result = ctx->view.result;
    clear_result(result);
    result.outcome = static_cast<std::int32_t>(report.outcome);
    result.width = static_cast<std::int32_t>(report.picture.width);
    result.height = static_cast<std::int32_t>(report.picture.height);
    ctx->view.fit = romskin_fit_detail{static_cast<std::int32_t>(report.format), 0};
    if (report.outcome != pixfit::Outcome::Written) {
        set_message(result, pixfit::format_message(report, ctx->message), ctx->message.data());
    }
    return result.outcome;
}

// For a picture pixfit does not read that the page's browser decoded: makes
// room for its pixels (width x height, four bytes each, red, green, blue and
// alpha, rows from the top), kept as romskin_decode keeps a picture's, for
// romskin_fit_decoded. The limits are pixfit's, on the file's size, the sides
// and the pixels (four bytes each, from the budget); the format is the one
// romskin_decode told from the file's first bytes. Returns where the page is
// to write the pixels, or 0 with outcome and message set as romskin_decode sets
// them.
EMSCRIPTEN_KEEPALIVE std::uint8_t* romskin_decoded_room(romskin_context* ctx, std::size_t file_size,
                                                        std::uint32_t width, std::uint32_t height) {
    const pixfit::Format format = ctx->fit ? ctx->fit->decoded_format : pixfit::Format::Unknown;
    romskin_release(ctx);
    pixfit::Report report = new_report(ctx, 0);
    report.format = format;
    report.picture = pixfit::PictureSize{width, height};
    report.max_pixels = pixfit::max_pixels(8);
    const std::size_t pixels = std::size_t{width} * height;
    std::uint8_t* room = nullptr;
    if (!ctx->fit) {
        report.outcome = pixfit::Outcome::OutOfMemory;
    } else if (file_size > pixfit::kMaxFileBytes) {
        report.outcome = pixfit::Outcome::FileTooLarge;
    } else if (width == 0 || height == 0) {
        report.outcome = pixfit::Outcome::Damaged;
    } else if (width > pixfit::kMaxSide || height > pixfit::kMaxSide) {
        report.outcome = pixfit::Outcome::TooLarge;
    } else if (pixels > report.max_pixels) {
        report.outcome = pixfit::Outcome::TooManyPixels;
    } else {
        pixfit::budget_start();
        room = static_cast<std::uint8_t*>(pixfit::budget_alloc(4 * pixels));
        report.outcome = room == nullptr ? pixfit::Outcome::OutOfMemory : pixfit::Outcome::Written;
    }
    if (room != nullptr) {
        ctx->fit->decoded = pixfit::DecodedPicture{};
        ctx->fit->decoded.rgba = room;
        ctx->fit->decoded.size = report.picture;
        ctx->fit->decoded_format = format;
    }
    romskin_result& result = ctx->view.result;
    clear_result(result);
    result.outcome = static_cast<std::int32_t>(report.outcome);
    result.width = static_cast<std::int32_t>(width);
    result.height = static_cast<std::int32_t>(height);
    ctx->view.fit = romskin_fit_detail{static_cast<std::int32_t>(format), 0};
    if (report.outcome != pixfit::Outcome::Written) {
        set_message(result, pixfit::format_message(report, ctx->message), ctx->message.data());
    }
    return room;
}

// Writes into out (out_capacity bytes) the patch skinpatch make writes from
// the original, the image's first original_size bytes, to the image itself,
// which must be the original followed by whole blocks of ours. Sets outcome
// (MakePatchOutcome), size (the patch's), count (the blocks it adds) and, for
// NotBlocks and TooManyBlocks, the message. Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_make_patch(romskin_context* ctx, const std::uint8_t* image, std::size_t image_size,
                                            std::size_t original_size, std::uint8_t* out, std::size_t out_capacity) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    const auto finish = [&](MakePatchOutcome outcome) {
        result.outcome = static_cast<std::int32_t>(outcome);
        return result.outcome;
    };
    if (image_size < original_size) {
        return finish(MakePatchOutcome::Shorter);
    }
    if (image_size == original_size) {
        return finish(MakePatchOutcome::NothingAdded);
    }
    if (!ctx->scan) {
        return finish(MakePatchOutcome::NoRoom);
    }
    ScanAreas& areas = *ctx->scan;
    const std::span<const std::uint8_t> original(image, original_size);
    const std::span<const std::uint8_t> added(image + original_size, image_size - original_size);
    // The added bytes, whole blocks one after another, listed as the patch's metadata.
    Listing listing{ctx, 0, 0};
    std::uint64_t stop = 0;
    AddedBlocks walked = AddedBlocks::ReadFailed;
    {
        SpanSource& source = areas.scanned.emplace(added);
        RomScanner& scanner = areas.scanner.emplace(source.source(), areas.scan);
        walked = walk_added_blocks(scanner, original_size, added.size(), {&list_block, &listing}, stop);
        areas.scanner.reset();
        areas.scanned.reset();
    }
    switch (walked) {
        case AddedBlocks::Blocks: break;
        case AddedBlocks::Stopped:
            set_own_message(ctx, "too many blocks to list in a patch");
            return finish(MakePatchOutcome::TooManyBlocks);
        case AddedBlocks::NotBlocks:
        case AddedBlocks::ReadFailed: {
            std::array<char, 96> text{};
            const int length =
                std::snprintf(text.data(), text.size(), "the added bytes stop being whole blocks at offset 0x%llx",
                              static_cast<unsigned long long>(stop));
            set_own_message(ctx, {text.data(), static_cast<std::size_t>(std::max(length, 0))});
        }
            return finish(MakePatchOutcome::NotBlocks);
    }
    result.count = listing.count;
    PatchBuffer buffer{out, out_capacity, 0};
    BpsWriter writer({&write_patch, &buffer});
    const std::uint32_t source_crc = crc32(original);
    // The blocks' lines in the metadata document skinpatch make writes, with no title, author or note.
    const std::size_t document_size =
        write_metadata(PatchFields{}, {areas.metadata.data(), listing.size}, areas.document);
    const bool written = writer.header(original_size, image_size,
                                       {reinterpret_cast<const std::uint8_t*>(areas.document.data()), document_size}) &&
                         writer.source_read(original_size) && writer.add(added) &&
                         writer.finish(source_crc, crc32(added, source_crc));
    if (!written) {
        return finish(MakePatchOutcome::NoRoom);
    }
    result.size = static_cast<std::uint32_t>(buffer.size);
    return finish(MakePatchOutcome::Made);
}

// Tells of a patch all that skinpatch show tells, from the same core function
// (account_patch): its metadata's fields, the original it expects and, with
// an image (with_image non-zero), what that image is to it; then lists the
// blocks it adds, a skin patch's or another tool's applied to its original in
// memory, calling romskin_found_block for each, offsets in the patched image,
// until it returns zero, and counts them all. Sets view.account, outcome
// (ShowPatchOutcome), count and, for Damaged, the message (the fault's
// words). Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_show_patch(romskin_context* ctx, const std::uint8_t* patch, std::size_t patch_size,
                                            int with_image, const std::uint8_t* image, std::size_t image_size) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    romskin_account& told = ctx->view.account;
    told = romskin_account{};
    const auto finish = [&](ShowPatchOutcome outcome) {
        result.outcome = static_cast<std::int32_t>(outcome);
        return result.outcome;
    };
    const auto no_memory = [&] {
        set_own_message(ctx, "too large to hold in this browser tab");
        return finish(ShowPatchOutcome::Memory);
    };
    if (!ctx->scan) {
        return no_memory();
    }
    ScanAreas& areas = *ctx->scan;
    const SpanInput input({patch, patch_size});
    // Room for what the patch adds, up to what show looks at: no more is
    // needed to tell the same (a patch adding more is told so either way).
    BpsHeader header;
    std::size_t room = 0;
    if (read_bps_header(input.input(), header) == BpsError::None && header.target_size > header.source_size) {
        room = static_cast<std::size_t>(std::min(kMaxAddedBytes, header.target_size - header.source_size));
    }
    const std::unique_ptr<std::uint8_t[]> added(new (std::nothrow) std::uint8_t[std::max<std::size_t>(room, 1)]);
    if (!added) {
        return no_memory();
    }
    const SpanInput image_input({image, image_size});
    const PatchAccount account = account_patch(input.input(), with_image != 0 ? &image_input.input() : nullptr,
                                               areas.bps, areas.scan, {added.get(), room});
    told.verdict = static_cast<std::uint8_t>(account.verdict);
    told.error = static_cast<std::uint8_t>(account.error);
    told.checked = account.checked ? 1 : 0;
    told.matched = account.matched ? 1 : 0;
    told.match = static_cast<std::uint8_t>(account.match);
    told.skin = account.skin ? 1 : 0;
    told.image_size = static_cast<double>(account.image_size);
    told.blocks_size = static_cast<double>(account.blocks_size);
    told.image_crc = account.image_crc;
    told.stop = static_cast<double>(account.stop);
    if (account.checked) {
        const BpsHeader& checked = account.header;
        told.source_size = static_cast<double>(checked.source_size);
        told.target_size = static_cast<double>(checked.target_size);
        told.source_crc = checked.source_crc;
        told.target_crc = checked.target_crc;
        // The metadata's fields, if it is skinpatch's document and not too long to read, as show reads them.
        if (checked.metadata_size <= kMaxMetadataBytes) {
            const std::string_view metadata(reinterpret_cast<const char*>(patch + checked.metadata_offset),
                                            static_cast<std::size_t>(checked.metadata_size));
            const auto field = [&](std::string_view name, bool lines, std::array<char, kShownFieldBytes>& out,
                                   const char*& text, std::uint32_t& length) {
                text = out.data();
                length = static_cast<std::uint32_t>(shown_field(metadata, name, lines, "", areas.field_text, out));
            };
            field("title", false, areas.title, told.title, told.title_length);
            field("author", false, areas.author, told.author, told.author_length);
            field("note", true, areas.note, told.note, told.note_length);
        }
    }
    if (account.verdict == PatchVerdict::Damaged) {
        set_own_message(ctx, bps_error_text(account.error));
        return finish(ShowPatchOutcome::Damaged);
    }
    if (account.verdict != PatchVerdict::Skin && account.verdict != PatchVerdict::OtherAdds) {
        return finish(ShowPatchOutcome::NotSkin);
    }
    // Whole blocks of ours from the first added byte to the last, as the account found: handed out.
    const std::span<const std::uint8_t> bytes(added.get(), static_cast<std::size_t>(account.added_size));
    Showing showing{ctx, true, 0};
    std::uint64_t stop = 0;
    SpanSource& source = areas.scanned.emplace(bytes);
    RomScanner& scanner = areas.scanner.emplace(source.source(), areas.scan);
    (void)walk_added_blocks(scanner, account.added_at, bytes.size(), {&show_block, &showing}, stop);
    areas.scanner.reset();
    areas.scanned.reset();
    result.count = showing.count;
    return finish(ShowPatchOutcome::Listed);
}

// Applies a patch to an image as skinpatch apply does, with its checks (the
// patch's own CRC-32, the image's size and CRC-32, the result's CRC-32),
// writing the result into out (out_capacity bytes). A skin patch given its
// original followed by whole blocks of ours puts its blocks after them
// (Stacked), as skinpatch apply does. Sets outcome (ApplyOutcome), size (the
// result's, when Applied or Stacked), view.applied (the sizes and CRC-32s, as
// far as they were found) and, for Damaged, the message. A call with too
// little room (none, say) answers NoRoom with view.applied's target_size set
// to the most the result can take, before the image is read. Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_apply_patch(romskin_context* ctx, const std::uint8_t* patch, std::size_t patch_size,
                                             const std::uint8_t* image, std::size_t image_size, std::uint8_t* out,
                                             std::size_t out_capacity) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    romskin_applied& applied = ctx->view.applied;
    applied = romskin_applied{};
    applied.image_size = static_cast<double>(image_size);
    const auto finish = [&](ApplyOutcome outcome) {
        result.outcome = static_cast<std::int32_t>(outcome);
        return result.outcome;
    };
    const auto failed = [&](BpsError error) {
        switch (error) {
            case BpsError::SourceSize: return finish(ApplyOutcome::WrongSize);
            case BpsError::SourceCrc: return finish(ApplyOutcome::WrongImage);
            case BpsError::TargetCrc: return finish(ApplyOutcome::WrongResult);
            case BpsError::NoRoom:
            case BpsError::WriteFailed: return finish(ApplyOutcome::NoRoom);
            default: set_own_message(ctx, bps_error_text(error)); return finish(ApplyOutcome::Damaged);
        }
    };
    if (!ctx->scan) {
        return finish(ApplyOutcome::NoRoom);
    }
    ScanAreas& areas = *ctx->scan;
    const SpanInput patch_input({patch, patch_size});
    BpsHeader header;
    const BpsError read = read_bps_header(patch_input.input(), header);
    if (read != BpsError::None) {
        return failed(read);
    }
    applied.source_size = static_cast<double>(header.source_size);
    applied.source_crc = header.source_crc;
    applied.expected_target_crc = header.target_crc;
    // A stacked result is the image and what the patch adds.
    const bool may_stack = image_size > header.source_size && header.target_size > header.source_size &&
                           header.target_size - header.source_size <= kMaxAddedBytes;
    const std::uint64_t most =
        may_stack ? std::max<std::uint64_t>(header.target_size, image_size + header.target_size - header.source_size)
                  : header.target_size;
    applied.target_size = static_cast<double>(most);
    if (out == nullptr || most > out_capacity) {
        return finish(ApplyOutcome::NoRoom);
    }
    const SpanInput source({image, image_size});
    TargetBuffer buffer{out, out_capacity};
    const BpsTarget target{&write_target, &read_target, &buffer};
    BpsApplied done;
    const BpsLimits limits{most, out_capacity, nullptr};
    if (may_stack) {
        const BpsError checked = check_bps_patch(patch_input.input(), areas.bps.in, done.header, areas.bps.crc32_of);
        if (checked != BpsError::None) {
            return failed(checked);
        }
        const auto size = static_cast<std::size_t>(header.target_size - header.source_size);
        const std::unique_ptr<std::uint8_t[]> added(new (std::nothrow) std::uint8_t[size]);
        if (!added) {
            return finish(ApplyOutcome::NoRoom);
        }
        BpsError error = BpsError::None;
        std::uint64_t added_size = 0;
        const SkinPatch skin = expand_skin_patch(patch_input.input(), header, {added.get(), size}, added_size, error);
        if (error != BpsError::None) {
            return failed(error);
        }
        if (skin == SkinPatch::Skin) {
            const std::span<const std::uint8_t> bytes(added.get(), static_cast<std::size_t>(added_size));
            const ImageMatchResult matched = match_image(source.input(), header, bytes, areas.scan, areas.bps.in);
            if (matched.match == ImageMatch::WithBlocks) {
                const BpsError stacked = apply_stacked(source.input(), header, bytes, target, areas.bps, done, limits);
                applied.image_crc = matched.prefix_crc;
                applied.target_crc = done.target_crc;
                if (stacked != BpsError::None) {
                    return failed(stacked);
                }
                applied.blocks_size = static_cast<double>(matched.blocks_size);
                applied.target_size = static_cast<double>(image_size + added_size);
                result.size = static_cast<std::uint32_t>(image_size + added_size);
                return finish(ApplyOutcome::Stacked);
            }
            if (matched.match == ImageMatch::CarriesPatch) {
                return finish(ApplyOutcome::Carries);
            }
        }
    }
    const BpsError error = apply_bps(patch_input.input(), source.input(), target, areas.bps, done, limits);
    applied.image_crc = done.source_crc;
    applied.target_crc = done.target_crc;
    if (error != BpsError::None) {
        return failed(error);
    }
    applied.target_size = static_cast<double>(header.target_size);
    result.size = static_cast<std::uint32_t>(header.target_size);
    return finish(ApplyOutcome::Applied);
}

// The second half: fits the picture romskin_decode kept, as romskin_fit
// would fit it, and sets what romskin_fit sets. The pixels stay kept.
EMSCRIPTEN_KEEPALIVE int romskin_fit_decoded(romskin_context* ctx, int kind, int options, std::uint32_t matte) {
    pixfit::Report report = new_report(ctx, kind);
    std::size_t bmp_size = 0;
    if (!ctx->fit || ctx->fit->decoded.rgba == nullptr) {
        report.outcome = pixfit::Outcome::PictureNotFound;  // nothing decoded to fit
    } else {
        FitAreas& areas = *ctx->fit;
        report.format = areas.decoded_format;
        pixfit::FitOptions fit = fit_options(kind, options, matte);
        use_colours(ctx, fit);
        (void)pixfit::fit_decoded(areas.decoded, fit, areas.fit, areas.bmp, bmp_size, report);
    }
    report_fit(ctx, report, bmp_size);
    return ctx->view.result.outcome;
}

// Reads a palette file (palette_size bytes), as pixfit cardback --palette
// reads it, named by view.name in pixfit's messages. Sets outcome
// (FitOutcome: Written when its colours are read, or one of the palette's
// refusals), count (the colours read) and, when refused, the message. Returns
// where the colours are (red, green and blue bytes of each, count of them),
// valid until the next call.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* romskin_read_palette(romskin_context* ctx, const std::uint8_t* palette,
                                                              std::size_t palette_size) {
    pixfit::Report report = new_report(ctx, 0);
    report.palette_path = ctx->name.data();
    pixfit::GivenColours given;
    if (palette == nullptr) {
        report.outcome = pixfit::Outcome::OutOfMemory;
    } else {
        (void)pixfit::read_palette_file({palette, palette_size}, given, report);
    }
    romskin_result& result = ctx->view.result;
    clear_result(result);
    result.outcome = static_cast<std::int32_t>(report.outcome);
    if (report.outcome != pixfit::Outcome::Written) {
        set_message(result, pixfit::format_message(report, ctx->message), ctx->message.data());
        return ctx->colours.data();
    }
    result.count = static_cast<std::uint32_t>(given.count);
    for (std::size_t i = 0; i < given.count; ++i) {
        ctx->colours[3 * i] = given.colours[i].red;
        ctx->colours[3 * i + 1] = given.colours[i].green;
        ctx->colours[3 * i + 2] = given.colours[i].blue;
    }
    return ctx->colours.data();
}

// The colours every card back fitted after it is to use, as romskin_read_palette
// read them (count of them, at most 15, red, green and blue bytes each; none:
// the picture's own colours, reduced if asked). Returns the colours taken.
EMSCRIPTEN_KEEPALIVE int romskin_use_colours(romskin_context* ctx, const std::uint8_t* colours, std::size_t count) {
    if (!ctx->fit) {
        return 0;
    }
    FitAreas& areas = *ctx->fit;
    areas.given_count = colours == nullptr ? 0 : std::min(count, pixfit::kCardColours);
    for (std::size_t i = 0; i < areas.given_count; ++i) {
        areas.given[i] = pixfit::Rgb{.red = colours[3 * i], .green = colours[3 * i + 1], .blue = colours[3 * i + 2]};
    }
    return static_cast<int>(areas.given_count);
}

// The GIMP palette pixfit --save-palette writes of the colours the last card
// back fitted uses, as if its BMP file were named output_name (a zero-ended
// UTF-8 name). Sets size (the text's length; 0 when the last fit wrote no
// card back). Returns where the text is, valid until the next fit.
EMSCRIPTEN_KEEPALIVE const char* romskin_used_palette(romskin_context* ctx, const char* output_name) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    if (!ctx->fit || ctx->fit->colours_written == 0 || output_name == nullptr) {
        return nullptr;
    }
    FitAreas& areas = *ctx->fit;
    result.size = static_cast<std::uint32_t>(
        pixfit::write_used_palette(areas.bmp, areas.colours_written, output_name, areas.used_palette));
    return areas.used_palette.data();
}

// Writes the picture file of the block that starts at offset in the image,
// the one tileview writes for it: the 16-colour BMP file, or with png the
// 4-bit indexed PNG file of tileview --png, enlarged zoom times (1 for none),
// into out (out_capacity bytes). Sets outcome (PictureOutcome) and size (the
// file's; when NoRoom, the room it needs). Returns outcome.
EMSCRIPTEN_KEEPALIVE int romskin_block_picture(romskin_context* ctx, const std::uint8_t* image, std::size_t image_size,
                                               std::size_t offset, int png, int zoom, std::uint8_t* out,
                                               std::size_t out_capacity) {
    romskin_result& result = ctx->view.result;
    clear_result(result);
    const auto finish = [&](PictureOutcome outcome) {
        result.outcome = static_cast<std::int32_t>(outcome);
        return result.outcome;
    };
    if (png != 0 && (zoom < 1 || static_cast<std::size_t>(zoom) > kMaxPictureZoom)) {
        return finish(PictureOutcome::BadZoom);
    }
    if (!ctx->scan || offset >= image_size) {
        return finish(PictureOutcome::NoBlock);
    }
    // The image from the block on: a scan finds it first, as a scan of the
    // whole image finds it, with its picture (a background's stream expanded).
    ScanAreas& areas = *ctx->scan;
    SpanSource& source = areas.scanned.emplace(std::span(image, image_size).subspan(offset));
    RomScanner& scanner = areas.scanner.emplace(source.source(), areas.scan);
    FoundBlock block;
    PictureOutcome outcome = PictureOutcome::NoBlock;
    if (scanner.next(block) && block.offset == 0 && !block.damaged) {
        const BlockInfo& info = block_info(block.kind);
        const std::size_t needed = png != 0 ? picture_png_bytes(block.kind, static_cast<std::size_t>(zoom))
                                            : bmp16_file_bytes(info.width, info.height);
        result.size = static_cast<std::uint32_t>(needed);
        if (out == nullptr || needed > out_capacity) {
            outcome = PictureOutcome::NoRoom;
        } else {
            const std::span<std::uint8_t> file(out, needed);
            result.size = static_cast<std::uint32_t>(
                png != 0 ? picture_png(block.kind, block.picture, static_cast<std::size_t>(zoom), file)
                         : picture_file(block.kind, block.picture, file));
            outcome = PictureOutcome::Written;
        }
    }
    areas.scanner.reset();
    areas.scanned.reset();
    return finish(outcome);
}

}  // extern "C"

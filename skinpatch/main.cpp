// skinpatch make|show|apply: shares a customisation as a BPS patch, which any
// BPS patcher applies. make writes the patch that adds the blocks a customised
// ROM image has beyond the original; show lists what a patch adds and writes
// its pictures; apply applies any BPS patch to a ROM image.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "args.h"
#include "bps.h"
#include "bps_files.h"
#include "command_line.h"
#include "console.h"
#include "crc32.h"
#include "file.h"
#include "file_source.h"
#include "first_difference.h"
#include "patch_account.h"
#include "picture_format.h"
#include "pictures.h"
#include "scan.h"
#include "signals.h"
#include "skin_patch.h"

namespace {

using namespace romskin;

constexpr std::string_view kUsage =
    "Usage: skinpatch make [--title T] [--author A] [--note N] <original> <customised> <patch.bps>\n"
    "       skinpatch show [--png [--zoom N]] <patch.bps> [rom] [outdir]\n"
    "       skinpatch apply [--max-size SIZE] <patch.bps>... <rom> <out>\n";
constexpr std::string_view kHelp =
    "Shares the pictures added to a ROM image as a small BPS patch.\n"
    "\n"
    "  make   writes a patch that turns the original ROM image into the customised\n"
    "         one; the customised image must be the original followed by whole\n"
    "         blocks as deckskin and feltmat write them. The patch lists the blocks\n"
    "         (at most 2,520 card backs, or about 1,870 backgrounds), and the\n"
    "         title, author and note given (UTF-8; at most 100, 100 and 1000\n"
    "         characters).\n"
    "  show   tells the patch's title, author and note, the original it expects,\n"
    "         and lists the blocks it adds, with their offsets in the patched\n"
    "         image; with outdir, an existing folder, it writes their pictures\n"
    "         there as 16-colour BMP files (--png: as indexed PNG files, as\n"
    "         tileview does; --zoom N, 1 to 16, makes each pixel N x N). With rom,\n"
    "         it tells whether rom is the original, the original with blocks\n"
    "         added (the patch stacks on it), already carries the patch's blocks,\n"
    "         or something else; a patch of another tool is applied to the\n"
    "         original in memory to see its blocks (without it, show tells the\n"
    "         result's size and CRC32 and how to see them).\n"
    "  apply  applies BPS patches, one after the other, to the ROM image the first\n"
    "         was made for and writes the result to out once; the ROM image's size\n"
    "         and CRC32 and each result's CRC32 are checked. A skin patch also\n"
    "         applies to its original with whole blocks added after it: its blocks\n"
    "         go after them. A result larger than the free space, or than\n"
    "         --max-size (81968672 bytes unless given: the 32 MiB the handheld\n"
    "         reads and 2,520 of the largest blocks), is refused before writing.\n"
    "         Ctrl+C stops it at once, and nothing is left behind.\n"
    "\n"
    "No file is ever overwritten, and none is left partial.\n"
    "\n"
    "  --title TEXT     make: the patch's title\n"
    "  --author TEXT    make: who made it\n"
    "  --note TEXT      make: a note, lines allowed\n"
    "  --max-size SIZE  apply: the largest result written, in bytes, or with K,\n"
    "                   M or G after the number (1024, 1024^2, 1024^3 bytes)\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "  --          end of options: the names that follow may start with '-'\n"
    "\n"
    "Exit status: 0 on success, 1 when something failed, 2 for a usage error.\n";

constexpr std::size_t kLineBytes = 4200;  // a path of up to 4096 bytes and the words around it

// Writes one formatted line, cut at kLineBytes, on standard output or error.
[[gnu::format(printf, 2, 0)]] void say_list(bool error, const char* format, std::va_list args) noexcept {
    std::array<char, kLineBytes> line{};
    const int length = std::vsnprintf(line.data(), line.size(), format, args);
    const std::string_view text(line.data(), std::min(line.size() - 1, static_cast<std::size_t>(std::max(length, 0))));
    if (error) {
        print_error(text);
    } else {
        print(text);
    }
}

// A printf-style function, so that the compiler checks every format against
// its arguments, which a parameter pack would not.
[[gnu::format(printf, 2, 3)]] void say(bool error, const char* format, ...) noexcept {  // NOLINT(cert-dcl50-cpp)
    std::va_list args;
    va_start(args, format);
    say_list(error, format, args);
    va_end(args);
}

[[gnu::format(printf, 1, 2)]] int fail(const char* format, ...) noexcept {  // NOLINT(cert-dcl50-cpp): as say()
    std::va_list args;
    va_start(args, format);
    say_list(true, format, args);
    va_end(args);
    return kExitFailure;
}

constexpr ProgramText kProgram{"skinpatch", ROMSKIN_VERSION, kUsage, kHelp};

// Says why a file given to read did not open: nothing has its name ("could
// not be found", as the other programs say it), or it cannot be read.
int not_opened(const char* path, bool missing) noexcept {
    return fail(missing ? "%s could not be found\n" : "%s could not be read\n", path);
}

int usage_only() noexcept {
    print_error(kUsage);
    return kExitUsage;
}

// Everything large, in static storage: the programs use no heap. All of it
// starts as zeros, so that it takes no room in the program's file and costs
// nothing at start-up: a work area with a value of its own (BpsWork's CRC-32
// function, chosen by asking the processor) would have the whole of it
// cleared by code before main(), two megabytes of the scanner's work touched
// on every run. The function is chosen in main() instead.
struct Work {  // NOLINT(cppcoreguidelines-pro-type-member-init): only bytes written are read
    BpsWork bps{nullptr, {}, {}};
    ScanWork scan;
    std::array<std::uint8_t, kBpsChunkBytes> original;
    std::array<std::uint8_t, kBpsChunkBytes> customised;
    std::array<char, kMaxListingBytes> metadata;  // the blocks' lines
    std::array<char, kMaxListingBytes + kMaxFieldsBytes> document;  // the metadata written, or read
    std::array<char, kShownFieldBytes> shown;           // a field as it is shown
    // The bytes a skin patch adds, expanded: at most what the handheld reads.
    std::array<std::uint8_t, kMaxShownAddedBytes> added;
    std::array<std::uint8_t, kMaxPictureOutBytes> picture;
};
constinit Work work{};  // NOLINT: the work area of the one run

// ---- make ----

// Collects the blocks' lines as the patch's metadata and prints them.
struct Listing {
    std::size_t size = 0;
    bool full = false;
};

bool list_block(void* user, const FoundBlock& block) noexcept {
    auto& listing = *static_cast<Listing*>(user);
    std::array<char, kBlockLineBytes> line{};
    const std::size_t length = format_block_line(block, line);
    if (length > work.metadata.size() - listing.size) {
        listing.full = true;
        return false;
    }
    std::copy_n(line.begin(), length, work.metadata.begin() + static_cast<std::ptrdiff_t>(listing.size));
    listing.size += length;
    return true;
}

// Where make compares a piece read and adds it to the CRC-32 apart (a piece
// that differs, or a processor without the wide folding), it does so in
// steps of this size, so that the CRC-32 reads the original's bytes from the
// processor's nearest cache, where the compare has just left them (whole
// pieces of 256 KiB would be read from memory twice: a tenth of make's time).
constexpr std::size_t kCompareStep = std::size_t{32} << 10;

// A run stopped by a signal, once what it began is removed.
int stopped(const char* out_path) noexcept {
    return fail("Stopped: %s not written, its temporary file removed\n", out_path);
}

// The patch's stream, which refuses further pieces once a stop is asked for.
struct PatchStream {
    std::FILE* stream = nullptr;
    const RunSignals* signals = nullptr;
};

bool write_stream(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    const auto& out = *static_cast<const PatchStream*>(user);
    return !out.signals->stop_requested() && std::fwrite(data, 1, size, out.stream) == size;
}

int make_patch(const char* original_path, const char* customised_path, const char* patch_path,
               const PatchFields& fields, RunSignals& signals) noexcept {
    // Ctrl+C, SIGTERM and SIGHUP stop the run between two pieces of its work;
    // they are held off only while the finished patch is given its name.
    signals.catch_stops();
    std::uint64_t original_size = 0;
    std::uint64_t customised_size = 0;
    bool missing = false;
    const Descriptor original = open_regular_for_reading(original_path, original_size, missing);
    if (!original.is_open()) {
        return not_opened(original_path, missing);
    }
    const Descriptor customised = open_regular_for_reading(customised_path, customised_size, missing);
    if (!customised.is_open()) {
        return not_opened(customised_path, missing);
    }
    if (path_exists(patch_path)) {
        return fail("%s already exists: not overwritten\n", patch_path);
    }
    // The customised image must start with the whole original: compared in
    // pieces, the CRC-32 of both kept on the way.
    std::uint32_t source_crc = 0;
    const bool fold_wide = work.bps.crc32_of == &crc32_folded_wide;
    const std::uint64_t common = std::min(original_size, customised_size);
    for (std::uint64_t at = 0; at < common;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBpsChunkBytes, common - at));
        if (signals.stop_requested()) {
            return fail("Stopped: %s not written\n", patch_path);
        }
        if (!read_at(original, at, work.original.data(), piece)) {
            return fail("%s could not be read\n", original_path);
        }
        if (!read_at(customised, at, work.customised.data(), piece)) {
            return fail("%s could not be read\n", customised_path);
        }
        // Where the CRC-32 is folded wide, a piece that is the same in both
        // (the usual case) is compared and added to it in one pass; the
        // steps find where a piece differs, and are the way elsewhere.
        const bool folded_same =
            fold_wide && crc32_folded_wide_if_same(std::span(work.original).first(piece),
                                                   std::span(work.customised).first(piece), source_crc);
        for (std::size_t from = 0; !folded_same && from < piece; from += kCompareStep) {
            const std::size_t step = std::min(kCompareStep, piece - from);
            const auto bytes = std::span(work.original).subspan(from, step);
            const std::size_t same = first_difference(bytes, std::span(work.customised).subspan(from, step));
            if (same != step) {
                const auto offset = at + from + same;
                return fail("%s is not %s with blocks added: they differ at offset 0x%" PRIx64 "\n", customised_path,
                            original_path, offset);
            }
            source_crc = work.bps.crc32_of(bytes, source_crc);
        }
        at += piece;
    }
    if (customised_size < original_size) {
        return fail("%s is not %s with blocks added: it ends at offset 0x%" PRIx64 ", inside the original (are the two images in the right order?)\n",
                    customised_path, original_path, customised_size);
    }
    if (customised_size == original_size) {
        return fail("%s is the same as %s: no blocks added\n", customised_path, original_path);
    }
    // The added bytes must be whole blocks as the tools write them, one after
    // another: read through the same descriptor as the bytes compared and
    // those the patch is written from, so that the listing is of that file.
    const std::uint64_t added_size = customised_size - original_size;
    Listing listing;
    std::uint64_t stop = 0;
    DescriptorSource added(customised, original_size);
    RomScanner scanner(added.source(), work.scan);
    const AddedBlocks walked = walk_added_blocks(scanner, original_size, added_size, {&list_block, &listing}, stop);
    switch (walked) {
        case AddedBlocks::Blocks: break;
        case AddedBlocks::NotBlocks:
            return fail("%s: the added bytes stop being whole blocks at offset 0x%" PRIx64 "\n", customised_path, stop);
        case AddedBlocks::ReadFailed: return fail("%s could not be read\n", customised_path);
        case AddedBlocks::Stopped: return fail("%s: too many blocks to list in a patch\n", customised_path);
    }
    // The patch as a temporary file beside it, on the disk before it gets its
    // name; removed on any failure and on a stop.
    TemporaryFile patch(patch_path);
    if (!patch.is_open()) {
        return fail("%s could not be written\n", patch_path);
    }
    File patch_stream = write_stream_of(patch.descriptor());
    PatchStream sink{patch_stream.get(), &signals};
    BpsWriter writer({&write_stream, &sink});
    const std::size_t document_size =
        write_metadata(fields, {work.metadata.data(), listing.size}, work.document);  // fits: sized for it
    const auto metadata = std::span(reinterpret_cast<const std::uint8_t*>(work.document.data()), document_size);
    bool written = patch_stream.is_open() && writer.header(original_size, customised_size, metadata) &&
                   writer.source_read(original_size);
    std::uint32_t target_crc = source_crc;
    bool read_failed = false;
    for (std::uint64_t at = original_size; written && at < customised_size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBpsChunkBytes, customised_size - at));
        const std::span<const std::uint8_t> bytes = std::span(work.customised).first(piece);
        read_failed = !read_at(customised, at, work.customised.data(), piece);
        written = !read_failed && writer.add(bytes);
        target_crc = work.bps.crc32_of(bytes, target_crc);
        at += piece;
    }
    written = written && writer.finish(source_crc, target_crc) && std::fflush(patch_stream.get()) == 0;
    written = patch_stream.close() && written;
    if (signals.stop_requested()) {
        patch.discard();
        return stopped(patch_path);
    }
    if (!written) {
        return read_failed ? fail("%s could not be read\n", customised_path)
                           : fail("%s could not be written\n", patch_path);
    }
    signals.hold_off();
    if (signals.stop_requested()) {
        patch.discard();
        return stopped(patch_path);
    }
    const Created published = patch.publish();
    signals.let_through();
    switch (published) {
        case Created::Yes: break;
        case Created::Exists: return fail("%s already exists: not overwritten\n", patch_path);
        case Created::Failed: return fail("%s could not be written\n", patch_path);
    }
    print({work.metadata.data(), listing.size});
    say(false, "wrote %s\n", patch_path);
    return kExitSuccess;
}

// ---- show ----

struct Shown {
    const char* outdir = nullptr;
    PictureFormat format;
    RunSignals* signals = nullptr;
    bool all_written = true;
};

// The block's line and, with an output folder, its picture, as tileview writes it.
bool show_block(void* user, const FoundBlock& block) noexcept {
    auto& shown = *static_cast<Shown*>(user);
    std::array<char, kBlockLineBytes> line{};
    print({line.data(), format_block_line(block, line)});
    if (shown.outdir == nullptr) {
        return true;
    }
    std::array<char, 4096> path{};
    const int length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 "%s", shown.outdir,
                                     block.kind == BlockKind::Cardback ? "cardback" : "background", block.offset,
                                     picture_name(shown.format).ending);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        print_error("  the picture's path is too long: not written\n");
        shown.all_written = false;
        return true;
    }
    const std::size_t size = picture_out(shown.format, block.kind, block.picture, work.picture);
    shown.signals->hold_off();
    const Created created = create_file_with(path.data(), std::span(work.picture).first(size));
    switch (created) {
        case Created::Yes: say(false, "  wrote %s\n", path.data()); break;
        case Created::Exists: say(true, "  %s already exists: not overwritten\n", path.data()); break;
        case Created::Failed: say(true, "  %s could not be written\n", path.data()); break;
    }
    shown.signals->let_through();
    shown.all_written = shown.all_written && created == Created::Yes;
    return true;
}

// Lists bytes of whole blocks of ours, as the account found them, with
// their pictures into outdir.
void list_added(std::span<const std::uint8_t> added, std::uint64_t base, Shown& shown) noexcept {
    std::uint64_t stop = 0;
    SpanSource source(added);
    RomScanner scanner(source.source(), work.scan);
    (void)walk_added_blocks(scanner, base, added.size(), {&show_block, &shown}, stop);
}

// Prints "name: text" for a field of the metadata, as plain text.
void show_field(std::string_view metadata, const char* name, bool lines) noexcept {
    std::array<char, kFieldTextBytes> text{};
    const std::size_t shown = shown_field(metadata, name, lines, "  ", text, work.shown);
    if (shown > 0) {
        say(false, "%s: %.*s\n", name, static_cast<int>(shown), work.shown.data());
    }
}

int fail_bps(const char* patch_path, BpsError error) noexcept {
    const std::string_view text = bps_error_text(error);
    return fail("%s: %.*s\n", patch_path, static_cast<int>(text.size()), text.data());
}

int show_patch(const char* patch_path, const char* rom_path, const char* outdir, const PictureFormat& format,
               RunSignals& signals) noexcept {
    if (outdir != nullptr && !is_directory(outdir)) {
        return fail("Output folder could not be found\n");
    }
    std::uint64_t patch_size = 0;
    bool missing = false;
    const Descriptor patch = open_regular_for_reading(patch_path, patch_size, missing);
    if (!patch.is_open()) {
        return not_opened(patch_path, missing);
    }
    Descriptor rom;
    std::uint64_t rom_size = 0;
    if (rom_path != nullptr) {
        rom = open_regular_for_reading(rom_path, rom_size, missing);
        if (!rom.is_open()) {
            return not_opened(rom_path, missing);
        }
    }
    const FileInput input(patch, patch_size);
    const FileInput image(rom, rom_size);
    // Everything found out first, then said in the order it was found.
    const PatchAccount account =
        account_patch(input.input(), rom_path != nullptr ? &image.input() : nullptr, work.bps, work.scan, work.added);
    const BpsHeader& header = account.header;
    if (account.checked) {
        // The metadata's fields, if it is skinpatch's document and not too long to read.
        if (header.metadata_size <= work.document.size()) {
            const auto size = static_cast<std::size_t>(header.metadata_size);
            if (!input.input().read(input.input().user, header.metadata_offset,
                                    reinterpret_cast<std::uint8_t*>(work.document.data()), size)) {
                return fail("%s could not be read\n", patch_path);
            }
            const std::string_view metadata(work.document.data(), size);
            show_field(metadata, "title", false);
            show_field(metadata, "author", false);
            show_field(metadata, "note", true);
        }
        say(false, "original: %" PRIu64 " bytes, CRC32 %08" PRIx32 "\n", header.source_size, header.source_crc);
        // Another tool's patch, with nothing more to tell without its original: what it makes of it.
        if (account.verdict == PatchVerdict::NeedsOriginal) {
            say(false, "result: %" PRIu64 " bytes, CRC32 %08" PRIx32 "\n", header.target_size, header.target_crc);
        }
    }
    if (account.matched) {
        switch (account.match) {
            case ImageMatch::Original: say(false, "%s is the original this patch is for\n", rom_path); break;
            case ImageMatch::WithBlocks:
                say(false, "%s is the original with %" PRIu64 " bytes of blocks added%s\n", rom_path,
                    account.blocks_size,
                    account.skin ? ": the patch stacks on it" : "; this patch needs the original alone");
                break;
            case ImageMatch::CarriesPatch: say(false, "%s already carries this patch's blocks\n", rom_path); break;
            case ImageMatch::Other:
                say(false, "%s is not the original: its CRC32 is %08" PRIx32 " (%" PRIu64 " bytes)\n", rom_path,
                    account.image_crc, rom_size);
                break;
            case ImageMatch::ReadFailed:
            case ImageMatch::Stopped: break;  // not matched
        }
    }
    const std::span<const std::uint8_t> added =
        std::span(work.added).first(static_cast<std::size_t>(account.added_size));
    Shown shown{outdir, format, &signals, true};
    switch (account.verdict) {
        case PatchVerdict::Skin: list_added(added, account.added_at, shown); break;
        case PatchVerdict::OtherAdds:
            say(false, "made by another tool: applied to %s, it adds these whole blocks\n", rom_path);
            list_added(added, account.added_at, shown);
            break;
        case PatchVerdict::NotBlocks: return fail("%s: not a skin patch\n", patch_path);
        case PatchVerdict::NeedsOriginal:
            return fail("%s: not a skin patch as skinpatch make writes them: it copies from the original; give the "
                        "original to see what it adds (skinpatch show %s ROM)\n",
                        patch_path, patch_path);
        case PatchVerdict::NotItsOriginal:
            return fail("%s: not a skin patch as skinpatch make writes them, and %s is not its original: nothing "
                        "more to tell\n",
                        patch_path, rom_path);
        case PatchVerdict::ChangesOriginal: return fail("%s: changes the original; not a skin patch\n", patch_path);
        case PatchVerdict::AddsTooMuch:
            return fail("%s: adds more than the %" PRIu64 " bytes show looks at: not a skin patch\n", patch_path,
                        kMaxShownAddedBytes);
        case PatchVerdict::AddsNothing: return fail("%s: adds nothing to the original; not a skin patch\n", patch_path);
        case PatchVerdict::AddsOther:
            return fail("%s: adds bytes that are not whole blocks at offset 0x%" PRIx64 "; not a skin patch\n",
                        patch_path, account.stop);
        case PatchVerdict::Damaged: return fail_bps(patch_path, account.error);
        case PatchVerdict::PatchUnreadable: return fail("%s could not be read\n", patch_path);
        case PatchVerdict::ImageUnreadable: return fail("%s could not be read\n", rom_path);
        case PatchVerdict::EitherUnreadable: return fail("%s or %s could not be read\n", patch_path, rom_path);
    }
    return shown.all_written ? kExitSuccess : kExitFailure;
}

// ---- apply ----

// Reads a size for --max-size: a number of bytes, or of KiB, MiB or GiB with
// K, M or G after it.
bool read_size(std::string_view text, std::uint64_t& size) noexcept {
    std::uint64_t value = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        if (value > (kBpsMaxSize - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    if (at == 0) {
        return false;
    }
    unsigned shift = 0;
    if (at + 1 == text.size()) {
        switch (text[at]) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            default: return false;
        }
    } else if (at != text.size()) {
        return false;
    }
    if (value > (kBpsMaxSize >> shift)) {
        return false;
    }
    size = value << shift;
    return true;
}

// The most patches one run applies.
constexpr std::size_t kMaxPatches = 16;

// The image a patch of the stack is applied to: the ROM image, or the
// result of the patch before.
struct StepInput {
    const Descriptor* fd = nullptr;
    std::uint64_t size = 0;
    std::array<char, kLineBytes> name{};  // in messages
    bool one_patch = true;                // the messages say "this patch" then
};

// Tells why applying failed, in words; returns the exit status.
int apply_failed(BpsError error, const BpsApplied& applied, const char* patch_path, const StepInput& in,
                 const BpsLimits& limits, const char* out_path) noexcept {
    const BpsHeader& expected = applied.header;
    const char* image = in.name.data();
    const char* which = in.one_patch ? "this patch" : patch_path;
    switch (error) {
        case BpsError::SourceSize:
            return fail("%s is not the ROM image %s is for: it is %" PRIu64 " bytes, the patch expects %08" PRIx32
                        " (%" PRIu64 " bytes)\n",
                        image, which, in.size, expected.source_crc, expected.source_size);
        case BpsError::SourceCrc:
            return fail("%s is not the ROM image %s is for: its CRC32 is %08" PRIx32 " (%" PRIu64
                        " bytes), the patch expects %08" PRIx32 " (%" PRIu64 " bytes)\n",
                        image, which, applied.source_crc, in.size, expected.source_crc, expected.source_size);
        case BpsError::TargetTooLarge:
            return fail("%s: the result would be %" PRIu64 " bytes, more than the %" PRIu64
                        " allowed (--max-size): nothing written\n",
                        patch_path, expected.target_size, limits.max_target);
        case BpsError::NoRoom:
            return fail("%s: the result would be %" PRIu64 " bytes, and only %" PRIu64
                        " are free where %s goes: nothing written\n",
                        patch_path, expected.target_size, limits.room, out_path);
        case BpsError::Stopped: return stopped(out_path);
        case BpsError::TargetCrc:
            return fail("%s: the result's CRC32 is %08" PRIx32 ", the patch expects %08" PRIx32 ": nothing written\n",
                        patch_path, applied.target_crc, expected.target_crc);
        case BpsError::ReadFailed: return fail("%s or %s could not be read\n", patch_path, image);
        case BpsError::WriteFailed: return fail("%s could not be written\n", out_path);
        default: break;
    }
    return fail_bps(patch_path, error);
}

// Applies one patch of the stack from `in` into `out`; result_size is the
// size written. A skin patch given its original with blocks added after it
// puts its blocks after theirs.
int apply_step(const char* patch_path, const Descriptor& patch, std::uint64_t patch_size, const StepInput& in,
               TemporaryFile& out, const char* out_path, BpsLimits& limits, std::uint64_t& result_size) noexcept {
    if (!out.is_open()) {
        return fail("%s could not be written\n", out_path);
    }
    if (!out.free_space(limits.room)) {
        limits.room = kBpsMaxSize;  // not told: a full disk fails the write instead
    }
    const FileInput patch_input(patch, patch_size);
    const FileInput image(*in.fd, in.size);
    const FileTarget target(out.descriptor());
    BpsApplied applied;
    const BpsError checked =
        check_bps_patch(patch_input.input(), work.bps.in, applied.header, work.bps.crc32_of, limits.stop);
    if (checked != BpsError::None) {
        return checked == BpsError::ReadFailed ? fail("%s could not be read\n", patch_path)
                                               : apply_failed(checked, applied, patch_path, in, limits, out_path);
    }
    const BpsHeader header = applied.header;
    if (in.size > header.source_size) {
        BpsError error = BpsError::None;
        std::uint64_t added_size = 0;
        const SkinPatch skin = expand_skin_patch(patch_input.input(), header, work.added, added_size, error);
        if (error != BpsError::None) {
            return apply_failed(error, applied, patch_path, in, limits, out_path);
        }
        if (skin == SkinPatch::Skin) {
            const auto added = std::span<const std::uint8_t>(work.added).first(static_cast<std::size_t>(added_size));
            const ImageMatchResult matched =
                match_image(image.input(), header, added, work.scan, work.bps.in, limits.stop);
            switch (matched.match) {
                case ImageMatch::WithBlocks: {
                    const BpsError stacked =
                        apply_stacked(image.input(), header, added, target.target(), work.bps, applied, limits);
                    if (stacked != BpsError::None) {
                        applied.header.target_size = in.size + added_size;
                        return apply_failed(stacked, applied, patch_path, in, limits, out_path);
                    }
                    say(false, "%s: its blocks go after the %" PRIu64 " bytes of blocks %s has after the original\n",
                        patch_path, matched.blocks_size, in.name.data());
                    result_size = in.size + added_size;
                    return kExitSuccess;
                }
                case ImageMatch::CarriesPatch:
                    return fail("%s already carries the blocks of %s: nothing written\n", in.name.data(), patch_path);
                case ImageMatch::ReadFailed: return fail("%s could not be read\n", in.name.data());
                case ImageMatch::Stopped: return stopped(out_path);
                case ImageMatch::Original:
                case ImageMatch::Other: break;  // refused below by its size
            }
        }
    }
    const BpsError error =
        apply_bps(patch_input.input(), image.input(), target.target(), work.bps, applied, limits);
    if (error != BpsError::None) {
        return apply_failed(error, applied, patch_path, in, limits, out_path);
    }
    result_size = header.target_size;
    return kExitSuccess;
}

int apply_patches(std::span<const char* const> patch_paths, const char* rom_path, const char* out_path,
                  std::uint64_t max_size, RunSignals& signals) noexcept {
    // Ctrl+C, SIGTERM and SIGHUP stop the run between two pieces of its work,
    // and the temporary files go with it; they are held off only while the
    // finished file is given its name.
    signals.catch_stops();
    std::array<Descriptor, kMaxPatches> patches;
    std::array<std::uint64_t, kMaxPatches> patch_sizes{};
    for (std::size_t i = 0; i < patch_paths.size(); ++i) {
        bool missing = false;
        patches[i] = open_regular_for_reading(patch_paths[i], patch_sizes[i], missing);
        if (!patches[i].is_open()) {
            return not_opened(patch_paths[i], missing);
        }
    }
    StepInput in;
    bool missing = false;
    const Descriptor rom = open_regular_for_reading(rom_path, in.size, missing);
    if (!rom.is_open()) {
        return not_opened(rom_path, missing);
    }
    if (path_exists(out_path)) {
        return fail("%s already exists: not overwritten\n", out_path);
    }
    in.fd = &rom;
    in.one_patch = patch_paths.size() == 1;
    (void)std::snprintf(in.name.data(), in.name.size(), "%s", rom_path);
    // Each result is a temporary file beside out, the next patch's input; the
    // one before is removed once the next is made, and the last is published.
    std::array<std::optional<TemporaryFile>, 2> results;
    std::size_t last = 0;
    for (std::size_t i = 0; i < patch_paths.size(); ++i) {
        last = i % 2;
        results[last].emplace(out_path);
        BpsLimits limits{max_size, kBpsMaxSize, signals.stop_flag()};
        std::uint64_t result_size = 0;
        const int status =
            apply_step(patch_paths[i], patches[i], patch_sizes[i], in, *results[last], out_path, limits, result_size);
        if (status != kExitSuccess) {
            return status;
        }
        results[1 - last].reset();
        in.fd = &results[last]->descriptor();
        in.size = result_size;
        (void)std::snprintf(in.name.data(), in.name.size(), "the result of %s", patch_paths[i]);
    }
    // A stop asked for until now is still honoured; from here until the
    // file has its name, signals wait.
    TemporaryFile& out = *results[last];
    signals.hold_off();
    if (signals.stop_requested()) {
        out.discard();
        return stopped(out_path);
    }
    const Created published = out.publish();
    signals.let_through();
    switch (published) {
        case Created::Yes: break;
        case Created::Exists: return fail("%s already exists: not overwritten\n", out_path);
        case Created::Failed: return fail("%s could not be written\n", out_path);
    }
    say(false, "wrote %s\n", out_path);
    return kExitSuccess;
}

constexpr std::array<OptionRule, 6> kOptions{
    {kPngOption, kZoomOption, {"--max-size", true}, {"--title", true}, {"--author", true}, {"--note", true}}};
constexpr std::size_t kPngRow = 0;
constexpr std::size_t kZoomRow = 1;
constexpr std::size_t kMaxSizeOption = 2;
constexpr std::size_t kTitleOption = 3;
constexpr std::size_t kAuthorOption = 4;
constexpr std::size_t kNoteOption = 5;

// Checks a field given to make; false after saying what is wrong.
bool check_given_field(const char* option, const char* text, std::size_t most, bool lines) noexcept {
    if (text == nullptr) {
        return true;
    }
    switch (check_field(text, most, lines)) {
        case FieldError::None: return true;
        case FieldError::NotUtf8: say(true, "%s is not UTF-8 text\n", option); break;
        case FieldError::TooLong: say(true, "%s is longer than %" PRIu64 " characters\n", option, static_cast<std::uint64_t>(most)); break;
        case FieldError::ControlChar:
            say(true, "%s holds a control character%s\n", option, lines ? "" : " (a line break, a tab, ...)");
            break;
    }
    return false;
}

// Returns the exit status.
int run(const Utf8Args& args, RunSignals& signals) noexcept {
    Names names;
    PictureFormat format;
    if (int status = 0;
        !answer_command_line(kProgram, args.count(), args.values(), args.too_many(), kOptions, Names::kMost, names,
                             status) ||
        !read_picture_format(kProgram, names.options[kPngRow], names.options[kZoomRow], format, status)) {
        return status;
    }
    if (names.count == 0) {
        print_error("No command given: make, show or apply\n");
        return usage_only();
    }
    const std::string_view command = names.values[0];
    const std::size_t given = names.count - 1;
    if (command != "show" && (names.options[kPngRow] != nullptr || names.options[kZoomRow] != nullptr)) {
        return usage_error(kProgram, "Only skinpatch show writes pictures: '",
                           names.options[kPngRow] != nullptr ? kPngOption.name : kZoomOption.name);
    }
    // Names a command's missing names or the first name too many, then the usage.
    const auto wrong_count = [&](std::size_t most, const char* wanted) {
        if (given > most) {
            return usage_error(kProgram, "Too many arguments: '", names.values[most + 1]);
        }
        say(true, "skinpatch %s needs %s\n", names.values[0], wanted);
        return usage_only();
    };
    const char* max_size_text = names.options[kMaxSizeOption];
    if (max_size_text != nullptr && command != "apply") {
        print_error("--max-size is an option of skinpatch apply\n");
        return usage_only();
    }
    const char* title = names.options[kTitleOption];
    const char* author = names.options[kAuthorOption];
    const char* note = names.options[kNoteOption];
    if ((title != nullptr || author != nullptr || note != nullptr) && command != "make") {
        print_error("--title, --author and --note are options of skinpatch make\n");
        return usage_only();
    }
    if (command == "make") {
        if (given != 3) {
            return wrong_count(3, "<original> <customised> <patch.bps>");
        }
        if (!check_given_field("--title", title, kMaxTitleChars, false) ||
            !check_given_field("--author", author, kMaxAuthorChars, false) ||
            !check_given_field("--note", note, kMaxNoteChars, true)) {
            return usage_only();
        }
        const PatchFields fields{title != nullptr ? title : "", author != nullptr ? author : "",
                                 note != nullptr ? note : ""};
        return make_patch(names.values[1], names.values[2], names.values[3], fields, signals);
    }
    if (command == "show") {
        if (given < 1 || given > 3) {
            return wrong_count(3, "<patch.bps> [rom] [outdir]");
        }
        // A second name is the ROM image, or the output folder if it is one.
        const char* rom = given >= 2 ? names.values[2] : nullptr;
        const char* outdir = given == 3 ? names.values[3] : nullptr;
        if (given == 2 && is_directory(rom)) {
            outdir = std::exchange(rom, nullptr);
        }
        return show_patch(names.values[1], rom, outdir, format, signals);
    }
    if (command == "apply") {
        std::uint64_t max_size = kDefaultMaxTarget;
        if (max_size_text != nullptr && !read_size(max_size_text, max_size)) {
            return usage_error(kProgram, "--max-size takes a number of bytes, or of K, M or G: '", max_size_text);
        }
        if (given < 3 || given > kMaxPatches + 2) {
            return wrong_count(kMaxPatches + 2, "<patch.bps>... <rom> <out>");
        }
        return apply_patches(std::span<const char* const>(names.values.data() + 1, given - 2), names.values[given - 1],
                             names.values[given], max_size, signals);
    }
    return usage_error(kProgram, "Unknown command '", names.values[0]);
}

}  // namespace

int main(int argc, char** argv) {
    work.bps.crc32_of = crc32_fastest();
    const Utf8Args args(argc, argv);
    RunSignals signals;
    const int status = run(args, signals);
    signals.let_through();
    return output_failed() && status == kExitSuccess ? kExitFailure : status;
}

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

#include "args.h"
#include "bps.h"
#include "bps_files.h"
#include "command_line.h"
#include "console.h"
#include "crc32.h"
#include "file.h"
#include "file_source.h"
#include "first_difference.h"
#include "picture_format.h"
#include "pictures.h"
#include "scan.h"
#include "signals.h"
#include "skin_patch.h"

namespace {

using namespace romskin;

constexpr std::string_view kUsage =
    "Usage: skinpatch make <original> <customised> <patch.bps>\n"
    "       skinpatch show [--png [--zoom N]] <patch.bps> [outdir]\n"
    "       skinpatch apply <patch.bps> <rom> <out>\n";
constexpr std::string_view kHelp =
    "Shares the pictures added to a ROM image as a small BPS patch.\n"
    "\n"
    "  make   writes a patch that turns the original ROM image into the customised\n"
    "         one; the customised image must be the original followed by whole\n"
    "         blocks as deckskin and feltmat write them. The patch lists the blocks\n"
    "         (at most 2,520 card backs, or about 1,870 backgrounds).\n"
    "  show   lists the blocks a patch adds, with their offsets in the patched\n"
    "         image, and with outdir, an existing folder, writes their pictures\n"
    "         there as 16-colour BMP files. No ROM image is needed.\n"
    "         --png writes them as indexed PNG files instead, as tileview does,\n"
    "         and --zoom N (1 to 16) makes each pixel a square of N x N.\n"
    "  apply  applies any BPS patch to the ROM image it was made for and writes\n"
    "         the result to out; the ROM image's CRC32 and the result's are checked.\n"
    "\n"
    "No file is ever overwritten, and none is left partial.\n"
    "\n"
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

int usage_only() noexcept {
    print_error(kUsage);
    return kExitUsage;
}

// Everything large, in static storage: the programs use no heap.
struct Work {  // NOLINT(cppcoreguidelines-pro-type-member-init): only bytes written are read
    BpsWork bps;
    ScanWork scan;
    std::array<std::uint8_t, kBpsChunkBytes> original;
    std::array<std::uint8_t, kBpsChunkBytes> customised;
    std::array<char, 65536> metadata;
    // The bytes a skin patch adds, expanded: at most what the handheld reads.
    std::array<std::uint8_t, std::size_t{32} << 20> added;
    std::array<std::uint8_t, kMaxPictureOutBytes> picture;
};
Work work;  // NOLINT: the work area of the one run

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

bool write_stream(void* user, const std::uint8_t* data, std::size_t size) noexcept {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(user)) == size;
}

int make_patch(const char* original_path, const char* customised_path, const char* patch_path,
               RunSignals& signals) noexcept {
    std::uint64_t original_size = 0;
    std::uint64_t customised_size = 0;
    const Descriptor original = open_regular_for_reading(original_path, original_size);
    if (!original.is_open()) {
        return fail("%s could not be read\n", original_path);
    }
    const Descriptor customised = open_regular_for_reading(customised_path, customised_size);
    if (!customised.is_open()) {
        return fail("%s could not be read\n", customised_path);
    }
    if (path_exists(patch_path)) {
        return fail("%s already exists: not overwritten\n", patch_path);
    }
    // The customised image must start with the whole original: compared in
    // pieces, the CRC-32 of both kept on the way.
    std::uint32_t source_crc = 0;
    const std::uint64_t common = std::min(original_size, customised_size);
    for (std::uint64_t at = 0; at < common;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBpsChunkBytes, common - at));
        if (!read_at(original, at, work.original.data(), piece)) {
            return fail("%s could not be read\n", original_path);
        }
        if (!read_at(customised, at, work.customised.data(), piece)) {
            return fail("%s could not be read\n", customised_path);
        }
        const std::size_t same = first_difference(std::span(work.original).first(piece), work.customised);
        if (same != piece) {
            const auto offset = at + same;
            return fail("%s is not %s with blocks added: they differ at offset 0x%" PRIx64 "\n", customised_path,
                        original_path, offset);
        }
        source_crc = work.bps.crc32_of(std::span(work.original).first(piece), source_crc);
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
    // name; removed on any failure. Signals wait meanwhile, so that an
    // interrupted run leaves no temporary file either.
    signals.hold_off();
    TemporaryFile patch(patch_path);
    if (!patch.is_open()) {
        return fail("%s could not be written\n", patch_path);
    }
    File patch_stream = write_stream_of(patch.descriptor());
    BpsWriter writer({&write_stream, patch_stream.get()});
    const auto metadata = std::span(reinterpret_cast<const std::uint8_t*>(work.metadata.data()), listing.size);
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
    if (!written) {
        return read_failed ? fail("%s could not be read\n", customised_path)
                           : fail("%s could not be written\n", patch_path);
    }
    switch (patch.publish()) {
        case Created::Yes: break;
        case Created::Exists: return fail("%s already exists: not overwritten\n", patch_path);
        case Created::Failed: return fail("%s could not be written\n", patch_path);
    }
    print({work.metadata.data(), listing.size});
    say(false, "wrote %s\n", patch_path);
    return kExitSuccess;
}

// ---- show ----

// Checks a patch file and, if it is a skin patch, expands what it adds.
int read_skin_patch(const char* patch_path, Descriptor& patch, BpsHeader& header, std::uint64_t& added_size) noexcept {
    std::uint64_t patch_size = 0;
    patch = open_regular_for_reading(patch_path, patch_size);
    if (!patch.is_open()) {
        return fail("%s could not be read\n", patch_path);
    }
    const FileInput input(patch, patch_size);
    const BpsError checked = check_bps_patch(input.input(), work.bps.in, header);
    if (checked != BpsError::None) {
        const std::string_view text = bps_error_text(checked);
        return fail("%s: %.*s\n", patch_path, static_cast<int>(text.size()), text.data());
    }
    BpsError error = BpsError::None;
    const SkinPatch skin = expand_skin_patch(input.input(), header, work.added, added_size, error);
    if (error == BpsError::ReadFailed) {
        return fail("%s could not be read\n", patch_path);
    }
    if (error != BpsError::None) {
        const std::string_view text = bps_error_text(error);
        return fail("%s: %.*s\n", patch_path, static_cast<int>(text.size()), text.data());
    }
    if (skin != SkinPatch::Skin) {
        return fail("%s: not a skin patch\n", patch_path);
    }
    return kExitSuccess;
}

struct Shown {
    const char* outdir = nullptr;
    PictureFormat format;
    RunSignals* signals = nullptr;
    bool all_written = true;
};

bool count_block(void* /*user*/, const FoundBlock& /*block*/) noexcept { return true; }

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
        print("  the picture's path is too long: not written\n");
        shown.all_written = false;
        return true;
    }
    const std::size_t size = picture_out(shown.format, block.kind, block.picture, work.picture);
    shown.signals->hold_off();
    const Created created = create_file_with(path.data(), std::span(work.picture).first(size));
    switch (created) {
        case Created::Yes: say(false, "  wrote %s\n", path.data()); break;
        case Created::Exists: say(false, "  %s already exists: not overwritten\n", path.data()); break;
        case Created::Failed: say(false, "  %s could not be written\n", path.data()); break;
    }
    shown.signals->let_through();
    shown.all_written = shown.all_written && created == Created::Yes;
    return true;
}

int show_patch(const char* patch_path, const char* outdir, const PictureFormat& format, RunSignals& signals) noexcept {
    if (outdir != nullptr && !is_directory(outdir)) {
        return fail("Output folder could not be found\n");
    }
    Descriptor patch;
    BpsHeader header;
    std::uint64_t added_size = 0;
    const int status = read_skin_patch(patch_path, patch, header, added_size);
    if (status != kExitSuccess) {
        return status;
    }
    // Whole blocks of ours from the first added byte to the last, checked
    // before anything is listed; then listed.
    const std::span<const std::uint8_t> added = std::span(work.added).first(static_cast<std::size_t>(added_size));
    static std::optional<RomScanner> scanner;
    std::uint64_t stop = 0;
    {
        SpanSource source(added);
        scanner.emplace(source.source(), work.scan);
        if (walk_added_blocks(*scanner, header.source_size, added_size, {&count_block, nullptr}, stop) !=
            AddedBlocks::Blocks) {
            return fail("%s: not a skin patch\n", patch_path);
        }
    }
    Shown shown{outdir, format, &signals, true};
    SpanSource source(added);
    scanner.emplace(source.source(), work.scan);
    (void)walk_added_blocks(*scanner, header.source_size, added_size, {&show_block, &shown}, stop);
    return shown.all_written ? kExitSuccess : kExitFailure;
}

// ---- apply ----

int apply_patch(const char* patch_path, const char* rom_path, const char* out_path, RunSignals& signals) noexcept {
    std::uint64_t patch_size = 0;
    std::uint64_t rom_size = 0;
    const Descriptor patch = open_regular_for_reading(patch_path, patch_size);
    if (!patch.is_open()) {
        return fail("%s could not be read\n", patch_path);
    }
    const Descriptor rom = open_regular_for_reading(rom_path, rom_size);
    if (!rom.is_open()) {
        return fail("%s could not be read\n", rom_path);
    }
    if (path_exists(out_path)) {
        return fail("%s already exists: not overwritten\n", out_path);
    }
    // The result as a temporary file beside out, on the disk before it gets
    // its name; removed on any failure. Signals wait meanwhile, so that an
    // interrupted run leaves no temporary file either.
    signals.hold_off();
    TemporaryFile out(out_path);
    if (!out.is_open()) {
        return fail("%s could not be written\n", out_path);
    }
    const FileInput patch_input(patch, patch_size);
    const FileInput rom_input(rom, rom_size);
    const FileTarget target(out.descriptor());
    BpsApplied applied;
    const BpsError error = apply_bps(patch_input.input(), rom_input.input(), target.target(), work.bps, applied);
    if (error != BpsError::None) {
        const BpsHeader& expected = applied.header;
        switch (error) {
            case BpsError::SourceSize:
            case BpsError::SourceCrc:
                return fail("%s is not the ROM image this patch is for: its CRC32 is %08" PRIx32 " (%" PRIu64
                            " bytes), the patch expects %08" PRIx32 " (%" PRIu64 " bytes)\n",
                            rom_path, applied.source_crc, rom_size, expected.source_crc, expected.source_size);
            case BpsError::TargetCrc:
                return fail("%s: the result's CRC32 is %08" PRIx32 ", the patch expects %08" PRIx32
                            ": nothing written\n",
                            patch_path, applied.target_crc, expected.target_crc);
            case BpsError::ReadFailed: return fail("%s or %s could not be read\n", patch_path, rom_path);
            case BpsError::WriteFailed: return fail("%s could not be written\n", out_path);
            default: break;
        }
        const std::string_view text = bps_error_text(error);
        return fail("%s: %.*s\n", patch_path, static_cast<int>(text.size()), text.data());
    }
    switch (out.publish()) {
        case Created::Yes: break;
        case Created::Exists: return fail("%s already exists: not overwritten\n", out_path);
        case Created::Failed: return fail("%s could not be written\n", out_path);
    }
    say(false, "wrote %s\n", out_path);
    return kExitSuccess;
}

// Returns the exit status.
int run(const Utf8Args& args, RunSignals& signals) noexcept {
    constexpr std::array<OptionRule, 2> kOptions{kPngOption, kZoomOption};
    Names names;
    PictureFormat format;
    if (int status = 0;
        !answer_command_line(kProgram, args.count(), args.values(), args.too_many(), kOptions, 4, names, status) ||
        !read_picture_format(kProgram, names.options[0], names.options[1], format, status)) {
        return status;
    }
    if (names.count == 0) {
        print_error("No command given: make, show or apply\n");
        return usage_only();
    }
    const std::string_view command = names.values[0];
    const std::size_t given = names.count - 1;
    if (command != "show" && (names.options[0] != nullptr || names.options[1] != nullptr)) {
        return usage_error(kProgram, "Only skinpatch show writes pictures: '",
                           names.options[0] != nullptr ? kPngOption.name : kZoomOption.name);
    }
    // Names a command's missing names or the first name too many, then the usage.
    const auto wrong_count = [&](std::size_t most, const char* wanted) {
        if (given > most) {
            return usage_error(kProgram, "Too many arguments: '", names.values[most + 1]);
        }
        say(true, "skinpatch %s needs %s\n", names.values[0], wanted);
        return usage_only();
    };
    if (command == "make") {
        return given == 3 ? make_patch(names.values[1], names.values[2], names.values[3], signals)
                          : wrong_count(3, "<original> <customised> <patch.bps>");
    }
    if (command == "show") {
        return given == 1 || given == 2 ? show_patch(names.values[1], names.values[2], format, signals)
                                        : wrong_count(2, "<patch.bps> [outdir]");
    }
    if (command == "apply") {
        return given == 3 ? apply_patch(names.values[1], names.values[2], names.values[3], signals)
                          : wrong_count(3, "<patch.bps> <rom> <out>");
    }
    return usage_error(kProgram, "Unknown command '", names.values[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;
    const int status = run(args, signals);
    signals.let_through();
    return output_failed() && status == kExitSuccess ? kExitFailure : status;
}

// tileview [--png [--zoom N]] <romfile> [outdir]: lists the blocks in a ROM
// image and writes each one back out as a 16-colour BMP, so that it can be
// edited and added again, or as an indexed PNG to share.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "args.h"
#include "command_line.h"
#include "console.h"
#include "file.h"
#include "file_source.h"
#include "picture_format.h"
#include "pictures.h"
#include "rom_image.h"
#include "scan.h"
#include "signals.h"

namespace {

using namespace romskin;

constexpr std::string_view kUsage = "Usage: tileview [--png [--zoom N]] <romfile> [outdir]\n";
constexpr std::string_view kHelp =
    "Lists the CARDBACK and BACKGRND blocks in a ROM image, one line each, and\n"
    "with outdir, an existing folder, writes each one there as a 16-colour BMP file.\n"
    "The ROM image is only read. An existing file is never overwritten.\n"

    "\n"
    "A block cut short or damaged is listed as damaged and gets no picture. One\n"
    "listed as other was not written by deckskin or feltmat: adding its picture\n"
    "again gives a different block. A line that ends with \"past 32 MiB: the\n"
    "handheld cannot read it\" is a block beyond what the game can reach.\n"
    "\n"
    "  --png       write each picture as a 4-bit indexed PNG file instead, to share\n"
    "              or edit (a card back's slot 0 transparent, a background's 16\n"
    "              grey levels); pixfit turns it back into the BMP file\n"
    "  --zoom N    with --png: each pixel a square of N x N (1 to 16)\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "  --          end of options: the names that follow may start with '-'\n"
    "\n"
    "Exit status: 0 when every block was listed and every picture written (also\n"
    "when there are no blocks, or some are damaged), 1 when something failed\n"
    "(standard output that could not be written included), 2 for a usage error.\n"
    "The listing goes to standard output, errors to standard error.\n";

// Room for a picture's path, and for a line that holds one.
constexpr std::size_t kMaxPathText = 4096;
constexpr std::size_t kMaxLineText = kMaxPathText + 128;

// Where a line goes: a block's line into standard output's buffer; a
// picture's line out at once, with the lines before it, so that a picture on
// the disk is never left untold; an error to standard error (after them).
enum class To : std::uint8_t { Listing, Now, Error };

// Prints what snprintf made in line; a text that could not be made is a
// failure of its own.
bool print_made(std::span<const char> line, int length, To to) noexcept {
    if (length < 0 || static_cast<std::size_t>(length) >= line.size()) {
        print_error("  a message could not be made\n");
        return false;
    }
    const std::string_view text(line.data(), static_cast<std::size_t>(length));
    switch (to) {
        case To::Listing: print_buffered(text); break;
        case To::Now: print(text); break;
        case To::Error: print_error(text); break;
    }
    return true;
}

// Prints the block's line and, with an output folder, writes its picture
// there; false if a picture was asked for and not written. A damaged block
// gets its line and no picture. Signals are held off while the picture is
// written and until its line is out, so that an interrupted run leaves neither
// a temporary file nor an untold picture.
bool show(const FoundBlock& block, const char* outdir, const PictureFormat& written_as, RunSignals& signals) noexcept {
    const BlockInfo& info = block_info(block.kind);
    const std::string_view state = state_word(block_state(block));
    const char* reach = ends_past_reach(block) ? "  past 32 MiB: the handheld cannot read it" : "";
    std::array<char, kMaxLineText> line{};
    int length =
        std::snprintf(line.data(), line.size(), "%08" PRIx64 " %.8s %" PRIu32 " %.*s%s\n", block.offset,
                      info.tag.chars.data(), block.length, static_cast<int>(state.size()), state.data(), reach);
    if (!print_made(line, length, To::Listing)) {
        return false;
    }
    if (outdir == nullptr || block.damaged) {
        return true;
    }
    std::array<char, kMaxPathText> path{};
    const PictureName name = picture_name(written_as);
    length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 "%s", outdir,
                           block.kind == BlockKind::Cardback ? "cardback" : "background", block.offset, name.ending);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        print_error("  the picture's path is too long: not written\n");
        return false;
    }
    // Only the file's bytes are written; up to 4.9 MiB, in static storage.
    static std::array<std::uint8_t, kMaxPictureOutBytes> file;
    const std::size_t size = picture_out(written_as, block.kind, block.picture, file);
    signals.hold_off();
    const Created created = create_file_with(path.data(), std::span(file).first(size));
    const char* format = "  %s could not be written\n";
    switch (created) {
        case Created::Yes: format = "  wrote %s\n"; break;
        case Created::Exists: format = "  %s already exists: not overwritten\n"; break;
        case Created::Failed: break;
    }
    length = std::snprintf(line.data(), line.size(), format, path.data());
    const bool told = print_made(line, length, created == Created::Yes ? To::Now : To::Error);
    signals.let_through();
    return told && created == Created::Yes;
}

constexpr ProgramText kProgram{"tileview", ROMSKIN_VERSION, kUsage, kHelp};

// Returns the exit status; a listing that could not be printed is a failure too.
int list_blocks(const Utf8Args& args, RunSignals& signals) noexcept {
    // The arguments: --help and --version are answered at once; otherwise the
    // ROM image, and the folder the pictures go to, if any.
    constexpr std::array<OptionRule, 2> kOptions{kPngOption, kZoomOption};
    Names names;
    PictureFormat format;
    if (int status = 0;
        !answer_command_line(kProgram, args.count(), args.values(), args.too_many(), kOptions, 2, names, status) ||
        !read_picture_format(kProgram, names.options[0], names.options[1], format, status)) {
        return status;
    }
    if (names.count == 0) {
        print_error(kUsage);
        return kExitUsage;
    }
    const char* const rom_path = names.values[0];
    const char* const outdir = names.values[1];  // none when only the ROM image is given
    // The ROM image, only ever read (a FIFO is not waited on in the open), and
    // the folder, which must exist.
    File rom = open_file_for_reading(rom_path);
    if (!rom.is_open()) {
        print_error("ROM file could not be found\n");
        return kExitFailure;
    }
    if (outdir != nullptr && !is_directory(outdir)) {
        print_error("Output folder could not be found\n");
        return kExitFailure;
    }
    // Read under the lock that keeps out the runs appending to it, so that no
    // block half written is listed as damaged; waited for as long as they wait
    // for each other, and then read all the same.
    ReadingLock lock;
    if (lock.take(rom.get(), kRomLockTimeoutMs) == ReadingLock::Result::TimedOut) {
        print_error("tileview: the ROM image stayed locked by a run adding a block; listed as it was\n");
    }
    // Every block, whole or damaged, in file order; a picture that is not
    // written fails the run, and the others go on.
    static ScanWork work;  // too large for the stack; all zeros until used, in static storage
    FileSource source(rom.get());
    RomScanner scanner(source.source(), work);
    FoundBlock block;
    std::size_t found = 0;
    bool all_written = true;
    while (scanner.next(block)) {
        all_written = show(block, outdir, format, signals) && all_written;
        ++found;
    }
    if (scanner.failed()) {
        print_error("Error: ROM file could not be read\n");
        return kExitFailure;
    }
    if (found == 0) {
        print("No blocks found\n");
    }
    return all_written ? kExitSuccess : kExitFailure;
}

}  // namespace

// Standard output's buffer: a listing has a line for every block, up to
// millions of them in a crafted image, and each line is not a write of its own.
constexpr std::size_t kOutputBufferBytes = std::size_t{64} * 1024;

int main(int argc, char** argv) {
    static std::array<char, kOutputBufferBytes> output_buffer;
    buffer_output(output_buffer);
    const Utf8Args args(argc, argv);
    RunSignals signals;
    const int status = list_blocks(args, signals);
    return output_failed() ? kExitFailure : status;
}

// tileview <romfile> [outdir]: lists the blocks in a ROM image and writes each
// one back out as a 16-colour BMP, so that it can be edited and added again.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "args.h"
#include "console.h"
#include "file.h"
#include "file_source.h"
#include "pictures.h"
#include "scan.h"
#include "signals.h"

namespace {

using namespace romskin;

constexpr std::string_view kUsage = "Usage: tileview <romfile> [outdir]\n";
constexpr std::string_view kHelp =
    "Lists the CARDBACK and BACKGRND blocks in a ROM image, one line each, and\n"
    "with outdir, an existing folder, writes each one there as a 16-colour BMP file.\n"
    "The ROM image is only read. An existing file is never overwritten.\n"
    "\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 when every block was listed and every picture written (also\n"
    "when there are no blocks), 1 when something failed, 2 for a usage error.\n";

// Prints the block's line and, with an output folder, writes its picture
// there; false if a picture was asked for and not written. A damaged block
// gets its line and no picture. Signals are held off while the picture is
// written and until its line is out, so that an interrupted run leaves neither
// a temporary file nor an untold picture.
bool show(const FoundBlock& block, const char* outdir, RunSignals& signals) noexcept {
    const BlockInfo& info = block_info(block.kind);
    const char* state = block.damaged ? "damaged" : block.compressed ? "compressed" : "raw";
    std::array<char, 4200> line{};
    int length = std::snprintf(line.data(), line.size(), "%08" PRIx64 " %.8s %" PRIu32 " %s\n", block.offset,
                               info.tag.chars.data(), block.length, state);
    print({line.data(), static_cast<std::size_t>(length)});
    if (outdir == nullptr || block.damaged) {
        return true;
    }
    std::array<char, 4096> path{};
    length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 ".bmp", outdir,
                           block.kind == BlockKind::Cardback ? "cardback" : "background", block.offset);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        print("  the picture's path is too long: not written\n");
        return false;
    }
    std::array<std::uint8_t, kMaxPictureFileBytes> file;  // NOLINT(cppcoreguidelines-pro-type-member-init): only the file's bytes are written
    const std::size_t size = picture_file(block.kind, block.picture, file);
    signals.hold_off();
    const Created created = create_file_with(path.data(), std::span(file).first(size));
    const char* format = "  %s could not be written\n";
    switch (created) {
        case Created::Yes: format = "  wrote %s\n"; break;
        case Created::Exists: format = "  %s already exists: not overwritten\n"; break;
        case Created::Failed: break;
    }
    length = std::snprintf(line.data(), line.size(), format, path.data());
    print({line.data(), static_cast<std::size_t>(length)});
    signals.let_through();
    return created == Created::Yes;
}

// Returns the exit status.
int run(int argc, const char* const* argv, RunSignals& signals) noexcept {
    // The arguments: --help and --version are answered at once; otherwise the
    // ROM image, and the folder the pictures go to, if any.
    switch (standard_option(argc, argv)) {
        case StandardOption::Help:
            print(kUsage);
            print(kHelp);
            return kExitSuccess;
        case StandardOption::Version: print_version("tileview", ROMSKIN_VERSION); return kExitSuccess;
        case StandardOption::None: break;
    }
    if (argc < 2) {
        print(kUsage);
        return kExitUsage;
    }
    const char* outdir = argc >= 3 ? argv[2] : nullptr;
    // The ROM image, only ever read (a FIFO is not waited on in the open), and
    // the folder, which must exist.
    File rom = open_file_for_reading(argv[1]);
    if (!rom.is_open()) {
        print("ROM file could not be found\n");
        return kExitFailure;
    }
    if (outdir != nullptr && !is_directory(outdir)) {
        print("Output folder could not be found\n");
        return kExitFailure;
    }
    // Every block, whole or damaged, in file order; a picture that is not
    // written fails the run, and the others go on.
    static StreamIndex streams;  // about 2 MiB: too large for the stack
    FileSource source(rom.get());
    RomScanner scanner(source.source(), streams);
    FoundBlock block;
    std::size_t found = 0;
    bool all_written = true;
    while (scanner.next(block)) {
        all_written = show(block, outdir, signals) && all_written;
        ++found;
    }
    if (scanner.failed()) {
        print("Error: ROM file could not be read\n");
        return kExitFailure;
    }
    if (found == 0) {
        print("No blocks found\n");
    }
    return all_written ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;
    return run(args.count(), args.values(), signals);
}

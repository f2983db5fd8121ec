// tileview <romfile> [outdir]: lists the blocks in a ROM image and writes each
// one back out as a 16-colour BMP, so that it can be edited and added again.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "args.h"
#include "bmp16_write.h"
#include "console.h"
#include "file.h"
#include "pictures.h"
#include "scan.h"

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

// What became of a block's picture file.
enum class Written : std::uint8_t { Yes, Exists, Failed };

// Writes the picture under a temporary name in the same folder and then gives
// it its own name, which never replaces a file: a run that is ended half-way
// leaves no partial picture under a picture's name. Signals are held off
// meanwhile, so that the temporary file goes too.
Written write_picture(const char* path, const FoundBlock& block, RunSignals& signals) noexcept {
    std::array<char, 4200> temp{};
    const int length = std::snprintf(temp.data(), temp.size(), "%s.%lu.part", path, process_number());
    if (length < 0 || static_cast<std::size_t>(length) >= temp.size()) {
        return Written::Failed;
    }
    Palette palette{};
    std::array<std::uint8_t, kBackgroundBytes> pixels{};
    std::size_t width = kBackgroundWidth;
    std::size_t height = kBackgroundHeight;
    if (block.kind == BlockKind::Cardback) {
        width = kCardWidth;
        height = kCardHeight;
        cardback_picture(block.picture, palette, pixels);
    } else {
        background_picture(block.picture, palette, pixels);
    }
    signals.hold_off();
    bool existed = false;
    File file = create_new_file(temp.data(), existed);
    if (!file.is_open()) {
        return Written::Failed;  // a temporary file of that name is another run's
    }
    const bool written =
        write_bmp16(file.get(), width, height, palette, std::span(pixels).first(width * height / 2));
    if (!file.close() || !written) {
        (void)remove_file(temp.data());  // a partial picture is worse than none
        return Written::Failed;
    }
    if (!name_new_file(temp.data(), path, existed)) {
        return existed ? Written::Exists : Written::Failed;
    }
    return Written::Yes;
}

// Prints the block's line and writes its picture; false if a picture was asked for and not written.
// A damaged block gets its line and no picture.
bool show(const FoundBlock& block, const char* outdir, RunSignals& signals) noexcept {
    const bool card = block.kind == BlockKind::Cardback;
    const RomTag& tag = card ? kCardbackTag : kBackgroundTag;
    const char* state = block.damaged ? "damaged" : block.compressed ? "compressed" : "raw";
    (void)std::printf("%08" PRIx64 " %.8s %" PRIu32 " %s\n", block.offset, tag.chars.data(), block.length, state);
    if (outdir == nullptr || block.damaged) {
        return true;
    }
    std::array<char, 4096> path{};
    const int length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 ".bmp", outdir,
                                     card ? "cardback" : "background", block.offset);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        (void)std::printf("  the picture's path is too long: not written\n");
        return false;
    }
    const Written written = write_picture(path.data(), block, signals);
    switch (written) {
        case Written::Yes: (void)std::printf("  wrote %s\n", path.data()); break;
        case Written::Exists: (void)std::printf("  %s already exists: not overwritten\n", path.data()); break;
        case Written::Failed: (void)std::printf("  %s could not be written\n", path.data()); break;
    }
    (void)std::fflush(stdout);  // out before a held-off signal may end the run
    signals.let_through();
    return written == Written::Yes;
}

// Returns the exit status.
int run(int argc, const char* const* argv, RunSignals& signals) noexcept {
    // 1: arguments: --help and --version are answered here.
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
    // 2: the ROM image, only ever read, and the folder the pictures go to.
    File rom = open_file_for_reading(argv[1]);
    if (!rom.is_open()) {
        (void)std::fputs("ROM file could not be found\n", stdout);
        return kExitFailure;
    }
    if (outdir != nullptr && !is_directory(outdir)) {
        (void)std::fputs("Output folder could not be found\n", stdout);
        return kExitFailure;
    }
    // 3: every block, in file order; a picture that is not written fails the run, the others go on.
    static StreamIndex streams;  // about 2 MiB: too large for the stack
    RomScanner scanner(rom.get(), streams);
    FoundBlock block;
    std::size_t found = 0;
    bool all_written = true;
    while (scanner.next(block)) {
        all_written = show(block, outdir, signals) && all_written;
        ++found;
    }
    if (scanner.failed()) {
        (void)std::fputs("Error: ROM file could not be read\n", stdout);
        return kExitFailure;
    }
    if (found == 0) {
        (void)std::fputs("No blocks found\n", stdout);
    }
    return all_written ? kExitSuccess : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;
    return run(args.count(), args.values(), signals);
}

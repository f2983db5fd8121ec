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

Written write_picture(const char* path, const FoundBlock& block) noexcept {
    bool existed = false;
    File file = create_new_file(path, existed);
    if (!file.is_open()) {
        return existed ? Written::Exists : Written::Failed;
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
    const bool written =
        write_bmp16(file.get(), width, height, palette, std::span(pixels).first(width * height / 2));
    if (!file.close() || !written) {
        (void)remove_file(path);  // a partial picture is worse than none
        return Written::Failed;
    }
    return Written::Yes;
}

// Prints the block's line and writes its picture; false if a picture was asked for and not written.
bool show(const FoundBlock& block, const char* outdir) noexcept {
    const bool card = block.kind == BlockKind::Cardback;
    const RomTag& tag = card ? kCardbackTag : kBackgroundTag;
    (void)std::printf("%08" PRIx64 " %.8s %" PRIu32 " %s\n", block.offset, tag.chars.data(), block.length,
                      block.compressed ? "compressed" : "raw");
    if (outdir == nullptr) {
        return true;
    }
    std::array<char, 4096> path{};
    const int length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 ".bmp", outdir,
                                     card ? "cardback" : "background", block.offset);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        (void)std::printf("  the picture's path is too long: not written\n");
        return false;
    }
    const Written written = write_picture(path.data(), block);
    switch (written) {
        case Written::Yes: (void)std::printf("  wrote %s\n", path.data()); break;
        case Written::Exists: (void)std::printf("  %s already exists: not overwritten\n", path.data()); break;
        case Written::Failed: (void)std::printf("  %s could not be written\n", path.data()); break;
    }
    return written == Written::Yes;
}

// Returns the exit status.
int run(int argc, const char* const* argv) noexcept {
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
    File rom = open_file(argv[1], "rb");
    if (!rom.is_open()) {
        (void)std::fputs("ROM file could not be found\n", stdout);
        return kExitFailure;
    }
    if (outdir != nullptr && !is_directory(outdir)) {
        (void)std::fputs("Output folder could not be found\n", stdout);
        return kExitFailure;
    }
    // 3: every block, in file order; a picture that is not written fails the run, the others go on.
    RomScanner scanner(rom.get());
    FoundBlock block;
    std::size_t found = 0;
    bool all_written = true;
    while (scanner.next(block)) {
        all_written = show(block, outdir) && all_written;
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
    return run(args.count(), args.values());
}

// tileview <romfile> [outdir]: lists the blocks in a ROM image and writes each
// one back out as a 16-colour BMP, so that it can be edited and added again.
#include <array>
#include <cinttypes>
#include <cstdio>

#include "args.h"
#include "console.h"
#include "file.h"
#include "file_source.h"
#include "pictures.h"
#include "scan.h"
#include "signals.h"

namespace {

using namespace romskin;

// Prints the block's line and, with an output folder, writes its picture
// there, unless the block is damaged. Signals are held off while the picture
// is written and until its line is out, so that an interrupted run leaves
// neither a temporary file nor an untold picture.
void show(const FoundBlock& block, const char* outdir, RunSignals& signals) noexcept {
    const BlockSpec& spec = block_spec(block.kind);
    const char* state = block.damaged ? "damaged" : block.compressed ? "compressed" : "raw";
    std::array<char, 4200> line{};
    int length = std::snprintf(line.data(), line.size(), "%08" PRIx64 " %.8s %" PRIu32 " %s\n", block.offset,
                               spec.tag.chars.data(), block.length, state);
    print({line.data(), static_cast<std::size_t>(length)});
    if (outdir == nullptr || block.damaged) {
        return;
    }
    std::array<char, 4096> path{};
    length = std::snprintf(path.data(), path.size(), "%s/%s-%08" PRIx64 ".bmp", outdir,
                           block.kind == BlockKind::Cardback ? "cardback" : "background", block.offset);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        print("  the picture's path is too long: not written\n");
        return;
    }
    std::array<std::uint8_t, kMaxPictureFileBytes> file;  // NOLINT(cppcoreguidelines-pro-type-member-init): only the file's bytes are written
    const std::size_t size = picture_file(block.kind, block.picture, file);
    signals.hold_off();
    const char* format = "  %s could not be written\n";
    switch (create_file_with(path.data(), std::span(file).first(size))) {
        case Created::Yes: format = "  wrote %s\n"; break;
        case Created::Exists: format = "  %s already exists: not overwritten\n"; break;
        case Created::Failed: break;
    }
    length = std::snprintf(line.data(), line.size(), format, path.data());
    print({line.data(), static_cast<std::size_t>(length)});
    signals.let_through();
}

void run(int argc, const char* const* argv, RunSignals& signals) noexcept {
    // The arguments: the ROM image, and the folder the pictures go to, if any.
    if (argc < 2) {
        print("Usage: tileview <romfile> [outdir]\n");
        return;
    }
    const char* outdir = argc >= 3 ? argv[2] : nullptr;
    // The ROM image, only ever read (a FIFO is not waited on in the open), and
    // the folder, which must exist.
    File rom = open_file_for_reading(argv[1]);
    if (!rom.is_open()) {
        print("ROM file could not be found\n");
        return;
    }
    if (outdir != nullptr && !is_directory(outdir)) {
        print("Output folder could not be found\n");
        return;
    }
    // Every block, whole or damaged, in file order, and what ended the scan.
    static StreamIndex streams;  // about 2 MiB: too large for the stack
    FileSource source(rom.get());
    RomScanner scanner(source.source(), streams);
    FoundBlock block;
    std::size_t found = 0;
    while (scanner.next(block)) {
        show(block, outdir, signals);
        ++found;
    }
    if (scanner.failed()) {
        print("Error: ROM file could not be read\n");
    } else if (found == 0) {
        print("No blocks found\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;
    run(args.count(), args.values(), signals);
    return 0;
}

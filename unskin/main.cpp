// unskin [--all] <romfile>: removes the last block, or all the blocks at the
// end, that deckskin and feltmat added to a ROM image, by cutting it back to
// where they start.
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
#include "rom_image.h"
#include "scan.h"
#include "signals.h"
#include "skin_patch.h"

namespace {

using namespace romskin;

constexpr std::string_view kUsage = "Usage: unskin [--all] <romfile>\n";
constexpr std::string_view kHelp =
    "Removes the last block deckskin or feltmat added to a ROM image, when the\n"
    "image ends with one as they write it, and lists it as tileview does.\n"
    "\n"
    "  --all       remove every such block at the end, back to where the first\n"
    "              of them starts (of more than 4,096 blocks, the last 4,096\n"
    "              are listed, after a line that counts the others)\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "  --          end of options: the names that follow may start with '-'\n"
    "\n"
    "The image is cut once, under the lock deckskin and feltmat take: it is\n"
    "either as it was or cut at a block's start. An image that does not end\n"
    "with such a block is left as it is.\n"
    "\n"
    "Exit status: 0 when blocks were removed, 1 when nothing was (or something\n"
    "failed), 2 for a usage error.\n";

enum Option : std::size_t { kAll };
constexpr std::array<OptionRule, 1> kOptions{{{"--all", false}}};

int fail(std::string_view first, std::string_view path, std::string_view rest) noexcept {
    print_error(first);
    print_error(path);
    print_error(rest);
    return kExitFailure;
}

constexpr ProgramText kProgram{"unskin", ROMSKIN_VERSION, kUsage, kHelp};

// The blocks of ours at the end of the image seen so far, one after another:
// the last kKept of them in a ring, and where the first of them starts.
struct Chain {
    static constexpr std::size_t kKept = 4096;
    std::array<FoundBlock, kKept> blocks{};
    std::size_t count = 0;  // in the chain, kept or not
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    void add(const FoundBlock& block) noexcept {
        if (count == 0 || block.offset != end) {
            count = 0;
            start = block.offset;
        }
        FoundBlock& kept = blocks[count % kKept];
        kept = block;
        kept.picture = {};  // only its line is printed
        ++count;
        end = block.offset + rom_block_size(block.length);
    }
    [[nodiscard]] const FoundBlock& at(std::size_t i) const noexcept { return blocks[i % kKept]; }
};

Chain chain;         // NOLINT: the one run's
ScanWork scan_work;  // NOLINT: too large for the stack

int remove_blocks(const Utf8Args& args, RunSignals& signals) noexcept {
    Names names;
    if (int status = 0;
        !answer_command_line(kProgram, args.count(), args.values(), args.too_many(), kOptions, 1, names, status)) {
        return status;
    }
    if (names.count == 0) {
        print_error(kUsage);
        return kExitUsage;
    }
    const bool all = names.options[kAll] != nullptr;
    const char* const path = names.values[0];
    // Opened once, for reading and writing, and locked as deckskin and feltmat
    // lock it, so that no block is added while the end is looked at and cut.
    // Everything after the lock goes through that one descriptor: the blocks
    // read and the cut are of the file whose name was checked under the lock.
    RomImage rom;
    switch (open_rom_for_cut(path, rom)) {
        case RomOpen::Opened: break;
        case RomOpen::Missing: return fail("", path, " could not be found\n");
        case RomOpen::Refused: return fail("", path, " could not be opened for writing\n");
    }
    switch (lock_rom(rom)) {
        case RomLock::Held: break;
        case RomLock::Busy: return fail("", path, " is in use by another run: nothing removed\n");
        case RomLock::Replaced: return fail("", path, " was renamed or replaced while waiting: nothing removed\n");
    }
    std::uint64_t length = 0;
    if (!rom_length(rom, length)) {
        return fail("", path, " could not be read\n");
    }
    // One pass over the image, keeping the blocks of ours that follow one
    // another; they count only if they end exactly at the image's end.
    DescriptorSource source(rom.fd, 0);
    RomScanner scanner(source.source(), scan_work);
    FoundBlock block;
    while (scanner.next(block)) {
        if (is_our_block(block)) {
            chain.add(block);
        } else {
            chain.count = 0;
        }
    }
    if (scanner.failed()) {
        return fail("", path, " could not be read\n");
    }
    if (chain.count == 0 || chain.end != length) {
        return fail("", path, " does not end with a block as deckskin and feltmat write it: nothing removed\n");
    }
    const std::size_t first = all ? chain.count - std::min(chain.count, Chain::kKept) : chain.count - 1;
    const std::uint64_t cut_at = all ? chain.start : chain.at(chain.count - 1).offset;
    // The cut and its report, with signals held off: an interrupted run
    // leaves the image as it was, or cut and told.
    signals.hold_off();
    if (!cut_rom(rom, cut_at)) {
        return fail("", path, " could not be cut: nothing removed\n");
    }
    // The close releases the lock, and is where some file systems report
    // that the cut did not reach the disk: the image may then be cut or not.
    if (!rom.fd.close()) {
        return fail("", path, " could not be cut: closing it after the cut failed; tileview lists what it holds\n");
    }
    if (all && first > 0) {
        std::array<char, 96> more{};
        const int size = std::snprintf(more.data(), more.size(), "(%zu blocks before these)\n", first);
        print({more.data(), static_cast<std::size_t>(std::max(size, 0))});
    }
    for (std::size_t i = first; i < chain.count; ++i) {
        std::array<char, kBlockLineBytes> line{};
        print({line.data(), format_block_line(chain.at(i), line)});
    }
    signals.let_through();
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    RunSignals signals;
    const int status = remove_blocks(args, signals);
    signals.let_through();
    return output_failed() && status == kExitSuccess ? kExitFailure : status;
}

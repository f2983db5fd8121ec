#include "append_tool.h"

#include <array>
#include <cstdio>
#include <span>

#include "args.h"
#include "console.h"
#include "file.h"
#include "file_source.h"
#include "rom_image.h"

namespace romskin {

Outcome append_block(BlockKind kind, int argc, const char* const* argv, RunSignals& signals, BmpSize& stated) noexcept {
    // The arguments: a bitmap file and a ROM image; any after them are ignored.
    if (argc < 3) {
        return Outcome::Usage;
    }
    // The bitmap, then the ROM image: checked to exist, since opening it for
    // appending would create it, and then opened so. Nothing is written yet.
    File bitmap = open_file(argv[1], "rb");
    if (!bitmap.is_open()) {
        return Outcome::BitmapNotFound;
    }
    if (!rom_exists(argv[2])) {
        return Outcome::RomNotFound;
    }
    RomImage rom;
    if (!open_rom_for_append(argv[2], rom)) {
        return Outcome::RomNotWritable;
    }
    // The block, read, checked and converted from the bitmap, which is closed
    // once it is read: only read from, nothing of it can be lost. It is read
    // in a few pieces, the pixels in one, straight into the block's buffers:
    // unbuffered, the stream hands each read to the system instead of copying
    // it through a buffer of its own (if that cannot be set, it stays buffered).
    (void)std::setvbuf(bitmap.get(), nullptr, _IONBF, 0);
    // Only the framed bytes are written out.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
    std::array<std::uint8_t, kMaxBlockBytes> block;
    std::size_t size = 0;
    FileSource source(bitmap.get());
    const Outcome made = make_block(kind, source.source(), block, size, stated);
    (void)bitmap.close();
    if (made != Outcome::Ok) {
        return made;
    }
    // Appended in one go under the ROM image's lock, which other runs may hold
    // for a while; the ROM image closed, and cut back if that fails.
    switch (write_rom_block(rom, std::span(block).first(size), signals)) {
        case RomWrite::Written: return Outcome::Added;
        case RomWrite::Busy: return Outcome::RomNotWritable;
        case RomWrite::Failed: return Outcome::RomWriteFailed;
    }
    return Outcome::RomWriteFailed;
}

int run_append_tool(BlockKind kind, int argc, char** argv) noexcept {
    const Utf8Args args(argc, argv);
    RunSignals signals;  // let through once the message is out
    BmpSize stated{};
    const Outcome outcome = append_block(kind, args.count(), args.values(), signals, stated);
    std::array<char, kMaxMessageBytes> message{};
    print({message.data(), format_message(kind, outcome, stated, message)});
    return 0;
}

}  // namespace romskin

// The steps that both tools take the same way: opening the bitmap and the ROM
// image, reading the bitmap, appending the block, and the one message a run prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bmp16.h"
#include "file.h"
#include "romblock.h"

namespace romskin {

// How a step ended. Ok lets the run go on; every other value ends it with its message.
enum class Outcome : std::uint8_t {
    Ok,
    Added,
    Usage,
    BitmapNotFound,
    BitmapUnreadable,
    RomNotFound,
    RomNotWritable,
    SizeMismatch,
    NotFourBit,
    Compressed,
    PaletteMissing,
    PixelsMissing,
    TooManyColors,
    RomWriteFailed,
};

// The messages that differ between the tools.
struct ToolText {
    const char* usage;
    const char* wrong_size;
    const char* added;
    bool shows_stated_size;  // print the bitmap's own size after wrong_size
};

// The files a run holds open; whatever is still open is closed when it ends.
struct ToolFiles {
    File bitmap;
    RomImage rom;
};

// Checks the arguments, opens the bitmap, checks that the ROM image exists and
// opens it for appending. Nothing is written to the ROM image here.
[[nodiscard]] Outcome open_tool_files(int argc, const char* const* argv, ToolFiles& files) noexcept;

[[nodiscard]] Outcome outcome_of(BmpError error) noexcept;

// Reads and checks the bitmap and closes it once its pixels are read.
template <std::size_t Width, std::size_t Height>
[[nodiscard]] Outcome read_tool_bitmap(ToolFiles& files, Bmp16<Width, Height>& bmp) noexcept {
    const BmpError error = read_bmp16(files.bitmap.get(), bmp);
    if (error == BmpError::None) {
        (void)files.bitmap.close();  // only read from: nothing of it can be lost
    }
    return outcome_of(error);
}

// Appends the payload as one block and closes the ROM image. From the moment
// the ROM image is locked, SIGINT, SIGTERM and SIGHUP are held off by signals;
// the caller lets them through after report(). A ROM image that other runs
// keep locked for too long is reported as not writable.
template <std::size_t MaxPayload>
[[nodiscard]] Outcome add_rom_block(ToolFiles& files, const RomTag& tag,
                                    std::span<const std::uint8_t> payload, RunSignals& signals) noexcept {
    switch (append_rom_block<MaxPayload>(files.rom, tag, payload, signals)) {
        case RomWrite::Written: return Outcome::Added;
        case RomWrite::Busy: return Outcome::RomNotWritable;
        case RomWrite::Failed: return Outcome::RomWriteFailed;
    }
    return Outcome::RomWriteFailed;
}

// The message of an outcome (empty for Ok).
[[nodiscard]] const char* message(const ToolText& text, Outcome outcome) noexcept;

// Prints the outcome's message to standard output and flushes it; after a size
// error, a tool that shows it prints the bitmap's own size as a second line. A
// message that cannot be printed (a closed pipe, say) is dropped.
void report(const ToolText& text, Outcome outcome, BmpSize stated) noexcept;

}  // namespace romskin

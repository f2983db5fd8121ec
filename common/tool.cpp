/*
 * Opens a run's bitmap and ROM image and turns the result of a step into the one message the run
 * prints. open_tool_files stops at the first check that fails, outcome_of carries a bitmap error
 * over to an Outcome, and report prints the text that message picks for it. Wording that differs
 * between the tools comes from ToolText, the rest is fixed here. A new Outcome needs its case in
 * message, or it prints nothing.
 */
#include "tool.h"

#include <cstdio>

namespace romskin {

Outcome open_tool_files(int argc, const char* const* argv, ToolFiles& files) noexcept {
    if (argc < 3) {
        return Outcome::Usage;
    }
    files.bitmap = open_file(argv[1], "rb");
    if (!files.bitmap.is_open()) {
        return Outcome::BitmapNotFound;
    }
    // Asked before the open, so that a missing image gets its own message, apart from one that is
    // there but cannot be opened for appending.
    if (!rom_exists(argv[2])) {
        return Outcome::RomNotFound;
    }
    if (!open_rom_for_append(argv[2], files.rom)) {
        return Outcome::RomNotWritable;
    }
    return Outcome::Ok;
}

Outcome outcome_of(BmpError error) noexcept {
    switch (error) {
        case BmpError::None: return Outcome::Ok;
        case BmpError::ReadFailed: return Outcome::BitmapUnreadable;
        case BmpError::SizeMismatch: return Outcome::SizeMismatch;
        case BmpError::NotFourBit: return Outcome::NotFourBit;
        case BmpError::Compressed: return Outcome::Compressed;
        case BmpError::PaletteMissing: return Outcome::PaletteMissing;
        case BmpError::PixelsMissing: return Outcome::PixelsMissing;
    }
    // Reached only by a value that is none of the enumerators; it still ends the run with an
    // error, not with Ok.
    return Outcome::PixelsMissing;
}

const char* message(const ToolText& text, Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::Ok: return "";
        case Outcome::Added: return text.added;
        case Outcome::Usage: return text.usage;
        case Outcome::BitmapNotFound: return "Bitmap file could not be found\n";
        case Outcome::BitmapUnreadable: return "Error: Bitmap file could not be read\n";
        case Outcome::RomNotFound: return "ROM file could not be found\n";
        case Outcome::RomNotWritable: return "ROM file could not be opened for writing\n";
        case Outcome::SizeMismatch: return text.wrong_size;
        case Outcome::NotFourBit: return "Error: Bitmap must be 16 colors\n";
        case Outcome::Compressed: return "Error: Bitmap must not be compressed\n";
        case Outcome::PaletteMissing: return "Error: palfile not valid\n";
        case Outcome::PixelsMissing: return "Error: binfile not valid\n";
        case Outcome::TooManyColors:
            return "Sorry, one color must remain unused to allow for transparency\n";
        case Outcome::RomWriteFailed: return "Error: ROM file could not be written\n";
    }
    return "";
}

void report(const ToolText& text, Outcome outcome, BmpSize stated) noexcept {
    // Standard output is all there is to report on: a failure to print has nowhere to go.
    (void)std::fputs(message(text, outcome), stdout);
    // The only use of stated, so its values matter for no other outcome.
    if (outcome == Outcome::SizeMismatch && text.shows_stated_size) {
        (void)std::printf("%ix%i\n", static_cast<int>(stated.width), static_cast<int>(stated.height));
    }
    (void)std::fflush(stdout);  // out before a held-off signal may end the run
}

}  // namespace romskin

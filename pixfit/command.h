// pixfit's command line, read by the programs' one reader. Part of the
// program, not of pixfit_core: the web page takes its options otherwise.
#pragma once

#include "pixfit.h"

namespace romskin::pixfit {

// The command line of the program, checked.
struct Command {
    FitOptions options{};
    const char* picture = nullptr;
    const char* output = nullptr;
    bool force = false;                  // --force: an existing regular file is replaced
    const char* palette = nullptr;       // --palette: the file of the colours to use
    const char* save_palette = nullptr;  // --save-palette: the GIMP palette to write
};

// Reads `pixfit cardback|background [options] <picture> <bmpfile>`. Help and
// Version win over everything else; otherwise the first fault in the line is
// reported, and report.argument names the argument at fault. Returns Written
// when the command is complete.
[[nodiscard]] Outcome parse_command_line(int argc, const char* const* argv, Command& command, Report& report) noexcept;

}  // namespace romskin::pixfit

// The raw writes of a program to standard output and standard error.
#pragma once

#include <string_view>

namespace romskin {

// Writes text to standard output at once, so that it is out before a signal
// that was held off may end the run. There is nowhere to report a failure to
// print (a closed pipe, say), so the text is then dropped.
void print(std::string_view text) noexcept;

// The same on standard error.
void print_error(std::string_view text) noexcept;

// True once something written to standard output has failed to arrive (a full
// disk, a closed pipe): a program of the usual kind then exits with failure.
[[nodiscard]] bool output_failed() noexcept;

}  // namespace romskin

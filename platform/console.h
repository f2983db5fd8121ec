// What a program prints, and the options every program of the usual kind takes.
#pragma once

#include <string_view>

namespace romskin {

// Writes text to standard output at once, so that it is out before a signal
// that was held off may end the run. There is nowhere to report a failure to
// print (a closed pipe, say), so the text is then dropped.
void print(std::string_view text) noexcept;

// The same on standard error.
void print_error(std::string_view text) noexcept;

// --help (or -h) and --version, when one of them is the first argument.
enum class StandardOption : unsigned char { None, Help, Version };

[[nodiscard]] StandardOption standard_option(int argc, const char* const* argv) noexcept;

// "<program> <version>\n" on standard output.
void print_version(std::string_view program, std::string_view version) noexcept;

// The exit statuses of a program of the usual kind (deckskin and feltmat
// exit with 0 on every path).
inline constexpr int kExitSuccess = 0;  // also when there was nothing to do
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace romskin

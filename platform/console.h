// What a program prints, and the options every program of the usual kind takes.
#pragma once

#include <array>
#include <cstddef>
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

// The command line of a program that takes only --help (or -h), --version and
// file names. The two options count wherever they stand before "--", which ends
// the options; any other argument that starts with '-' is an unknown option,
// "-" alone is a name.
enum class CommandLine : unsigned char { Run, Help, Version, UnknownOption, TooManyArguments };

struct Names {
    static constexpr std::size_t kMost = 4;
    std::array<const char*, kMost> values{};
    std::size_t count = 0;
    const char* offending = nullptr;  // the unknown option or the first name too many
};

// Reads the command line into at most `most` names (at most Names::kMost).
[[nodiscard]] CommandLine read_command_line(int argc, const char* const* argv, std::size_t most, Names& names) noexcept;

// "<program> <version>\n" on standard output.
void print_version(std::string_view program, std::string_view version) noexcept;

// The exit statuses of a program of the usual kind (deckskin and feltmat
// exit with 0 on every path).
inline constexpr int kExitSuccess = 0;  // also when there was nothing to do
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace romskin

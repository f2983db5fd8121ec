// The command-line conventions of the programs that are not bound to an exact
// behaviour (tileview, pixfit): --help and -h print the usage and a short help,
// --version prints the project's version, an option the program does not know
// is a usage error, "--" ends the options, and the exit status tells success,
// failure and a usage error apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace romskin {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What a program says about itself.
struct ProgramInfo {
    const char* name;     // the program's name, as typed
    const char* version;  // the project's version
    const char* usage;    // "Usage: ..." ending in a newline
    const char* help;     // the rest of --help, each line ending in a newline
};

// What the command line asks for.
enum class Request : std::uint8_t { Run, Help, Version, UnknownOption };

struct CommandLine {
    // The program's arguments hold at most this many operands (see Utf8Args).
    static constexpr std::size_t kMaxOperands = 8;

    Request request = Request::Run;
    const char* unknown_option = nullptr;  // the first option not understood
    std::array<const char*, kMaxOperands> operands{};
    std::size_t count = 0;
};

// Splits the arguments after the program's name into options and operands.
// --help, -h and --version ask for themselves wherever they stand (the first
// of them wins, even after an unknown option); any other argument that starts
// with '-' and is not "-" alone is an unknown option; after "--" every
// argument is an operand, so that a file whose name starts with '-' can be named.
[[nodiscard]] CommandLine read_command_line(int argc, const char* const* argv) noexcept;

// Answers a request other than Run on standard output: the usage and help, the
// version, or the unknown option followed by the usage. True if the run ends
// here; exit_status is then what the program returns.
[[nodiscard]] bool answer_request(const ProgramInfo& program, const CommandLine& line,
                                  int& exit_status) noexcept;

// Prints the usage for a command line the program cannot run (a missing
// operand) and returns the exit status of a usage error.
[[nodiscard]] int usage_error(const ProgramInfo& program) noexcept;

}  // namespace romskin

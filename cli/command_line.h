// The command line of the programs: the one reader of options and names that
// every program of the usual kind uses, its exit statuses and --version.
//
// The rules are the same for every program: --help (or -h) and --version are
// answered wherever they stand before the first "--", whatever else the line
// holds; "--" ends the options; any other argument that starts with '-' is an
// option, which must be in the program's table; "-" alone is a name. An option
// that takes a value is given it as the next argument ("--matte ffffff") or
// after '=' ("--matte=ffffff").
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace romskin {

// The exit statuses of a program of the usual kind (deckskin and feltmat
// exit with 0 on every path).
inline constexpr int kExitSuccess = 0;  // also when there was nothing to do
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// One option a program takes. Several names of one option ("--grey",
// "--gray") are several rows that the program reads alike.
struct OptionRule {
    std::string_view name;     // with its dashes: "--matte"
    bool takes_value = false;  // then "--matte VALUE" or "--matte=VALUE"
};

// --help or --version, if the command line asks for one (the first of them
// before "--"); otherwise Run.
enum class CommandLine : unsigned char { Run, Help, Version, UnknownOption, TooManyArguments, MissingValue };
[[nodiscard]] CommandLine help_or_version(int argc, const char* const* argv) noexcept;

// One argument, as the reader found it.
struct Argument {
    enum class Kind : unsigned char {
        Name,           // text is the name
        Option,         // option is its row in the table; value is its value, or null for a flag
        UnknownOption,  // text is the argument, not in the table (a flag given "=value" included)
        MissingValue,   // the option's value is missing: it was the last argument
    };
    Kind kind = Kind::Name;
    const char* text = nullptr;   // the argument as given
    std::size_t option = 0;       // Option, MissingValue: the row in the table
    const char* value = nullptr;  // Option that takes a value: the value
};

// Reads the arguments after the program's name one at a time, so that a
// program can check each where it stands (a subcommand, a kind of picture)
// and report the first fault of the line. --help and --version are not
// answered here (help_or_version is): they are options like any other, and
// unknown unless the table has them.
class ArgumentReader {
public:
    ArgumentReader(int argc, const char* const* argv, std::span<const OptionRule> options) noexcept
        : argc_(argc), argv_(argv), options_(options) {}

    // The next argument; false when there are none left.
    [[nodiscard]] bool next(Argument& argument) noexcept;

private:
    int argc_;
    const char* const* argv_;
    std::span<const OptionRule> options_;
    int at_ = 1;
    bool options_end_ = false;
};

// The names and options of a whole command line, for a program that checks
// them only once they are all read.
struct Names {
    static constexpr std::size_t kMost = 20;  // skinpatch apply: its command, 16 patches, rom and out
    static constexpr std::size_t kMostOptions = 8;
    std::array<const char*, kMost> values{};
    std::size_t count = 0;
    // Per row of the table, what was given last: the value, or for a flag the
    // argument itself; null if the option was not given.
    std::array<const char*, kMostOptions> options{};
    const char* offending = nullptr;  // the argument at fault: an option, or the first name too many
};

// Reads the command line into at most `most` names (at most Names::kMost) and
// the options of the table (at most Names::kMostOptions rows are read; later
// rows count as unknown). Help and Version win; otherwise the first fault in
// the line is the result.
[[nodiscard]] CommandLine read_command_line(int argc, const char* const* argv, std::span<const OptionRule> options,
                                            std::size_t most, Names& names) noexcept;

// The same for a program that takes no options but --help and --version.
[[nodiscard]] CommandLine read_command_line(int argc, const char* const* argv, std::size_t most, Names& names) noexcept;

// "<program> <version>\n" on standard output.
void print_version(std::string_view program, std::string_view version) noexcept;

// What a program of the usual kind says of itself.
struct ProgramText {
    std::string_view name;     // "tileview"
    std::string_view version;  // the project's
    std::string_view usage;    // "Usage: ...\n", one line or more
    std::string_view help;     // printed after the usage for --help
};

// Names the argument at fault ("<what><argument>'"), then the usage, on
// standard error; returns kExitUsage.
int usage_error(const ProgramText& program, std::string_view what, std::string_view argument) noexcept;

// Reads the command line (read_command_line) and answers what ends the run
// there: --help and --version on standard output, an unknown option, too many
// arguments (more than the system's command line kept, too_many, or more than
// most names) as usage errors. True when the program is to run on with names;
// otherwise status is the exit status to end with.
[[nodiscard]] bool answer_command_line(const ProgramText& program, int argc, const char* const* argv, bool too_many,
                                       std::span<const OptionRule> options, std::size_t most, Names& names,
                                       int& status) noexcept;

}  // namespace romskin

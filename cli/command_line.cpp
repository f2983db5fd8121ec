/*
 * Turns the command line into either a filled Names to run with or an answer already printed and
 * an exit status. answer_command_line calls read_command_line, which lets help_or_version scan the
 * whole line first and only then steps an ArgumentReader through it until the first fault. Names
 * and Argument hold pointers into argv, not copies, so argv must outlive them.
 */
#include "command_line.h"

#include <algorithm>

#include "console.h"

namespace romskin {

namespace {

// The size test makes "-" and an empty argument names, and it must come first because argument[0]
// needs a character to read.
bool is_option(std::string_view argument) noexcept { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace

// This scan knows no option table, so it cannot tell a value from an option: "--matte --help" asks
// for help, though the reader would take "--help" as the value of "--matte".
CommandLine help_or_version(int argc, const char* const* argv) noexcept {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            return CommandLine::Help;
        }
        if (argument == "--version") {
            return CommandLine::Version;
        }
    }
    return CommandLine::Run;
}

bool ArgumentReader::next(Argument& argument) noexcept {
    while (at_ < argc_) {
        const char* const text = argv_[at_++];
        const std::string_view given = text;
        // Callers reuse one Argument, so without this reset the value of an earlier option would
        // still be there for a later flag.
        argument = Argument{};
        argument.text = text;
        if (options_end_ || !is_option(given)) {
            return true;  // a name
        }
        if (given == "--") {
            // The marker itself is not returned. As options_end_ is tested before this comparison,
            // a second "--" comes out as a name.
            options_end_ = true;
            continue;
        }
        // Stands unless a row below matches.
        argument.kind = Argument::Kind::UnknownOption;
        for (std::size_t row = 0; row < options_.size(); ++row) {
            const OptionRule& known = options_[row];
            if (given == known.name) {
                argument.option = row;
                if (!known.takes_value) {
                    argument.kind = Argument::Kind::Option;
                } else if (at_ < argc_) {
                    argument.kind = Argument::Kind::Option;
                    // Taken whatever it looks like, even with a leading '-'; at_ moves on so that
                    // it is not read again as an argument.
                    argument.value = argv_[at_++];
                } else {
                    argument.kind = Argument::Kind::MissingValue;
                }
                break;
            }
            // The length test keeps the index of '=' inside the argument. For "--matte=ffffff" the
            // name has 7 characters, '=' is at 7 and the value starts at 8; "--mattes=1" fails on
            // the 's'. "--matte=" gives an empty value, not null.
            if (known.takes_value && given.size() > known.name.size() && given.starts_with(known.name) &&
                given[known.name.size()] == '=') {
                argument.kind = Argument::Kind::Option;
                argument.option = row;
                argument.value = text + known.name.size() + 1;
                break;
            }
        }
        return true;
    }
    return false;
}

CommandLine read_command_line(int argc, const char* const* argv, std::span<const OptionRule> options, std::size_t most,
                              Names& names) noexcept {
    names = Names{};
    const CommandLine asked = help_or_version(argc, argv);
    if (asked != CommandLine::Run) {
        return asked;
    }
    // Both limits are cut to the sizes of the arrays in Names, which keeps the unchecked indexing
    // below in bounds.
    most = std::min(most, Names::kMost);
    options = options.first(std::min(options.size(), Names::kMostOptions));
    ArgumentReader reader(argc, argv, options);
    Argument argument;
    while (reader.next(argument)) {
        switch (argument.kind) {
            case Argument::Kind::Name:
                // Tested before storing: with most at 2, the third name is the offending one and
                // count stays 2.
                if (names.count == most) {
                    names.offending = argument.text;
                    return CommandLine::TooManyArguments;
                }
                names.values[names.count++] = argument.text;
                break;
            case Argument::Kind::Option:
                // A flag has no value, so its own text is stored to make the entry non-null.
                names.options[argument.option] = argument.value != nullptr ? argument.value : argument.text;
                break;
            case Argument::Kind::UnknownOption: names.offending = argument.text; return CommandLine::UnknownOption;
            case Argument::Kind::MissingValue: names.offending = argument.text; return CommandLine::MissingValue;
        }
    }
    return CommandLine::Run;
}

CommandLine read_command_line(int argc, const char* const* argv, std::size_t most, Names& names) noexcept {
    return read_command_line(argc, argv, {}, most, names);
}

void print_version(std::string_view program, std::string_view version) noexcept {
    print(program);
    print(" ");
    print(version);
    print("\n");
}

// what has to end with the opening quote, since only the closing one is added here.
int usage_error(const ProgramText& program, std::string_view what, std::string_view argument) noexcept {
    print_error(what);
    print_error(argument);
    print_error("'\n");
    print_error(program.usage);
    return kExitUsage;
}

bool answer_command_line(const ProgramText& program, int argc, const char* const* argv, bool too_many,
                         std::span<const OptionRule> options, std::size_t most, Names& names, int& status) noexcept {
    // Comes before any reading, so even --help goes unanswered on such a line, and names is left
    // as the caller passed it.
    if (too_many) {
        print_error("Too many arguments\n");
        print_error(program.usage);
        status = kExitUsage;
        return false;
    }
    switch (read_command_line(argc, argv, options, most, names)) {
        case CommandLine::Help:
            print(program.usage);
            print(program.help);
            status = kExitSuccess;
            return false;
        case CommandLine::Version:
            print_version(program.name, program.version);
            status = kExitSuccess;
            return false;
        case CommandLine::UnknownOption:
            status = usage_error(program, "Unknown option '", names.offending);
            return false;
        case CommandLine::TooManyArguments:
            status = usage_error(program, "Too many arguments: '", names.offending);
            return false;
        case CommandLine::MissingValue:
            status = usage_error(program, "Missing value for '", names.offending);
            return false;
        case CommandLine::Run: break;
    }
    return true;
}

}  // namespace romskin

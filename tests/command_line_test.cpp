/*
 * Checks how a command line is split into names, options and faults, from tables of argument lists
 * with the outcome expected. read_command_line is run in two forms, with a bare limit on names and
 * with a table of options as well, while ArgumentReader is stepped through alone, one argument at
 * a time. Rows begin with the program's name, as argv does, and it is never reported as a name.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace romskin::test {
namespace {

TEST(ReadCommandLine, OptionsNamesAndFaults) {
    struct Case {
        std::vector<const char*> args;
        CommandLine result;
        std::vector<std::string> names;
        std::string offending;
    };
    // Two names are allowed. In rom.gba, out, more, -x the third name is reported and not the -x
    // behind it: the first fault counts. A lone - is a name, and so is whatever follows --, so -h
    // there asks for no help and -c is one name too many.
    const std::vector<Case> cases = {
        {{"tool"}, CommandLine::Run, {}, ""},
        {{"tool", "rom.gba", "out"}, CommandLine::Run, {"rom.gba", "out"}, ""},
        {{"tool", "--help"}, CommandLine::Help, {}, ""},
        {{"tool", "rom.gba", "-h"}, CommandLine::Help, {}, ""},
        {{"tool", "--version", "rom.gba"}, CommandLine::Version, {}, ""},
        {{"tool", "-x", "--help"}, CommandLine::Help, {}, ""},  // help wins over the fault before it
        {{"tool", "--helpme", "rom.gba"}, CommandLine::UnknownOption, {}, "--helpme"},
        {{"tool", "rom.gba", "out", "more", "-x"}, CommandLine::TooManyArguments, {}, "more"},
        {{"tool", "-", "out"}, CommandLine::Run, {"-", "out"}, ""},
        {{"tool", "--", "-h", "--x"}, CommandLine::Run, {"-h", "--x"}, ""},
        {{"tool", "--", "a", "b", "-c"}, CommandLine::TooManyArguments, {}, "-c"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.args) {
            shown += std::string(a) + " ";
        }
        SCOPED_TRACE(shown);
        Names names;
        // The vector has no null pointer behind its last argument, unlike the argv of main, so the
        // parser must stop by the count alone.
        EXPECT_EQ(read_command_line(static_cast<int>(c.args.size()), c.args.data(), 2, names), c.result);
        if (c.result == CommandLine::Run) {
            EXPECT_EQ(std::vector<std::string>(names.values.begin(),
                                               names.values.begin() + static_cast<std::ptrdiff_t>(names.count)),
                      c.names);
        }
        if (!c.offending.empty()) {
            EXPECT_STREQ(names.offending, c.offending.c_str());
        }
    }
}

// A table with a flag, an option with a value and a second name of the flag,
// as pixfit, unskin and skinpatch use it.
constexpr std::array<OptionRule, 3> kOptions{{{"--all", false}, {"--fit", true}, {"--every", false}}};

// Gives a row's arguments as one line for SCOPED_TRACE, so that a failed check shows which row it
// belongs to.
std::string shown(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) {
        text += std::string(a) + " ";
    }
    return text;
}

TEST(ArgumentReader, ReadsEachArgumentInTurn) {
    struct Case {
        std::vector<const char*> args;
        std::string read;  // each argument as kind:row:value or N:name, U:text, M:row
    };
    // Row numbers are places in kOptions: --all is 0, --fit 1, --every 2. Reading goes on after an
    // unknown option, as the row with --all=yes shows.
    const std::vector<Case> cases = {
        {{"p", "make", "a", "b"}, "N:make N:a N:b "},
        {{"p", "--all", "rom"}, "O:0:- N:rom "},
        {{"p", "--every", "rom"}, "O:2:- N:rom "},
        {{"p", "--fit", "cover", "rom"}, "O:1:cover N:rom "},
        {{"p", "--fit=contain", "rom"}, "O:1:contain N:rom "},
        {{"p", "--fit=", "rom"}, "O:1: N:rom "},     // an empty value is the program's to judge
        {{"p", "--fit", "--", "x"}, "O:1:-- N:x "},  // the next argument is the value, whatever it is
        {{"p", "--fit", "--all"}, "O:1:--all "},
        {{"p", "rom", "--fit"}, "N:rom M:1 "},
        {{"p", "--all=yes", "--fitter", "-", "-x"}, "U:--all=yes U:--fitter N:- U:-x "},
        {{"p", "--", "--all", "--"}, "N:--all N:-- "},
        {{"p", "--help"}, "U:--help "},  // not in the table: help_or_version answers it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args));
        ArgumentReader reader(static_cast<int>(c.args.size()), c.args.data(), kOptions);
        Argument argument;
        std::string read;
        while (reader.next(argument)) {
            switch (argument.kind) {
                case Argument::Kind::Name: read += "N:" + std::string(argument.text); break;
                case Argument::Kind::UnknownOption: read += "U:" + std::string(argument.text); break;
                case Argument::Kind::MissingValue: read += "M:" + std::to_string(argument.option); break;
                case Argument::Kind::Option:
                    // A null value, as a flag has, is written as -, so that it differs from the
                    // empty value of --fit=, which gives O:1: with nothing after it.
                    read += "O:" + std::to_string(argument.option) + ":" +
                            (argument.value == nullptr ? std::string("-") : std::string(argument.value));
                    break;
            }
            read += " ";
        }
        EXPECT_EQ(read, c.read);
    }
}

TEST(ReadCommandLine, OptionsOfATable) {
    struct Case {
        std::vector<const char*> args;
        CommandLine result;
        std::vector<std::string> names;
        std::string all;  // what --all or --every gave, "" if neither
        std::string fit;
        std::string offending;
    };
    // One name is allowed here. Of --fit=cover and then --fit stretch, the last stands. In --fit
    // -- --help the -- is used up as the value and does not make --help a name, yet help is no
    // longer looked for behind it, so --help is reported as unknown.
    const std::vector<Case> cases = {
        {{"unskin", "--all", "rom"}, CommandLine::Run, {"rom"}, "--all", "", ""},
        {{"unskin", "rom", "--fit=cover", "--fit", "stretch"}, CommandLine::Run, {"rom"}, "", "stretch", ""},
        {{"unskin", "--fit"}, CommandLine::MissingValue, {}, "", "", "--fit"},
        {{"unskin", "--fit", "--help"}, CommandLine::Help, {}, "", "", ""},  // help wins wherever it stands
        {{"unskin", "--fit", "--", "--help"}, CommandLine::UnknownOption, {}, "", "", "--help"},  // "--" a value
        {{"unskin", "--al", "rom"}, CommandLine::UnknownOption, {}, "", "", "--al"},
        {{"unskin", "a", "b"}, CommandLine::TooManyArguments, {}, "", "", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args));
        Names names;
        EXPECT_EQ(read_command_line(static_cast<int>(c.args.size()), c.args.data(), kOptions, 1, names), c.result);
        if (c.result == CommandLine::Run) {
            EXPECT_EQ(std::vector<std::string>(names.values.begin(),
                                               names.values.begin() + static_cast<std::ptrdiff_t>(names.count)),
                      c.names);
            // A slot of names.options belongs to the same row of kOptions and is null if that
            // option was not given. --all and --every fill different slots, 0 and 2, so both are
            // looked at.
            const char* all = names.options[0] != nullptr ? names.options[0] : names.options[2];
            EXPECT_EQ(all == nullptr ? "" : std::string(all), c.all);
            EXPECT_EQ(names.options[1] == nullptr ? "" : std::string(names.options[1]), c.fit);
        }
        if (!c.offending.empty()) {
            EXPECT_STREQ(names.offending, c.offending.c_str());
        }
    }
}

}  // namespace
}  // namespace romskin::test

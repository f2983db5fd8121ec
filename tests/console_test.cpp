/*
 * Runs read_command_line over a table of argument lists with a limit of two names, and compares
 * the outcome, the names kept on Run and the argument at fault.
 */
#include "command_line.h"

#include <gtest/gtest.h>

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
    // Help is found behind a name or a fault, but not behind --, where -h is a plain name.
    // --helpme is not taken for --help with something added: it is an unknown option.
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
        EXPECT_EQ(read_command_line(static_cast<int>(c.args.size()), c.args.data(), 2, names), c.result);
        if (c.result == CommandLine::Run) {
            EXPECT_EQ(std::vector<std::string>(names.values.begin(),
                                               names.values.begin() + static_cast<std::ptrdiff_t>(names.count)),
                      c.names);
        }
        // Rows with an empty string leave names.offending unchecked. Where it is checked, the text
        // is compared and not the pointer.
        if (!c.offending.empty()) {
            EXPECT_STREQ(names.offending, c.offending.c_str());
        }
    }
}

}  // namespace
}  // namespace romskin::test

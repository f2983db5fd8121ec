#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romskin::test {
namespace {

TEST(StandardOption, OnlyAsTheFirstArgument) {
    struct Case {
        std::vector<const char*> args;
        StandardOption option;
    };
    const std::vector<Case> cases = {
        {{"tool"}, StandardOption::None},
        {{"tool", "--help"}, StandardOption::Help},
        {{"tool", "-h", "rom.gba"}, StandardOption::Help},
        {{"tool", "--version"}, StandardOption::Version},
        {{"tool", "rom.gba", "--help"}, StandardOption::None},
        {{"tool", "--helpme"}, StandardOption::None},
        {{"tool", "-"}, StandardOption::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(standard_option(static_cast<int>(c.args.size()), c.args.data()), c.option);
    }
}

}  // namespace
}  // namespace romskin::test

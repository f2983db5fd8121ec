// Every committed fuzz input, seeds and findings alike, still passes its checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "checks.h"
#include "support/files.h"

namespace romskin::fuzz {
// Failure messages show the target's name.
inline void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace romskin::fuzz

namespace romskin::test {
namespace {

// Replays stored inputs through the fuzz targets, one test for each target. The test reads the
// files in the target's corpus and regressions folders and passes their bytes to its check. No
// result is looked at here, so a failure has to come from the check itself.
class FuzzReplay : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplay, EveryCommittedInputPassesItsCheck) {
    const fuzz::Target& target = GetParam();
    std::size_t count = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path dir = std::filesystem::path(FUZZ_DIR) / kind / target.name;
        // A target may lack one of the folders, and iterating over a missing one would throw.
        if (!std::filesystem::exists(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const Bytes input = read_file(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            target.check(input.data(), input.size());
            ++count;
        }
    }
    // Without this, a wrong path would pass with nothing checked.
    EXPECT_GT(count, 0u) << "no inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(fuzz::targets().begin(), fuzz::targets().end()),
                         [](const ::testing::TestParamInfo<fuzz::Target>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace romskin::test

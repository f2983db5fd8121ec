// Running a built tool on files in a temporary folder and checking what a user sees.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"

namespace romskin::test {

// A tool that appends a block, as its users see it: the picture size it takes
// and the messages of its own.
struct Tool {
    std::string name;
    std::string path;  // the program of this build
    std::size_t width = 0;
    std::size_t height = 0;
    std::string added;
    std::string wrong_size;
    bool shows_size = false;  // the bitmap's own size follows wrong_size
};

// Test names and failure messages show the tool's name.
inline void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

inline Tool deckskin_tool() {
    return {"deckskin", DECKSKIN_PATH, 24, 32, "Cardback successfully added!\n", "Error: Bitmap must be 24x32 pixels\n",
            false};
}

inline Tool feltmat_tool() {
    return {
        "feltmat", FELTMAT_PATH, 240, 160, "Background successfully added!\n", "Error: Bitmap must be 240x160 pixels\n",
        true};
}

// Parameterised tests over both tools are named after them.
inline std::string tool_name(const ::testing::TestParamInfo<Tool>& param_info) { return param_info.param.name; }

// The run exits with `status` and prints exactly `out`.
inline RunResult expect_exit(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                             int status, const RunOptions& options = {}) {
    RunResult result = run_program(program, args, options);
    EXPECT_EQ(result.exit_code, status) << program;
    EXPECT_EQ(result.out, out) << program;
    return result;
}

// The run exits with `status` and prints exactly `out` on standard output and
// exactly `err` on standard error.
inline RunResult expect_exit(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                             const std::string& err, int status, const RunOptions& options = {}) {
    RunResult result = expect_exit(program, args, out, status, options);
    EXPECT_EQ(result.err, err) << program;
    return result;
}

// The run exits with status 0 and prints exactly `out` (deckskin and feltmat do so on every path).
inline RunResult expect_run(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                            const RunOptions& options = {}) {
    return expect_exit(program, args, out, 0, options);
}

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A ROM image of `size` bytes that are not all alike.
inline Bytes sample_rom(std::size_t size) {
    Bytes rom(size);
    for (std::size_t i = 0; i < size; ++i) {
        rom[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return rom;
}

}  // namespace romskin::test

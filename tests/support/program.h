// Running a built tool on files in a temporary folder and checking what a user sees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"

namespace romskin::test {

// The run exits with `status` and prints exactly `out`.
inline RunResult expect_exit(const std::string& program, const std::vector<std::string>& args,
                             const std::string& out, int status, const RunOptions& options = {}) {
    RunResult result = run_program(program, args, options);
    EXPECT_EQ(result.exit_code, status) << program;
    EXPECT_EQ(result.out, out) << program;
    return result;
}

// The run exits with status 0 and prints exactly `out` (deckskin and feltmat do so on every path).
inline RunResult expect_run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& out, const RunOptions& options = {}) {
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

// Running a built tool on files in a temporary folder and checking what a user sees.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// An offset or a CRC-32 as the tools print it: at least eight lower-case hexadecimal digits.
inline std::string hex8(std::uint64_t value) {
    char text[24];
    (void)std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(value));
    return text;
}

// What stands behind the first `from` bytes of a ROM image: whole copies of
// card_block and of felt_block back to back, how many of each, and where they
// stop (the image's size when nothing else follows).
struct AppendedBlocks {
    std::size_t cards = 0;
    std::size_t felts = 0;
    std::size_t end = 0;
};

inline AppendedBlocks appended_blocks(const Bytes& image, std::size_t from, const Bytes& card_block,
                                      const Bytes& felt_block) {
    AppendedBlocks found{0, 0, from};
    const auto block_at = [&](const Bytes& b) {
        return image.size() - found.end >= b.size() &&
               std::equal(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(found.end));
    };
    while (found.end < image.size()) {
        if (block_at(card_block)) {
            found.end += card_block.size();
            ++found.cards;
        } else if (block_at(felt_block)) {
            found.end += felt_block.size();
            ++found.felts;
        } else {
            break;
        }
    }
    return found;
}

// The image is the original followed by whole blocks only: `cards` copies of
// card_block and `felts` of felt_block, in any order.
inline void expect_whole_blocks_behind(const Bytes& original, const Bytes& image, const Bytes& card_block,
                                       const Bytes& felt_block, std::size_t cards, std::size_t felts) {
    ASSERT_GE(image.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image.begin())) << "original changed";
    const AppendedBlocks found = appended_blocks(image, original.size(), card_block, felt_block);
    EXPECT_EQ(found.end, image.size()) << "not a whole block at " << found.end << " of " << image.size();
    EXPECT_EQ(found.cards, cards);
    EXPECT_EQ(found.felts, felts);
}

}  // namespace romskin::test

// The command line as UTF-8 on every system, so that file names with any
// letters reach the file functions intact (Windows hands programs its ANSI
// code page unless they ask for the UTF-16 command line).
#pragma once

#include <array>
#include <cstddef>

namespace romskin {

class Utf8Args {
public:
    Utf8Args(int argc, char** argv) noexcept;
    Utf8Args(const Utf8Args&) = delete;
    Utf8Args& operator=(const Utf8Args&) = delete;

    // The program name and the arguments kept. deckskin and feltmat read three
    // of them, pixfit up to about a dozen; a command line with more than this
    // is kept up to it and told by too_many().
    static constexpr std::size_t kMaxArgs = 64;

    [[nodiscard]] int count() const noexcept { return count_; }
    // True if the command line held arguments that were not kept: a program
    // that reads them all reports this as a usage error.
    [[nodiscard]] bool too_many() const noexcept { return too_many_; }
    [[nodiscard]] const char* const* values() const noexcept { return values_.data(); }

private:
    int count_ = 0;
    bool too_many_ = false;
    std::array<const char*, kMaxArgs + 1> values_{};
#ifdef _WIN32
    // Windows command lines hold at most 32767 UTF-16 units, each at most 3 bytes of UTF-8.
    static constexpr std::size_t kMaxCommandLineUnits = 32768;
    std::array<char, 3 * kMaxCommandLineUnits> text_{};
#endif
};

}  // namespace romskin

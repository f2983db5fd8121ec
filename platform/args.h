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

    // The program name and the arguments kept; later ones are dropped. deckskin
    // and feltmat read three of them, pixfit up to about ten.
    static constexpr std::size_t kMaxArgs = 16;

    [[nodiscard]] int count() const noexcept { return count_; }
    [[nodiscard]] const char* const* values() const noexcept { return values_.data(); }

private:
    int count_ = 0;
    std::array<const char*, kMaxArgs + 1> values_{};
#ifdef _WIN32
    std::array<char, 3 * 32768> text_{};  // room for the longest paths Windows allows
#endif
};

}  // namespace romskin

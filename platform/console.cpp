#include "console.h"

#include <cstdio>

namespace romskin {

namespace {

void write_text(std::FILE* stream, std::string_view text) noexcept {
    // A console or pipe that cannot take the text has nowhere else to be told.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

}  // namespace

void print(std::string_view text) noexcept {
    write_text(stdout, text);
}

void print_error(std::string_view text) noexcept {
    write_text(stderr, text);
}

StandardOption standard_option(int argc, const char* const* argv) noexcept {
    if (argc < 2) {
        return StandardOption::None;
    }
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        return StandardOption::Help;
    }
    if (first == "--version") {
        return StandardOption::Version;
    }
    return StandardOption::None;
}

void print_version(std::string_view program, std::string_view version) noexcept {
    (void)std::fwrite(program.data(), 1, program.size(), stdout);
    (void)std::fputc(' ', stdout);
    (void)std::fwrite(version.data(), 1, version.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

}  // namespace romskin

#include "console.h"

#include <algorithm>
#include <cstdio>

namespace romskin {

namespace {

void write_text(std::FILE* stream, std::string_view text) noexcept {
    // A console or pipe that cannot take the text has nowhere else to be told.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

}  // namespace

void print(std::string_view text) noexcept { write_text(stdout, text); }

void print_error(std::string_view text) noexcept { write_text(stderr, text); }

bool output_failed() noexcept { return std::fflush(stdout) != 0 || std::ferror(stdout) != 0; }

CommandLine read_command_line(int argc, const char* const* argv, std::size_t most, Names& names) noexcept {
    most = std::min(most, Names::kMost);
    names = Names{};
    // The first fault is reported, unless --help or --version comes later.
    CommandLine fault = CommandLine::Run;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!options_end && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--") {
                options_end = true;
            } else if (argument == "--help" || argument == "-h") {
                return CommandLine::Help;
            } else if (argument == "--version") {
                return CommandLine::Version;
            } else if (fault == CommandLine::Run) {
                fault = CommandLine::UnknownOption;
                names.offending = argv[i];
            }
        } else if (names.count < most) {
            names.values[names.count++] = argv[i];
        } else if (fault == CommandLine::Run) {
            fault = CommandLine::TooManyArguments;
            names.offending = argv[i];
        }
    }
    return fault;
}

void print_version(std::string_view program, std::string_view version) noexcept {
    (void)std::fwrite(program.data(), 1, program.size(), stdout);
    (void)std::fputc(' ', stdout);
    (void)std::fwrite(version.data(), 1, version.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

}  // namespace romskin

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

void print(std::string_view text) noexcept { write_text(stdout, text); }

void print_error(std::string_view text) noexcept {
    flush_output();
    write_text(stderr, text);
}

void buffer_output(std::span<char> buffer) noexcept {
    (void)std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());  // else it keeps the C library's
}

void print_buffered(std::string_view text) noexcept { (void)std::fwrite(text.data(), 1, text.size(), stdout); }

void flush_output() noexcept { (void)std::fflush(stdout); }

bool output_failed() noexcept { return std::fflush(stdout) != 0 || std::ferror(stdout) != 0; }

}  // namespace romskin

// The raw writes of a program to standard output and standard error.
#pragma once

#include <span>
#include <string_view>

namespace romskin {

// Writes text to standard output at once, so that it is out before a signal
// that was held off may end the run. There is nowhere to report a failure to
// print (a closed pipe, say), so the text is then dropped.
void print(std::string_view text) noexcept;

// The same on standard error. Anything standard output still holds is
// flushed first, so that the two come out in the order they were written
// where both go to one place.
void print_error(std::string_view text) noexcept;

// Gives standard output a buffer of the caller's (no heap), filled before it
// is written: for a program that prints many lines. Called before anything
// is printed; the buffer must outlive every use of standard output.
void buffer_output(std::span<char> buffer) noexcept;

// Writes text to standard output's buffer, to go out when it is full, at the
// next print() or print_error(), or at flush_output() or output_failed().
void print_buffered(std::string_view text) noexcept;

// Writes out what standard output's buffer holds.
void flush_output() noexcept;

// Flushes standard output, then tells whether something written to it has failed to arrive (a full
// disk, a closed pipe): a program of the usual kind then exits with failure.
[[nodiscard]] bool output_failed() noexcept;

}  // namespace romskin

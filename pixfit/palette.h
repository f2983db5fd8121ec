// The colours an artist gives a card back: read from a palette file, or from
// a picture whose colours they are, and written back out as a GIMP palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "types.h"

namespace romskin::pixfit {

enum class Outcome : std::uint8_t;
struct Report;

// The value of a hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The most bytes of a palette file read: a palette of 256 colours in any of
// the text formats, or a small indexed picture.
constexpr std::size_t kMaxPaletteFileBytes = std::size_t{64} << 10;

// What became of reading a palette file.
enum class PaletteFault : std::uint8_t {
    None,
    NotAPalette,     // none of the formats read, or a line or entry out of place
    NoColours,       // a palette of no colours (or a picture of no opaque pixel)
    TooManyColours,  // more than a card back's 15
    SameOnTheGrid,   // two colours that the game stores as one 15-bit colour
};

// The colours read, in the file's order, each once (an entry repeated, as
// palette files pad themselves, counts once).
struct GivenColours {
    std::array<Rgb, kCardColours> colours{};
    std::size_t count = 0;
    PaletteFault fault = PaletteFault::None;
    std::size_t found = 0;  // TooManyColours: how many different colours there are, up to 256 and "more"
    Rgb first{}, second{};  // SameOnTheGrid: the two colours
};

// Reads a palette: a GIMP palette (.gpl), a JASC-PAL palette (.pal), an Adobe
// colour table (.act, 768 bytes or 772 with its count), a plain list of hex
// colours (RRGGBB or #RRGGBB, separated by spaces, commas or lines; lines
// starting with ';' or "//" are comments), or any picture pixfit reads (an
// indexed PNG or BMP, a card back that tileview wrote): the colours its fully
// opaque pixels have.
void read_palette(std::span<const std::uint8_t> file, GivenColours& given) noexcept;

// A palette file's bytes, as many as were read (more than
// kMaxPaletteFileBytes is too large), read into given: Written, or the
// outcome that refuses it, with what its message says in report (the number
// of colours, or the two that are one on the 15-bit grid). report.outcome is
// set too.
Outcome read_palette_file(std::span<const std::uint8_t> file, GivenColours& given, Report& report) noexcept;

// The GIMP palette of these colours, named `name` (its first 255 bytes, on
// one line), into out; returns its length (0 when out is too small).
std::size_t write_gimp_palette(std::span<const Rgb> colours, const char* name, std::span<char> out) noexcept;

// The GIMP palette --save-palette writes: the colours the card back's BMP
// file uses (its first `colours` entries, at most 15), named after the BMP
// file's name in output_path (without its folders). Returns its length, 0
// when out is too small.
std::size_t write_used_palette(std::span<const std::uint8_t> bmp, std::size_t colours, const char* output_path,
                               std::span<char> out) noexcept;

}  // namespace romskin::pixfit

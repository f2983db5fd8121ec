// pixfit's conversion: any PNG, BMP, JPEG, GIF or WebP picture in, the 16-colour BMP file
// that deckskin (a card back) or feltmat (a background) takes out.
//
// Everything here works in memory: the picture's bytes come through a
// ByteSource (a file, a pipe or bytes in memory alike), the BMP file is written into a caller's buffer, and every
// message is formatted into a caller's buffer. The large work areas are in
// FitWork, which the caller provides, so that nothing large lands on the stack.
// The only memory allocated is the decoding's: the picture file's bytes and
// stb_image's own buffers, while it decodes and resizes, within kMemoryBudget.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quantise.h"
#include "types.h"

namespace romskin::pixfit {

// How a picture of another shape is brought to the kind's size.
enum class FitMode : std::uint8_t {
    Cover,    // scaled to fill the size, what sticks out cut off evenly at both ends
    Contain,  // scaled to fit inside it, centred on bars of the matte colour
    Stretch,  // scaled to the size whatever its shape
};

struct FitOptions {
    Kind kind = Kind::Cardback;
    bool scale = false;            // resize a picture of another size
    FitMode fit = FitMode::Cover;  // how, when it is resized
    bool reduce = false;           // card back: quantise to 15 colours when it has more
    bool dither = false;           // diffuse the error of reduced colours or grey levels
    bool red = false;              // background: the level is the upper four bits of red, not the brightness
    bool stretch = false;          // background: darkest to brightest over every level the game shows
    Rgb matte{255, 255, 255};      // what pixels that are not fully opaque are flattened onto, and contain's bars
    // Card back: the colours to use, at most 15, all different on the 15-bit
    // grid (read_palette); none: the picture's own, or reduced.
    std::span<const Rgb> palette;
};

// Every way a run can end. The message of each is made by format_message.
enum class Outcome : std::uint8_t {
    Written,  // the BMP file was written
    Help,     // --help: the usage and the options
    Version,  // --version
    // Usage errors (exit status 2).
    MissingArguments,  // fewer than the kind, the picture and the BMP file
    TooManyArguments,
    UnknownKind,  // the first argument is neither cardback nor background
    UnknownOption,
    BadMatte,          // --matte without a colour RRGGBB
    OptionNotForKind,  // --reduce for a background, --grey, --red or --stretch for a card back
    // Failures (exit status 1).
    PictureNotFound,     // the picture file cannot be opened
    PictureUnreadable,   // reading it failed part-way
    OtherFormat,         // a picture format pixfit does not read (TIFF)
    NotAPicture,         // not any picture format pixfit knows
    UnsupportedVariant,  // PNG, BMP, JPEG, GIF or WebP, but a kind pixfit does not decode
    Damaged,             // PNG, BMP, JPEG, GIF or WebP that does not decode
    TooLarge,            // more than kMaxSide pixels a side
    OutOfMemory,         // the system had no memory for it
    WrongSize,           // not the tool's size, and no --scale
    TooManyColours,      // a card back with more than 15 colours, and no --reduce
    OutputExists,        // never overwritten without --force
    OutputNotWritable,   // nothing of it is left behind
    // A usage error (exit status 2), numbered after the rest so that their numbers stay.
    BadFit,            // --fit without cover, contain or stretch
    OutputNotRegular,  // --force, and the name is not a regular file: left alone
    // Failures found later (exit status 1), numbered after the rest too.
    TooManyScans,   // a JPEG file of more scans than its kind has (kMaxJpegScans when progressive)
    FileTooLarge,   // a file of more than kMaxFileBytes
    TooManyPixels,  // more pixels than its kind of file decodes in kPixelBudget
    OverBudget,     // decoding it needed more than kMemoryBudget all the same
    // --palette and --save-palette: a usage error (exit status 2), then failures (exit status 1).
    MissingFileName,          // --palette or --save-palette without a file name
    PaletteNotFound,          // the palette file cannot be opened
    PaletteUnreadable,        // reading it failed part-way
    PaletteTooLarge,          // more than kMaxPaletteFileBytes
    NotAPalette,              // none of the palette formats, or a picture pixfit does not decode
    PaletteWithoutColours,    // no colour in it
    PaletteTooManyColours,    // more than 15 different colours
    PaletteSameOnTheGrid,     // two of its colours are one 15-bit colour
    SavedPaletteExists,       // --save-palette's file exists, and no --force
    SavedPaletteNotWritable,  // it could not be written: no file of the run is left
    // Found later still (exit status 1).
    WebPNotBuiltIn,  // a WebP file, and this build has no WebP decoder (webp.h)
};

// The exit status of an outcome: 0 success, 1 failure, 2 usage error.
[[nodiscard]] int exit_status(Outcome outcome) noexcept;

// The picture file formats told apart by their first bytes.
enum class Format : std::uint8_t { Unknown, Png, Bmp, Jpeg, Gif, Tiff, WebP };

// The most pixels a picture may have whose kind of file takes, while it
// decodes, half_bytes_per_pixel halves of a byte a pixel: what kPixelBudget
// holds, and no more than kMaxSide pixels a side allow.
[[nodiscard]] std::size_t max_pixels(std::size_t half_bytes_per_pixel) noexcept;

// How a picture of another size was brought to the kind's size.
enum class Resize : std::uint8_t {
    Filtered,  // resampled in linear light
    Enlarged,  // smaller by a whole factor: each pixel a block of output pixels
    Reduced,   // a whole multiple, each block of one colour: one pixel a block
    Taken,     // the size across or down, cut (cover) or on bars (contain): pixel for pixel
};

// What a run did or found, everything its message says.
struct Report {
    Outcome outcome = Outcome::Written;
    Kind kind = Kind::Cardback;
    const char* picture_path = "";
    const char* output_path = "";
    const char* argument = "";  // the argument a usage error is about
    Format format = Format::Unknown;
    const char* variant = "";    // what kind of file stb_image does not decode
    PictureSize picture{};       // the picture's own size, upright (a JPEG file's EXIF orientation)
    std::size_t max_pixels = 0;  // the most pixels a picture of its kind of file may have
    std::size_t max_side = kMaxSide;  // the most pixels a side of its kind of file may have
    std::size_t reduced_by = 1;       // a large JPEG picture: decoded at 1/reduced_by of its size
    std::size_t scans = 0;       // the most scans a JPEG file of its kind may have
    bool progressive = false;    // a progressive JPEG file
    bool scaled = false;
    Resize resize = Resize::Filtered;
    bool by_red = false;              // background: levels by the red rule, not by brightness
    std::size_t colours = 0;          // card back: 15-bit colours in the picture
    std::size_t colours_written = 0;  // card back: colours in the BMP file
    std::size_t levels = 0;           // background: levels used
    std::size_t flattened = 0;        // pixels not fully opaque
    Rgb matte{};
    const char* version = "";  // the program's version, for Version
    // --palette: the file, how many colours it gives (and, when it is
    // refused, how many it has or the two that are one on the 15-bit grid);
    // --save-palette: the file written.
    const char* palette_path = "";
    const char* saved_palette_path = "";
    std::size_t given_colours = 0;
    std::size_t palette_colours = 0;
    Rgb same_first{}, same_second{};
};

// The work areas of a conversion, sized for the largest picture (a background).
// Not cleared when made: it is large.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
struct FitWork {
    std::array<Rgba, kBackgroundWidth * kBackgroundHeight> picture;             // fitted, rows from the top
    std::array<std::uint8_t, kBackgroundWidth * kBackgroundHeight> values;      // palette index per pixel
    std::array<std::uint8_t, kBackgroundWidth * kBackgroundHeight / 2> pixels;  // as the BMP stores them
    std::array<Rgb, kCardPixels> card;  // a card back's colours, for the quantiser
    QuantiseWork quantise;
};

// A decoded picture: red, green, blue and alpha bytes of each pixel, rows from
// the top, in the decoder's memory until release_picture. A JPEG picture is
// upright: turned as its EXIF orientation says, and size is the turned size.
// A large picture is decoded at a reduced size: size is then the reduced
// one, full the picture's own (upright too). A JPEG picture is reduced in its
// decoder by reduced_by; a PNG picture too large to decode whole is decoded a
// row at a time into a smaller one (png_stream.h), reduced_by left at 1.
struct DecodedPicture {
    std::uint8_t* rgba = nullptr;
    PictureSize size{};
    PictureSize full{};
    std::size_t reduced_by = 1;

    [[nodiscard]] std::span<const std::uint8_t> pixels() const noexcept {
        return {rgba, rgba == nullptr ? 0 : 4 * size.width * size.height};
    }
};

// The first step of fit_picture: tells the file's format from its first bytes
// and decodes it. Written when picture holds the pixels (report.picture their
// size), which the caller then gives back with release_picture; any other
// outcome leaves picture empty. A caller that fits one picture in several ways
// decodes it once and calls fit_pixels for each.
Outcome decode_picture(ByteSource& source, DecodedPicture& picture, Report& report) noexcept;
void release_picture(DecodedPicture& picture) noexcept;

// Decodes the picture, fits it to the kind's size, flattens what is not opaque
// onto the matte, makes its 16 colours and writes the BMP file into bmp (which
// holds kMaxBmpBytes); bmp_size is the file's length. Fills report for
// format_message; the result is report.outcome.
Outcome fit_picture(ByteSource& source, const FitOptions& options, FitWork& work,
                    std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept;

// The steps of fit_picture after decoding, on a picture already in memory:
// red, green, blue and alpha bytes of each pixel, rows from the top.
Outcome fit_pixels(std::span<const std::uint8_t> rgba, PictureSize size, const FitOptions& options, FitWork& work,
                   std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept;

// fit_pixels on a decoded picture: the same, and the report names the
// picture's own size (and the reduced size it was decoded at).
Outcome fit_decoded(const DecodedPicture& picture, const FitOptions& options, FitWork& work,
                    std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept;

// The text of the run's message, one line ending in a newline (three for a
// usage error; the whole help for Help). Returns its length; a text longer
// than out is cut, and out always ends in a terminating zero.
std::size_t format_message(const Report& report, std::span<char> out) noexcept;

// The part of the Written message after "Wrote <bmpfile>: ": the file's size,
// its colours or levels and what was done, without a newline. Returns its
// length; out always ends in a terminating zero.
std::size_t format_summary(const Report& report, std::span<char> out) noexcept;

}  // namespace romskin::pixfit

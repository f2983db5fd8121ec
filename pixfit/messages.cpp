// Every message pixfit prints, made in one place.
#include <algorithm>
#include <array>
#include <cstdio>

#include "budget.h"
#include "palette.h"
#include "pixfit.h"
#include "webp.h"

namespace romskin::pixfit {

namespace {

// Turns the Report a run leaves behind into the one text the program prints and into its exit
// status. format_message picks the wording by outcome, hands success to written and the usage
// errors to usage_error, and fills the caller's buffer. written wraps the account that summary
// builds; format_summary gives that account alone. The helpers return snprintf's own result, which
// is the length the whole text would have had, so the two public formatters turn it into the
// length really stored. Nothing here allocates or keeps state, and the report's strings are read
// as C strings, so they must not be null.
constexpr const char* kUsage = "Usage: pixfit cardback|background [options] <picture> <bmpfile>\n";

// The numbers in this text are typed in, so they do not follow the constants they describe. For
// example, 1440x960 is kReducedAtLeast (6) times 240x160, and 2880x1920 is twice that, the
// smallest picture that halving still leaves large enough. A change to such a constant needs the
// same change here. The usage and this text together must also fit the caller's buffer (8192 bytes
// in main.cpp), or the end of the help is cut off.
constexpr const char* kHelp =
    "Makes the 16-colour BMP file that deckskin takes as a card back (24x32) or\n"
    "feltmat as a background (240x160) from a PNG, BMP, JPEG, GIF or WebP\n"
    "picture (WebP where pixfit is built with libwebp). It never overwrites a\n"
    "file unless given --force.\n"
    "\n"
    "Options:\n"
    "  --scale         resize a picture of another size, in linear light (pixel\n"
    "                  art at a whole multiple of the size, or smaller by a\n"
    "                  whole factor, pixel for pixel, so it stays crisp); a\n"
    "                  JPEG photo at least 2880 wide and 1920 high is decoded\n"
    "                  at 1/2, 1/4 or 1/8 of its size first, to 1440x960 or more\n"
    "  --fit MODE      how a picture of another shape is scaled (implies --scale):\n"
    "                  cover (the default) fills the size, keeping the middle and\n"
    "                  cutting off the edges that stick out;\n"
    "                  contain keeps the whole picture, centred on the matte;\n"
    "                  stretch fills the size whatever the picture's shape\n"
    "  --matte RRGGBB  the colour that pixels not fully opaque are put on, and\n"
    "                  contain's bars (default ffffff)\n"
    "  --reduce        card back: reduce more than 15 colours to 15\n"
    "  --dither        diffuse the error of reduced colours or grey levels\n"
    "  --palette FILE  card back: use at most 15 colours of a palette (GIMP\n"
    "                  .gpl, JASC-PAL .pal, Adobe .act, a list of hex colours\n"
    "                  RRGGBB) or of a picture (an indexed PNG or BMP, a card\n"
    "                  back that tileview wrote)\n"
    "  --save-palette FILE\n"
    "                  card back: also write the colours used as a GIMP palette\n"
    "                  (never over a file unless given --force)\n"
    "  --red           background: the level is the upper four bits of red, for\n"
    "                  pictures drawn in a palette of 16 levels (by default each\n"
    "                  pixel gets the nearest of the 15 greys by brightness)\n"
    "  --grey, --gray  background: levels by brightness (the default)\n"
    "  --stretch       background: darkest to brightest over all levels\n"
    "  --force         replace an existing BMP file or saved palette (a regular\n"
    "                  file only) in one step: the old file stays whole until\n"
    "                  the new one is in place\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "  --              end of options: the names that follow may start with '-'\n"
    "\n"
    "Pictures: files of up to 48 MiB, up to 8192 pixels a side and as many\n"
    "pixels as the 512 MiB budget holds for the kind of file. A PNG picture\n"
    "larger than that is decoded a row at a time into a smaller picture, up to\n"
    "1048576 pixels a side and 268435456 pixels.\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when something failed (also\n"
    "when the line saying what was written could not be printed), 2 for a\n"
    "usage error. Errors go to standard error.\n";

// The kinds of file this build reads, for the messages that list them.
const char* formats_read() noexcept {
    return webp_built_in() ? "PNG, BMP, JPEG, GIF and WebP" : "PNG, BMP, JPEG and GIF";
}

// The article is part of the name because it goes into the middle of a sentence, as in "a card
// back is 24x32". A kind other than Cardback counts as a background.
const char* kind_name(Kind kind) noexcept { return kind == Kind::Cardback ? "a card back" : "a background"; }

// Names the format the report found, which need not be one that pixfit reads: TIFF has a name here
// though formats_read does not list it.
const char* format_name(Format format) noexcept {
    // There is no default, so a compiler that warns about unhandled enumerators can point out a
    // new format. Unknown leaves the switch and reaches the return below, as would a value outside
    // the enumeration.
    switch (format) {
        case Format::Png: return "PNG";
        case Format::Bmp: return "BMP";
        case Format::Jpeg: return "JPEG";
        case Format::Gif: return "GIF";
        case Format::Tiff: return "TIFF";
        case Format::WebP: return "WebP";
        case Format::Unknown: break;
    }
    return "unknown";
}

// The usage error's first line, then the usage.
int usage_error(const Report& r, std::span<char> out) noexcept {
    const char* const try_help = "Try 'pixfit --help' for the options.\n";
    // The arguments are cut to 100 bytes by %.100s so that the reason always fits. The longest is
    // UnknownKind's: 100 bytes, two quotes and 54 characters of text make 156, and the terminating
    // null 157 of the 160. A longer sentence needs a larger array.
    char reason[160] = {};
    switch (r.outcome) {
        case Outcome::MissingArguments:
            (void)std::snprintf(reason, sizeof reason,
                                "Give the kind of picture, the picture and the BMP file to write");
            break;
        // main sets this outcome itself, without parsing, when the argument list is over its
        // limit, and then names no argument; the shorter text serves an empty one. printf ignores
        // the argument that this shorter format does not use.
        case Outcome::TooManyArguments:
            (void)std::snprintf(reason, sizeof reason,
                                *r.argument == '\0' ? "Too many arguments" : "Too many arguments: '%.100s'",
                                r.argument);
            break;
        case Outcome::UnknownKind:
            (void)std::snprintf(reason, sizeof reason, "'%.100s' is not a kind of picture: give cardback or background",
                                r.argument);
            break;
        case Outcome::UnknownOption:
            (void)std::snprintf(reason, sizeof reason, "Unknown option '%.100s'", r.argument);
            break;
        case Outcome::BadMatte:
            (void)std::snprintf(reason, sizeof reason, "--matte takes a colour as RRGGBB, such as ffffff");
            break;
        // The report holds the kind that was asked for, and the option belongs to the other one,
        // so the names are swapped: --red given with cardback reads "--red is for a background
        // only".
        case Outcome::OptionNotForKind:
            (void)std::snprintf(reason, sizeof reason, "%.100s is for %s only", r.argument,
                                r.kind == Kind::Cardback ? "a background" : "a card back");
            break;
        case Outcome::BadFit:
            (void)std::snprintf(reason, sizeof reason, "--fit takes cover, contain or stretch");
            break;
        case Outcome::MissingFileName:
            (void)std::snprintf(reason, sizeof reason, "%.100s takes a file name", r.argument);
            break;
        // Not reached from format_message, which sends exactly the eight outcomes handled above. A
        // new usage error needs a case here, in format_message and in exit_status; without this
        // one its reason line would be empty.
        default: break;
    }
    return std::snprintf(out.data(), out.size(), "%s\n%s%s", reason, kUsage, try_help);
}

// The success line's account of the file written: its size, the colours or
// levels, and what was done.
int summary(const Report& r, std::span<char> out) noexcept {
    // The size of the file written, which follows from the kind alone; the picture's own size
    // appears only in the scaled part.
    const PictureSize size = size_of(r.kind);
    // This and the other pieces below start as empty strings, so a part that does not apply adds
    // nothing to the final line and needs no format of its own.
    char scaled[128] = {};
    if (r.scaled) {
        // Indexed by the value of r.resize, so the four texts must stay in the order of its
        // enumerators, which must run from 0 to 3. The index is not checked: a new way of resizing
        // needs its text here too.
        constexpr std::array<const char*, 4> kHow{"scaled", "enlarged pixel for pixel", "reduced pixel for pixel",
                                                  "taken pixel for pixel"};
        char reduced[48] = {};
        // 1 means decoded at full size and is not mentioned. With a picture of 4000x3000 and a
        // reduction of 2, the part reads " (scaled from 4000x3000, decoded at 1/2 size)".
        if (r.reduced_by > 1) {
            (void)std::snprintf(reduced, sizeof reduced, ", decoded at 1/%zu size", r.reduced_by);
        }
        (void)std::snprintf(scaled, sizeof scaled, " (%s from %zux%zu%s)", kHow[static_cast<std::size_t>(r.resize)],
                            r.picture.width, r.picture.height, reduced);
    }
    // Given colours are tested first, since with a palette the count that matters is how many of
    // its entries were used, not how many colours the picture had.
    char colours[96] = {};
    if (r.kind == Kind::Cardback && r.given_colours > 0) {
        (void)std::snprintf(colours, sizeof colours, "%zu of the %zu given colours", r.colours_written,
                            r.given_colours);
    } else if (r.kind == Kind::Cardback) {
        // Fewer colours written than found means that they were reduced: 15 written of 40 gives
        // "15 colours (reduced from 40)". Otherwise the count stands alone, and a single one reads
        // "1 colour".
        if (r.colours_written < r.colours) {
            (void)std::snprintf(colours, sizeof colours, "%zu colours (reduced from %zu)", r.colours_written,
                                r.colours);
        } else {
            (void)std::snprintf(colours, sizeof colours, "%zu colour%s", r.colours, r.colours == 1 ? "" : "s");
        }
    } else {
        (void)std::snprintf(colours, sizeof colours, "%zu of 16 levels used, by %s", r.levels,
                            r.by_red ? "red" : "brightness");
    }
    // The matte is written as six hex digits, two a channel with leading zeros, the form in which
    // --matte takes it.
    char flattened[96] = {};
    if (r.flattened > 0) {
        (void)std::snprintf(flattened, sizeof flattened, ", %zu pixel%s not opaque put on %02x%02x%02x", r.flattened,
                            r.flattened == 1 ? "" : "s", r.matte.red, r.matte.green, r.matte.blue);
    }
    // No path and no line end: written adds both, and format_summary's callers get the bare
    // account.
    return std::snprintf(out.data(), out.size(), "%zux%zu%s, %s%s", size.width, size.height, scaled, colours,
                         flattened);
}

int written(const Report& r, std::span<char> out) noexcept {
    // Large enough for every part at its longest: with 20-digit counts the account stays under 250
    // characters. Its length is not needed, as snprintf ends the text with a null and it is read
    // as a C string below.
    std::array<char, 320> account{};
    (void)summary(r, account);
    // convert sets this path only when --save-palette was given, so an empty one means that the
    // BMP file is the only file to name.
    if (*r.saved_palette_path != '\0') {
        return std::snprintf(out.data(), out.size(), "Wrote %s and %s: %s\n", r.output_path, r.saved_palette_path,
                             account.data());
    }
    return std::snprintf(out.data(), out.size(), "Wrote %s: %s\n", r.output_path, account.data());
}

}  // namespace

// main also chooses the stream by this: a status other than success sends the message to standard
// error.
int exit_status(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::Written:
        case Outcome::Help:
        case Outcome::Version: return 0;
        case Outcome::MissingArguments:
        case Outcome::TooManyArguments:
        case Outcome::UnknownKind:
        case Outcome::UnknownOption:
        case Outcome::BadMatte:
        case Outcome::OptionNotForKind:
        case Outcome::BadFit:
        case Outcome::MissingFileName: return 2;
        // Everything that is neither a success nor a usage error is a failure, so a new outcome
        // counts as one until it is listed above.
        default: return 1;
    }
}

// Returns the number of characters stored, without the terminating null; a text too long for the
// buffer is cut, not refused.
std::size_t format_message(const Report& r, std::span<char> out) noexcept {
    // An empty buffer has no room even for the null, and out.size() - 1 at the end would wrap
    // round to a huge length.
    if (out.empty()) {
        return 0;
    }
    const PictureSize size = size_of(r.kind);
    const char* const picture = r.picture_path;
    const char* const output = r.output_path;
    // Stays 0 for an outcome without a case below, which gives an empty message. The switch has no
    // default, so compiler warnings can show such a gap.
    int length = 0;
    switch (r.outcome) {
        case Outcome::Written: length = written(r, out); break;
        // kUsage ends its own line, so the line break between the two makes a blank line.
        case Outcome::Help: length = std::snprintf(out.data(), out.size(), "%s\n%s", kUsage, kHelp); break;
        case Outcome::Version: length = std::snprintf(out.data(), out.size(), "pixfit %s\n", r.version); break;
        case Outcome::MissingArguments:
        case Outcome::TooManyArguments:
        case Outcome::UnknownKind:
        case Outcome::UnknownOption:
        case Outcome::BadMatte:
        case Outcome::OptionNotForKind:
        case Outcome::BadFit:
        case Outcome::MissingFileName: length = usage_error(r, out); break;
        case Outcome::PictureNotFound:
            length = std::snprintf(out.data(), out.size(), "Picture %s could not be found\n", picture);
            break;
        case Outcome::PictureUnreadable:
            length = std::snprintf(out.data(), out.size(), "Picture %s could not be read\n", picture);
            break;
        // For a file whose format was recognised and can be named; NotAPicture below is worded
        // without a format.
        case Outcome::OtherFormat:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is a %s file; pixfit reads %s (save it as PNG)\n", picture,
                                   format_name(r.format), formats_read());
            break;
        case Outcome::NotAPicture:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is not a picture pixfit reads; it reads %s\n", picture, formats_read());
            break;
        case Outcome::UnsupportedVariant:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is a %s file of a kind pixfit does not read (%s); save it as PNG\n", picture,
                                   format_name(r.format), r.variant);
            break;
        case Outcome::Damaged:
            length = std::snprintf(out.data(), out.size(), "%s is a damaged or cut-short %s file\n", picture,
                                   format_name(r.format));
            break;
        // r.scans is the limit that the file went over, not the number of scans in it.
        case Outcome::TooManyScans:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is a damaged JPEG file: it has more than the %zu scans a %s JPEG file has\n",
                                   picture, r.scans, r.progressive ? "progressive" : "sequential");
            break;
        // Shifting by 20 turns bytes into MiB, dropping any remainder: 50331648 bytes print as 48.
        case Outcome::FileTooLarge:
            length =
                std::snprintf(out.data(), out.size(), "%s is too large: pixfit reads picture files of up to %zu MiB\n",
                              picture, kMaxFileBytes >> 20);
            break;
        // The limit comes from the report rather than a constant, because it differs with the kind
        // of file. Megapixels are whole millions rounded down: 268435456 pixels read as 268
        // megapixels.
        case Outcome::TooManyPixels:
            length =
                std::snprintf(out.data(), out.size(),
                              "%s is %zux%zu pixels; pixfit reads pictures of at most %zu pixels (%zu megapixels)\n",
                              picture, r.picture.width, r.picture.height, r.max_pixels, r.max_pixels / 1000000);
            break;
        case Outcome::OverBudget:
            length = std::snprintf(out.data(), out.size(),
                                   "%s needs more than the %zu MiB of memory pixfit decodes a picture in\n", picture,
                                   kMemoryBudget >> 20);
            break;
        case Outcome::WebPNotBuiltIn:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is a WebP file, which this build of pixfit does not read: save it as PNG "
                                   "first, or convert it on the web page\n",
                                   picture);
            break;
        // This is about the length of a side, where TooManyPixels is about the area. Its limit too
        // comes from the report, since a PNG picture decoded a row at a time may have longer sides
        // than others.
        case Outcome::TooLarge:
            length =
                std::snprintf(out.data(), out.size(),
                              "%s is too large: pixfit reads pictures of up to %zu pixels a side\n", picture,
                              r.max_side);
            break;
        case Outcome::OutOfMemory:
            length = std::snprintf(out.data(), out.size(), "Not enough memory to convert %s\n", picture);
            break;
        // The picture's size comes first, then the size its kind must have: "Picture is 300x200; a
        // background is 240x160".
        case Outcome::WrongSize:
            length =
                std::snprintf(out.data(), out.size(), "Picture is %zux%zu; %s is %zux%zu (give --scale to resize it)\n",
                              r.picture.width, r.picture.height, kind_name(r.kind), size.width, size.height);
            break;
        case Outcome::TooManyColours:
            length = std::snprintf(out.data(), out.size(),
                                   "Picture has %zu colours; a card back can have at most %zu (give --reduce)\n",
                                   r.colours, kCardColours);
            break;
        case Outcome::OutputExists:
            length = std::snprintf(out.data(), out.size(), "%s already exists: not overwritten\n", output);
            break;
        case Outcome::OutputNotWritable:
            length = std::snprintf(out.data(), out.size(), "%s could not be written\n", output);
            break;
        // With --force this can be about the saved palette: write_files then puts the palette's
        // path into output_path first, so the message names the right file.
        case Outcome::OutputNotRegular:
            length = std::snprintf(out.data(), out.size(), "%s is not a regular file: not replaced\n", output);
            break;
        case Outcome::PaletteNotFound:
            length = std::snprintf(out.data(), out.size(), "Palette %s could not be found\n", r.palette_path);
            break;
        case Outcome::PaletteUnreadable:
            length = std::snprintf(out.data(), out.size(), "Palette %s could not be read\n", r.palette_path);
            break;
        // The limit shown leaves out the extra byte of main's palette buffer, which is there only
        // to notice a file that is too large.
        case Outcome::PaletteTooLarge:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is too large for a palette: pixfit reads palette files of up to %zu KiB\n",
                                   r.palette_path, kMaxPaletteFileBytes >> 10);
            break;
        case Outcome::NotAPalette:
            length = std::snprintf(out.data(), out.size(),
                                   "%s is not a palette pixfit reads; it reads GIMP (.gpl), JASC-PAL (.pal) and Adobe "
                                   "(.act) palettes, lists of hex colours, and the colours of a picture\n",
                                   r.palette_path);
            break;
        case Outcome::PaletteWithoutColours:
            length = std::snprintf(out.data(), out.size(), "Palette %s has no colours\n", r.palette_path);
            break;
        case Outcome::PaletteTooManyColours:
            // Up to 256 the exact count is given; above that the message says only that there are
            // more, so palette_colours need not be exact there.
            length = r.palette_colours > 256
                         ? std::snprintf(out.data(), out.size(),
                                         "Palette %s has more than 256 colours; a card back can have at most %zu\n",
                                         r.palette_path, kCardColours)
                         : std::snprintf(out.data(), out.size(),
                                         "Palette %s has %zu colours; a card back can have at most %zu\n",
                                         r.palette_path, r.palette_colours, kCardColours);
            break;
        // Five bits hold 32 levels for a channel's 256 values, so different colours can become
        // one. Both are printed as the palette has them, for the user to find and change.
        case Outcome::PaletteSameOnTheGrid:
            length = std::snprintf(
                out.data(), out.size(),
                "Palette %s has %02x%02x%02x and %02x%02x%02x, which a card back stores as one colour (five bits of "
                "red, green and blue)\n",
                r.palette_path, r.same_first.red, r.same_first.green, r.same_first.blue, r.same_second.red,
                r.same_second.green, r.same_second.blue);
            break;
        // Names saved_palette_path, not output_path, so convert must set it before write_files
        // runs, as it does.
        case Outcome::SavedPaletteExists:
            length =
                std::snprintf(out.data(), out.size(), "%s already exists: not overwritten\n", r.saved_palette_path);
            break;
        // Also the outcome when the palette's text comes out empty, in which case convert stops
        // before writing either file.
        case Outcome::SavedPaletteNotWritable:
            length = std::snprintf(out.data(), out.size(), "%s could not be written\n", r.saved_palette_path);
            break;
    }
    // A negative result is snprintf's error and counts as no text. Otherwise the result may exceed
    // what was stored: for a text of 9000 characters and a buffer of 8192 this gives 8191, so the
    // caller's view never reaches past the buffer.
    return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), out.size() - 1);
}

// Does not look at the outcome, so it makes sense only for a report whose conversion succeeded.
// Cutting and an empty buffer are handled as in format_message.
std::size_t format_summary(const Report& report, std::span<char> out) noexcept {
    if (out.empty()) {
        return 0;
    }
    const int length = summary(report, out);
    return length < 0 ? 0 : std::min(static_cast<std::size_t>(length), out.size() - 1);
}

}  // namespace romskin::pixfit

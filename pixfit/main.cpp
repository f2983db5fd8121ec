// pixfit cardback|background [options] <picture> <bmpfile>: makes the 16-colour
// BMP file that deckskin or feltmat takes from a PNG, BMP or JPEG picture.
#include <array>
#include <cstdint>
#include <string_view>

#include "args.h"
#include "command.h"
#include "command_line.h"
#include "console.h"
#include "file.h"
#include "file_source.h"
#include "palette.h"
#include "signals.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

// Every byte of them that is read is written first. They take 1.3 MB, more
// than a Linux stack limited with ulimit -s 1024 holds and two thirds of what
// Windows gives a program's stack: in static storage instead (below).
struct Buffers {  // NOLINT(cppcoreguidelines-pro-type-member-init)
    FitWork work;
    std::array<std::uint8_t, kMaxBmpBytes> bmp;
    std::array<std::uint8_t, kMaxPaletteFileBytes + 1> palette_file;  // a byte more: a file too large is told
    std::array<char, 4096> saved_palette;                             // 15 lines of a GIMP palette and its header
};

// Reads the palette file of --palette into given: Written, or why not.
Outcome read_given_palette(const char* path, Buffers& buffers, GivenColours& given, Report& report) noexcept {
    File file = open_file_for_reading(path);
    if (!file.is_open()) {
        return report.outcome = Outcome::PaletteNotFound;
    }
    std::size_t size = 0;
    {
        FileSource source(file.get());
        size = read_bytes(source.source(), buffers.palette_file);
        if (source_failed(source.source())) {
            return report.outcome = Outcome::PaletteUnreadable;
        }
    }
    (void)file.close();  // only read from
    return read_palette_file(std::span(buffers.palette_file).first(size), given, report);
}

// The GIMP palette of the colours the card back's BMP file uses (its first
// entries), named after the BMP file.
std::span<const std::uint8_t> saved_palette(std::span<const std::uint8_t> bmp, const Report& report,
                                            Buffers& buffers) noexcept {
    const std::size_t length =
        write_used_palette(bmp, report.colours_written, report.output_path, buffers.saved_palette);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text's bytes
    return {reinterpret_cast<const std::uint8_t*>(buffers.saved_palette.data()), length};
}

// Writes the BMP file and, with --save-palette, the palette beside it: both
// or neither (a palette that cannot be written takes the new BMP file away
// again). With --force each replaces a regular file of its name in one step;
// the palette goes first, so that one of another kind stops the run before
// anything is replaced.
Outcome write_files(const Command& command, std::span<const std::uint8_t> bmp, std::span<const std::uint8_t> gpl,
                    Report& report) noexcept {
    const char* const palette = command.save_palette;
    if (command.force) {
        if (palette != nullptr) {
            switch (replace_file_with(palette, gpl)) {
                case Replaced::Yes: break;
                case Replaced::NotRegular:
                    report.output_path = palette;
                    return report.outcome = Outcome::OutputNotRegular;
                case Replaced::Failed: return report.outcome = Outcome::SavedPaletteNotWritable;
            }
        }
        switch (replace_file_with(command.output, bmp)) {
            case Replaced::Yes: return report.outcome = Outcome::Written;
            case Replaced::NotRegular: return report.outcome = Outcome::OutputNotRegular;
            case Replaced::Failed: return report.outcome = Outcome::OutputNotWritable;
        }
    }
    if (palette != nullptr && path_exists(palette)) {
        return report.outcome = Outcome::SavedPaletteExists;
    }
    switch (create_file_with(command.output, bmp)) {
        case Created::Yes: break;
        case Created::Exists: return report.outcome = Outcome::OutputExists;
        case Created::Failed: return report.outcome = Outcome::OutputNotWritable;
    }
    if (palette == nullptr) {
        return report.outcome = Outcome::Written;
    }
    const Created saved = create_file_with(palette, gpl);
    if (saved == Created::Yes) {
        return report.outcome = Outcome::Written;
    }
    (void)remove_file(command.output);
    return report.outcome = saved == Created::Exists ? Outcome::SavedPaletteExists : Outcome::SavedPaletteNotWritable;
}

// Reads the picture, converts it, and writes the BMP file, which appears
// whole or not at all and never replaces a file. The picture is closed
// before the output is created.
Outcome convert(const Command& command, Buffers& buffers, Report& report, RunSignals& signals) noexcept {
    FitOptions options = command.options;
    GivenColours given;
    if (command.palette != nullptr) {
        if (read_given_palette(command.palette, buffers, given, report) != Outcome::Written) {
            return report.outcome;
        }
        options.palette = std::span(given.colours).first(given.count);
    }
    File picture = open_file_for_reading(command.picture);
    if (!picture.is_open()) {
        return report.outcome = Outcome::PictureNotFound;
    }
    std::size_t size = 0;
    {
        FileSource source(picture.get());
        if (fit_picture(source.source(), options, buffers.work, buffers.bmp, size, report) != Outcome::Written) {
            return report.outcome;
        }
    }
    (void)picture.close();  // only read from: nothing of it can be lost
    const std::span<const std::uint8_t> bmp = std::span(buffers.bmp).first(size);
    std::span<const std::uint8_t> gpl;
    if (command.save_palette != nullptr) {
        report.saved_palette_path = command.save_palette;
        gpl = saved_palette(bmp, report, buffers);
        if (gpl.empty()) {
            return report.outcome = Outcome::SavedPaletteNotWritable;
        }
    }
    signals.hold_off();
    return write_files(command, bmp, gpl, report);
}

// Room for the longest message: the help, or a line with two paths.
constexpr std::size_t kMaxMessageText = 8192;

int run(const Utf8Args& args, Buffers& buffers) noexcept {
    RunSignals signals;
    Report report;
    report.version = ROMSKIN_VERSION;
    Command command;
    if (args.too_many()) {
        report.outcome = Outcome::TooManyArguments;
    } else if (parse_command_line(args.count(), args.values(), command, report) == Outcome::Written) {
        (void)convert(command, buffers, report, signals);
    }
    // A SIGINT, SIGTERM or SIGHUP that came while the file was written acts
    // only once the line saying what became of it is out.
    std::array<char, kMaxMessageText> message{};
    const std::string_view text(message.data(), format_message(report, message));
    const int status = exit_status(report.outcome);
    if (status != kExitSuccess) {
        print_error(text);
        signals.let_through();
        return status;
    }
    print(text);
    const bool lost = output_failed();  // the line saying what was done is lost
    signals.let_through();
    return lost ? kExitFailure : status;
}

// In storage that takes no room in the program's file: their members' own
// first values are set before main(), as they were on the stack, and the
// rest is left for the run to write.
Buffers buffers;  // NOLINT(cppcoreguidelines-pro-type-member-init): the one run's work areas

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    return run(args, buffers);
}

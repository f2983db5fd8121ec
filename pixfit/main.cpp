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
#include "signals.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

// Every byte of them that is read is written first.
struct Buffers {  // NOLINT(cppcoreguidelines-pro-type-member-init)
    FitWork work;
    std::array<std::uint8_t, kMaxBmpBytes> bmp;
};

// Reads the picture, converts it, and writes the BMP file, which appears
// whole or not at all and never replaces a file. The picture is closed
// before the output is created.
Outcome convert(const Command& command, Buffers& buffers, Report& report, RunSignals& signals) noexcept {
    File picture = open_file_for_reading(command.picture);
    if (!picture.is_open()) {
        return report.outcome = Outcome::PictureNotFound;
    }
    std::size_t size = 0;
    {
        FileSource source(picture.get());
        if (fit_picture(source.source(), command.options, buffers.work, buffers.bmp, size, report) !=
            Outcome::Written) {
            return report.outcome;
        }
    }
    (void)picture.close();  // only read from: nothing of it can be lost
    signals.hold_off();
    const std::span<const std::uint8_t> bmp = std::span(buffers.bmp).first(size);
    if (command.force) {
        switch (replace_file_with(command.output, bmp)) {
            case Replaced::Yes: return report.outcome = Outcome::Written;
            case Replaced::NotRegular: return report.outcome = Outcome::OutputNotRegular;
            case Replaced::Failed: return report.outcome = Outcome::OutputNotWritable;
        }
    }
    switch (create_file_with(command.output, bmp)) {
        case Created::Yes: return report.outcome = Outcome::Written;
        case Created::Exists: return report.outcome = Outcome::OutputExists;
        case Created::Failed: break;
    }
    return report.outcome = Outcome::OutputNotWritable;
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

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    Buffers buffers;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    return run(args, buffers);
}

// pixfit cardback|background [options] <picture> <bmpfile>: makes the 16-colour
// BMP file that deckskin or feltmat takes from a PNG, BMP or JPEG picture.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "args.h"
#include "console.h"
#include "file.h"
#include "pixfit.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

// The picture file as a source of bytes.
ByteSource file_source(File& file) noexcept {
    ByteSource source;
    source.user = file.get();
    source.read = [](void* user, std::uint8_t* data, std::size_t size) noexcept -> std::size_t {
        return std::fread(data, 1, size, static_cast<std::FILE*>(user));
    };
    source.skip = [](void* user, std::uint64_t count) noexcept -> std::uint64_t {
        std::array<std::uint8_t, 512> scrap{};
        std::uint64_t passed = 0;
        while (passed < count) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - passed, scrap.size()));
            const std::size_t got = std::fread(scrap.data(), 1, want, static_cast<std::FILE*>(user));
            passed += got;
            if (got < want) {
                break;
            }
        }
        return passed;
    };
    source.failed = [](void* user) noexcept { return std::ferror(static_cast<std::FILE*>(user)) != 0; };
    return source;
}

// Writes the file under a temporary name in the same folder and then gives it
// its own name, which never replaces a file: a run that is ended half-way
// leaves no partial file under the output's name, and one that fails removes
// its temporary file. Signals are held off meanwhile, so that it goes too.
Outcome write_new_file(const char* path, std::span<const std::uint8_t> bytes, RunSignals& signals) noexcept {
    std::array<char, 4200> temp{};
    const int length = std::snprintf(temp.data(), temp.size(), "%s.%lu.part", path, process_number());
    if (length < 0 || static_cast<std::size_t>(length) >= temp.size()) {
        return Outcome::OutputNotWritable;
    }
    signals.hold_off();
    bool existed = false;
    File file = create_new_file(temp.data(), existed);
    if (!file.is_open()) {
        return Outcome::OutputNotWritable;  // a temporary file of that name is another run's
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!file.close() || !written) {
        (void)remove_file(temp.data());
        return Outcome::OutputNotWritable;
    }
    if (!name_new_file(temp.data(), path, existed)) {
        return existed ? Outcome::OutputExists : Outcome::OutputNotWritable;
    }
    return Outcome::Written;
}

struct Buffers {  // NOLINT(cppcoreguidelines-pro-type-member-init)
    FitWork work;
    std::array<std::uint8_t, kMaxBmpBytes> bmp;
};

// Reads the picture, converts it, and writes the BMP file; the picture is
// closed before the output is created.
Outcome convert(const Command& command, Buffers& buffers, Report& report, RunSignals& signals) noexcept {
    File picture = open_file_for_reading(command.picture);
    if (!picture.is_open()) {
        return report.outcome = Outcome::PictureNotFound;
    }
    ByteSource source = file_source(picture);
    std::size_t size = 0;
    if (fit_picture(source, command.options, buffers.work, buffers.bmp, size, report) != Outcome::Written) {
        return report.outcome;
    }
    (void)picture.close();  // only read from: nothing of it can be lost
    return report.outcome = write_new_file(command.output, std::span(buffers.bmp).first(size), signals);
}

int run(int argc, const char* const* argv, Buffers& buffers) noexcept {
    RunSignals signals;
    Report report;
    report.version = ROMSKIN_VERSION;
    Command command;
    if (static_cast<std::size_t>(argc) >= Utf8Args::kMaxArgs) {
        report.outcome = Outcome::TooManyArguments;
    } else if (parse_command_line(argc, argv, command, report) == Outcome::Written) {
        (void)convert(command, buffers, report, signals);
    }
    signals.let_through();
    std::array<char, 8192> message{};
    const std::string_view text(message.data(), format_message(report, message));
    const int status = exit_status(report.outcome);
    if (status == kExitSuccess) {
        print(text);
    } else {
        print_error(text);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    Buffers buffers;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    return run(args.count(), args.values(), buffers);
}

// pixfit cardback|background [options] <picture> <bmpfile>: makes the 16-colour
// BMP file that deckskin or feltmat takes from a PNG, BMP or JPEG picture.
#include <array>
#include <cstdio>

#include "args.h"
#include "file.h"
#include "pixfit.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

// The picture file as a source of bytes.
PictureSource file_source(File& file) noexcept {
    PictureSource source;
    source.user = file.get();
    source.read = [](void* user, std::span<std::uint8_t> out) noexcept -> std::size_t {
        return out.empty() ? 0 : std::fread(out.data(), 1, out.size(), static_cast<std::FILE*>(user));
    };
    source.failed = [](void* user) noexcept { return std::ferror(static_cast<std::FILE*>(user)) != 0; };
    return source;
}

// Creates the output file, which must not exist yet, and writes all of it; a
// file that could not be written whole is removed again.
Outcome write_new_file(const char* path, std::span<const std::uint8_t> bytes) noexcept {
    bool existed = false;
    File file = create_new_file(path, existed);
    if (!file.is_open()) {
        return existed ? Outcome::OutputExists : Outcome::OutputNotWritable;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!file.close() || !written) {
        (void)remove_file(path);
        return Outcome::OutputNotWritable;
    }
    return Outcome::Written;
}

// Every byte of them that is read is written first.
struct Buffers {  // NOLINT(cppcoreguidelines-pro-type-member-init)
    FitWork work;
    std::array<std::uint8_t, kMaxBmpBytes> bmp;
};

// Reads the picture, converts it, and writes the BMP file; the picture is
// closed before the output is created.
Outcome convert(const Command& command, Buffers& buffers, Report& report) noexcept {
    File picture = open_file(command.picture, "rb");
    if (!picture.is_open()) {
        return report.outcome = Outcome::PictureNotFound;
    }
    PictureSource source = file_source(picture);
    std::size_t size = 0;
    if (fit_picture(source, command.options, buffers.work, buffers.bmp, size, report) != Outcome::Written) {
        return report.outcome;
    }
    (void)picture.close();  // only read from: nothing of it can be lost
    return report.outcome = write_new_file(command.output, std::span(buffers.bmp).first(size));
}

int run(int argc, const char* const* argv, Buffers& buffers) noexcept {
    Report report;
    report.version = ROMSKIN_VERSION;
    Command command;
    if (static_cast<std::size_t>(argc) >= Utf8Args::kMaxArgs) {
        report.outcome = Outcome::TooManyArguments;
    } else if (parse_command_line(argc, argv, command, report) == Outcome::Written) {
        (void)convert(command, buffers, report);
    }
    std::array<char, 8192> message{};
    const std::size_t length = format_message(report, message);
    const int status = exit_status(report.outcome);
    // A message that cannot be printed has nowhere else to go.
    (void)std::fwrite(message.data(), 1, length, status == 0 ? stdout : stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Args args(argc, argv);
    Buffers buffers;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    return run(args.count(), args.values(), buffers);
}

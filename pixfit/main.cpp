// pixfit cardback|background [options] <picture> <bmpfile>: makes the 16-colour
// BMP file that deckskin or feltmat takes from a PNG, BMP or JPEG picture.
#include <algorithm>
#include <array>
#include <cstdio>

#include "args.h"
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
    ByteSource source = file_source(picture);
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

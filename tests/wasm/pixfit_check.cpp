// pixfit's conversion run as the pixfit program runs it, for builds that have
// no pixfit program: the WebAssembly build runs it in Node, and its files must
// be the ones pixfit writes on Linux (the table tests/pixfit_golden.txt).
//
//   romskin_pixfit_check cardback|background [options] <picture> <bmpfile>
//
// It takes pixfit's options, converts the picture and writes the BMP file
// (over one already there); the exit status is 0 when it was written, 1 when
// the conversion failed, 2 for a command line it does not take. Its message
// goes to standard error.
#include <array>
#include <cstdio>
#include <cstring>

#include "pixfit.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

FitWork g_work;
std::array<std::uint8_t, kMaxBmpBytes> g_bmp;

struct FileReader {
    std::FILE* file = nullptr;

    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept {
        return std::fread(data, 1, size, static_cast<FileReader*>(user)->file);
    }
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept {
        std::array<std::uint8_t, 512> scrap{};
        std::uint64_t done = 0;
        while (done < count) {
            const std::size_t want =
                count - done < scrap.size() ? static_cast<std::size_t>(count - done) : scrap.size();
            const std::size_t got = read(user, scrap.data(), want);
            done += got;
            if (got < want) {
                break;
            }
        }
        return done;
    }
    static bool failed(void* user) noexcept { return std::ferror(static_cast<FileReader*>(user)->file) != 0; }
};

bool parse_colour(const char* text, Rgb& colour) {
    unsigned value = 0;
    if (std::strlen(text) != 6 || std::sscanf(text, "%6x", &value) != 1) {
        return false;
    }
    colour = Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value)};
    return true;
}

bool parse_fit(const char* text, FitMode& fit) {
    if (std::strcmp(text, "cover") == 0) {
        fit = FitMode::Cover;
    } else if (std::strcmp(text, "contain") == 0) {
        fit = FitMode::Contain;
    } else if (std::strcmp(text, "stretch") == 0) {
        fit = FitMode::Stretch;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    FitOptions options;
    const char* names[2] = {};
    int named = 0;
    if (argc < 2 || (std::strcmp(argv[1], "cardback") != 0 && std::strcmp(argv[1], "background") != 0)) {
        return 2;
    }
    options.kind = std::strcmp(argv[1], "cardback") == 0 ? Kind::Cardback : Kind::Background;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--scale") == 0) {
            options.scale = true;
        } else if (std::strcmp(a, "--reduce") == 0) {
            options.reduce = true;
        } else if (std::strcmp(a, "--dither") == 0) {
            options.dither = true;
        } else if (std::strcmp(a, "--grey") == 0 || std::strcmp(a, "--gray") == 0) {
            options.red = false;
        } else if (std::strcmp(a, "--red") == 0) {
            options.red = true;
        } else if (std::strcmp(a, "--fit") == 0 && i + 1 < argc && parse_fit(argv[i + 1], options.fit)) {
            options.scale = true;
            ++i;
        } else if (std::strcmp(a, "--stretch") == 0) {
            options.stretch = true;
        } else if (std::strcmp(a, "--matte") == 0 && i + 1 < argc && parse_colour(argv[i + 1], options.matte)) {
            ++i;
        } else if (a[0] != '-' && named < 2) {
            names[named++] = a;
        } else {
            return 2;
        }
    }
    if (named != 2) {
        return 2;
    }
    FileReader reader{std::fopen(names[0], "rb")};
    if (reader.file == nullptr) {
        std::fprintf(stderr, "%s could not be opened\n", names[0]);
        return 1;
    }
    ByteSource source{&FileReader::read, &FileReader::skip, &FileReader::failed, &reader};
    Report report;
    report.picture_path = names[0];
    report.output_path = names[1];
    std::size_t size = 0;
    const Outcome outcome = fit_picture(source, options, g_work, g_bmp, size, report);
    (void)std::fclose(reader.file);
    std::array<char, 1024> message{};
    (void)format_message(report, message);
    std::fputs(message.data(), stderr);
    if (outcome != Outcome::Written) {
        return 1;
    }
    std::FILE* out = std::fopen(names[1], "wb");
    if (out == nullptr || std::fwrite(g_bmp.data(), 1, size, out) != size || std::fclose(out) != 0) {
        return 1;
    }
    return 0;
}

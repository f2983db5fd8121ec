// pixfit's fitting of a picture to a card back, against the rule it replaced
// (every resize stretched to 24x32; a whole multiple taken as the middle
// pixel of each block).
//
//     romskin_fit_bench [benchmark options]     time per picture fitted
//     romskin_fit_bench dump MODE W H in.rgba out.rgb
//     romskin_fit_bench dump-jpeg MODE in.jpg out.rgb
//
// dump fits a raw RGBA picture of W x H with MODE (cover, contain, stretch, or
// before: the replaced rule; cover-reduced and contain-reduced: reduced first
// as a PNG picture too large to decode whole is) and writes the 24x32 card back
// (240x160 background) it becomes, as raw RGB, before its colours are counted
// or reduced: bench/fit-error scores it. dump-jpeg does the same with a JPEG
// file decoded as pixfit decodes it: a large photo at a reduced size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "pixfit.h"
#include "png_stream.h"
#include "stb.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

// The replaced rule, kept here only to be measured against.
void fit_before(const std::vector<std::uint8_t>& rgba, PictureSize from, std::span<Rgba> out) {
    const PictureSize to = size_of(Kind::Cardback);
    if (from.width % to.width == 0 && from.height % to.height == 0) {
        const std::size_t across = from.width / to.width;
        const std::size_t down = from.height / to.height;
        for (std::size_t y = 0; y < to.height; ++y) {
            for (std::size_t x = 0; x < to.width; ++x) {
                const std::size_t at = 4 * ((y * down + down / 2) * from.width + x * across + across / 2);
                out[y * to.width + x] = Rgba{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
            }
        }
        return;
    }
    (void)stbir_resize_uint8_srgb(rgba.data(), static_cast<int>(from.width), static_cast<int>(from.height), 0,
                                  reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(to.width),
                                  static_cast<int>(to.height), 0, 4, 3, 0);
}

struct Fitter {
    std::unique_ptr<FitWork> work = std::make_unique<FitWork>();
    std::unique_ptr<std::array<std::uint8_t, kMaxBmpBytes>> bmp =
        std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();

    // The fitted card back (a background for a mode felt-...), in
    // work->picture; false when it could not be made.
    bool fit(const std::vector<std::uint8_t>& rgba, PictureSize from, std::string_view mode) {
        if (mode == "before") {
            fit_before(rgba, from, std::span(work->picture).first(kCardPixels));
            return true;
        }
        // "-reduced": first reduced as a PNG picture too large to decode whole
        // is (png_stream.h), then fitted.
        const std::string_view reduced_mode = "-reduced";
        const bool reduced = mode.size() > reduced_mode.size() && mode.ends_with(reduced_mode);
        if (reduced) {
            mode.remove_suffix(reduced_mode.size());
        }
        std::vector<std::uint8_t> smaller;
        PictureSize size_fitted = from;
        if (reduced) {
            size_fitted = reduced_size(from);
            smaller.resize(4 * size_fitted.width * size_fitted.height);
            reduce_plain(rgba, from, size_fitted, smaller);
        }
        FitOptions options;
        options.scale = true;
        if (mode.starts_with("felt-")) {
            options.kind = Kind::Background;
            mode.remove_prefix(5);
        }
        options.fit = mode == "contain" ? FitMode::Contain : mode == "stretch" ? FitMode::Stretch : FitMode::Cover;
        Report report;
        std::size_t size = 0;
        const Outcome outcome = fit_pixels(reduced ? smaller : rgba, size_fitted, options, *work, *bmp, size, report);
        return outcome == Outcome::Written || outcome == Outcome::TooManyColours;
    }
};

int write_fitted(const Fitter& fitter, std::string_view mode, const char* path);

int dump(int argc, char** argv) {
    if (argc != 7) {
        std::fputs("usage: romskin_fit_bench dump MODE W H in.rgba out.rgb\n", stderr);
        return 2;
    }
    const PictureSize from{std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10)};
    std::vector<std::uint8_t> rgba(4 * from.width * from.height);
    std::FILE* in = std::fopen(argv[5], "rb");
    if (in == nullptr || std::fread(rgba.data(), 1, rgba.size(), in) != rgba.size()) {
        std::fputs("cannot read the picture\n", stderr);
        return 1;
    }
    std::fclose(in);
    Fitter fitter;
    if (!fitter.fit(rgba, from, argv[2])) {
        std::fputs("not fitted\n", stderr);
        return 1;
    }
    return write_fitted(fitter, argv[2], argv[6]);
}

// dump-jpeg MODE in.jpg out.rgb: the JPEG file decoded as pixfit decodes it
// (a large photo at a reduced size), then fitted as dump fits it.
int dump_jpeg(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: romskin_fit_bench dump-jpeg MODE in.jpg out.rgb\n", stderr);
        return 2;
    }
    std::vector<std::uint8_t> file;
    if (std::FILE* in = std::fopen(argv[3], "rb")) {
        int c = 0;
        while ((c = std::fgetc(in)) != EOF) {
            file.push_back(static_cast<std::uint8_t>(c));
        }
        std::fclose(in);
    }
    SpanSource memory(file);
    DecodedPicture decoded;
    Report report;
    if (decode_picture(memory.source(), decoded, report) != Outcome::Written) {
        std::fputs("not decoded\n", stderr);
        return 1;
    }
    const std::vector<std::uint8_t> rgba(decoded.pixels().begin(), decoded.pixels().end());
    const PictureSize size = decoded.size;
    release_picture(decoded);
    Fitter fitter;
    if (!fitter.fit(rgba, size, argv[2])) {
        std::fputs("not fitted\n", stderr);
        return 1;
    }
    return write_fitted(fitter, argv[2], argv[4]);
}

int write_fitted(const Fitter& fitter, std::string_view mode, const char* path) {
    const std::size_t pixels = mode.starts_with("felt-") ? kBackgroundWidth * kBackgroundHeight : kCardPixels;
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < pixels; ++i) {
        const Rgba p = fitter.work->picture[i];  // flattened onto white, as pixfit does, except before
        const auto over = [&](unsigned c) {
            return static_cast<std::uint8_t>((c * p.alpha + 255 * (255 - p.alpha) + 127) / 255);
        };
        rgb.insert(rgb.end(), {over(p.red), over(p.green), over(p.blue)});
    }
    std::FILE* out = std::fopen(path, "wb");
    const bool written = out != nullptr && std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    return (out != nullptr && std::fclose(out) == 0 && written) ? 0 : 1;
}

// A photo-like picture: smooth shading and grain.
std::vector<std::uint8_t> photo(PictureSize size) {
    std::vector<std::uint8_t> rgba(4 * size.width * size.height);
    std::mt19937 random(7);
    for (std::size_t y = 0; y < size.height; ++y) {
        for (std::size_t x = 0; x < size.width; ++x) {
            std::uint8_t* p = &rgba[4 * (y * size.width + x)];
            const unsigned grain = random() % 24;
            p[0] = static_cast<std::uint8_t>((x * 200 / size.width + grain) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 200 / size.height + grain) & 0xFF);
            p[2] = static_cast<std::uint8_t>(((x + y) * 100 / size.width + grain) & 0xFF);
            p[3] = 255;
        }
    }
    return rgba;
}

void bm_fit(benchmark::State& state, std::string_view mode) {
    const PictureSize from{static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))};
    const std::vector<std::uint8_t> rgba = photo(from);
    Fitter fitter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitter.fit(rgba, from, mode));
        benchmark::ClobberMemory();
    }
}

const auto kSizes = [](benchmark::internal::Benchmark* b) {
    b->Args({96, 128})->Args({150, 200})->Args({640, 480})->Args({3000, 2000})->Unit(benchmark::kMicrosecond);
};
BENCHMARK_CAPTURE(bm_fit, before, std::string_view("before"))->Apply(kSizes);
BENCHMARK_CAPTURE(bm_fit, cover, std::string_view("cover"))->Apply(kSizes);
BENCHMARK_CAPTURE(bm_fit, contain, std::string_view("contain"))->Apply(kSizes);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "dump") {
        return dump(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "dump-jpeg") {
        return dump_jpeg(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

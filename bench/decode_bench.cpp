// pixfit's decoding of crafted pictures: headers that claim large sizes over a
// few bytes of data, JPEG files with repeated scans, and GIF files whose frame
// is followed by megabytes of LZW codes that each stand for thousands of
// pixels (read no further than the frame's last pixel). The ones refused are
// refused from their headers, before anything large is allocated; the others
// are the most costly that are still accepted: pictures at the pixel limit of
// their kind of file, a progressive JPEG file of the most scans allowed. Each
// reports its time and the peak of the memory its conversion allocated
// (peak_MiB), and whether it was written. Then PNG pictures too large for
// stb_image, which are decoded a row at a time into a reduced picture
// (png_stream.h), beside the largest that stb_image decodes, both ways.
//
//   romskin_decode_bench                       runs the benchmarks
//   romskin_decode_bench --write-inputs DIR    writes the crafted files into DIR
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "budget.h"
#include "pixfit.h"
#include "png_stream.h"
#include "support/crafted.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;
using crafted::Bytes;

Bytes read_whole(const std::string& path) {
    Bytes bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c = 0;
        while ((c = std::fgetc(f)) != EOF) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
        (void)std::fclose(f);
    }
    return bytes;
}

// The side of the largest square picture of a kind of file that is accepted.
std::uint32_t side_at_limit(std::size_t half_bytes_per_pixel) {
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(max_pixels(half_bytes_per_pixel))));
}

struct Input {
    std::string name;
    Bytes bytes;
    bool streamed = false;  // decoded by the streamed decoder, even when stb_image could
};

// 8-bit RGB: noisy, each row 4096 bytes of noise repeated across it (each
// row's own), which packs to about a sixth of its size with
// stb_image_write's compressor; or smooth, gradients across and down, each
// row Up-filtered from the one before, which pack to almost nothing.
Bytes png_rgb(std::uint32_t width, std::uint32_t height, bool noisy) {
    constexpr std::size_t kPeriod = 4096;
    const std::size_t row_bytes = 3 * std::size_t{width};
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + row_bytes));
    std::uint32_t seed = 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(noisy ? 0 : 2);
        const std::size_t start = raw.size();
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::size_t x = i / 3;
            const std::size_t c = i % 3;
            if (noisy) {
                seed = seed * 1103515245U + 12345U;
                raw.push_back(i < kPeriod ? static_cast<unsigned char>(seed >> 16) : raw[start + i - kPeriod]);
            } else {
                const std::size_t base = (x * (c + 1) * 255 / width + std::size_t{y} * 255 / height) & 0xFFU;
                raw.push_back(y == 0 ? static_cast<unsigned char>(base) : static_cast<unsigned char>(0));
            }
        }
    }
    int packed_size = 0;
    unsigned char* packed = stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &packed_size, 5);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    crafted::put_be32(ihdr, width);
    crafted::put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    crafted::png_chunk(out, "IHDR", ihdr);
    for (int at = 0; at < packed_size; at += 1 << 20) {
        crafted::png_chunk(out, "IDAT", Bytes(packed + at, packed + std::min(packed_size, at + (1 << 20))));
    }
    crafted::png_chunk(out, "IEND", {});
    std::free(packed);  // NOLINT(cppcoreguidelines-no-malloc)
    return out;
}

std::vector<Input> inputs() {
    const Bytes jpeg = read_whole(std::string(TEST_DATA_DIR) + "/card.jpg");
    const Bytes progressive = read_whole(std::string(TEST_DATA_DIR) + "/card-progressive.jpg");
    const Bytes baseline_8192 = crafted::jpeg_claiming(jpeg, 8192, 8192);
    // Progressive, three components: three bytes a sample and four a pixel.
    const std::uint32_t progressive_side = side_at_limit(2 * 13);
    const Bytes progressive_limit = crafted::jpeg_claiming(progressive, static_cast<std::uint16_t>(progressive_side),
                                                           static_cast<std::uint16_t>(progressive_side));
    const std::size_t scans = 1;  // the first scan's header alone is kept
    const Bytes at_limit = png_rgb(side_at_limit(2 * 7), side_at_limit(2 * 7), true);
    return {
        {"png_1bit_8192", crafted::png_of_zeros(8192, 8192, 1, 0, false)},
        {"png_16bit_interlaced_8192", crafted::png_of_zeros(8192, 8192, 16, 6, true)},
        {"jpeg_baseline_8192", baseline_8192},
        {"jpeg_baseline_8192_50_scans", crafted::jpeg_scan_repeated(baseline_8192, 50)},
        {"bmp_54_bytes_8192", crafted::bmp_claiming(8192, 8192)},
        {"png_8bit_rgba_at_limit", crafted::png_of_zeros(side_at_limit(2 * 8), side_at_limit(2 * 8), 8, 6, false)},
        {"png_16bit_interlaced_at_limit",
         crafted::png_of_zeros(side_at_limit(2 * 28), side_at_limit(2 * 28), 16, 6, true)},
        {"jpeg_progressive_at_limit_64_scans", crafted::jpeg_scan_repeated(progressive_limit, kMaxJpegScans - scans)},
        {"jpeg_progressive_at_limit_65_scans",
         crafted::jpeg_scan_repeated(progressive_limit, kMaxJpegScans - scans + 1)},
        // A card back's frame, then megabytes of codes that each stand for thousands of pixels.
        {"gif_lzw_bomb_5MB", crafted::gif_bomb_file(24, 32, 5000000)},
        {"gif_lzw_bomb_48MiB", crafted::gif_bomb_file(24, 32, kMaxFileBytes / 256 * 255 - 1024)},
        // PNG pictures too large for stb_image, decoded a row at a time; the
        // largest stb_image decodes, both ways.
        {"png_rgb_noisy_6923_stb", at_limit},
        {"png_rgb_noisy_6923_streamed", at_limit, true},
        {"png_rgb_noisy_8000x6000", png_rgb(8000, 6000, true)},
        {"png_rgb_smooth_16000x12000", png_rgb(16000, 12000, false)},
        {"png_1bit_16384_at_streamed_limit", crafted::png_of_zeros(16384, 16384, 1, 0, false)},
    };
}

// The streamed decoder's way of fit_picture, on a picture stb_image decodes too.
Outcome fit_streamed(const Bytes& file, const FitOptions& options, FitWork& work,
                     std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& size, Report& report) {
    budget_start();
    const PictureSize whole{
        std::size_t{file[16]} << 24 | std::size_t{file[17]} << 16 | std::size_t{file[18]} << 8 | file[19],
        std::size_t{file[20]} << 24 | std::size_t{file[21]} << 16 | std::size_t{file[22]} << 8 | file[23]};
    DecodedPicture picture;
    Outcome outcome = decode_png_reduced(file, reduced_size(whole), picture, report);
    if (outcome == Outcome::Written) {
        outcome = fit_pixels(picture.pixels(), picture.size, options, work, bmp, size, report);
    }
    release_picture(picture);
    return outcome;
}

void decode(benchmark::State& state, const Input& input) {
    const Bytes& file = input.bytes;
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    FitOptions options;
    options.scale = true;
    options.reduce = true;
    Outcome outcome = Outcome::Written;
    for (auto _ : state) {
        SpanSource memory(file);
        Report report;
        std::size_t size = 0;
        outcome = input.streamed ? fit_streamed(file, options, *work, *bmp, size, report)
                                 : fit_picture(memory.source(), options, *work, *bmp, size, report);
        benchmark::DoNotOptimize(size);
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["peak_MiB"] = static_cast<double>(budget_use().peak) / (1 << 20);
    state.counters["written"] = outcome == Outcome::Written ? 1 : 0;
    state.counters["outcome"] = static_cast<double>(outcome);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
        for (const Input& input : inputs()) {
            const std::string path = std::string(argv[2]) + "/" + input.name;
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(input.bytes.data(), 1, input.bytes.size(), f) != input.bytes.size() ||
                std::fclose(f) != 0) {
                std::fprintf(stderr, "%s could not be written\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    for (const Input& input : inputs()) {
        benchmark::RegisterBenchmark(input.name.c_str(), decode, input)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

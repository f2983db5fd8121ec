// pixfit's decoding of crafted pictures, and of photos of 12, 48 and 200
// megapixels: headers that claim large sizes over a
// few bytes of data, JPEG files with repeated scans, and GIF files whose frame
// is followed by megabytes of LZW codes that each stand for thousands of
// pixels (read no further than the frame's last pixel). The ones refused are
// refused from their headers, before anything large is allocated; the others
// are the most costly that are still accepted: pictures at the pixel limit of
// their kind of file, a progressive JPEG file of the most scans allowed. Each
// reports its time and the peak of the memory its conversion allocated
// (peak_MiB), and whether it was written. The photos are JPEG files of the
// tests' own writer (4:2:0, baseline and progressive, detail in every block:
// about 1.4 bits a pixel), decoded as pixfit decodes them (at 1/2, 1/4 and
// 1/8 of their size), and the 12- and 48-megapixel ones also by stb_image at
// their full size, as pixfit decoded every JPEG file before ("full_size":
// the 48-megapixel one is past the limits that stb_image's buffers set).
// Then PNG pictures too large for stb_image, which are decoded a row at a
// time into a reduced picture (png_stream.h), beside the largest that
// stb_image decodes, both ways.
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
#include "stb.h"
#include "support/crafted.h"
#include "support/jpeg_writer.h"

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

// A photo's coefficients: a gradient and a few low frequencies, and in every
// block detail of a photo's grain (`detail` coefficients of luma drawn from a
// fixed sequence, a third as many of chroma), so that decoding costs what a
// camera's file costs: 13 give about 3 bits a pixel (a 12-megapixel phone
// photo of 4.6 MB), 6 about 1.6 (a 200-megapixel one of 40 MB).
void photo_block(std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef, int detail) {
    std::uint32_t seed = static_cast<std::uint32_t>(bx * 73856093U ^ by * 19349663U ^ c * 83492791U);
    const auto next = [&seed](int range) {
        seed = seed * 1664525U + 1013904223U;
        return static_cast<int>(seed >> 16) % (2 * range + 1) - range;
    };
    coef[0] = c == 0 ? static_cast<int>((bx * 3 + by * 2) % 1200) - 600 : next(200);
    for (int k = 1; k <= (c == 0 ? detail : detail / 3); ++k) {
        coef[static_cast<std::size_t>(k * 4 % 63 + 1)] = next(c == 0 ? 24 : 8);
    }
}

Bytes photo_jpeg(std::uint16_t width, std::uint16_t height, bool progressive, int detail = 13) {
    romskin::test::jpeg::Options o;
    o.width = width;
    o.height = height;
    o.components = {{2, 2}, {1, 1}, {1, 1}};
    o.progressive = progressive;
    return romskin::test::jpeg::write(o, [detail](std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef) {
        photo_block(c, bx, by, coef, detail);
    });
}

std::vector<Input> photos() {
    return {
        {"jpeg_photo_12mp", photo_jpeg(4000, 3000, false)},
        {"jpeg_photo_12mp_progressive", photo_jpeg(4000, 3000, true)},
        {"jpeg_photo_48mp", photo_jpeg(8000, 6000, false)},
        {"jpeg_photo_48mp_progressive", photo_jpeg(8000, 6000, true)},
        {"jpeg_photo_200mp", photo_jpeg(16320, 12240, false, 6)},
        {"jpeg_photo_200mp_progressive", photo_jpeg(16320, 12240, true, 6)},
    };
}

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

// The same photo decoded whole by stb_image, at its full size, and fitted:
// how pixfit converted every JPEG file before (without its limits).
void decode_full_size(benchmark::State& state, const Bytes& file) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    FitOptions options;
    options.scale = true;
    options.reduce = true;
    Outcome outcome = Outcome::Written;
    for (auto _ : state) {
        budget_start();
        int width = 0;
        int height = 0;
        int channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
        Report report;
        std::size_t size = 0;
        outcome = pixels == nullptr ? Outcome::Damaged
                                    : fit_pixels(std::span<const std::uint8_t>(pixels, 4 * std::size_t(width) * height),
                                                 PictureSize{std::size_t(width), std::size_t(height)}, options, *work,
                                                 *bmp, size, report);
        stbi_image_free(pixels);
        benchmark::DoNotOptimize(size);
    }
    // The file's bytes were in memory beside stb_image's buffers.
    state.counters["peak_MiB"] = static_cast<double>(budget_use().peak + file.size()) / (1 << 20);
    state.counters["written"] = outcome == Outcome::Written ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Input> all = inputs();
    const std::vector<Input> photo_files = photos();
    all.insert(all.end(), photo_files.begin(), photo_files.end());
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
        for (const Input& input : all) {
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
    for (const Input& input : all) {
        benchmark::RegisterBenchmark(input.name.c_str(), decode, input)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    for (const Input& input : photo_files) {
        if (input.name.find("200mp") == std::string::npos) {
            benchmark::RegisterBenchmark((input.name + "_full_size").c_str(), decode_full_size, input.bytes)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Throughput of tileview's scan over crafted ROM images, in bytes of image per
// second: plain filler, and headers as the tools write them packed as densely
// as they go with payloads that are almost, but not quite, blocks. Each image
// is read from a temporary file, as tileview reads one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_source.h"
#include "recognize.h"
#include "scan.h"

namespace {

using namespace romskin;

constexpr std::size_t kImageBytes = 32u << 20;

void put_header(std::vector<std::uint8_t>& image, const RomTag& tag, std::uint32_t length) {
    image.insert(image.end(), tag.chars.begin(), tag.chars.end());
    for (int shift = 0; shift < 32; shift += 8) {
        image.push_back(static_cast<std::uint8_t>(length >> shift));
    }
}

// Repeats unit up to the image size.
std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& unit) {
    std::vector<std::uint8_t> image;
    image.reserve(kImageBytes + unit.size());
    while (image.size() < kImageBytes) {
        image.insert(image.end(), unit.begin(), unit.end());
    }
    return image;
}

std::vector<std::uint8_t> zeros() { return std::vector<std::uint8_t>(kImageBytes, 0); }

// 'C', the first letter of a tag, at every byte.
std::vector<std::uint8_t> tag_letters() { return std::vector<std::uint8_t>(kImageBytes, 'C'); }

// A BACKGRND header every 20 bytes, lengths just under 19200, and runs of one
// byte between them: every header's stream runs on for thousands of runs
// through the headers behind it before it fails.
std::vector<std::uint8_t> long_stream_misses() {
    std::vector<std::uint8_t> unit;
    put_header(unit, kBackgroundTag, 19199);
    unit.insert(unit.end(), {1, 0x22, 1, 0x22, 1, 0x22, 1, 0x22});
    return repeated(unit);
}

// CARDBACK and BACKGRND headers in turn, every 18 bytes.
std::vector<std::uint8_t> mixed_misses() {
    std::vector<std::uint8_t> unit;
    put_header(unit, kBackgroundTag, 19195);
    unit.insert(unit.end(), {1, 0x22, 1, 0x22, 0, 5});
    put_header(unit, kCardbackTag, 416);
    unit.insert(unit.end(), {1, 0x22, 1, 0x22, 0, 5});
    return repeated(unit);
}

// Streams that expand to 19200 bytes but one byte too many: a whole flat
// stream with a stray run at its end, every 244 bytes.
std::vector<std::uint8_t> almost_whole_streams() {
    std::vector<std::uint8_t> unit;
    put_header(unit, kBackgroundTag, 232);
    unit.push_back(0);
    for (int i = 0; i < 75; ++i) {
        unit.insert(unit.end(), {0xFF, 0x22, 0x00});
    }
    unit.insert(unit.end(), {0x4B, 0x22, 0x00, 0x01, 0x22, 0x00});
    return repeated(unit);
}

void scan(benchmark::State& state, std::vector<std::uint8_t> (*make)()) {
    const std::vector<std::uint8_t> image = make();
    std::FILE* file = std::tmpfile();
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
        state.SkipWithError("cannot write the image");
        return;
    }
    static ScanWork work;
    std::size_t blocks = 0;
    for (auto _ : state) {
        std::rewind(file);
        FileSource source(file);
        RomScanner scanner(source.source(), work);
        FoundBlock block;
        while (scanner.next(block)) {
            ++blocks;
        }
        benchmark::DoNotOptimize(blocks);
    }
    std::fclose(file);
    state.counters["damaged blocks"] = static_cast<double>(blocks) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

}  // namespace

BENCHMARK_CAPTURE(scan, zeros, zeros)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, tag_letters, tag_letters)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, long_stream_misses, long_stream_misses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, mixed_misses, mixed_misses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, almost_whole_streams, almost_whole_streams)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

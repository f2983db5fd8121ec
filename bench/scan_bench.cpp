// Throughput of tileview's scan over ROM images, in bytes of image per second:
// plain filler, headers as the tools write them packed as densely as they go
// with payloads that are almost, but not quite, blocks, blocks of ours back to
// back, and random bytes; beside the last two, a plain read of the same file.
// Each image is read from a temporary file, as tileview reads one.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "blocks.h"
#include "byte_source.h"
#include "file_source.h"
#include "outcome.h"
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

// A BACKGRND header every 60 bytes, length 19199, each stream running on
// through all the headers behind it to its whole length: runs of one byte
// (counts of 1 at even offsets, so that either state reads them), then a
// literal run that takes in the next header in either state it is met (15 in
// the one, a repeat of 15 and a literal 13 in the other). Each header's stream
// is about 7,700 runs long, so reading each one on its own costs some 128
// runs for every byte of the image.
std::vector<std::uint8_t> long_overlapping_streams() {
    std::vector<std::uint8_t> unit;
    put_header(unit, kBackgroundTag, 19199);
    for (int i = 0; i < 22; ++i) {
        unit.insert(unit.end(), {1, 0x22});
    }
    unit.insert(unit.end(), {15, 0x22, 13, 0x22});
    return repeated(unit);
}

// A ROM image of blocks of ours back to back: the sample's card back and its
// background (a 10,757-byte stream) in turn, 5,990 blocks in 32 MiB. The
// blocks are made as deckskin and feltmat make them, from samples/.
std::vector<std::uint8_t> sample_blocks() {
    std::vector<std::uint8_t> pair;
    for (const char* name : {ROMSKIN_SAMPLES_DIR "/cardback.bmp", ROMSKIN_SAMPLES_DIR "/background.bmp"}) {
        std::FILE* file = std::fopen(name, "rb");
        std::vector<std::uint8_t> bmp(1 << 16);
        bmp.resize(file == nullptr ? 0 : std::fread(bmp.data(), 1, bmp.size(), file));
        if (file != nullptr) {
            std::fclose(file);
        }
        const BlockKind kind = name[std::strlen(name) - 5] == 'k' ? BlockKind::Cardback : BlockKind::Background;
        std::vector<std::uint8_t> block(kMaxBlockBytes);
        std::size_t size = 0;
        BmpSize stated{};
        SpanSource source(bmp);
        if (make_block(kind, source.source(), block, size, stated) != Outcome::Ok) {
            return {};
        }
        pair.insert(pair.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    }
    std::vector<std::uint8_t> image;
    while (image.size() + pair.size() <= kImageBytes) {
        image.insert(image.end(), pair.begin(), pair.end());
    }
    return image;
}

// Random bytes: no tag anywhere, in all likelihood.
std::vector<std::uint8_t> random_bytes() {
    std::vector<std::uint8_t> image(kImageBytes);
    std::mt19937_64 random(32);
    for (std::size_t i = 0; i < image.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(image.data() + i, &word, 8);
    }
    return image;
}

std::FILE* image_file(benchmark::State& state, const std::vector<std::uint8_t>& image) {
    std::FILE* file = std::tmpfile();
    if (image.empty() || file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
        state.SkipWithError("cannot write the image");
        if (file != nullptr) {
            std::fclose(file);
        }
        return nullptr;
    }
    return file;
}

// The image read through the same source in the same pieces, and nothing
// done with its bytes: what a scan costs at the least.
void plain_read(benchmark::State& state, std::vector<std::uint8_t> (*make)()) {
    const std::vector<std::uint8_t> image = make();
    std::FILE* file = image_file(state, image);
    if (file == nullptr) {
        return;
    }
    static std::array<std::uint8_t, StreamIndex::kMaxBytes> window;
    for (auto _ : state) {
        std::rewind(file);
        FileSource source(file);
        while (read_bytes(source.source(), window) > 0) {
        }
        benchmark::DoNotOptimize(window);
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void scan(benchmark::State& state, std::vector<std::uint8_t> (*make)()) {
    const std::vector<std::uint8_t> image = make();
    std::FILE* file = image_file(state, image);
    if (file == nullptr) {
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
    state.counters["blocks"] = static_cast<double>(blocks) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

}  // namespace

BENCHMARK_CAPTURE(scan, zeros, zeros)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, tag_letters, tag_letters)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, long_stream_misses, long_stream_misses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, mixed_misses, mixed_misses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, almost_whole_streams, almost_whole_streams)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, long_overlapping_streams, long_overlapping_streams)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, sample_blocks, sample_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain_read, sample_blocks, sample_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, random_bytes, random_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain_read, random_bytes, random_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

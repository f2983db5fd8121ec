// Throughput of the conversion steps, in bytes of picture per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "background.h"
#include "bmp16.h"
#include "cardback.h"
#include "rle.h"

namespace {

using namespace romskin;

using Indices = std::array<std::uint8_t, kBackgroundBytes>;

// Each byte holds 1 in both halves, so the whole buffer is a single run, the longest the encoder
// can meet at this size.
Indices all_equal() {
    Indices data;
    data.fill(0x11);
    return data;
}

// Flat areas and detail, as a drawn background has.
Indices picture_like() {
    Indices data;
    // The fixed seed yields the same sequence on every run, so timings of different builds compare
    // the same bytes.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < data.size();) {
        // Runs are 1 to 40 bytes long. About two in three take 0x22 and the others a random byte,
        // and about one byte in four inside a run is then replaced at random, which breaks long
        // runs into short ones.
        const std::size_t run = 1 + random() % 40;
        const auto value = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0x22);
        // i advances together with k, and the second test cuts the last run off at the end of the
        // buffer.
        for (std::size_t k = 0; k < run && i < data.size(); ++k, ++i) {
            data[i] = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : value;
        }
    }
    return data;
}

Indices no_equal_neighbours() {
    Indices data;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Alternating two values leaves no byte equal to the one before it, so there is no run of
        // even two bytes.
        data[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0x21 : 0x43);
    }
    return data;
}

// The input is built before the call, outside the timed loop. The rate counts input bytes, not the
// length of the stream, so the three inputs compare directly however well they pack.
void encode(benchmark::State& state, const Indices& input) {
    Indices stream;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rle_encode(input, stream));
        // Makes the compiler treat the stream as read, so the writes to it are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_RleEncodeAllEqual(benchmark::State& state) { encode(state, all_equal()); }
void BM_RleEncodePictureLike(benchmark::State& state) { encode(state, picture_like()); }
void BM_RleEncodeNoEqualNeighbours(benchmark::State& state) { encode(state, no_equal_neighbours()); }

void BM_RleDecodePictureLike(benchmark::State& state) {
    Indices stream;
    // Encoded once, outside the timed loop; only the first length bytes of the array are then
    // handed to the decoder.
    const std::uint32_t length = rle_encode(picture_like(), stream);
    static std::array<std::uint8_t, kRleOutputBytes> buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rle_decode(std::span(stream).first(length), buffer));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBackgroundBytes));
}

void BM_ToTileOrder(benchmark::State& state) {
    static BackgroundBitmap bmp;
    const Indices pixels = picture_like();
    std::copy(pixels.begin(), pixels.end(), bmp.pixels.begin());
    for (auto _ : state) {
        benchmark::DoNotOptimize(to_tile_order(bmp));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBackgroundBytes));
}

// What feltmat runs: tile order and index mapping in one pass.
void BM_ToTileOrderMapped(benchmark::State& state) {
    static BackgroundBitmap bmp;
    const Indices pixels = picture_like();
    std::copy(pixels.begin(), pixels.end(), bmp.pixels.begin());
    Palette palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = PaletteEntry{.blue = 0, .green = 0, .red = static_cast<std::uint8_t>(17 * i)};
    }
    // Both mapping steps run once here, so the loop times only the pass over the pixels.
    const ByteMap map = index_bytes(index_map(palette));
    Indices indices;
    for (auto _ : state) {
        to_tile_order(bmp.pixels, kBackgroundWidth, kBackgroundHeight, map, indices);
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBackgroundBytes));
}

void BM_MapToIndices(benchmark::State& state) {
    Palette palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Red rises by 17 an entry: entry 1 has 17, and entry 15 reaches 255, the most a byte
        // holds.
        palette[i] = PaletteEntry{.blue = 0, .green = 0, .red = static_cast<std::uint8_t>(17 * i)};
    }
    const IndexMap map = index_map(palette);
    const Indices sheet = picture_like();
    Indices indices;
    for (auto _ : state) {
        map_to_indices(map, sheet, indices);
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
}

void BM_AllocateSlots(benchmark::State& state) {
    std::array<Bgr555, 16> colors;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Steps of 16 stay distinct at five bits a channel, where one level spans about 8.
        colors[i] = bgr555_from_rgb(static_cast<std::uint8_t>(16 * i), 0, 0);
    }
    CardSheet sheet;
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        // 37 and 15 share no factor, so any 15 neighbouring bytes take all 15 values: i = 0, 1, 2
        // give 0x00, 0x77, 0xEE. Both halves of a byte are equal, and 15 never occurs.
        sheet[i] = static_cast<std::uint8_t>((i * 37) % 15 * 0x11);  // 15 values
    }
    SlotTable table;
    CardSheet slots;
    for (auto _ : state) {
        benchmark::DoNotOptimize(allocate_slots(colors, sheet, table, slots));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
}

}  // namespace

// Registration happens before main starts; a benchmark function without such a line would not run.
BENCHMARK(BM_RleEncodeAllEqual);
BENCHMARK(BM_RleEncodePictureLike);
BENCHMARK(BM_RleEncodeNoEqualNeighbours);
BENCHMARK(BM_RleDecodePictureLike);
BENCHMARK(BM_ToTileOrder);
BENCHMARK(BM_ToTileOrderMapped);
BENCHMARK(BM_MapToIndices);
BENCHMARK(BM_AllocateSlots);
BENCHMARK_MAIN();

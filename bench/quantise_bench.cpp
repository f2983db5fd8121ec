// Time to reduce one card back to 15 colours, with and without dithering, on
// three kinds of picture: photo-like (smooth shading and grain), icon-like
// (flat areas with soft edges) and noise (768 distinct colours, the most the
// search ever sees).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "quantise.h"

namespace {

using namespace romskin;
using namespace romskin::pixfit;

using Card = std::array<Rgb, kCardPixels>;

// Limits before narrowing: the cast alone would wrap, turning 260 into 4 and -8 into 248.
std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The fixed seed gives the same picture on every run, so timings stay comparable.
Card photo_like() {
    Card card{};
    std::mt19937 random(11);
    for (std::size_t y = 0; y < kCardHeight; ++y) {
        for (std::size_t x = 0; x < kCardWidth; ++x) {
            // From -8 to 8, drawn once per pixel and added to all three channels, so the grain
            // changes brightness more than hue.
            const int grain = static_cast<int>(random() % 17) - 8;
            const int sky = static_cast<int>(y) < 14;
            const int r = sky ? 90 + static_cast<int>(3 * y) : 60 + static_cast<int>(4 * x);
            const int g = sky ? 140 + static_cast<int>(4 * y) : 110 + static_cast<int>(2 * y);
            const int b = sky ? 220 - static_cast<int>(2 * x) : 40 + static_cast<int>(x + y);
            card[y * kCardWidth + x] = Rgb{clamp8(r + grain), clamp8(g + grain), clamp8(b + grain)};
        }
    }
    return card;
}

Card icon_like() {
    Card card{};
    for (std::size_t y = 0; y < kCardHeight; ++y) {
        for (std::size_t x = 0; x < kCardWidth; ++x) {
            // Doubled coordinates keep the centre, which lies between two pixels, in whole
            // numbers: columns 11 and 12 give -1 and 1. r2 is therefore four times the squared
            // distance in pixels.
            const int dx = 2 * static_cast<int>(x) - 23;
            const int dy = 2 * static_cast<int>(y) - 31;
            const int r2 = dx * dx + dy * dy;
            // A disc with a soft rim and a shaded middle, on white.
            const int edge = std::min(255, std::max(0, (420 - r2) * 2));
            // Falls from 200 at the centre and goes negative far outside the disc, where edge is 0
            // and the pixel stays white.
            const int shade = 200 - r2 / 3;
            // Blends white with the disc by edge, from 0 to 255. At x 16, y 24, r2 is 370, edge
            // 100 and shade 77, so red is 155 + 100 * 117 / 255 = 200.
            const int r = 255 - edge + edge * clamp8(shade + 40) / 255;
            const int g = 255 - edge + edge * clamp8(shade / 3) / 255;
            const int b = 255 - edge + edge * clamp8(60) / 255;
            card[y * kCardWidth + x] = Rgb{clamp8(r), clamp8(g), clamp8(b)};
        }
    }
    return card;
}

Card noise() {
    Card card{};
    std::mt19937 random(5);
    for (Rgb& c : card) {
        // Braces evaluate the three draws from left to right, which keeps the picture repeatable.
        c = Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                static_cast<std::uint8_t>(random())};
    }
    return card;
}

void reduce(benchmark::State& state, const Card& card, bool dither) {
    // Static, so one work area serves every benchmark here and setting it up stays outside the
    // timed loop.
    static QuantiseWork work;
    std::array<std::uint8_t, kCardPixels> values{};
    std::array<Rgb, kCardColours> palette{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(reduce_colours(card, dither, work, values, palette));
        benchmark::ClobberMemory();
    }
}

// Built once, before main runs, so making the pictures is never timed.
const Card kPhoto = photo_like();
const Card kIcon = icon_like();
const Card kNoise = noise();

BENCHMARK_CAPTURE(reduce, photo, kPhoto, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reduce, photo_dither, kPhoto, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reduce, icon, kIcon, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reduce, icon_dither, kIcon, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reduce, noise, kNoise, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reduce, noise_dither, kNoise, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

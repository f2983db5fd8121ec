// pixfit's colour difference and the parts of its reduction written for
// speed, each against a plain reference: CIEDE2000 without the C library's
// angle functions against the textbook formula, the swap search against one
// that adds up every total, and the undithered pixels against their nearest
// entry by CIEDE2000.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "colour.h"
#include "quantise.h"

namespace romskin::test {
namespace {

using namespace romskin::pixfit;

// CIEDE2000 as Sharma, Wu and Dalal write it, with the C library's angles.
double textbook_ciede2000(const Lab76& x, const Lab76& y) {
    const auto rad = [](double d) { return d * std::numbers::pi / 180; };
    const auto deg = [](double r) { return r * 180 / std::numbers::pi; };
    const double c1 = std::hypot(double{x.a}, double{x.b});
    const double c2 = std::hypot(double{y.a}, double{y.b});
    const double cm7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1p = (1 + g) * x.a;
    const double a2p = (1 + g) * y.a;
    const double c1p = std::hypot(a1p, double{x.b});
    const double c2p = std::hypot(a2p, double{y.b});
    const double h1p = c1p != 0 ? std::fmod(deg(std::atan2(double{x.b}, a1p)) + 360, 360) : 0.0;
    const double h2p = c2p != 0 ? std::fmod(deg(std::atan2(double{y.b}, a2p)) + 360, 360) : 0.0;
    double dhp = 0;
    if (c1p * c2p != 0) {
        dhp = h2p - h1p;
        dhp += dhp > 180 ? -360 : (dhp < -180 ? 360 : 0);
    }
    const double dh = 2 * std::sqrt(c1p * c2p) * std::sin(rad(dhp / 2));
    const double lm = (double{x.l} + y.l) / 2;
    const double cpm = (c1p + c2p) / 2;
    double hpm = h1p + h2p;
    if (c1p * c2p != 0) {
        hpm = std::fabs(h1p - h2p) <= 180 ? hpm / 2 : (hpm < 360 ? (hpm + 360) / 2 : (hpm - 360) / 2);
    }
    const double t = 1 - 0.17 * std::cos(rad(hpm - 30)) + 0.24 * std::cos(rad(2 * hpm)) +
                     0.32 * std::cos(rad(3 * hpm + 6)) - 0.20 * std::cos(rad(4 * hpm - 63));
    const double theta = 30 * std::exp(-std::pow((hpm - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cpm;
    const double sh = 1 + 0.015 * cpm * t;
    const double rt = -std::sin(rad(2 * theta)) * rc;
    const double l = (double{y.l} - x.l) / sl;
    const double c = (c2p - c1p) / sc;
    const double h = dh / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

// Pairs and differences from Sharma, Wu and Dalal's table of test data: blues
// where the rotation term counts, neutral colours, hues on either side of the
// turn at 0 degrees, far-apart colours and dark ones.
TEST(PixfitColour, Ciede2000GivesThePublishedDifferences) {
    struct Case {
        Lab76 x;
        Lab76 y;
        double want;
    };
    const std::array<Case, 17> cases{{
        {{50.0000f, 2.6772f, -79.7751f}, {50.0000f, 0.0000f, -82.7485f}, 2.0425},
        {{50.0000f, 3.1571f, -77.2803f}, {50.0000f, 0.0000f, -82.7485f}, 2.8615},
        {{50.0000f, 2.8361f, -74.0200f}, {50.0000f, 0.0000f, -82.7485f}, 3.4412},
        {{50.0000f, -1.3802f, -84.2814f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, -1.1848f, -84.8006f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, -0.9009f, -85.5211f}, {50.0000f, 0.0000f, -82.7485f}, 1.0000},
        {{50.0000f, 0.0000f, 0.0000f}, {50.0000f, -1.0000f, 2.0000f}, 2.3669},
        {{50.0000f, -1.0000f, 2.0000f}, {50.0000f, 0.0000f, 0.0000f}, 2.3669},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0009f}, 7.1792},
        {{50.0000f, 2.4900f, -0.0010f}, {50.0000f, -2.4900f, 0.0011f}, 7.2195},
        {{50.0000f, -0.0010f, 2.4900f}, {50.0000f, 0.0009f, -2.4900f}, 4.8045},
        {{50.0000f, 2.5000f, 0.0000f}, {73.0000f, 25.0000f, -18.0000f}, 27.1492},
        {{50.0000f, 2.5000f, 0.0000f}, {56.0000f, -27.0000f, -3.0000f}, 31.9030},
        {{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 1.2644},
        {{22.7233f, 20.0904f, -46.6940f}, {23.0331f, 14.9730f, -42.5619f}, 2.0373},
        {{90.9257f, -0.5406f, -0.9208f}, {88.6381f, -0.8985f, -0.7239f}, 1.5381},
        {{2.0776f, 0.0795f, -1.1350f}, {0.9033f, -0.0636f, -0.5514f}, 0.9082},
    }};
    for (const Case& c : cases) {
        EXPECT_NEAR(ciede2000(c.x, c.y), c.want, 1e-4) << c.x.l << " " << c.x.a << " " << c.x.b;
        EXPECT_NEAR(ciede2000(c.y, c.x), c.want, 1e-4);
    }
}

// Over pairs of every kind, near and far, neutral and saturated, at every hue,
// the difference agrees with the textbook's to a billionth: what is left out
// is the rotation term a third of a turn or more from blue, 30 e^-23 degrees
// at most.
TEST(PixfitColour, Ciede2000AgreesWithTheTextbookFormula) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> lightness(0, 100);
    std::uniform_real_distribution<float> axis(-110, 110);
    std::uniform_real_distribution<float> small(-3, 3);
    const LinearTable table = linear_table();
    for (int n = 0; n < 20000; ++n) {
        Lab76 x{lightness(random), axis(random), axis(random)};
        Lab76 y{};
        switch (n % 4) {
        case 0:  // far apart
            y = Lab76{lightness(random), axis(random), axis(random)};
            break;
        case 1:  // near each other
            y = Lab76{x.l + small(random), x.a + small(random), x.b + small(random)};
            break;
        case 2:  // a neutral one
            x.a = 0;
            x.b = 0;
            y = Lab76{lightness(random), small(random), small(random)};
            break;
        default:  // colours the game stores
            x = cielab_of(table, Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                     static_cast<std::uint8_t>(random())});
            y = cielab_of(table, Rgb{expand5(random() % 32), expand5(random() % 32), expand5(random() % 32)});
        }
        const double want = textbook_ciede2000(x, y);
        ASSERT_NEAR(ciede2000(x, y), want, 1e-9 * want + 1e-9) << n;
        // The lightness part that spares working out far entries is never more.
        ASSERT_LE(ciede2000_lightness(x, y), ciede2000(x, y) * (1 + 1e-9) + 1e-12) << n;
    }
    EXPECT_EQ(ciede2000(Lab76{40, 0, 0}, Lab76{40, 0, 0}), 0.0);
}

// A random table of differences with some structure: points in clusters,
// candidates scattered, the differences their distances.
struct RandomTable {
    std::vector<float> weights;
    std::vector<SwapDifference> differences;
    SwapTable table;
};

RandomTable random_table(unsigned seed, std::size_t points, std::size_t candidates) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(0, 100);
    std::normal_distribution<float> around(0, 4);
    std::vector<std::array<float, 2>> centres(6);
    for (auto& c : centres) {
        c = {place(random), place(random)};
    }
    std::vector<std::array<float, 2>> at(points);
    RandomTable t;
    for (std::size_t i = 0; i < points; ++i) {
        const auto& c = centres[i % centres.size()];
        at[i] = {c[0] + around(random), c[1] + around(random)};
        t.weights.push_back(static_cast<float>(1 + random() % 5));
    }
    for (std::size_t c = 0; c < candidates; ++c) {
        const std::array<float, 2> p =
            c < points ? at[c] : std::array<float, 2>{place(random), place(random)};
        for (std::size_t i = 0; i < points; ++i) {
            t.differences.push_back(static_cast<SwapDifference>(256 * std::hypot(p[0] - at[i][0], p[1] - at[i][1])));
        }
    }
    t.table = SwapTable{t.weights, t.differences, points, candidates};
    return t;
}

double total_of(const SwapTable& table, const SwapPalette& palette) {
    double total = 0;
    for (std::size_t i = 0; i < table.points; ++i) {
        float best = swap_difference(table.differences[palette[0] * table.points + i]);
        for (const std::size_t c : palette) {
            best = std::min(best, swap_difference(table.differences[c * table.points + i]));
        }
        total += static_cast<double>(table.weights[i] * best);
    }
    return total;
}

// The swap search makes the same swaps as the plain one, which adds up every
// total, from palettes of the first candidates and of the last, in one sweep
// and to the end; and the end is a palette no single swap improves.
TEST(PixfitSwapSearch, SwapsAsThePlainSearchDoesToALocalBest) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::size_t points = 40 + 10 * seed;
        const std::size_t candidates = seed % 2 == 0 ? points : points + 30;
        const RandomTable t = random_table(seed, points, candidates);
        for (const bool from_end : {false, true}) {
            for (const int sweeps : {1, 20}) {
                SwapPalette start{};
                for (std::size_t k = 0; k < start.size(); ++k) {
                    start[k] = from_end ? candidates - 1 - k : k;
                }
                SwapPalette fast = start;
                SwapPalette plain = start;
                swap_palette(t.table, fast, sweeps);
                swap_palette_plain(t.table, plain, sweeps);
                ASSERT_EQ(fast, plain) << "seed " << seed << " sweeps " << sweeps;
                EXPECT_LT(total_of(t.table, fast), total_of(t.table, start));
                if (sweeps == 20) {
                    const double total = total_of(t.table, fast);
                    for (std::size_t c = 0; c < candidates; ++c) {
                        for (std::size_t k = 0; k < fast.size(); ++k) {
                            if (std::find(fast.begin(), fast.end(), c) != fast.end()) {
                                continue;
                            }
                            SwapPalette trial = fast;
                            trial[k] = c;
                            EXPECT_GE(total_of(t.table, trial), total - 1e-6 * total - 1e-9);
                        }
                    }
                }
            }
        }
    }
}

// A palette that already holds the best colours is left as it is.
TEST(PixfitSwapSearch, TheBestPaletteIsKept) {
    const RandomTable t = random_table(9, 90, 120);
    SwapPalette best{};
    for (std::size_t k = 0; k < best.size(); ++k) {
        best[k] = 119 - k;
    }
    swap_palette(t.table, best, 50);
    SwapPalette again = best;
    swap_palette(t.table, again, 50);
    EXPECT_EQ(again, best);
}

// Without dithering every pixel takes the palette colour nearest to it by
// CIEDE2000 itself (the lower index on a tie), on photo-like, icon-like and
// noisy card backs.
TEST(PixfitReduce, EachPixelTakesItsNearestColourByCiede2000) {
    const LinearTable table = linear_table();
    static QuantiseWork work;
    std::mt19937 random(3);
    for (int kind = 0; kind < 3; ++kind) {
        std::array<Rgb, kCardPixels> card{};
        for (std::size_t p = 0; p < kCardPixels; ++p) {
            const auto x = static_cast<int>(p % kCardWidth);
            const auto y = static_cast<int>(p / kCardWidth);
            const int grain = static_cast<int>(random() % 13) - 6;
            const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
            if (kind == 0) {
                card[p] = Rgb{clamp(40 + 6 * x + grain), clamp(90 + 3 * y + grain), clamp(200 - 4 * y + grain)};
            } else if (kind == 1) {
                const bool disc = (2 * x - 23) * (2 * x - 23) + (2 * y - 31) * (2 * y - 31) < 400;
                card[p] = disc ? Rgb{clamp(30 + 5 * y), 60, 170} : Rgb{255, 255, 255};
            } else {
                card[p] = Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                              static_cast<std::uint8_t>(random())};
            }
        }
        std::array<std::uint8_t, kCardPixels> values{};
        std::array<Rgb, kCardColours> palette{};
        const std::size_t used = reduce_colours(card, false, work, values, palette);
        ASSERT_GE(used, kind == 1 ? 2u : kCardColours) << kind;
        std::array<Lab76, kCardColours> labs{};
        for (std::size_t k = 0; k < used; ++k) {
            labs[k] = cielab_of(table, palette[k]);
        }
        for (std::size_t p = 0; p < kCardPixels; ++p) {
            const Lab76 own = cielab_of(table, card[p]);
            const double taken = ciede2000(own, labs[values[p]]);
            for (std::size_t k = 0; k < used; ++k) {
                ASSERT_LE(taken, ciede2000(own, labs[k])) << "kind " << kind << " pixel " << p << " entry " << k;
            }
        }
    }
}

}  // namespace
}  // namespace romskin::test

// Reducing a card back to 15 colours: a variance-minimising split of its
// colours into boxes, refined by k-means passes in Oklab, then a search on the
// 15-bit colours the game stores for the palette with the least total
// CIEDE2000-like difference from the picture (entries stepping to better
// neighbours, then swaps of an entry for another colour of the picture, then
// steps again); each pixel then takes the entry nearest by CIEDE2000 itself,
// or a limited error diffusion. Deterministic: the same picture gives the same result on every
// system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "colour.h"
#include "types.h"

namespace romskin::pixfit {

constexpr std::size_t kCardPixels = kCardWidth * kCardHeight;
// The most colours of the 15-bit grid that the swap search considers, and the
// most differences it keeps (candidates times the picture's colours).
constexpr std::size_t kSwapCandidates = 384;
constexpr std::size_t kSwapDifferences = 262144;
// A difference as the swap search keeps it: in 256ths, in 16 bits (up to 256;
// CIEDE2000 between two sRGB colours stays well below).
using SwapDifference = std::uint16_t;
constexpr float kSwapUnit = 1.0f / 256;
[[nodiscard]] constexpr float swap_difference(SwapDifference d) noexcept { return kSwapUnit * static_cast<float>(d); }

// The work areas of a reduction: one entry per distinct colour at most. Not
// cleared when made: it is large.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
struct QuantiseWork {
    struct Point {
        Lab lab{};
        float weight = 0;  // pixels of this colour
        Rgb colour{};
    };
    std::array<Point, kCardPixels> points;
    std::array<Lab76, kCardPixels> labs;            // each point in CIELAB
    std::array<Reference, kCardPixels> references;  // and with its CIEDE2000 weights
    std::array<std::uint64_t, kCardPixels> keys;    // each pixel's colour and number
    std::array<std::uint16_t, kCardPixels> point_of_pixel;
    std::array<std::uint16_t, kCardPixels> order;  // points grouped by box
    std::array<std::uint8_t, kCardPixels> cluster_of_point;
    // CIELAB of the 15-bit colours the search has looked at (index: red,
    // green, blue, five bits each), and which those are.
    std::array<Lab76, 32768> grid;
    std::array<bool, 32768> grid_known;
    // The swap search's colours (15-bit grid index), which grid colours are
    // among them, and the difference of each from each point.
    std::array<std::uint16_t, kSwapCandidates> candidates;
    std::array<bool, 32768> candidate_known;
    std::array<SwapDifference, kSwapDifferences> differences;  // [candidate][point]
};

// The swap search's table: each point's weight, and each candidate colour's
// difference from each point ([candidate * points + point]) in kSwapUnit.
struct SwapTable {
    std::span<const float> weights;
    std::span<const SwapDifference> differences;
    std::size_t points = 0;
    std::size_t candidates = 0;  // at most kSwapCandidates
};

// Fifteen distinct candidates (numbers below table.candidates).
using SwapPalette = std::array<std::size_t, kCardColours>;

// The search by swaps: for each candidate not in the palette in turn, the
// entry whose replacement by it lowers the total difference of the points
// (weight times difference from the nearest entry) most is replaced, if that
// lowers it by more than a millionth; until a sweep over the candidates
// swaps nothing, or after sweeps sweeps. swap_palette finds each
// candidate's fifteen changes from one pass over the points (from each
// point's nearest and second-nearest entry); swap_palette_plain, the tests'
// reference, adds up the whole total for each of them.
void swap_palette(const SwapTable& table, SwapPalette& palette, int sweeps) noexcept;
void swap_palette_plain(const SwapTable& table, SwapPalette& palette, int sweeps) noexcept;

// Gives each of the 768 pixels (rows from the top, opaque) a palette index in
// values and returns the palette's size, 1 to 15. Every palette colour has
// 5-bit components (expanded to 8 bits) and the colours are distinct, in the
// order first used.
std::size_t reduce_colours(std::span<const Rgb, kCardPixels> pixels, bool dither, QuantiseWork& work,
                           std::span<std::uint8_t, kCardPixels> values,
                           std::array<Rgb, kCardColours>& palette) noexcept;

// Gives each pixel the nearest of the given colours (at most 15, each taken
// at its 15-bit colour, all different there), or with dither the one error
// diffusion picks as reduce_colours does, and returns how many are used:
// values and palette as reduce_colours gives them.
std::size_t map_colours(std::span<const Rgb, kCardPixels> pixels, std::span<const Rgb> given, bool dither,
                        QuantiseWork& work, std::span<std::uint8_t, kCardPixels> values,
                        std::array<Rgb, kCardColours>& palette) noexcept;

}  // namespace romskin::pixfit

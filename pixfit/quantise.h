// Reducing a card back to 15 colours: a variance-minimising split of its
// colours into boxes, refined by k-means passes in Oklab, then a search on the
// 15-bit colours the game stores for the palette with the least total
// CIEDE2000-like difference from the picture; optionally a limited error
// diffusion. Deterministic: the same picture gives the same result on every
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
};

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

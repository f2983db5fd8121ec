// Colours as the eye compares them (Oklab), computed the same way on every
// system: the few roots needed are Newton iterations of plain arithmetic, not
// the C library's functions, whose last bits differ between libraries. A
// picture then gets the same colours from every build of pixfit.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "types.h"

namespace romskin::pixfit {

struct Lab {
    float l = 0;  // lightness, 0 to 1
    float a = 0;  // green to red
    float b = 0;  // blue to yellow
};

[[nodiscard]] inline float distance2(const Lab& x, const Lab& y) noexcept {
    const float dl = x.l - y.l;
    const float da = x.a - y.a;
    const float db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// Linear light of each 8-bit sRGB component value.
using LinearTable = std::array<float, 256>;
[[nodiscard]] LinearTable linear_table() noexcept;

// The 8-bit sRGB component value whose linear light is nearest to linear.
[[nodiscard]] std::uint8_t srgb_of_linear(const LinearTable& table, double linear) noexcept;

[[nodiscard]] Lab oklab_of(const LinearTable& table, Rgb colour) noexcept;

// CIELAB (D65 white): L 0 to 100, the scale CIEDE2000 is defined on.
struct Lab76 {
    float l = 0;
    float a = 0;
    float b = 0;
};

[[nodiscard]] Lab76 cielab_of(const LinearTable& table, Rgb colour) noexcept;

// A picture's colour with the weights CIEDE2000 gives differences from it:
// its a axis stretched near the neutral axis (1 + G), and the lightness, chroma
// and hue scales SL, SC and SH (with its hue's T), all taken from this colour
// alone, so that they are worked out once per colour and not once per pair.
// The rotation term for blues is left out.
struct Reference {
    float l = 0;
    float a = 0;  // already stretched by g
    float b = 0;
    float g = 1;   // 1 + G
    float c = 0;   // chroma of (a, b)
    float wl = 1;  // 1 / SL^2
    float wc = 1;  // 1 / SC^2
    float wh = 1;  // 1 / SH^2
};

[[nodiscard]] Reference reference_of(const Lab76& colour) noexcept;

// The square root, correctly rounded by every IEEE system.
[[nodiscard]] inline float square_root(float x) noexcept { return x > 0 ? std::sqrt(x) : 0.0f; }

// The square of the CIEDE2000-like difference between the reference and a
// colour; one square root, no other library function.
[[nodiscard]] inline float difference2(const Reference& from, const Lab76& to) noexcept {
    const float a = to.a * from.g;
    const float c = square_root(a * a + to.b * to.b);
    const float dl = to.l - from.l;
    const float dc = c - from.c;
    const float da = a - from.a;
    const float db = to.b - from.b;
    const float dh2 = std::max(0.0f, da * da + db * db - dc * dc);
    return dl * dl * from.wl + dc * dc * from.wc + dh2 * from.wh;
}

// CIEDE2000 (kL = kC = kH = 1) between two colours, with every term: the
// pair's mean chroma for G, the means of lightness, chroma and hue for the
// weights, and the rotation term for blues. The angles it needs come from
// plain arithmetic and square roots (series for the arc tangent, the
// exponential and the sine), so that every system gets the same value.
[[nodiscard]] double ciede2000(const Lab76& x, const Lab76& y) noexcept;

// The lightness part of that difference, |dL| / SL, computed as it does; the
// whole difference is never smaller (the rotation term cannot undo the chroma
// and hue parts), so a colour this far away need not be worked out.
[[nodiscard]] double ciede2000_lightness(const Lab76& x, const Lab76& y) noexcept;

// A 5-bit component as the game shows it, spread over 0-255; its upper five
// bits are the component again.
[[nodiscard]] constexpr std::uint8_t expand5(unsigned c) noexcept {
    return static_cast<std::uint8_t>((c << 3) | (c >> 2));
}

// The colour of 5-bit components (each expanded) nearest to target.
[[nodiscard]] Rgb nearest_5bit(const LinearTable& table, const Lab& target) noexcept;

}  // namespace romskin::pixfit

#include "colour.h"

#include <algorithm>
#include <cstdlib>

namespace romskin::pixfit {

namespace {

// Newton's iteration for the n-th root of x in (0, 1], from above: the guesses
// fall until rounding stops them, so it ends on every system at the same value.
double root(double x, int n) noexcept {
    if (x <= 0) {
        return 0;
    }
    double y = x > 1 ? x : 1.0;
    for (int step = 0; step < 200; ++step) {
        double power = 1;
        for (int k = 1; k < n; ++k) {
            power *= y;
        }
        const double next = ((n - 1) * y + x / power) / n;
        if (!(next < y)) {
            break;
        }
        y = next;
    }
    return y;
}

struct Linear {
    double r = 0;
    double g = 0;
    double b = 0;
};

Lab oklab_of_linear(const Linear& c) noexcept {
    const double l = root(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b, 3);
    const double m = root(0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b, 3);
    const double s = root(0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b, 3);
    return Lab{static_cast<float>(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
               static_cast<float>(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
               static_cast<float>(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}

Linear linear_of_oklab(const Lab& c) noexcept {
    const double l = c.l + 0.3963377774 * c.a + 0.2158037573 * c.b;
    const double m = c.l - 0.1055613458 * c.a - 0.0638541728 * c.b;
    const double s = c.l - 0.0894841775 * c.a - 1.2914855480 * c.b;
    const double l3 = l * l * l;
    const double m3 = m * m * m;
    const double s3 = s * s * s;
    return Linear{4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
                  -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
                  -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
}

// The 5-bit component whose expanded value is nearest to value.
unsigned nearest_component(std::uint8_t value) noexcept {
    unsigned best = value >> 3;
    for (const unsigned c : {best == 0 ? 0u : best - 1, best + 1 > 31 ? 31u : best + 1}) {
        const int now = std::abs(static_cast<int>(expand5(best)) - value);
        if (std::abs(static_cast<int>(expand5(c)) - value) < now) {
            best = c;
        }
    }
    return best;
}

Rgb expanded(unsigned r, unsigned g, unsigned b) noexcept {
    return Rgb{.red = expand5(r), .green = expand5(g), .blue = expand5(b)};
}

}  // namespace

LinearTable linear_table() noexcept {
    LinearTable table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        const double x = static_cast<double>(v) / 255.0;
        if (x <= 0.04045) {
            table[v] = static_cast<float>(x / 12.92);
        } else {
            // x^2.4 = x^2 * (x^(1/5))^2
            const double base = (x + 0.055) / 1.055;
            const double fifth = root(base, 5);
            table[v] = static_cast<float>(base * base * fifth * fifth);
        }
    }
    return table;
}

std::uint8_t srgb_of_linear(const LinearTable& table, double linear) noexcept {
    const auto above = std::lower_bound(table.begin(), table.end(), static_cast<float>(linear));
    if (above == table.begin()) {
        return 0;
    }
    if (above == table.end()) {
        return 255;
    }
    const auto below = above - 1;
    const bool lower = linear - static_cast<double>(*below) <= static_cast<double>(*above) - linear;
    return static_cast<std::uint8_t>((lower ? below : above) - table.begin());
}

Lab oklab_of(const LinearTable& table, Rgb colour) noexcept {
    return oklab_of_linear(Linear{table[colour.red], table[colour.green], table[colour.blue]});
}

Rgb nearest_5bit(const LinearTable& table, const Lab& target) noexcept {
    // A first guess through the inverse transform, then steps to a neighbour
    // on the 5-bit grid while one is nearer.
    const Linear linear = linear_of_oklab(target);
    std::array<int, 3> at{static_cast<int>(nearest_component(srgb_of_linear(table, linear.r))),
                          static_cast<int>(nearest_component(srgb_of_linear(table, linear.g))),
                          static_cast<int>(nearest_component(srgb_of_linear(table, linear.b)))};
    const auto colour_at = [](const std::array<int, 3>& c) noexcept {
        return expanded(static_cast<unsigned>(c[0]), static_cast<unsigned>(c[1]), static_cast<unsigned>(c[2]));
    };
    float best = distance2(oklab_of(table, colour_at(at)), target);
    for (int round = 0; round < 32; ++round) {
        std::array<int, 3> best_at = at;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dg = -1; dg <= 1; ++dg) {
                for (int db = -1; db <= 1; ++db) {
                    const std::array<int, 3> next{at[0] + dr, at[1] + dg, at[2] + db};
                    if (std::any_of(next.begin(), next.end(), [](int c) { return c < 0 || c > 31; })) {
                        continue;
                    }
                    const float d = distance2(oklab_of(table, colour_at(next)), target);
                    if (d < best) {
                        best = d;
                        best_at = next;
                    }
                }
            }
        }
        if (best_at == at) {
            break;
        }
        at = best_at;
    }
    return colour_at(at);
}

}  // namespace romskin::pixfit

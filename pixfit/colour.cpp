#include "colour.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// The cube root of x > 0 by Newton's iteration from above, started from the
// smallest power of two not below it, so that only a few steps are needed.
double cube_root(double x) noexcept {
    if (x <= 0) {
        return 0;
    }
    double y = 1;
    while (y * y * y < x) {
        y *= 2;
    }
    while (y * y * y * 0.125 >= x) {
        y *= 0.5;
    }
    for (int step = 0; step < 100; ++step) {
        const double next = (2 * y + x / (y * y)) / 3;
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
    const double l = cube_root(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b);
    const double m = cube_root(0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b);
    const double s = cube_root(0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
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

double lab_f(double t) noexcept { return t > 216.0 / 24389.0 ? cube_root(t) : (24389.0 / 27.0 * t + 16) / 116; }

constexpr double kPi = 3.14159265358979323846;

// The arc tangent of x in [-1, 1]: the argument halved twice by
// atan x = 2 atan(x / (1 + sqrt(1 + x^2))), to at most tan(pi/16), then the
// series to the ninth term.
double arc_tangent(double x) noexcept {
    for (int k = 0; k < 2; ++k) {
        x = x / (1 + std::sqrt(1 + x * x));
    }
    constexpr std::array<double, 9> kOdd{1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17};
    const double x2 = x * x;
    double sum = 0;
    for (std::size_t n = kOdd.size(); n-- > 0;) {
        sum = kOdd[n] - x2 * sum;
    }
    return 4 * x * sum;
}

// The angle of (x, y) in degrees, -180 to 180.
double angle_degrees(double y, double x) noexcept {
    if (x == 0 && y == 0) {
        return 0;
    }
    double a = 0;
    if (std::fabs(y) <= std::fabs(x)) {
        a = arc_tangent(y / x);
        if (x < 0) {
            a += y >= 0 ? kPi : -kPi;
        }
    } else {
        a = (y > 0 ? kPi / 2 : -kPi / 2) - arc_tangent(x / y);
    }
    return a * (180 / kPi);
}

// e to the power -z for z >= 0: the series for z halved until it is at most
// one half, then squared back.
double exp_minus(double z) noexcept {
    if (z > 700) {
        return 0;
    }
    int halvings = 0;
    while (z > 0.5) {
        z *= 0.5;
        ++halvings;
    }
    // 1 - z (1 - z/2 (1 - z/3 (...))): the reciprocals are constants.
    constexpr std::array<double, 14> kInverse{1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,
                                              1.0 / 6,  1.0 / 7,  1.0 / 8,  1.0 / 9,  1.0 / 10,
                                              1.0 / 11, 1.0 / 12, 1.0 / 13, 1.0 / 14};
    double sum = 1;
    for (std::size_t n = kInverse.size(); n-- > 0;) {
        sum = 1 - z * kInverse[n] * sum;
    }
    for (int k = 0; k < halvings; ++k) {
        sum *= sum;
    }
    return sum;
}

// The sine of x in radians, |x| at most about 1.1: its series.
double sine(double x) noexcept {
    // x (1 - x^2/(2 3) (1 - x^2/(4 5) (...))), to the term in x^17.
    constexpr std::array<double, 8> kInverse{1.0 / 6,   1.0 / 20,  1.0 / 42,  1.0 / 72,
                                             1.0 / 110, 1.0 / 156, 1.0 / 210, 1.0 / 272};
    const double x2 = x * x;
    double sum = 1;
    for (std::size_t n = kInverse.size(); n-- > 0;) {
        sum = 1 - x2 * kInverse[n] * sum;
    }
    return x * sum;
}

}  // namespace

double ciede2000(const Lab76& x, const Lab76& y) noexcept {
    constexpr double k25_7 = 6103515625.0;  // 25^7
    const double l1 = x.l;
    const double a1 = x.a;
    const double b1 = x.b;
    const double l2 = y.l;
    const double a2 = y.a;
    const double b2 = y.b;
    const double c1 = std::sqrt(a1 * a1 + b1 * b1);
    const double c2 = std::sqrt(a2 * a2 + b2 * b2);
    const double cm = (c1 + c2) / 2;
    const double cm2 = cm * cm;
    const double cm7 = cm2 * cm2 * cm2 * cm;
    const double g = 1.5 - 0.5 * std::sqrt(cm7 / (cm7 + k25_7));  // 1 + G
    const double a1p = a1 * g;
    const double a2p = a2 * g;
    const double c1p = std::sqrt(a1p * a1p + b1 * b1);
    const double c2p = std::sqrt(a2p * a2p + b2 * b2);
    const double dl = l2 - l1;
    const double dc = c2p - c1p;
    // The hue difference's part: 2 sqrt(C1 C2) sin(dh / 2), whose square is
    // 2 (C1 C2 - a1 a2 - b1 b2) and whose sign is the turn from the first hue
    // to the second.
    double dh = 0;
    double ch = 1;  // cos and sin of the mean hue
    double sh = 0;
    const double product = c1p * c2p;
    if (product != 0) {
        const double dh2 = 2 * (product - a1p * a2p - b1 * b2);
        dh = dh2 > 0 ? std::sqrt(dh2) : 0;
        if (a1p * b2 - b1 * a2p < 0) {
            dh = -dh;
        }
        // The mean hue halves the smaller arc between the two: the direction
        // of the sum of their unit vectors, here each scaled by C1 C2 (a
        // quarter turn from the first when they are opposite).
        double u = a1p * c2p + a2p * c1p;
        double v = b1 * c2p + b2 * c1p;
        const double length = std::sqrt(u * u + v * v);
        if (length > 1e-12 * product) {
            u /= length;
            v /= length;
        } else {
            u = -b1 / c1p;
            v = a1p / c1p;
        }
        ch = u;
        sh = v;
    } else if (c1p + c2p > 0) {
        // One colour is neutral: the mean hue is the other's.
        const double c = c1p + c2p;
        ch = (a1p + a2p) / c;
        sh = (b1 + b2) / c;
    }
    const double c2h = ch * ch - sh * sh;
    const double s2h = 2 * sh * ch;
    const double c3h = ch * (4 * ch * ch - 3);
    const double s3h = sh * (3 - 4 * sh * sh);
    const double c4h = c2h * c2h - s2h * s2h;
    const double s4h = 2 * s2h * c2h;
    // cos 30 = 0.8660254, cos 6 = 0.9945219, sin 6 = 0.1045285, cos 63 = 0.4539905, sin 63 = 0.8910065
    const double t = 1 - 0.17 * (ch * 0.86602540378443865 + sh * 0.5) + 0.24 * c2h +
                     0.32 * (c3h * 0.99452189536827333 - s3h * 0.10452846326765347) -
                     0.20 * (c4h * 0.45399049973954679 + s4h * 0.89100652418836787);
    const double lm = (l1 + l2) / 2 - 50;
    const double cpm = (c1p + c2p) / 2;
    const double cpm2 = cpm * cpm;
    const double cpm7 = cpm2 * cpm2 * cpm2 * cpm;
    const double sl = 1 + 0.015 * lm * lm / std::sqrt(20 + lm * lm);
    const double sc = 1 + 0.045 * cpm;
    const double shue = 1 + 0.015 * cpm * t;
    // The rotation term, for hues near 275 degrees: 30 exp(-((h - 275) / 25)^2)
    // degrees, with h from 0 to 360, so that hues just past 0 are 270 away.
    // Nothing is left of it (30 e^-23 degrees) for hues a third of a turn or
    // more away.
    double rt = 0;
    const double near = ch * 0.087155742747658174 - sh * 0.99619469809174553;  // cos(h - 275)
    if (near > -0.5) {
        const double across = sh * 0.087155742747658174 + ch * 0.99619469809174553;  // sin(h - 275)
        const double degrees = angle_degrees(across, near);                           // h - 275, wrapped
        if (degrees < 85) {
            const double off = degrees / 25;
            const double theta = 30 * exp_minus(off * off);
            const double rc = 2 * std::sqrt(cpm7 / (cpm7 + k25_7));
            rt = -sine(2 * theta * (kPi / 180)) * rc;
        }
    }
    const double tl = dl / sl;
    const double tc = dc / sc;
    const double th = dh / shue;
    const double sum = tl * tl + tc * tc + th * th + rt * tc * th;
    return sum > 0 ? std::sqrt(sum) : 0;
}

double ciede2000_lightness(const Lab76& x, const Lab76& y) noexcept {
    const double l1 = x.l;
    const double l2 = y.l;
    const double lm = (l1 + l2) / 2 - 50;
    const double sl = 1 + 0.015 * lm * lm / std::sqrt(20 + lm * lm);
    return std::fabs((l2 - l1) / sl);
}

Lab76 cielab_of(const LinearTable& table, Rgb colour) noexcept {
    const double r = table[colour.red];
    const double g = table[colour.green];
    const double b = table[colour.blue];
    const double fx = lab_f((0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047);
    const double fy = lab_f(0.2126729 * r + 0.7151522 * g + 0.0721750 * b);
    const double fz = lab_f((0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883);
    return Lab76{static_cast<float>(116 * fy - 16), static_cast<float>(500 * (fx - fy)),
                 static_cast<float>(200 * (fy - fz))};
}

Reference reference_of(const Lab76& colour) noexcept {
    Reference r;
    const float c = square_root(colour.a * colour.a + colour.b * colour.b);
    float c7 = c * c * c;
    c7 = c7 * c7 * c;
    constexpr float k25_7 = 6103515625.0f;  // 25^7
    r.g = 1.5f - 0.5f * square_root(c7 / (c7 + k25_7));
    r.l = colour.l;
    r.a = colour.a * r.g;
    r.b = colour.b;
    r.c = square_root(r.a * r.a + r.b * r.b);
    const float dl = colour.l - 50;
    const float sl = 1 + 0.015f * dl * dl / square_root(20 + dl * dl);
    const float sc = 1 + 0.045f * r.c;
    // T of the hue h through cos h and sin h and the angle formulas, no trigonometry.
    float t = 1;
    if (r.c > 0) {
        const float ch = r.a / r.c;
        const float sh = r.b / r.c;
        const float c2 = ch * ch - sh * sh;
        const float s2 = 2 * sh * ch;
        const float c3 = ch * (4 * ch * ch - 3);
        const float s3 = sh * (3 - 4 * sh * sh);
        const float c4 = c2 * c2 - s2 * s2;
        const float s4 = 2 * s2 * c2;
        // cos 30 = 0.8660254, cos 6 = 0.9945219, sin 6 = 0.1045285, cos 63 = 0.4539905, sin 63 = 0.8910065
        t = 1 - 0.17f * (ch * 0.8660254f + sh * 0.5f) + 0.24f * c2 + 0.32f * (c3 * 0.9945219f - s3 * 0.1045285f) -
            0.20f * (c4 * 0.4539905f + s4 * 0.8910065f);
    }
    const float sh = 1 + 0.015f * r.c * t;
    r.wl = 1 / (sl * sl);
    r.wc = 1 / (sc * sc);
    r.wh = 1 / (sh * sh);
    return r;
}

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

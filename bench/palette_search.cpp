// A long search for the best 15-colour palette of one card back, as a
// reference for pixfit's reduction: the palette, on the game's 15-bit grid,
// whose colours give the least total CIEDE2000 difference when every pixel
// takes the palette colour nearest to it by CIEDE2000, scored exactly as
// bench/ciede2000.py scores (the picture's own 8-bit colours against the
// game's 5-bit colours spread over 0-255). Whatever it finds is an upper bound
// of the best possible.
//
// The search: from many starts (k-means++ seeds drawn over the picture's
// colours, and any palettes given), a swap search over every colour of the
// 15-bit grid (replace one entry by any grid colour while that lowers the
// total) run until no swap helps, then annealing on top of it (one to three
// entries moved to random colours near the picture, searched again, kept by
// the Metropolis rule at a falling temperature) until a long run finds
// nothing better. Seeded, so that a run gives the same result again.
//
//     romskin_palette_search PICTURE.rgb RESULT.rgb [START.rgb ...] [--restarts N]
//
// PICTURE.rgb is raw 8-bit RGB, 24x32, rows from the top; RESULT.rgb gets
// the picture in the palette found (each colour spread over 0-255), ready for
// ciede2000.py. Each START.rgb is another tool's result, whose colours (taken
// as the game stores them) start one more search. The mean difference per
// pixel goes to standard output, with how many starts came within 0.1% of
// it: a search that has converged finds the same best from most starts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPixels = 24 * 32;
constexpr int kColours = 15;
constexpr int kGrid = 32768;

struct Lab {
    double l, a, b;
};

double linear(double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Lab lab_of(int r8, int g8, int b8) {
    const double r = linear(r8), g = linear(g8), b = linear(b8);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double fx = f(x), fy = f(y), fz = f(z);
    return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double degrees(double r) { return r * 180 / M_PI; }
double radians(double d) { return d * M_PI / 180; }

// CIEDE2000 (kL = kC = kH = 1), as bench/ciede2000.py writes it.
double ciede2000(const Lab& x, const Lab& y) {
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
    const double cm7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1p = (1 + g) * x.a, a2p = (1 + g) * y.a;
    const double c1p = std::hypot(a1p, x.b), c2p = std::hypot(a2p, y.b);
    const double h1p = c1p != 0 ? std::fmod(degrees(std::atan2(x.b, a1p)) + 360, 360) : 0.0;
    const double h2p = c2p != 0 ? std::fmod(degrees(std::atan2(y.b, a2p)) + 360, 360) : 0.0;
    const double dlp = y.l - x.l, dcp = c2p - c1p;
    double dhp = 0;
    if (c1p * c2p != 0) {
        dhp = h2p - h1p;
        if (dhp > 180) {
            dhp -= 360;
        } else if (dhp < -180) {
            dhp += 360;
        }
    }
    const double dhp_big = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dhp / 2));
    const double lpm = (x.l + y.l) / 2, cpm = (c1p + c2p) / 2;
    double hpm = 0;
    if (c1p * c2p == 0) {
        hpm = h1p + h2p;
    } else if (std::fabs(h1p - h2p) <= 180) {
        hpm = (h1p + h2p) / 2;
    } else if (h1p + h2p < 360) {
        hpm = (h1p + h2p + 360) / 2;
    } else {
        hpm = (h1p + h2p - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(radians(hpm - 30)) + 0.24 * std::cos(radians(2 * hpm)) +
                     0.32 * std::cos(radians(3 * hpm + 6)) - 0.20 * std::cos(radians(4 * hpm - 63));
    const double dtheta = 30 * std::exp(-std::pow((hpm - 275) / 25, 2));
    const double cpm7 = std::pow(cpm, 7);
    const double rc = 2 * std::sqrt(cpm7 / (cpm7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lpm - 50) * (lpm - 50) / std::sqrt(20 + (lpm - 50) * (lpm - 50));
    const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
    const double rt = -std::sin(radians(2 * dtheta)) * rc;
    const double l = dlp / sl, c = dcp / sc, h = dhp_big / sh;
    return std::sqrt(std::max(0.0, l * l + c * c + h * h + rt * c * h));
}

int expand5(int c) { return (c << 3) | (c >> 2); }

struct Problem {
    int points = 0;
    std::vector<double> weight;       // pixels of each distinct colour
    std::vector<int> grid_of_point;   // the grid colour each point's own colour falls on
    std::vector<float> distance;      // [grid colour][point]
    std::vector<float> nearest;       // each grid colour's least difference from a point
    [[nodiscard]] const float* column(int c) const { return distance.data() + static_cast<std::size_t>(c) * points; }
};

// The state of one palette: each point's nearest and second-nearest entry.
struct State {
    std::array<int, kColours> entry{};
    std::vector<float> best, second;
    std::vector<int> near;
    double cost = 0;
    float worst = 0;  // the largest of best
};

void assign(const Problem& p, State& s) {
    s.best.assign(p.points, 0);
    s.second.assign(p.points, 0);
    s.near.assign(p.points, 0);
    s.cost = 0;
    s.worst = 0;
    std::array<const float*, kColours> col{};
    for (int k = 0; k < kColours; ++k) {
        col[k] = p.column(s.entry[k]);
    }
    for (int i = 0; i < p.points; ++i) {
        float b = std::numeric_limits<float>::max(), b2 = b;
        int n = 0;
        for (int k = 0; k < kColours; ++k) {
            const float d = col[k][i];
            if (d < b) {
                b2 = b;
                b = d;
                n = k;
            } else if (d < b2) {
                b2 = d;
            }
        }
        s.best[i] = b;
        s.second[i] = b2;
        s.near[i] = n;
        s.cost += p.weight[i] * b;
        s.worst = std::max(s.worst, b);
    }
}

// Swaps over the whole grid until none lowers the total: for each grid colour
// in turn, the change of the total for replacing each entry by it, all fifteen
// from one pass over the points. A grid colour no nearer to any point than
// the point's own nearest entry cannot help, and is passed over.
void swap_search(const Problem& p, State& s, std::mt19937_64& random) {
    assign(p, s);
    std::vector<int> order(kGrid);
    for (int c = 0; c < kGrid; ++c) {
        order[c] = c;
    }
    std::shuffle(order.begin(), order.end(), random);
    int since = 0;  // grid colours tried since the last swap
    for (std::size_t at = 0; since < kGrid; at = (at + 1) % kGrid, ++since) {
        const int c = order[at];
        if (p.nearest[c] >= s.worst || std::find(s.entry.begin(), s.entry.end(), c) != s.entry.end()) {
            continue;
        }
        const float* d = p.column(c);
        double all = 0;
        std::array<double, kColours> own{};
        for (int i = 0; i < p.points; ++i) {
            const double w = p.weight[i];
            const float dc = d[i];
            const float gain = dc < s.best[i] ? s.best[i] - dc : 0.0f;
            all -= w * gain;
            own[s.near[i]] += w * (std::min(dc, s.second[i]) - s.best[i] + gain);
        }
        int best_k = -1;
        double best_delta = -1e-9 * s.cost;
        for (int k = 0; k < kColours; ++k) {
            if (all + own[k] < best_delta) {
                best_delta = all + own[k];
                best_k = k;
            }
        }
        if (best_k >= 0) {
            s.entry[best_k] = c;
            assign(p, s);
            since = 0;
        }
    }
}

// A start: k-means++ over the points, each seed the grid colour of a point
// drawn with a chance proportional to its weight times its difference from
// the nearest seed so far.
void seed(const Problem& p, State& s, std::mt19937_64& random) {
    std::vector<double> nearest(p.points, 1e9);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (int k = 0; k < kColours; ++k) {
        double total = 0;
        for (int i = 0; i < p.points; ++i) {
            total += p.weight[i] * (k == 0 ? 1 : nearest[i] * nearest[i]);
        }
        double pick = uniform(random) * total;
        int chosen = p.points - 1;
        for (int i = 0; i < p.points; ++i) {
            pick -= p.weight[i] * (k == 0 ? 1 : nearest[i] * nearest[i]);
            if (pick <= 0) {
                chosen = i;
                break;
            }
        }
        int c = p.grid_of_point[chosen];
        while (std::find(s.entry.begin(), s.entry.begin() + k, c) != s.entry.begin() + k) {
            c = (c + 1) % kGrid;
        }
        s.entry[k] = c;
        const float* d = p.column(c);
        for (int i = 0; i < p.points; ++i) {
            nearest[i] = std::min(nearest[i], static_cast<double>(d[i]));
        }
    }
}

// Annealing over local optima: moves one to three entries to the grid colour
// of a random point, one step off in a random direction, searches again, and
// keeps the result when it is better or by the Metropolis rule. Stops after
// `patience` tries without a new best.
State anneal(const Problem& p, State s, std::mt19937_64& random, int patience) {
    swap_search(p, s, random);
    State best = s;
    std::uniform_real_distribution<double> uniform(0, 1);
    double temperature = 0.01 * s.cost;
    for (int since = 0; since < patience; ++since) {
        State t = s;
        const int moves = 1 + static_cast<int>(random() % 3);
        for (int m = 0; m < moves; ++m) {
            const int k = static_cast<int>(random() % kColours);
            int c = p.grid_of_point[random() % p.points];
            const int axis = static_cast<int>(random() % 3) * 5;
            const int step = (random() % 2) != 0 ? 1 : -1;
            const int v = ((c >> axis) & 31) + step;
            if (v >= 0 && v <= 31) {
                c = (c & ~(31 << axis)) | (v << axis);
            }
            if (std::find(t.entry.begin(), t.entry.end(), c) == t.entry.end()) {
                t.entry[k] = c;
            }
        }
        swap_search(p, t, random);
        if (t.cost < s.cost || uniform(random) < std::exp((s.cost - t.cost) / temperature)) {
            s = t;
        }
        if (s.cost < best.cost - 1e-9 * best.cost) {
            best = s;
            since = 0;
        }
        temperature *= 0.97;
    }
    return best;
}

bool read_rgb(const char* path, std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    data.assign(3 * kPixels + 1, 0);
    const std::size_t n = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    data.resize(n);
    return n == 3 * kPixels;
}

int grid_of(int r, int g, int b) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> files;
    int restarts = 12;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--restarts") == 0 && i + 1 < argc) {
            restarts = std::atoi(argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() < 2) {
        std::fputs("usage: romskin_palette_search PICTURE.rgb RESULT.rgb [START.rgb ...] [--restarts N]\n", stderr);
        return 2;
    }
    std::vector<unsigned char> picture;
    if (!read_rgb(files[0], picture)) {
        std::fprintf(stderr, "cannot read %s as 24x32 RGB\n", files[0]);
        return 1;
    }

    // The distinct colours and their weights.
    Problem p;
    std::map<int, int> index;
    std::vector<int> point_of_pixel(kPixels);
    std::vector<Lab> labs;
    for (int i = 0; i < kPixels; ++i) {
        const int r = picture[3 * i], g = picture[3 * i + 1], b = picture[3 * i + 2];
        const int key = r << 16 | g << 8 | b;
        auto [it, fresh] = index.emplace(key, p.points);
        if (fresh) {
            labs.push_back(lab_of(r, g, b));
            p.weight.push_back(0);
            p.grid_of_point.push_back(grid_of(r, g, b));
            ++p.points;
        }
        p.weight[it->second] += 1;
        point_of_pixel[i] = it->second;
    }
    p.distance.resize(static_cast<std::size_t>(kGrid) * p.points);
    p.nearest.assign(kGrid, std::numeric_limits<float>::max());
    for (int c = 0; c < kGrid; ++c) {
        const Lab to = lab_of(expand5(c >> 10), expand5((c >> 5) & 31), expand5(c & 31));
        float* column = p.distance.data() + static_cast<std::size_t>(c) * p.points;
        for (int i = 0; i < p.points; ++i) {
            column[i] = static_cast<float>(ciede2000(labs[i], to));
            p.nearest[c] = std::min(p.nearest[c], column[i]);
        }
    }

    std::mt19937_64 random(0x5eed);
    State best;
    best.cost = std::numeric_limits<double>::max();
    std::vector<double> found;  // each start's result
    const auto consider = [&](const State& s) {
        found.push_back(s.cost);
        if (s.cost < best.cost) {
            best = s;
        }
    };
    // The other tools' palettes first, then the seeded starts.
    for (std::size_t f = 2; f < files.size(); ++f) {
        std::vector<unsigned char> other;
        if (!read_rgb(files[f], other)) {
            std::fprintf(stderr, "cannot read %s as 24x32 RGB\n", files[f]);
            return 1;
        }
        std::vector<int> colours;
        for (int i = 0; i < kPixels; ++i) {
            const int c = grid_of(other[3 * i], other[3 * i + 1], other[3 * i + 2]);
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) {
                colours.push_back(c);
            }
        }
        State s;
        for (int k = 0; k < kColours; ++k) {
            int c = k < static_cast<int>(colours.size()) ? colours[k] : p.grid_of_point[random() % p.points];
            while (std::find(s.entry.begin(), s.entry.begin() + k, c) != s.entry.begin() + k) {
                c = (c + 1) % kGrid;
            }
            s.entry[k] = c;
        }
        consider(anneal(p, s, random, 60));
    }
    for (int r = 0; r < restarts; ++r) {
        State s;
        seed(p, s, random);
        consider(anneal(p, s, random, 60));
    }
    // A last, longer annealing from the best found.
    const double before_last = best.cost;
    consider(anneal(p, best, random, 300));
    found.pop_back();
    const auto near_best = std::count_if(found.begin(), found.end(), [&](double c) { return c <= best.cost * 1.001; });

    assign(p, best);
    std::vector<unsigned char> result(3 * kPixels);
    double total = 0;
    for (int i = 0; i < kPixels; ++i) {
        const int c = best.entry[best.near[point_of_pixel[i]]];
        result[3 * i] = static_cast<unsigned char>(expand5(c >> 10));
        result[3 * i + 1] = static_cast<unsigned char>(expand5((c >> 5) & 31));
        result[3 * i + 2] = static_cast<unsigned char>(expand5(c & 31));
        total += best.best[point_of_pixel[i]];
    }
    std::FILE* out = std::fopen(files[1], "wb");
    if (out == nullptr || std::fwrite(result.data(), 1, result.size(), out) != result.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", files[1]);
        return 1;
    }
    std::printf("%.4f (%td of %zu starts within 0.1%% of it; the last annealing gained %.3f%%)\n", total / kPixels,
                near_best, found.size(), 100 * (before_last - best.cost) / best.cost);
    return 0;
}

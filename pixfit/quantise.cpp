#include "quantise.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace romskin::pixfit {

namespace {

using Point = QuantiseWork::Point;

constexpr std::size_t kNone = 0xFF;
constexpr int kMeansPasses = 8;  // k-means passes in Oklab before the search on the grid

float component(const Lab& c, int axis) noexcept { return axis == 0 ? c.l : (axis == 1 ? c.a : c.b); }

// Weighted sums of a set of colours, from which its spread follows.
struct Sums {
    double weight = 0;
    double l = 0;
    double a = 0;
    double b = 0;
    double squares = 0;

    void add(const Point& p) noexcept {
        const double w = p.weight;
        weight += w;
        l += w * p.lab.l;
        a += w * p.lab.a;
        b += w * p.lab.b;
        squares += w * (static_cast<double>(p.lab.l) * p.lab.l + static_cast<double>(p.lab.a) * p.lab.a +
                        static_cast<double>(p.lab.b) * p.lab.b);
    }

    // The weighted sum of squared distances from the mean.
    [[nodiscard]] double spread() const noexcept {
        return weight <= 0 ? 0 : squares - (l * l + a * a + b * b) / weight;
    }

    [[nodiscard]] Lab mean() const noexcept {
        return Lab{static_cast<float>(l / weight), static_cast<float>(a / weight), static_cast<float>(b / weight)};
    }
};

Sums minus(const Sums& x, const Sums& y) noexcept {
    return Sums{x.weight - y.weight, x.l - y.l, x.a - y.a, x.b - y.b, x.squares - y.squares};
}

// A box of colours: order[begin, end) of the work area, and the split along
// one axis that lowers the spread most.
struct Box {
    std::size_t begin = 0;
    std::size_t end = 0;
    double gain = 0;  // spread removed by the split; 0 when it cannot be split
    int axis = 0;
    std::size_t split = 0;
};

// A float's bits turned so that unsigned order is the float's order (minus
// zero taken as zero).
std::uint32_t ordered_bits(float value) noexcept {
    const float v = value + 0.0f;
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts the box's points by one component, equal ones by number: a total
// order, the same on every system. The sort is of keys, the component's bits
// above the point's number.
void sort_by_axis(QuantiseWork& work, const Box& box, int axis) noexcept {
    const std::size_t n = box.end - box.begin;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t p = work.order[box.begin + i];
        work.keys[i] = (std::uint64_t{ordered_bits(component(work.points[p].lab, axis))} << 16) | p;
    }
    std::sort(work.keys.begin(), work.keys.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        work.order[box.begin + i] = static_cast<std::uint16_t>(work.keys[i] & 0xFFFF);
    }
}

// Finds the box's best split: along each axis in turn, the cut between two
// neighbours in that order that leaves the smallest spread on both sides. The
// box is left sorted along the best axis, so that the cut splits it.
void plan_split(QuantiseWork& work, Box& box) noexcept {
    box.gain = 0;
    if (box.end - box.begin < 2) {
        return;
    }
    Sums all;
    for (std::size_t i = box.begin; i < box.end; ++i) {
        all.add(work.points[work.order[i]]);
    }
    const double whole = all.spread();
    for (int axis = 0; axis < 3; ++axis) {
        sort_by_axis(work, box, axis);
        Sums left;
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            left.add(work.points[work.order[i]]);
            const float here = component(work.points[work.order[i]].lab, axis);
            const float next = component(work.points[work.order[i + 1]].lab, axis);
            if (here == next) {
                continue;  // equal values stay on one side
            }
            const double gain = whole - left.spread() - minus(all, left).spread();
            if (gain > box.gain) {
                box.gain = gain;
                box.axis = axis;
                box.split = i + 1;
            }
        }
    }
    if (box.gain > 0 && box.axis != 2) {
        sort_by_axis(work, box, box.axis);
    }
}

// Splits the colours into at most kCardColours boxes, always the box whose
// split lowers the spread most, and returns their means.
std::size_t split_boxes(QuantiseWork& work, std::size_t points, std::array<Lab, kCardColours>& means) noexcept {
    std::array<Box, kCardColours> boxes{};
    for (std::size_t i = 0; i < points; ++i) {
        work.order[i] = static_cast<std::uint16_t>(i);
    }
    boxes[0] = Box{0, points};
    plan_split(work, boxes[0]);
    std::size_t count = 1;
    while (count < boxes.size()) {
        std::size_t widest = kNone;
        for (std::size_t i = 0; i < count; ++i) {
            if (boxes[i].gain > 0 && (widest == kNone || boxes[i].gain > boxes[widest].gain)) {
                widest = i;
            }
        }
        if (widest == kNone) {
            break;
        }
        const Box whole = boxes[widest];
        boxes[widest] = Box{whole.begin, whole.split};
        boxes[count] = Box{whole.split, whole.end};
        plan_split(work, boxes[widest]);
        plan_split(work, boxes[count]);
        ++count;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Sums sums;
        for (std::size_t k = boxes[i].begin; k < boxes[i].end; ++k) {
            sums.add(work.points[work.order[k]]);
        }
        means[i] = sums.mean();
    }
    return count;
}

// The nearest of the live centres; the lower index on a tie.
std::size_t nearest(const Lab& colour, const std::array<Lab, kCardColours>& centres,
                    const std::array<bool, kCardColours>& live, std::size_t count) noexcept {
    std::size_t best = kNone;
    float best_distance = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!live[k]) {
            continue;
        }
        const float d = distance2(colour, centres[k]);
        if (best == kNone || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

// k-means passes: every colour goes to its nearest centre, every centre moves
// to the mean of its colours (onto the nearest 15-bit colour when snap is
// set), until no colour changes centre. A centre left with no colours dies.
void refine(QuantiseWork& work, std::size_t points, std::array<Lab, kCardColours>& centres,
            std::array<bool, kCardColours>& live, std::size_t count, bool snap, const LinearTable& table,
            int passes) noexcept {
    for (std::size_t i = 0; i < points; ++i) {
        work.cluster_of_point[i] = static_cast<std::uint8_t>(kNone);
    }
    for (int pass = 0; pass < passes; ++pass) {
        bool moved = false;
        std::array<Sums, kCardColours> sums{};
        for (std::size_t i = 0; i < points; ++i) {
            const auto k = static_cast<std::uint8_t>(nearest(work.points[i].lab, centres, live, count));
            moved = moved || k != work.cluster_of_point[i];
            work.cluster_of_point[i] = k;
            sums[k].add(work.points[i]);
        }
        for (std::size_t k = 0; k < count; ++k) {
            live[k] = live[k] && sums[k].weight > 0;
            if (live[k]) {
                centres[k] = sums[k].mean();
                if (snap) {
                    centres[k] = oklab_of(table, nearest_5bit(table, centres[k]));
                }
            }
        }
        if (!moved) {
            break;
        }
    }
}

// Collects the distinct colours with their pixel counts, in colour order, and
// which colour each pixel has. Returns how many there are.
std::size_t distinct_colours(std::span<const Rgb, kCardPixels> pixels, QuantiseWork& work,
                             const LinearTable& table) noexcept {
    // Each pixel's colour with its number below it: sorted, equal colours meet.
    for (std::size_t i = 0; i < kCardPixels; ++i) {
        const Rgb& c = pixels[i];
        const std::uint64_t colour = (std::uint64_t{c.red} << 16) | (std::uint64_t{c.green} << 8) | c.blue;
        work.keys[i] = (colour << 10) | i;
    }
    std::sort(work.keys.begin(), work.keys.end());
    std::size_t count = 0;
    for (std::size_t k = 0; k < kCardPixels; ++k) {
        const auto pixel = static_cast<std::size_t>(work.keys[k] & 0x3FF);
        if (k == 0 || (work.keys[k] >> 10) != (work.keys[k - 1] >> 10)) {
            work.labs[count] = cielab_of(table, pixels[pixel]);
            work.references[count] = reference_of(work.labs[count]);
            work.points[count++] = Point{oklab_of(table, pixels[pixel]), 0, pixels[pixel]};
        }
        work.points[count - 1].weight += 1;
        work.point_of_pixel[pixel] = static_cast<std::uint16_t>(count - 1);
    }
    return count;
}

// A palette entry on the 15-bit grid: its three 5-bit components.
struct Entry {
    std::array<int, 3> at{};
    Lab76 lab{};
    bool live = false;
};

Rgb colour_at(const std::array<int, 3>& at) noexcept {
    return Rgb{expand5(static_cast<unsigned>(at[0])), expand5(static_cast<unsigned>(at[1])),
               expand5(static_cast<unsigned>(at[2]))};
}

// The 5-bit component whose expanded value is nearest to an 8-bit one.
int nearest_component(std::uint8_t value) noexcept {
    int best = value >> 3;
    for (const int c : {best - 1, best + 1}) {
        if (c >= 0 && c <= 31 &&
            std::abs(expand5(static_cast<unsigned>(c)) - value) <
                std::abs(expand5(static_cast<unsigned>(best)) - value)) {
            best = c;
        }
    }
    return best;
}

// CIELAB of a 15-bit colour, worked out once per reduction.
Lab76 grid_lab(QuantiseWork& work, const LinearTable& table, const std::array<int, 3>& at) noexcept {
    const auto index = static_cast<std::size_t>((at[0] << 10) | (at[1] << 5) | at[2]);
    if (!work.grid_known[index]) {
        work.grid[index] = cielab_of(table, colour_at(at));
        work.grid_known[index] = true;
    }
    return work.grid[index];
}

// The entry nearest to a reference, and the square of its difference.
struct Nearest {
    std::size_t entry = kNone;
    float difference2 = 0;
};

Nearest nearest_entry(const Reference& from, const std::array<Entry, kCardColours>& entries) noexcept {
    Nearest best;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (!entries[k].live) {
            continue;
        }
        const float d = difference2(from, entries[k].lab);
        if (best.entry == kNone || d < best.difference2) {
            best = Nearest{k, d};
        }
    }
    return best;
}

// The sum of the differences (not their squares: the mean difference is what
// the eye is asked about) between a colour and the points of one entry.
double cluster_cost(const QuantiseWork& work, std::span<const std::uint16_t> members, const Lab76& lab) noexcept {
    double total = 0;
    for (const std::uint16_t i : members) {
        // cppcheck-suppress useStlAlgorithm
        total += static_cast<double>(work.points[i].weight * square_root(difference2(work.references[i], lab)));
    }
    return total;
}

// Moves an entry over the 15-bit grid to the colour with the least difference
// from its points: each step looks at the 26 neighbouring colours and the
// three nearest neutral greys (the diagonal neighbours only when no other is
// better), and takes the best while it lowers the cost.
// Returns whether the entry moved.
bool descend(QuantiseWork& work, std::span<const std::uint16_t> members, const LinearTable& table,
             Entry& entry) noexcept {
    if (members.empty()) {
        return false;
    }
    double cost = cluster_cost(work, members, entry.lab);
    bool moved = false;
    for (int step = 0; step < 32; ++step) {
        std::array<int, 3> best_at = entry.at;
        Lab76 best_lab = entry.lab;
        double best_cost = cost;
        const auto consider = [&](const std::array<int, 3>& at) noexcept {
            if (std::any_of(at.begin(), at.end(), [](int c) { return c < 0 || c > 31; }) || at == entry.at) {
                return;
            }
            const Lab76 lab = grid_lab(work, table, at);
            const double c = cluster_cost(work, members, lab);
            if (c < best_cost) {
                best_cost = c;
                best_at = at;
                best_lab = lab;
            }
        };
        // The six neighbours along one axis and the greys first; the twenty
        // diagonal ones only when none of those is better.
        for (int axis = 0; axis < 3; ++axis) {
            for (const int d : {-1, 1}) {
                std::array<int, 3> at = entry.at;
                at[static_cast<std::size_t>(axis)] += d;
                consider(at);
            }
        }
        const int grey = (entry.at[0] + entry.at[1] + entry.at[2] + 1) / 3;
        for (const int g : {grey - 1, grey, grey + 1}) {
            consider({g, g, g});
        }
        if (best_at == entry.at) {
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dg = -1; dg <= 1; ++dg) {
                    for (int db = -1; db <= 1; ++db) {
                        if (std::abs(dr) + std::abs(dg) + std::abs(db) >= 2) {
                            consider({entry.at[0] + dr, entry.at[1] + dg, entry.at[2] + db});
                        }
                    }
                }
            }
        }
        // consider() moves best_at: this is not the test above again.
        // cppcheck-suppress duplicateCondition
        if (best_at == entry.at) {
            break;
        }
        entry.at = best_at;
        entry.lab = best_lab;
        cost = best_cost;
        moved = true;
    }
    return moved;
}

// The search on the 15-bit grid: every point goes to its nearest entry, every
// entry descends to the best colour for its points, until nothing moves. An
// entry with no points, or on the same colour as an earlier one, is put anew
// on the point that is worst off, so that all 15 keep working.
void search(QuantiseWork& work, std::size_t points, const LinearTable& table,
            std::array<Entry, kCardColours>& entries) noexcept {
    std::array<float, kCardPixels> error{};
    for (std::size_t i = 0; i < points; ++i) {
        work.cluster_of_point[i] = static_cast<std::uint8_t>(kNone);
    }
    std::array<float, kCardPixels> nearest2{};  // each point's difference from its entry, squared
    std::array<bool, kCardColours> changed{};   // points came or went since the entry's last descent
    std::array<bool, kCardColours> shifted{};   // the entry's colour changed since the last assignment
    std::fill(changed.begin(), changed.end(), true);
    std::fill(shifted.begin(), shifted.end(), true);
    for (int round = 0; round < 12; ++round) {
        std::array<std::size_t, kCardColours + 1> starts{};
        for (std::size_t i = 0; i < points; ++i) {
            const std::uint8_t was = work.cluster_of_point[i];
            // Only the entries that moved can take a point whose own entry stayed.
            Nearest n;
            if (was == kNone || shifted[was] || !entries[was].live) {
                n = nearest_entry(work.references[i], entries);
            } else {
                n = Nearest{was, nearest2[i]};
                for (std::size_t k = 0; k < entries.size(); ++k) {
                    if (shifted[k] && entries[k].live) {
                        const float d = difference2(work.references[i], entries[k].lab);
                        if (d < n.difference2 || (d == n.difference2 && k < n.entry)) {
                            n = Nearest{k, d};
                        }
                    }
                }
            }
            nearest2[i] = n.difference2;
            if (was != n.entry) {
                if (was != kNone) {
                    changed[was] = true;
                }
                changed[n.entry] = true;
            }
            work.cluster_of_point[i] = static_cast<std::uint8_t>(n.entry);
            error[i] = work.points[i].weight * square_root(n.difference2);
            ++starts[n.entry + 1];
        }
        std::fill(shifted.begin(), shifted.end(), false);
        bool moved = false;
        // Entries without points, and the later of two on one colour, start again.
        for (std::size_t k = 0; k < entries.size(); ++k) {
            bool again = !entries[k].live || starts[k + 1] == 0;
            for (std::size_t j = 0; j < k && !again; ++j) {
                again = entries[j].live && entries[j].at == entries[k].at;
            }
            if (!again) {
                continue;
            }
            const auto worst = static_cast<std::size_t>(
                std::max_element(error.begin(), error.begin() + static_cast<std::ptrdiff_t>(points)) - error.begin());
            if (error[worst] <= 0) {
                shifted[k] = shifted[k] || entries[k].live;
                entries[k].live = false;
                continue;
            }
            error[worst] = 0;
            const Rgb& c = work.points[worst].colour;
            changed[k] = true;
            shifted[k] = true;
            moved = true;
            entries[k].live = true;
            entries[k].at = {nearest_component(c.red), nearest_component(c.green), nearest_component(c.blue)};
            entries[k].lab = grid_lab(work, table, entries[k].at);
        }
        // The points grouped by entry.
        for (std::size_t k = 1; k < starts.size(); ++k) {
            starts[k] += starts[k - 1];
        }
        std::array<std::size_t, kCardColours> fill{};
        for (std::size_t i = 0; i < points; ++i) {
            const std::size_t k = work.cluster_of_point[i];
            work.order[starts[k] + fill[k]++] = static_cast<std::uint16_t>(i);
        }
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (entries[k].live && changed[k]) {
                const std::span<const std::uint16_t> members(work.order.data() + starts[k], starts[k + 1] - starts[k]);
                const bool stepped = descend(work, members, table, entries[k]);
                shifted[k] = shifted[k] || stepped;
                moved = moved || stepped;
                changed[k] = false;
            }
        }
        if (!moved) {
            break;
        }
    }
    // No two live entries on one colour.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        for (std::size_t j = 0; j < k && entries[k].live; ++j) {
            entries[k].live = !(entries[j].live && entries[j].at == entries[k].at);
        }
    }
}

// Error diffusion that keeps flat areas flat: a pixel whose own colour is near
// an entry takes it and passes no error on; any other takes, among the entries
// not much farther from its own colour than the nearest, the one nearest to
// its colour plus part of the error carried to it, and hands its own error on
// (7/16 ahead, 3/16, 5/16 and 1/16 to the row below; rows run in turn left to
// right and right to left).
void diffuse(const QuantiseWork& work, const std::array<Entry, kCardColours>& entries,
             std::span<std::uint8_t, kCardPixels> values) noexcept {
    constexpr float kFlat2 = 1.0f;     // a difference below 1: nothing to pass on
    constexpr float kCarried = 0.75f;  // the share of the error carried on
    constexpr float kReach2 = 2.0f;    // entries up to sqrt(2) times as far as the nearest
    constexpr float kSlack2 = 4.0f;    // and up to a difference of 2 more
    constexpr std::size_t kRow = kCardWidth + 2;
    std::array<Lab76, 2 * kRow> error{};
    for (std::size_t y = 0; y < kCardHeight; ++y) {
        Lab76* here = &error[(y % 2) * kRow + 1];
        Lab76* below = &error[((y + 1) % 2) * kRow + 1];
        std::fill_n(below - 1, kRow, Lab76{});
        const bool forward = y % 2 == 0;
        for (std::size_t step = 0; step < kCardWidth; ++step) {
            const std::size_t x = forward ? step : kCardWidth - 1 - step;
            const std::size_t p = work.point_of_pixel[y * kCardWidth + x];
            const Reference& own = work.references[p];
            const Nearest n = nearest_entry(own, entries);
            std::size_t k = n.entry;
            Lab76 e{};
            if (n.difference2 >= kFlat2) {
                const Lab76& lab = work.labs[p];
                const Lab76 want{lab.l + kCarried * here[x].l, lab.a + kCarried * here[x].a,
                                 lab.b + kCarried * here[x].b};
                const Reference wanted = reference_of(want);
                float best = difference2(wanted, entries[k].lab);
                for (std::size_t j = 0; j < entries.size(); ++j) {
                    if (!entries[j].live || j == n.entry ||
                        difference2(own, entries[j].lab) > n.difference2 * kReach2 + kSlack2) {
                        continue;
                    }
                    const float d = difference2(wanted, entries[j].lab);
                    if (d < best) {
                        best = d;
                        k = j;
                    }
                }
                e = Lab76{want.l - entries[k].lab.l, want.a - entries[k].lab.a, want.b - entries[k].lab.b};
            }
            values[y * kCardWidth + x] = static_cast<std::uint8_t>(k);
            const auto spread = [&e](Lab76& to, float share) noexcept {
                to.l += e.l * share;
                to.a += e.a * share;
                to.b += e.b * share;
            };
            const std::ptrdiff_t ahead = forward ? 1 : -1;
            const auto at = static_cast<std::ptrdiff_t>(x);
            spread(here[at + ahead], 7.0f / 16);
            spread(below[at - ahead], 3.0f / 16);
            spread(below[at], 5.0f / 16);
            spread(below[at + ahead], 1.0f / 16);
        }
    }
}

// Gives each pixel the nearest entry (or the entry error diffusion picks),
// then numbers the entries in the order first used, rows from the top, in
// values and palette; returns how many are used.
std::size_t assign(const QuantiseWork& work, std::size_t points, const std::array<Entry, kCardColours>& entries,
                   const std::array<Rgb, kCardColours>& colours, bool dither,
                   std::span<std::uint8_t, kCardPixels> values, std::array<Rgb, kCardColours>& palette) noexcept {
    if (dither) {
        diffuse(work, entries, values);
    } else {
        std::array<std::uint8_t, kCardPixels> of_point{};
        for (std::size_t i = 0; i < points; ++i) {
            of_point[i] = static_cast<std::uint8_t>(nearest_entry(work.references[i], entries).entry);
        }
        for (std::size_t p = 0; p < kCardPixels; ++p) {
            values[p] = of_point[work.point_of_pixel[p]];
        }
    }

    // The palette in the order its colours are first used, rows from the top.
    std::array<std::uint8_t, kCardColours> renumbered{};
    std::fill(renumbered.begin(), renumbered.end(), static_cast<std::uint8_t>(kNone));
    std::size_t used = 0;
    for (std::uint8_t& value : values) {
        if (renumbered[value] == kNone) {
            palette[used] = colours[value];
            renumbered[value] = static_cast<std::uint8_t>(used++);
        }
        value = renumbered[value];
    }
    return used;
}

}  // namespace

std::size_t reduce_colours(std::span<const Rgb, kCardPixels> pixels, bool dither, QuantiseWork& work,
                           std::span<std::uint8_t, kCardPixels> values,
                           std::array<Rgb, kCardColours>& palette) noexcept {
    const LinearTable table = linear_table();
    const std::size_t points = distinct_colours(pixels, work, table);

    // The boxes' means, refined freely, then on the 15-bit colours.
    std::array<Lab, kCardColours> centres{};
    const std::size_t count = split_boxes(work, points, centres);
    std::array<bool, kCardColours> live{};
    std::fill_n(live.begin(), count, true);
    refine(work, points, centres, live, count, false, table, kMeansPasses);

    // Each centre's nearest 15-bit colour starts the search on the grid.
    std::array<Entry, kCardColours> entries{};
    std::fill(work.grid_known.begin(), work.grid_known.end(), false);
    for (std::size_t k = 0; k < count; ++k) {
        if (live[k]) {
            const Rgb c = nearest_5bit(table, centres[k]);
            entries[k].at = {c.red >> 3, c.green >> 3, c.blue >> 3};
            entries[k].lab = grid_lab(work, table, entries[k].at);
            entries[k].live = true;
        }
    }
    search(work, points, table, entries);
    std::array<Rgb, kCardColours> colours{};
    for (std::size_t k = 0; k < entries.size(); ++k) {
        colours[k] = colour_at(entries[k].at);
    }

    return assign(work, points, entries, colours, dither, values, palette);
}

std::size_t map_colours(std::span<const Rgb, kCardPixels> pixels, std::span<const Rgb> given, bool dither,
                        QuantiseWork& work, std::span<std::uint8_t, kCardPixels> values,
                        std::array<Rgb, kCardColours>& palette) noexcept {
    const LinearTable table = linear_table();
    const std::size_t points = distinct_colours(pixels, work, table);
    std::array<Entry, kCardColours> entries{};
    std::array<Rgb, kCardColours> colours{};
    for (std::size_t k = 0; k < given.size() && k < kCardColours; ++k) {
        entries[k].at = {given[k].red >> 3, given[k].green >> 3, given[k].blue >> 3};
        colours[k] = colour_at(entries[k].at);
        entries[k].lab = cielab_of(table, colours[k]);
        entries[k].live = true;
    }
    return assign(work, points, entries, colours, dither, values, palette);
}

}  // namespace romskin::pixfit

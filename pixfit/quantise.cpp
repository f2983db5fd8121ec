#include "quantise.h"

#include <algorithm>

namespace romskin::pixfit {

namespace {

using Point = QuantiseWork::Point;

constexpr std::size_t kNone = 0xFF;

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

void sort_by_axis(QuantiseWork& work, const Box& box, int axis) noexcept {
    const auto first = work.order.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = work.order.begin() + static_cast<std::ptrdiff_t>(box.end);
    std::sort(first, last, [&](std::uint16_t x, std::uint16_t y) {
        const float cx = component(work.points[x].lab, axis);
        const float cy = component(work.points[y].lab, axis);
        return cx < cy || (cx == cy && x < y);  // a total order: the same on every system
    });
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
            work.points[count++] = Point{oklab_of(table, pixels[pixel]), 0};
        }
        work.points[count - 1].weight += 1;
        work.point_of_pixel[pixel] = static_cast<std::uint16_t>(count - 1);
    }
    return count;
}

// Floyd-Steinberg error diffusion in Oklab: each pixel takes the palette colour
// nearest to its own colour plus the error carried to it, and hands its own
// error on, 7/16 to the right, 3/16, 5/16 and 1/16 to the row below.
void diffuse(std::span<const Rgb, kCardPixels> pixels, const LinearTable& table,
             const std::array<Lab, kCardColours>& palette, std::size_t count,
             std::span<std::uint8_t, kCardPixels> values) noexcept {
    constexpr std::size_t kRow = kCardWidth + 2;  // a spare entry at either end
    std::array<Lab, 2 * kRow> error{};
    std::array<bool, kCardColours> live{};
    std::fill_n(live.begin(), count, true);
    for (std::size_t y = 0; y < kCardHeight; ++y) {
        Lab* here = &error[(y % 2) * kRow + 1];
        Lab* below = &error[((y + 1) % 2) * kRow + 1];
        std::fill_n(below - 1, kRow, Lab{});
        for (std::size_t x = 0; x < kCardWidth; ++x) {
            const Lab own = oklab_of(table, pixels[y * kCardWidth + x]);
            Lab want{own.l + here[x].l, own.a + here[x].a, own.b + here[x].b};
            want.l = std::clamp(want.l, 0.0f, 1.0f);
            const std::size_t k = nearest(want, palette, live, count);
            values[y * kCardWidth + x] = static_cast<std::uint8_t>(k);
            const Lab e{want.l - palette[k].l, want.a - palette[k].a, want.b - palette[k].b};
            const auto spread = [&e](Lab& to, float share) noexcept {
                to.l += e.l * share;
                to.a += e.a * share;
                to.b += e.b * share;
            };
            spread(here[x + 1], 7.0f / 16);
            spread(below[static_cast<std::ptrdiff_t>(x) - 1], 3.0f / 16);
            spread(below[x], 5.0f / 16);
            spread(below[x + 1], 1.0f / 16);
        }
    }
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
    refine(work, points, centres, live, count, false, table, 24);
    std::array<Rgb, kCardColours> colours{};
    for (std::size_t k = 0; k < count; ++k) {
        if (live[k]) {
            centres[k] = oklab_of(table, nearest_5bit(table, centres[k]));
        }
    }
    refine(work, points, centres, live, count, true, table, 12);

    // Two centres on the same 15-bit colour are one: the later one dies.
    std::array<Lab, kCardColours> kept{};
    std::size_t kept_count = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!live[k]) {
            continue;
        }
        const Rgb colour = nearest_5bit(table, centres[k]);
        if (std::find(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(kept_count), colour) ==
            colours.begin() + static_cast<std::ptrdiff_t>(kept_count)) {
            colours[kept_count] = colour;
            kept[kept_count++] = oklab_of(table, colour);
        }
    }

    if (dither) {
        diffuse(pixels, table, kept, kept_count, values);
    } else {
        std::array<bool, kCardColours> all{};
        std::fill_n(all.begin(), kept_count, true);
        std::array<std::uint8_t, kCardPixels> of_point{};
        for (std::size_t i = 0; i < points; ++i) {
            of_point[i] = static_cast<std::uint8_t>(nearest(work.points[i].lab, kept, all, kept_count));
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

}  // namespace romskin::pixfit

// From a decoded picture to the BMP file: its size, its transparency, its 16
// colours, and the file's bytes.
#include <algorithm>

#include "colour.h"
#include "pixfit.h"
#include "quantise.h"
#include "stb.h"

namespace romskin::pixfit {

namespace {

Rgba pixel_at(std::span<const std::uint8_t> rgba, std::size_t at) noexcept {
    return Rgba{.red = rgba[4 * at], .green = rgba[4 * at + 1], .blue = rgba[4 * at + 2], .alpha = rgba[4 * at + 3]};
}

// Where the picture goes in the kind's size: the part of it that is used
// (normalised, 0 to 1 across and down, as the resampler takes it), the
// rectangle of the output it fills, and, when that part is a whole number of
// pixels for each output pixel, where those blocks start and their size; or,
// when each of its pixels is a whole number of output pixels, how many, and
// how many output pixels of the enlarged picture are cut off before the
// rectangle (cover's middle).
struct Placement {
    float s0 = 0, t0 = 0, s1 = 1, t1 = 1;  // the part used: left, top, right, bottom
    std::size_t x = 0, y = 0;              // the rectangle filled, within the output
    std::size_t width = 0, height = 0;
    bool whole = false;  // blocks of across x down pixels, from (left, top)
    std::size_t left = 0, top = 0, across = 0, down = 0;
    bool enlarged = false;  // each pixel wide x tall output pixels, the first skip_x and skip_y cut off
    std::size_t wide = 0, tall = 0, skip_x = 0, skip_y = 0;
};

// A picture smaller than the place it goes to by a whole factor of at least
// two, the same across and down.
void enlarge_by(Placement& p, std::size_t factor) noexcept {
    if (factor >= 2) {
        p.enlarged = true;
        p.wide = p.tall = factor;
    }
}

// The part of the picture that is used when it is to cover the output: all of
// its narrower side, the middle of the other.
Placement cover(PictureSize from, PictureSize to) noexcept {
    Placement p{.width = to.width, .height = to.height};
    if (to.width * from.height >= to.height * from.width) {
        // The output is wider than the picture: its full width, the middle rows.
        const double used = static_cast<double>(from.width * to.height) / static_cast<double>(to.width * from.height);
        p.t0 = static_cast<float>((1 - used) / 2);
        p.t1 = 1 - p.t0;
        p.across = p.down = from.width / to.width;
        p.whole = from.width % to.width == 0;
        p.top = (from.height - p.down * to.height) / 2;
        if (to.width % from.width == 0) {
            enlarge_by(p, to.width / from.width);
            p.skip_y = (from.height * p.tall - to.height) / 2;
        }
    } else {
        // The output is taller: the picture's full height, the middle columns.
        const double used = static_cast<double>(from.height * to.width) / static_cast<double>(to.height * from.width);
        p.s0 = static_cast<float>((1 - used) / 2);
        p.s1 = 1 - p.s0;
        p.across = p.down = from.height / to.height;
        p.whole = from.height % to.height == 0;
        p.left = (from.width - p.across * to.width) / 2;
        if (to.height % from.height == 0) {
            enlarge_by(p, to.height / from.height);
            p.skip_x = (from.width * p.wide - to.width) / 2;
        }
    }
    return p;
}

// The rectangle the whole picture fills when it is contained in the output:
// as large as fits, its shape kept (each side rounded to the nearest pixel),
// in the middle.
Placement contain(PictureSize from, PictureSize to) noexcept {
    Placement p{};
    if (to.width * from.height >= to.height * from.width) {
        // The picture is taller than the output: its full height, bars left and right.
        p.height = to.height;
        p.width = std::clamp((2 * from.width * to.height + from.height) / (2 * from.height), std::size_t{1}, to.width);
    } else {
        p.width = to.width;
        p.height = std::clamp((2 * from.height * to.width + from.width) / (2 * from.width), std::size_t{1}, to.height);
    }
    p.x = (to.width - p.width) / 2;
    p.y = (to.height - p.height) / 2;
    const std::size_t k = from.width / p.width;
    p.whole = from.width == k * p.width && from.height == k * p.height;
    p.across = p.down = k;
    const std::size_t times = p.width / from.width;
    if (p.width == times * from.width && p.height == times * from.height) {
        enlarge_by(p, times);
    }
    return p;
}

// The whole picture over the whole output, whatever its shape.
Placement stretch(PictureSize from, PictureSize to) noexcept {
    Placement p{.width = to.width, .height = to.height};
    p.whole = from.width % to.width == 0 && from.height % to.height == 0;
    p.across = from.width / to.width;
    p.down = from.height / to.height;
    // Stretched, the two factors may differ.
    if (to.width % from.width == 0 && to.height % from.height == 0 &&
        (to.width > from.width || to.height > from.height)) {
        p.enlarged = true;
        p.wide = to.width / from.width;
        p.tall = to.height / from.height;
    }
    return p;
}

// Whether every block of the placement is of one colour (pixel art drawn at a
// whole multiple of the size), and if so the picture made of one pixel per block.
bool take_blocks(std::span<const std::uint8_t> rgba, PictureSize from, const Placement& p, std::span<Rgba> out,
                 std::size_t out_width) noexcept {
    for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
            const std::size_t corner = (p.top + y * p.down) * from.width + p.left + x * p.across;
            const Rgba first = pixel_at(rgba, corner);
            for (std::size_t dy = 0; dy < p.down; ++dy) {
                for (std::size_t dx = 0; dx < p.across; ++dx) {
                    if (pixel_at(rgba, corner + dy * from.width + dx) != first) {
                        return false;
                    }
                }
            }
            out[(p.y + y) * out_width + p.x + x] = first;
        }
    }
    return true;
}

// The picture enlarged pixel for pixel into the placement's rectangle: each
// pixel a block of wide x tall output pixels, the enlarged picture's first
// skip_x columns and skip_y rows cut off.
void enlarge(std::span<const std::uint8_t> rgba, PictureSize from, const Placement& p, std::span<Rgba> out,
             std::size_t out_width) noexcept {
    for (std::size_t y = 0; y < p.height; ++y) {
        const std::size_t row = (p.skip_y + y) / p.tall * from.width;
        for (std::size_t x = 0; x < p.width; ++x) {
            out[(p.y + y) * out_width + p.x + x] = pixel_at(rgba, row + (p.skip_x + x) / p.wide);
        }
    }
}

// Brings the picture to the kind's size in work.picture: as it is when it has
// that size; with --scale, placed as the fit mode says (cover, contain on the
// matte, or stretch). A picture that is a whole multiple of the place it goes
// to and whose blocks are each of one colour is taken pixel for pixel, and one
// smaller than it by a whole factor is enlarged pixel for pixel (each pixel a
// block of one colour), so pixel art stays crisp; any other is resized by
// stb_image_resize in linear light (sRGB decoded, filtered, encoded again,
// weighted by alpha).
Outcome fit_size(std::span<const std::uint8_t> rgba, PictureSize from, const FitOptions& options, FitWork& work,
                 Report& report) noexcept {
    const PictureSize to = size_of(options.kind);
    report.picture = from;
    const std::span<Rgba> out = std::span(work.picture).first(to.width * to.height);
    if (from.width == to.width && from.height == to.height) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = pixel_at(rgba, i);
        }
        return Outcome::Written;
    }
    if (!options.scale) {
        return Outcome::WrongSize;
    }
    report.scaled = true;
    report.resize = Resize::Filtered;
    const Placement p = options.fit == FitMode::Cover     ? cover(from, to)
                        : options.fit == FitMode::Contain ? contain(from, to)
                                                          : stretch(from, to);
    const Rgb m = options.matte;
    std::fill(out.begin(), out.end(), Rgba{.red = m.red, .green = m.green, .blue = m.blue, .alpha = 255});
    if (p.enlarged) {
        enlarge(rgba, from, p, out, to.width);
        report.resize = Resize::Enlarged;
        return Outcome::Written;
    }
    if (p.whole && take_blocks(rgba, from, p, out, to.width)) {
        report.resize = p.across == 1 && p.down == 1 ? Resize::Taken : Resize::Reduced;
        return Outcome::Written;
    }
    // The output is written as bytes, which any object's storage may be.
    auto* bytes = reinterpret_cast<unsigned char*>(
        &out[p.y * to.width + p.x]);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    const int resized =
        stbir_resize_region(rgba.data(), static_cast<int>(from.width), static_cast<int>(from.height), 0, bytes,
                            static_cast<int>(p.width), static_cast<int>(p.height), static_cast<int>(4 * to.width),
                            STBIR_TYPE_UINT8, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                            STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr, p.s0, p.t0, p.s1, p.t1);
    return resized == 1 ? Outcome::Written : Outcome::OutOfMemory;
}

// Puts every pixel that is not fully opaque in front of the matte colour and
// returns how many there were.
std::size_t flatten(std::span<Rgba> picture, Rgb matte) noexcept {
    std::size_t flattened = 0;
    const auto over = [](unsigned colour, unsigned under, unsigned alpha) noexcept {
        return static_cast<std::uint8_t>((colour * alpha + under * (255 - alpha) + 127) / 255);
    };
    for (Rgba& p : picture) {
        if (p.alpha != 255) {
            p = Rgba{.red = over(p.red, matte.red, p.alpha),
                     .green = over(p.green, matte.green, p.alpha),
                     .blue = over(p.blue, matte.blue, p.alpha),
                     .alpha = 255};
            ++flattened;
        }
    }
    return flattened;
}

std::uint16_t bgr555_of(Rgb c) noexcept { return bgr555_from_rgb(c.blue, c.green, c.red).bits; }

// Fills the palette entries from `used` on with greys whose 15-bit colours no
// entry before them has, so that all 16 entries stay distinct.
void fill_spare_entries(Palette& palette, std::size_t used) noexcept {
    unsigned grey = 0;
    for (std::size_t i = used; i < palette.size(); ++i) {
        while (true) {
            const std::uint8_t value = expand5(grey++);
            const Rgb candidate{value, value, value};
            const bool taken = std::any_of(
                palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(i), [&](const PaletteEntry& e) {
                    return bgr555_of(Rgb{.red = e.red, .green = e.green, .blue = e.blue}) == bgr555_of(candidate);
                });
            if (!taken) {
                palette[i] = PaletteEntry{.blue = value, .green = value, .red = value};
                break;
            }
        }
    }
}

// A card back: its 15-bit colours as they are when there are at most 15 (each
// entry the first pixel of that colour, so the file looks as the picture did),
// or reduced to 15 with --reduce.
Outcome card_colours(const FitOptions& options, FitWork& work, Palette& palette, Report& report) noexcept {
    const std::span<const Rgba> picture = std::span(work.picture).first(kCardPixels);
    std::array<std::uint16_t, kCardPixels> seen{};  // the 15-bit colours met so far
    std::size_t count = 0;
    for (std::size_t i = 0; i < kCardPixels; ++i) {
        const Rgb c{picture[i].red, picture[i].green, picture[i].blue};
        work.card[i] = c;
        const std::uint16_t bits = bgr555_of(c);
        const auto end = seen.begin() + static_cast<std::ptrdiff_t>(count);
        const auto found = std::find(seen.begin(), end, bits);
        if (found == end) {
            if (count < kCardColours) {
                palette[count] = PaletteEntry{.blue = c.blue, .green = c.green, .red = c.red};
            }
            seen[count++] = bits;
        }
        work.values[i] = static_cast<std::uint8_t>(found - seen.begin());
    }
    report.colours = count;
    if (!options.palette.empty()) {
        std::array<Rgb, kCardColours> used{};
        count = map_colours(work.card, options.palette, options.dither, work.quantise,
                            std::span(work.values).first<kCardPixels>(), used);
        for (std::size_t k = 0; k < count; ++k) {
            palette[k] = PaletteEntry{.blue = used[k].blue, .green = used[k].green, .red = used[k].red};
        }
        report.given_colours = options.palette.size();
        report.colours_written = count;
        fill_spare_entries(palette, count);
        return Outcome::Written;
    }
    if (count > kCardColours) {
        if (!options.reduce) {
            return Outcome::TooManyColours;
        }
        std::array<Rgb, kCardColours> reduced{};
        count = reduce_colours(work.card, options.dither, work.quantise, std::span(work.values).first<kCardPixels>(),
                               reduced);
        for (std::size_t k = 0; k < count; ++k) {
            palette[k] = PaletteEntry{.blue = reduced[k].blue, .green = reduced[k].green, .red = reduced[k].red};
        }
    }
    report.colours_written = count;
    fill_spare_entries(palette, count);
    return Outcome::Written;
}

// The level a pixel's value (0-255) is shown as: by brightness, the nearest
// of the greys the game shows (17 x level, levels 1 to 15); by red, the upper
// four bits, as a picture drawn in a grey palette of 16 entries is read.
// Either way level 0 is raised to 1, as feltmat does, and grey 17 x i is
// level i.
std::uint8_t level_of(std::uint8_t value, bool by_red) noexcept {
    const unsigned level = by_red ? value >> 4U : (value + 8U) / 17U;
    return static_cast<std::uint8_t>(std::max(level, 1U));
}

// A background: each pixel's level is the nearest grey to its brightness (or,
// with --red, the upper four bits of its red), so a picture drawn in a grey
// palette keeps its indices under both rules. --stretch first spreads the
// picture's darkest to brightest value over levels 1 to 15; --dither diffuses
// the difference between a value and its level's grey (17 x level).
void background_levels(const FitOptions& options, FitWork& work, Palette& palette, Report& report) noexcept {
    const std::size_t pixels = kBackgroundWidth * kBackgroundHeight;
    const LinearTable table = linear_table();
    std::span<std::uint8_t> values = std::span(work.values).first(pixels);
    report.by_red = options.red;
    for (std::size_t i = 0; i < pixels; ++i) {
        const Rgba& p = work.picture[i];
        if (options.red || (p.red == p.green && p.green == p.blue)) {
            values[i] = p.red;  // a grey is as bright as it is red
        } else {
            const double light = 0.2126 * table[p.red] + 0.7152 * table[p.green] + 0.0722 * table[p.blue];
            values[i] = srgb_of_linear(table, light);
        }
    }
    if (options.stretch) {
        const auto [darkest, brightest] = std::minmax_element(values.begin(), values.end());
        const unsigned low = *darkest;
        const unsigned range = *brightest - low;
        // low -> the bottom of level 1 (16 by red, its grey 17 by brightness); high -> 255, the top of level 15.
        const unsigned bottom = options.red ? 16 : 17;
        if (range > 0) {
            std::transform(values.begin(), values.end(), values.begin(), [&](std::uint8_t v) {
                return static_cast<std::uint8_t>(bottom + ((v - low) * (255 - bottom) + range / 2) / range);
            });
        }
    }
    if (options.dither) {
        // Errors in 1/16 units, one row ahead and the row below, a spare entry at either end.
        constexpr std::size_t kRow = kBackgroundWidth + 2;
        std::array<int, 2 * kRow> error{};
        for (std::size_t y = 0; y < kBackgroundHeight; ++y) {
            int* here = &error[(y % 2) * kRow + 1];
            int* below = &error[((y + 1) % 2) * kRow + 1];
            std::fill_n(below - 1, kRow, 0);
            for (std::size_t x = 0; x < kBackgroundWidth; ++x) {
                std::uint8_t& v = values[y * kBackgroundWidth + x];
                // Only the greys of levels 1-15 can be shown: 17 to 255.
                const int want = std::clamp(16 * v + here[x], 16 * 17, 16 * 255);
                const int level = std::clamp((want + 8 * 17) / (16 * 17), 1, 15);
                const int e = want - 16 * 17 * level;
                here[x + 1] += e * 7 / 16;
                below[static_cast<std::ptrdiff_t>(x) - 1] += e * 3 / 16;
                below[x] += e * 5 / 16;
                below[x + 1] += e - e * 7 / 16 - e * 3 / 16 - e * 5 / 16;
                v = static_cast<std::uint8_t>(level);
            }
        }
    } else {
        const bool by_red = options.red;
        std::transform(values.begin(), values.end(), values.begin(),
                       [by_red](std::uint8_t v) { return level_of(v, by_red); });
    }
    std::array<bool, 16> used{};
    for (const std::uint8_t v : values) {
        used[v] = true;
    }
    report.levels = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto grey = static_cast<std::uint8_t>(17 * i);
        palette[i] = PaletteEntry{.blue = grey, .green = grey, .red = grey};
    }
}

// Packs the values, rows from the top, into the BMP's pixel array: rows from
// the bottom, two pixels a byte, the left one in the high nibble.
void pack(std::span<const std::uint8_t> values, PictureSize size, std::span<std::uint8_t> pixels) noexcept {
    const std::size_t row_bytes = size.width / 2;
    for (std::size_t y = 0; y < size.height; ++y) {
        const std::size_t row = (size.height - 1 - y) * row_bytes;
        for (std::size_t x = 0; x < size.width; x += 2) {
            const std::size_t at = y * size.width + x;
            pixels[row + x / 2] = static_cast<std::uint8_t>((values[at] << 4) | values[at + 1]);
        }
    }
}

}  // namespace

Outcome fit_pixels(std::span<const std::uint8_t> rgba, PictureSize size, const FitOptions& options, FitWork& work,
                   std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept {
    report.kind = options.kind;
    report.matte = options.matte;
    bmp_size = 0;
    if (size.width == 0 || size.height == 0) {
        return report.outcome = Outcome::Damaged;  // a BMP file may state a height of 0
    }
    if (const Outcome sized = fit_size(rgba, size, options, work, report); sized != Outcome::Written) {
        return report.outcome = sized;
    }
    const PictureSize to = size_of(options.kind);
    const std::size_t count = to.width * to.height;
    report.flattened = flatten(std::span(work.picture).first(count), options.matte);

    Palette palette{};
    if (options.kind == Kind::Cardback) {
        if (const Outcome coloured = card_colours(options, work, palette, report); coloured != Outcome::Written) {
            return report.outcome = coloured;
        }
    } else {
        background_levels(options, work, palette, report);
    }
    const std::span<std::uint8_t> pixels = std::span(work.pixels).first(count / 2);
    pack(std::span(work.values).first(count), to, pixels);
    bmp_size = write_bmp16(bmp, to.width, to.height, palette, pixels);
    return report.outcome = Outcome::Written;
}

}  // namespace romskin::pixfit

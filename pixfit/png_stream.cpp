// The streamed PNG decoder: the chunks walked in the file in memory, the
// image data unpacked by the core's inflate into the rows of each pass, each
// row unfiltered, made into red, green, blue and alpha bytes as stb_image
// makes them, and added at once into the sums of the reduced picture.
//
// The reduction: source pixel x covers [x * to, (x + 1) * to) of a line of
// from * to units, output pixel j covers [j * from, (j + 1) * from); each
// source pixel adds its values times the units it shares with each output
// pixel, across and down. Every output pixel then has the same total weight
// (the picture's pixels), and the sums are whole numbers, the same in any
// order: the streamed rows, an interlaced file's passes and the plain
// reference give the same picture. Light is 16-bit linear, premultiplied by
// the 8-bit alpha: a sum is at most 2^24 times the picture's pixels (2^28).
#include "png_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "budget.h"
#include "inflate.h"

namespace romskin::pixfit {

namespace {

// ---- sRGB and linear light, computed by the compiler with plain arithmetic

// x^(1/5), Newton's iteration from above.
constexpr double fifth_root(double x) noexcept {
    double y = 1;
    for (int i = 0; i < 100; ++i) {
        const double y4 = y * y * y * y;
        y = (4 * y + x / y4) / 5;
    }
    return y;
}

// Linear light, 0 to 1, of an sRGB value 0 to 1.
constexpr double linear_of(double c) noexcept {
    if (c <= 0.04045) {
        return c / 12.92;
    }
    const double x = (c + 0.055) / 1.055;
    return x * x * fifth_root(x * x);  // x^2.4
}

constexpr std::uint32_t kLinearMax = 65535;

// The whole number nearest to x >= 0 (halves up).
constexpr std::uint32_t nearest_whole(double x) noexcept {
    const auto whole = static_cast<std::uint32_t>(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

// The linear light of each 8-bit value, 0 to kLinearMax.
constexpr std::array<std::uint32_t, 256> kLinear = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t v = 0; v < 256; ++v) {
        t[v] = nearest_whole(linear_of(static_cast<double>(v) / 255) * kLinearMax);
    }
    return t;
}();

// Where 8-bit value v begins, in linear light times 16: halfway from v - 1
// in sRGB (entry 0 unused).
constexpr std::uint32_t kFraction = 16;
constexpr std::array<std::uint32_t, 256> kThreshold = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::size_t v = 1; v < 256; ++v) {
        t[v] = nearest_whole(linear_of((static_cast<double>(v) - 0.5) / 255) * kLinearMax * kFraction);
    }
    return t;
}();

static_assert(kLinear[0] == 0 && kLinear[255] == kLinearMax && kLinear[1] == 20 && kLinear[128] == 14146);

// The 8-bit value of the light sum / weight (weight > 0): the largest whose
// threshold it reaches.
std::uint8_t srgb_of(std::uint64_t sum, std::uint64_t weight) noexcept {
    std::size_t low = 0;
    std::size_t high = 256;  // kThreshold[low] * weight <= sum * 16 < kThreshold[high] * weight
    while (high - low > 1) {
        const std::size_t mid = (low + high) / 2;
        if (std::uint64_t{kThreshold[mid]} * weight <= sum * kFraction) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return static_cast<std::uint8_t>(low);
}

// ---- the reduced picture's sums

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The sums of a reduced picture, four a pixel (light of red, green and blue
// premultiplied, and alpha), and of the one source row being added.
struct Sums {
    PictureSize from;
    PictureSize to;
    std::uint64_t* grid = nullptr;  // to.width * to.height * 4
    std::uint64_t* row = nullptr;   // to.width * 4
};

// Adds the count pixels of source row y at x0, x0 + dx, ... across.
void add_row(Sums& s, const std::uint8_t* rgba, std::size_t count, std::size_t x0, std::size_t dx,
             std::size_t y) noexcept {
    const std::uint64_t unit = s.to.width;    // a source pixel's width
    const std::uint64_t span = s.from.width;  // an output pixel's
    std::uint64_t start = x0 * unit;
    std::size_t j = 0;
    std::uint64_t boundary = span;  // the end of output pixel j
    bool any = false;
    for (std::size_t i = 0; i < count; ++i, start += dx * unit, rgba += 4) {
        const std::uint32_t alpha = rgba[3];
        while (start >= boundary) {
            ++j;
            boundary += span;
        }
        if (alpha == 0) {
            continue;
        }
        any = true;
        const std::array<std::uint64_t, 4> v{std::uint64_t{kLinear[rgba[0]]} * alpha,
                                             std::uint64_t{kLinear[rgba[1]]} * alpha,
                                             std::uint64_t{kLinear[rgba[2]]} * alpha, alpha};
        std::uint64_t* to = s.row + 4 * j;
        const std::uint64_t end = start + unit;
        if (end <= boundary) {
            for (std::size_t c = 0; c < 4; ++c) {
                to[c] += v[c] * unit;
            }
        } else {
            const std::uint64_t first = boundary - start;
            for (std::size_t c = 0; c < 4; ++c) {
                to[c] += v[c] * first;
                to[c + 4] += v[c] * (unit - first);
            }
        }
    }
    if (!any) {
        return;
    }
    // The row into the output rows it shares units with.
    const std::uint64_t top = std::uint64_t{y} * s.to.height;
    const std::size_t i = static_cast<std::size_t>(top / s.from.height);
    const std::uint64_t bottom = (std::uint64_t{i} + 1) * s.from.height;
    const std::uint64_t first = std::min<std::uint64_t>(s.to.height, bottom - top);
    const std::size_t n = 4 * s.to.width;
    std::uint64_t* out = s.grid + i * n;
    for (std::size_t k = 0; k < n; ++k) {
        out[k] += s.row[k] * first;
    }
    if (first < s.to.height) {
        out += n;
        for (std::size_t k = 0; k < n; ++k) {
            out[k] += s.row[k] * (s.to.height - first);
        }
    }
    std::fill(s.row, s.row + n, std::uint64_t{0});
}

// The reduced picture's pixels from its sums: alpha the average, colour the
// premultiplied light over the alpha, both rounded to the nearest 8-bit value.
void finish(const std::uint64_t* grid, PictureSize from, PictureSize to, std::uint8_t* out) noexcept {
    const std::uint64_t total = std::uint64_t{from.width} * from.height;
    if (total == 0) {
        return;
    }
    for (std::size_t p = 0; p < to.width * to.height; ++p, grid += 4, out += 4) {
        const std::uint64_t alpha = grid[3];
        if (alpha == 0) {
            std::fill(out, out + 4, std::uint8_t{0});
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            out[c] = srgb_of(grid[c], alpha);
        }
        out[3] = static_cast<std::uint8_t>((2 * alpha + total) / (2 * total));
    }
}

// ---- the file's chunks

struct Png {
    PictureSize size;
    std::uint8_t depth = 0;
    std::uint8_t colour_type = 0;
    bool interlaced = false;
    std::size_t channels = 0;
    std::array<std::uint8_t, std::size_t{4} * 256> palette{};  // red, green, blue, alpha
    std::size_t palette_size = 0;
    bool keyed = false;  // a tRNS colour key: pixels of exactly these samples are transparent
    std::array<std::uint32_t, 3> key{};
    std::size_t first_data = 0;  // where the first IDAT chunk starts
};

bool valid_depth(std::uint8_t type, std::uint8_t depth) noexcept {
    switch (type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// The header, the palette and its transparency, up to the first IDAT chunk.
Outcome read_chunks(std::span<const std::uint8_t> file, Png& png, Report& report) noexcept {
    if (file.size() < 8 + 12 + 13 || std::memcmp(file.data() + 12, "IHDR", 4) != 0 || be32(file, 8) != 13) {
        return Outcome::Damaged;
    }
    const std::span<const std::uint8_t> ihdr = file.subspan(16, 13);
    png.size = PictureSize{be32(ihdr, 0), be32(ihdr, 4)};
    png.depth = ihdr[8];
    png.colour_type = ihdr[9];
    png.interlaced = ihdr[12] == 1;
    if (png.size.width == 0 || png.size.height == 0 || png.size.width > 0x7FFFFFFFU || png.size.height > 0x7FFFFFFFU ||
        ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
        return Outcome::Damaged;
    }
    constexpr std::array<std::uint8_t, 7> kChannels{1, 0, 3, 1, 2, 0, 4};
    if (png.colour_type >= kChannels.size() || kChannels[png.colour_type] == 0) {
        return Outcome::Damaged;
    }
    png.channels = kChannels[png.colour_type];
    if (!valid_depth(png.colour_type, png.depth)) {
        report.variant = "an unusual bit depth";
        return Outcome::UnsupportedVariant;
    }
    std::size_t at = 8 + 12 + 13;
    while (true) {
        if (file.size() - at < 12) {
            return Outcome::Damaged;
        }
        const std::size_t length = be32(file, at);
        const std::span<const std::uint8_t> type = file.subspan(at + 4, 4);
        if (length > file.size() - at - 12) {
            return Outcome::Damaged;
        }
        const std::span<const std::uint8_t> data = file.subspan(at + 8, length);
        const auto is = [&](const char* name) noexcept { return std::memcmp(type.data(), name, 4) == 0; };
        if (is("IDAT")) {
            png.first_data = at;
            break;
        }
        if (is("IEND")) {
            return Outcome::Damaged;  // no image data
        }
        if (is("PLTE")) {
            if (length % 3 != 0 || length > std::size_t{3} * 256 || length == 0) {
                return Outcome::Damaged;
            }
            png.palette_size = length / 3;
            for (std::size_t i = 0; i < png.palette_size; ++i) {
                std::memcpy(&png.palette[4 * i], &data[3 * i], 3);
                png.palette[4 * i + 3] = 255;
            }
        } else if (is("tRNS")) {
            if (png.colour_type == 3) {
                if (png.palette_size == 0 || length > png.palette_size) {
                    return Outcome::Damaged;
                }
                for (std::size_t i = 0; i < length; ++i) {
                    png.palette[4 * i + 3] = data[i];
                }
            } else if (png.colour_type == 0 || png.colour_type == 2) {
                if (length != 2 * png.channels) {
                    return Outcome::Damaged;
                }
                png.keyed = true;
                for (std::size_t c = 0; c < png.channels; ++c) {
                    png.key[c] = std::uint32_t{data[2 * c]} << 8 | data[2 * c + 1];
                }
            } else {
                return Outcome::Damaged;  // the picture has an alpha channel
            }
        } else if ((type[0] & 0x20U) == 0) {
            return Outcome::Damaged;  // a chunk that must be understood, and is not
        }
        at += 12 + length;
    }
    if (png.colour_type == 3 && png.palette_size == 0) {
        return Outcome::Damaged;
    }
    return Outcome::Written;
}

// The IDAT chunks' data, one chunk a piece, up to IEND or the file's end (a
// chunk cut short gives what there is of it).
struct ImageData {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

std::span<const std::uint8_t> next_data(void* context) noexcept {
    auto& d = *static_cast<ImageData*>(context);
    while (d.file.size() - d.at >= 8) {
        const std::size_t length = be32(d.file, d.at);
        const bool idat = std::memcmp(d.file.data() + d.at + 4, "IDAT", 4) == 0;
        const bool iend = std::memcmp(d.file.data() + d.at + 4, "IEND", 4) == 0;
        const std::size_t start = d.at + 8;
        const std::size_t there = std::min(length, d.file.size() - start);
        if (iend) {
            break;
        }
        d.at = there == length && d.file.size() - start - length >= 4 ? start + length + 4 : d.file.size();
        if (idat && there > 0) {
            return d.file.subspan(start, there);
        }
    }
    d.at = d.file.size();
    return {};
}

// The blocks of a decoding, from the budget.
struct Blocks {
    std::array<void*, 7> blocks{};
    std::size_t count = 0;
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    ~Blocks() {
        for (std::size_t i = 0; i < count; ++i) {
            budget_free(blocks[i]);
        }
    }
    void* get(std::size_t bytes) noexcept {
        void* b = budget_alloc(bytes);
        if (b != nullptr) {
            std::memset(b, 0, bytes);
            blocks[count++] = b;
        }
        return b;
    }
};

// ---- rows

struct Pass {
    std::size_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7{{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};
constexpr Pass kWhole{0, 0, 1, 1};

std::size_t pass_count(std::size_t size, std::size_t first, std::size_t step) noexcept {
    return size > first ? (size - first + step - 1) / step : 0;
}

// The rows being unpacked: the current pass, the row being filled (its
// filter byte first), the row before it unfiltered, the pixels made of it.
struct Rows {
    const Png* png = nullptr;
    Sums* sums = nullptr;
    std::uint8_t* row = nullptr;       // 1 + the longest row's bytes
    std::uint8_t* previous = nullptr;  // the longest row's bytes
    std::uint8_t* pixels = nullptr;    // 4 bytes a pixel of the longest row
    std::size_t pass = 0;
    Pass geometry = kWhole;
    std::size_t width = 0;        // of the pass
    std::size_t height = 0;       // of the pass
    std::size_t row_bytes = 0;    // after the filter byte
    std::size_t filled = 0;       // of 1 + row_bytes
    std::size_t y = 0;            // the row of the pass
    std::size_t pixel_bytes = 0;  // the filters' distance back: whole bytes a pixel, at least 1
    bool done = false;
    bool bad_filter = false;
    bool no_memory = false;    // the reduced picture's sums were not given
    Blocks* blocks = nullptr;  // where they come from
};

// Sets up the pass `pass` or the next one that has pixels; done when none is left.
void begin_pass(Rows& r, std::size_t pass) noexcept {
    const Png& png = *r.png;
    const std::size_t passes = png.interlaced ? kAdam7.size() : 1;
    for (r.pass = pass; r.pass < passes; ++r.pass) {
        r.geometry = png.interlaced ? kAdam7[r.pass] : kWhole;
        r.width = pass_count(png.size.width, r.geometry.x0, r.geometry.dx);
        r.height = pass_count(png.size.height, r.geometry.y0, r.geometry.dy);
        if (r.width != 0 && r.height != 0) {
            r.row_bytes = (r.width * png.channels * png.depth + 7) / 8;
            r.filled = 0;
            r.y = 0;
            std::fill(r.previous, r.previous + r.row_bytes, std::uint8_t{0});
            return;
        }
    }
    r.done = true;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) noexcept {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row's filter in place, from the unfiltered row before it.
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t n,
              std::size_t back) noexcept {
    switch (filter) {
        case 0: break;
        case 1:
            for (std::size_t i = back; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - back]);
            }
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned left = i >= back ? row[i - back] : 0U;
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + above[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t left = i >= back ? row[i - back] : std::uint8_t{0};
                const std::uint8_t corner = i >= back ? above[i - back] : std::uint8_t{0};
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, above[i], corner));
            }
            break;
        default: return false;
    }
    return true;
}

// The unfiltered row's pixels as red, green, blue and alpha bytes.
void make_pixels(const Png& png, const std::uint8_t* row, std::size_t width, std::uint8_t* out) noexcept {
    const std::size_t depth = png.depth;
    if (depth < 8) {
        // Grey or palette, several samples a byte from the highest bits.
        const unsigned mask = (1U << depth) - 1;
        const unsigned scale = 255 / mask;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            const std::size_t bit = x * depth;
            const unsigned sample = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
            if (png.colour_type == 3) {
                std::memcpy(out, &png.palette[4 * std::size_t{sample}], 4);
            } else {
                const auto grey = static_cast<std::uint8_t>(sample * scale);
                out[0] = out[1] = out[2] = grey;
                out[3] = png.keyed && sample == png.key[0] ? 0 : 255;
            }
        }
        return;
    }
    const std::size_t bytes = depth / 8;  // a sample's
    const auto sample = [&](const std::uint8_t* p) noexcept {
        return bytes == 1 ? std::uint32_t{p[0]} : std::uint32_t{p[0]} << 8 | p[1];
    };
    const std::size_t stride = bytes * png.channels;
    for (std::size_t x = 0; x < width; ++x, row += stride, out += 4) {
        switch (png.colour_type) {
            case 3: std::memcpy(out, &png.palette[4 * std::size_t{row[0]}], 4); break;
            case 0:
                out[0] = out[1] = out[2] = row[0];
                out[3] = png.keyed && sample(row) == png.key[0] ? 0 : 255;
                break;
            case 4:
                out[0] = out[1] = out[2] = row[0];
                out[3] = row[bytes];
                break;
            case 2:
                out[0] = row[0];
                out[1] = row[bytes];
                out[2] = row[2 * bytes];
                out[3] = png.keyed && sample(row) == png.key[0] && sample(row + bytes) == png.key[1] &&
                                 sample(row + 2 * bytes) == png.key[2]
                             ? 0
                             : 255;
                break;
            default:
                out[0] = row[0];
                out[1] = row[bytes];
                out[2] = row[2 * bytes];
                out[3] = row[3 * bytes];
                break;
        }
    }
}

// Takes the unpacked bytes into rows; each whole row is unfiltered, made
// into pixels and added to the sums. Asks for no more after the last row.
bool take_bytes(void* context, std::span<const std::uint8_t> bytes) noexcept {
    auto& r = *static_cast<Rows*>(context);
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), 1 + r.row_bytes - r.filled);
        std::memcpy(r.row + r.filled, bytes.data(), n);
        r.filled += n;
        bytes = bytes.subspan(n);
        if (r.filled < 1 + r.row_bytes) {
            continue;
        }
        if (!unfilter(r.row[0], r.row + 1, r.previous, r.row_bytes, r.pixel_bytes)) {
            r.bad_filter = true;
            return false;
        }
        if (r.sums->grid == nullptr) {
            // Only once there is a row: a file that claims a large picture
            // over a few bytes of data costs no more than its rows' buffers.
            r.sums->grid = static_cast<std::uint64_t*>(
                r.blocks->get(sizeof(std::uint64_t) * 4 * r.sums->to.width * r.sums->to.height));
            if (r.sums->grid == nullptr) {
                r.no_memory = true;
                return false;
            }
        }
        make_pixels(*r.png, r.row + 1, r.width, r.pixels);
        add_row(*r.sums, r.pixels, r.width, r.geometry.x0, r.geometry.dx, r.geometry.y0 + r.y * r.geometry.dy);
        std::memcpy(r.previous, r.row + 1, r.row_bytes);
        r.filled = 0;
        if (++r.y == r.height) {
            begin_pass(r, r.pass + 1);
            if (r.done) {
                return false;
            }
        }
    }
    return true;
}

Outcome memory_failure() noexcept { return budget_use().over_budget ? Outcome::OverBudget : Outcome::OutOfMemory; }

}  // namespace

PictureSize reduced_size(PictureSize picture) noexcept {
    const std::size_t shorter = std::min(picture.width, picture.height);
    const std::size_t longer = std::max(picture.width, picture.height);
    std::size_t factor = std::max<std::size_t>(1, shorter / kReducedShortSide);
    factor = std::max(factor, (longer + kMaxSide - 1) / kMaxSide);
    const auto of = [&](std::size_t side, std::size_t f) noexcept {
        return std::max<std::size_t>(1, (2 * side + f) / (2 * f));
    };
    while (of(picture.width, factor) * of(picture.height, factor) > kMaxReducedPixels) {
        ++factor;
    }
    return PictureSize{of(picture.width, factor), of(picture.height, factor)};
}

Outcome decode_png_reduced(std::span<const std::uint8_t> file, PictureSize reduced, DecodedPicture& picture,
                           Report& report) noexcept {
    picture = DecodedPicture{};
    Png png;
    const Outcome chunks = read_chunks(file, png, report);
    if (chunks != Outcome::Written) {
        return chunks;
    }
    if (reduced.width == 0 || reduced.height == 0 || reduced.width > png.size.width ||
        reduced.height > png.size.height) {
        return Outcome::Damaged;
    }
    const std::size_t longest_row = (png.size.width * png.channels * png.depth + 7) / 8;
    Blocks blocks;
    auto* work = static_cast<InflateWork*>(blocks.get(sizeof(InflateWork)));
    Sums sums{png.size, reduced};
    sums.row = static_cast<std::uint64_t*>(blocks.get(sizeof(std::uint64_t) * 4 * (reduced.width + 1)));
    Rows rows;
    rows.png = &png;
    rows.sums = &sums;
    rows.row = static_cast<std::uint8_t*>(blocks.get(1 + longest_row));
    rows.previous = static_cast<std::uint8_t*>(blocks.get(longest_row));
    rows.pixels = static_cast<std::uint8_t*>(blocks.get(4 * png.size.width));
    rows.blocks = &blocks;
    if (work == nullptr || sums.row == nullptr || rows.row == nullptr || rows.previous == nullptr ||
        rows.pixels == nullptr) {
        return memory_failure();
    }
    rows.pixel_bytes = std::max<std::size_t>(1, png.channels * png.depth / 8);
    begin_pass(rows, 0);
    ImageData data{file, png.first_data};
    (void)inflate_zlib(*work, InflateInput{next_data, &data}, InflateSink{take_bytes, &rows});
    if (rows.no_memory) {
        return memory_failure();
    }
    if (!rows.done) {
        return Outcome::Damaged;  // the data is damaged, cut short, or ends before the last row
    }
    auto* pixels = static_cast<std::uint8_t*>(budget_alloc(4 * reduced.width * reduced.height));
    if (pixels == nullptr) {
        return memory_failure();
    }
    finish(sums.grid, png.size, reduced, pixels);
    picture.rgba = pixels;
    picture.size = reduced;
    return Outcome::Written;
}

void reduce_plain(std::span<const std::uint8_t> rgba, PictureSize from, PictureSize to,
                  std::span<std::uint8_t> out) noexcept {
    // The units source pixel k shares with output pixel j along a side:
    // [k * to, (k + 1) * to) and [j * from, (j + 1) * from).
    const auto shared = [](std::uint64_t k, std::uint64_t j, std::uint64_t from_side,
                           std::uint64_t to_side) noexcept -> std::uint64_t {
        const std::uint64_t source_start = k * to_side;
        const std::uint64_t output_start = j * from_side;
        const std::uint64_t lo = source_start > output_start ? source_start : output_start;
        const std::uint64_t source_end = source_start + to_side;
        const std::uint64_t output_end = output_start + from_side;
        const std::uint64_t hi = source_end < output_end ? source_end : output_end;
        return hi > lo ? hi - lo : 0;
    };
    for (std::size_t j = 0; j < to.height; ++j) {
        for (std::size_t i = 0; i < to.width; ++i) {
            std::array<std::uint64_t, 4> sum{};
            for (std::size_t y = j * from.height / to.height; y < from.height; ++y) {
                const std::uint64_t wy = shared(y, j, from.height, to.height);
                if (wy == 0) {
                    if (y * to.height >= (j + 1) * from.height) {
                        break;
                    }
                    continue;
                }
                for (std::size_t x = i * from.width / to.width; x < from.width; ++x) {
                    const std::uint64_t wx = shared(x, i, from.width, to.width);
                    if (wx == 0) {
                        if (x * to.width >= (i + 1) * from.width) {
                            break;
                        }
                        continue;
                    }
                    const std::uint8_t* p = &rgba[4 * (y * from.width + x)];
                    for (std::size_t c = 0; c < 3; ++c) {
                        sum[c] += static_cast<std::uint64_t>(kLinear[p[c]]) * p[3] * wx * wy;
                    }
                    sum[3] += static_cast<std::uint64_t>(p[3]) * wx * wy;
                }
            }
            finish(sum.data(), from, PictureSize{1, 1}, &out[4 * (j * to.width + i)]);
        }
    }
}

}  // namespace romskin::pixfit

// The streamed PNG decoder against stb_image's decoding of the same files:
// every colour type and bit depth, with and without transparency, Adam7
// interlaced or not, each row's filter one of the five, the image data in
// many chunks; reduced, against the plain area average of stb_image's
// pixels. Then the large pictures it is for, through fit_picture: their
// limits and messages, files cut short or damaged, and image data that
// unpacks to far more than the rows.
#include "png_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "budget.h"
#include "byte_source.h"
#include "pixfit.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "stb.h"

namespace romskin::pixfit {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Chunks' CRCs are not read by either decoder: left zero.
void chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, 0);
}

struct PngSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 8;
    std::uint8_t colour_type = 6;
    bool interlaced = false;
    bool transparency = false;          // tRNS: a colour key, or a palette's alpha
    std::size_t palette = 0;            // entries of a palette
    std::size_t chunk = 997;            // bytes of image data an IDAT chunk
    std::size_t bad_filter = SIZE_MAX;  // the row (of the first pass) given filter byte 5
};

std::size_t channels_of(std::uint8_t type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

// The sample of channel c at (x, y), of `depth` bits: patterns that are not
// flat, change from row to row and use every value of small depths; an alpha
// channel goes from clear to opaque.
std::uint32_t sample(const PngSpec& s, std::size_t x, std::size_t y, std::size_t c) {
    const std::uint32_t max = (1U << s.depth) - 1;
    if (s.colour_type == 3) {
        return static_cast<std::uint32_t>((x / 3 + y * 5 + (x * y) % 7) % std::max<std::size_t>(s.palette, 1)) & max;
    }
    const std::size_t channels = channels_of(s.colour_type);
    if ((s.colour_type == 4 || s.colour_type == 6) && c == channels - 1) {
        return static_cast<std::uint32_t>((x * max) / std::max<std::size_t>(1, s.width - 1) ^ (y % 3 == 0 ? 0 : 0x5)) &
               max;
    }
    const std::uint64_t v = x * (c + 3) * 2654435761U + y * 40503U * (c + 1) + (x / 4) * (y / 4) * 7;
    return static_cast<std::uint32_t>((v >> 7) ^ v) & max;
}

// The file's scanlines for one pass (x0, y0, dx, dy), each filtered with
// filter (row + pass) % 5.
void add_pass(const PngSpec& s, std::size_t x0, std::size_t y0, std::size_t dx, std::size_t dy, std::size_t pass,
              Bytes& raw) {
    const std::size_t channels = channels_of(s.colour_type);
    const std::size_t w = s.width > x0 ? (s.width - x0 + dx - 1) / dx : 0;
    const std::size_t h = s.height > y0 ? (s.height - y0 + dy - 1) / dy : 0;
    if (w == 0 || h == 0) {
        return;
    }
    const std::size_t row_bytes = (w * channels * s.depth + 7) / 8;
    const std::size_t back = std::max<std::size_t>(1, channels * s.depth / 8);
    Bytes previous(row_bytes, 0);
    for (std::size_t r = 0; r < h; ++r) {
        Bytes row(row_bytes, 0);
        std::size_t bit = 0;
        for (std::size_t i = 0; i < w; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                const std::uint32_t v = sample(s, x0 + i * dx, y0 + r * dy, c);
                if (s.depth == 16) {
                    row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                    row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
                } else {
                    row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - s.depth - bit % 8));
                }
                bit += s.depth;
            }
        }
        const auto filter = static_cast<std::uint8_t>((r + pass) % 5);
        raw.push_back(pass == 0 && r == s.bad_filter ? 5 : filter);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= back ? row[i - back] : 0;
            const int b = previous[i];
            const int c = i >= back ? previous[i - back] : 0;
            int predicted = 0;
            if (filter == 1) {
                predicted = a;
            } else if (filter == 2) {
                predicted = b;
            } else if (filter == 3) {
                predicted = (a + b) / 2;
            } else if (filter == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            raw.push_back(static_cast<std::uint8_t>(row[i] - predicted));
        }
        previous = row;
    }
}

Bytes make_png(const PngSpec& s) {
    Bytes raw;
    if (s.interlaced) {
        constexpr std::array<std::size_t, 7> x0{0, 4, 0, 2, 0, 1, 0}, y0{0, 0, 4, 0, 2, 0, 1};
        constexpr std::array<std::size_t, 7> dx{8, 8, 4, 4, 2, 2, 1}, dy{8, 8, 8, 4, 4, 2, 2};
        for (std::size_t p = 0; p < 7; ++p) {
            add_pass(s, x0[p], y0[p], dx[p], dy[p], p, raw);
        }
    } else {
        add_pass(s, 0, 0, 1, 1, 0, raw);
    }
    int packed_size = 0;
    unsigned char* packed = stbi_zlib_compress(raw.data(), static_cast<int>(raw.size()), &packed_size, 8);
    const Bytes data(packed, packed + packed_size);
    std::free(packed);  // NOLINT(cppcoreguidelines-no-malloc)
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, s.width);
    put_be32(ihdr, s.height);
    ihdr.insert(ihdr.end(), {s.depth, s.colour_type, 0, 0, static_cast<std::uint8_t>(s.interlaced ? 1 : 0)});
    chunk(out, "IHDR", ihdr);
    chunk(out, "tEXt", {'a', 0, 'b'});
    if (s.colour_type == 3) {
        Bytes plte;
        for (std::size_t i = 0; i < s.palette; ++i) {
            plte.insert(plte.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                                     static_cast<std::uint8_t>(i * i)});
        }
        chunk(out, "PLTE", plte);
        if (s.transparency) {
            Bytes alpha;
            for (std::size_t i = 0; i < s.palette / 2; ++i) {
                alpha.push_back(static_cast<std::uint8_t>(i * 91));
            }
            chunk(out, "tRNS", alpha);
        }
    } else if (s.transparency) {
        // The key: the sample values of the pixel at (1, 0).
        Bytes key;
        for (std::size_t c = 0; c < channels_of(s.colour_type); ++c) {
            const std::uint32_t v = sample(s, 1, 0, c);
            key.insert(key.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        }
        chunk(out, "tRNS", key);
    }
    for (std::size_t at = 0; at < data.size(); at += s.chunk) {
        const std::size_t n = std::min(s.chunk, data.size() - at);
        chunk(
            out, "IDAT",
            Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n)));
        if (at == 0) {
            chunk(out, "IDAT", {});  // an empty one between
        }
    }
    chunk(out, "IEND", {});
    return out;
}

struct Picture {
    Outcome outcome = Outcome::Damaged;
    PictureSize size;
    Bytes rgba;
};

Picture stb_decode(const Bytes& file) {
    budget_start();
    int w = 0;
    int h = 0;
    int n = 0;
    stbi_uc* p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    Picture out;
    if (p != nullptr) {
        out.outcome = Outcome::Written;
        out.size = PictureSize{static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
        out.rgba.assign(p, p + 4 * w * h);
        stbi_image_free(p);
    }
    return out;
}

Picture streamed(const Bytes& file, PictureSize reduced) {
    budget_start();
    DecodedPicture picture;
    Report report;
    Picture out;
    out.outcome = decode_png_reduced(file, reduced, picture, report);
    out.size = picture.size;
    const std::span<const std::uint8_t> pixels = picture.pixels();
    out.rgba.assign(pixels.begin(), pixels.end());
    release_picture(picture);
    return out;
}

Bytes plain_reduced(const Picture& whole, PictureSize to) {
    Bytes out(4 * to.width * to.height);
    reduce_plain(whole.rgba, whole.size, to, out);
    return out;
}

std::vector<PngSpec> every_kind(std::uint32_t width, std::uint32_t height) {
    std::vector<PngSpec> specs;
    const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> kinds = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto& [type, depths] : kinds) {
        for (const std::uint8_t depth : depths) {
            for (const bool interlaced : {false, true}) {
                for (const bool transparency : {false, true}) {
                    if (transparency && (type == 4 || type == 6)) {
                        continue;
                    }
                    PngSpec s{width, height, depth, type, interlaced, transparency};
                    s.palette = type == 3 ? std::min<std::size_t>(std::size_t{1} << depth, 200) : 0;
                    specs.push_back(s);
                }
            }
        }
    }
    return specs;
}

std::string name_of(const PngSpec& s) {
    return "type " + std::to_string(s.colour_type) + ", " + std::to_string(s.depth) + " bits" +
           (s.interlaced ? ", interlaced" : "") + (s.transparency ? ", tRNS" : "");
}

// At its own size, the streamed decoding is stb_image's: the same alpha
// everywhere, the same colour wherever a pixel is not fully transparent (the
// reduced picture keeps none of a clear pixel's colour).
TEST(PngStream, EveryKindOfFileDecodesAsStbImageDecodesIt) {
    for (const PngSpec& s : every_kind(37, 23)) {
        SCOPED_TRACE(name_of(s));
        const Bytes file = make_png(s);
        const Picture expected = stb_decode(file);
        ASSERT_EQ(expected.outcome, Outcome::Written);
        const Picture got = streamed(file, expected.size);
        ASSERT_EQ(got.outcome, Outcome::Written);
        ASSERT_EQ(got.rgba.size(), expected.rgba.size());
        std::size_t clear = 0;
        std::size_t different = 0;
        for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
            clear += expected.rgba[i + 3] == 0 ? 1 : 0;
            const bool same = expected.rgba[i + 3] == 0 ? got.rgba[i + 3] == 0
                                                        : std::equal(&got.rgba[i], &got.rgba[i] + 4, &expected.rgba[i]);
            different += same ? 0 : 1;
        }
        EXPECT_EQ(different, 0U);
        if (s.transparency) {
            EXPECT_GT(clear, 0U);  // the key or the palette's alpha was used
        }
    }
}

// Reduced, it is the plain area average of stb_image's pixels, byte for
// byte: by whole factors and by others, down to one pixel.
TEST(PngStream, ReducedPicturesAreThePlainAverageOfStbImagesPixels) {
    const std::vector<PictureSize> sizes = {{50, 33}, {47, 31}, {101, 67}, {7, 5}, {1, 1}, {203, 1}};
    for (const PngSpec& s : every_kind(203, 134)) {
        SCOPED_TRACE(name_of(s));
        const Bytes file = make_png(s);
        const Picture whole = stb_decode(file);
        ASSERT_EQ(whole.outcome, Outcome::Written);
        for (const PictureSize to : sizes) {
            SCOPED_TRACE(std::to_string(to.width) + "x" + std::to_string(to.height));
            const Picture got = streamed(file, to);
            ASSERT_EQ(got.outcome, Outcome::Written);
            EXPECT_EQ(got.size.width, to.width);
            EXPECT_TRUE(got.rgba == plain_reduced(whole, to));
        }
    }
}

// The reduction averages light, not sRGB values, and weighs colour by alpha:
// black and white halves make the grey of half the light, and a clear pixel's
// colour counts for nothing.
TEST(PngStream, TheAverageIsOfLinearLightPremultiplied) {
    const Picture halves{Outcome::Written, {2, 1}, {0, 0, 0, 255, 255, 255, 255, 255}};
    Bytes out(4);
    reduce_plain(halves.rgba, halves.size, {1, 1}, out);
    EXPECT_EQ(out, (Bytes{188, 188, 188, 255}));
    const Picture clear{Outcome::Written, {2, 1}, {255, 0, 0, 0, 0, 0, 255, 255}};
    reduce_plain(clear.rgba, clear.size, {1, 1}, out);
    EXPECT_EQ(out, (Bytes{0, 0, 255, 128}));
    const Picture half{Outcome::Written, {2, 1}, {255, 0, 0, 51, 0, 0, 255, 204}};
    reduce_plain(half.rgba, half.size, {1, 1}, out);
    EXPECT_EQ(out, (Bytes{124, 0, 231, 128}));  // a fifth of red's light, four fifths of blue's
}

TEST(PngStream, TheReducedSizeKeepsSeveralTimesTheLargestFitOnEachSide) {
    struct Case {
        PictureSize picture, reduced;
    };
    const std::vector<Case> cases = {
        {{16000, 12000}, {1455, 1091}},                            // 11 times smaller
        {{8000, 6000}, {1600, 1200}},   {{9000, 40}, {4500, 20}},  // a side over 8192: halved
        {{8193, 8193}, {1024, 1024}},  // eight times, the shorter side still over kReducedShortSide
        {{16384, 16384}, {1024, 1024}}, {{30000, 9000}, {3333, 1000}},  // kMaxReducedPixels: 9 times, not 8
        {{1048576, 256}, {8192, 2}},                                    // the longest side
        {{1024, 262144}, {32, 8192}},
    };
    for (const Case& c : cases) {
        const PictureSize got = reduced_size(c.picture);
        EXPECT_EQ(got.width, c.reduced.width) << c.picture.width << "x" << c.picture.height;
        EXPECT_EQ(got.height, c.reduced.height) << c.picture.width << "x" << c.picture.height;
        EXPECT_LE(got.width * got.height, kMaxReducedPixels);
    }
}

// Any part of a file is damaged or cut short; never a crash, never a picture.
TEST(PngStream, FilesCutShortOrDamagedAreDamaged) {
    PngSpec s{61, 40, 8, 6, true};
    const Bytes file = make_png(s);
    // Up to the last IDAT chunk's last bytes: its CRC and the Adler-32 before it,
    // and IEND, are not needed.
    for (std::size_t n = 0; n < file.size() - 40; n += n < 64 ? 1 : 7) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(streamed(cut, {10, 7}).outcome, Outcome::Damaged) << n;
    }
    EXPECT_EQ(streamed(Bytes(file.begin(), file.end() - 12), {10, 7}).outcome, Outcome::Written);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"colour type 5", 25, 5, Outcome::Damaged},
        {"bit depth 4 of RGBA", 24, 4, Outcome::UnsupportedVariant},
        {"interlace method 2", 28, 2, Outcome::Damaged},
        {"a width of 0", 16 + 3, 0, Outcome::Damaged},  // the width was 61: its last byte
        {"the zlib header", 0, 0, Outcome::Damaged},    // at: the first IDAT's data, below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = file;
        std::size_t at = c.at;
        if (at == 0) {
            at = static_cast<std::size_t>(
                     std::search(bad.begin(), bad.end(), std::begin("IDAT"), std::begin("IDAT") + 4) - bad.begin()) +
                 4;
        }
        bad[at] = c.value;
        EXPECT_EQ(streamed(bad, {10, 7}).outcome, c.outcome);
    }
    // A row whose filter byte is none of the five.
    PngSpec filtered{61, 40, 8, 0, false};
    EXPECT_EQ(streamed(make_png(filtered), {10, 7}).outcome, Outcome::Written);
    filtered.bad_filter = 39;
    EXPECT_EQ(streamed(make_png(filtered), {10, 7}).outcome, Outcome::Damaged);
}

// A zlib stream of `unpacked` zero bytes in fixed codes: a literal, then
// matches of 258 bytes a step back (about 2000 times its own size).
Bytes zeros_packed(std::size_t unpacked) {
    Bytes packed = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            bits |= ((value >> i) & 1U) << count;
            if (++count == 8) {
                packed.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    const auto code = [&](std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            put((value >> i) & 1U, 1);
        }
    };
    put(1, 1);
    put(1, 2);
    code(0x30, 8);  // literal 0
    std::size_t done = 1;
    for (; done + 258 <= unpacked; done += 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; done < unpacked; ++done) {
        code(0x30, 8);
    }
    code(0, 7);  // end of block
    put(0, 7);
    packed.insert(packed.end(), {0, 0, 0, 1});
    return packed;
}

// A PNG file whose rows are all zeros, its image data `unpacked` bytes.
Bytes png_of_zeros(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type,
                   std::size_t unpacked) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", zeros_packed(unpacked));
    chunk(out, "IEND", {});
    return out;
}

struct Fitted {
    Outcome outcome = Outcome::Written;
    Report report;
    Bytes bmp;
    std::string message;
};

Fitted fit_file(const Bytes& file, const FitOptions& options) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    SpanSource memory(file);
    Fitted f;
    f.report.picture_path = "<picture>";
    std::size_t size = 0;
    f.outcome = fit_picture(memory.source(), options, *work, *bmp, size, f.report);
    f.bmp.assign(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size));
    std::array<char, 4096> text{};
    f.message = std::string(text.data(), format_message(f.report, text));
    return f;
}

FitOptions background() {
    FitOptions o;
    o.kind = Kind::Background;
    o.scale = true;
    return o;
}

// A picture too large for stb_image is reduced to reduced_size and fitted as
// any decoded picture is; the message names its own size.
TEST(PngStream, APictureTooLargeToDecodeWholeIsReducedAndFitted) {
    PngSpec s{8300, 310, 8, 4, false};
    s.chunk = 65536;
    const Bytes file = make_png(s);
    const Fitted f = fit_file(file, background());
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.picture.width, 8300U);
    EXPECT_EQ(f.report.picture.height, 310U);
    EXPECT_EQ(f.message.rfind("Wrote : 240x160 (scaled from 8300x310), ", 0), 0U) << f.message;
    EXPECT_LE(budget_use().peak, std::size_t{64} << 20);
    // The same as fitting its reduced picture.
    const Picture reduced = streamed(file, reduced_size({8300, 310}));
    EXPECT_EQ(reduced.size.width, 4150U);
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    std::size_t size = 0;
    Report report;
    ASSERT_EQ(fit_pixels(reduced.rgba, reduced.size, background(), *work, *bmp, size, report), Outcome::Written);
    EXPECT_TRUE(f.bmp == Bytes(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size)));
}

TEST(PngStream, PicturesOverItsLimitsAreRefusedWithThem) {
    const Fitted wide = fit_file(png_of_zeros(1048577, 1, 8, 0, 1048578), background());
    EXPECT_EQ(wide.outcome, Outcome::TooLarge);
    EXPECT_EQ(wide.message, "<picture> is too large: pixfit reads pictures of up to 1048576 pixels a side\n");
    const Fitted many = fit_file(png_of_zeros(16385, 16384, 1, 0, 100), background());
    EXPECT_EQ(many.outcome, Outcome::TooManyPixels);
    EXPECT_EQ(many.message,
              "<picture> is 16385x16384 pixels; pixfit reads pictures of at most 268435456 pixels (268 megapixels)\n");
    // Other kinds of file keep their side limit.
    EXPECT_LT(budget_use().peak, std::size_t{1} << 20);
}

// Image data that unpacks to far more than the rows is unpacked up to the
// last row only; data that ends before it is cut short. A picture at the
// limit is decoded within a small part of the budget: the rows' buffers and
// the reduced picture's sums.
TEST(PngStream, ImageDataIsUnpackedUpToTheLastRowAndNoFurther) {
    const std::size_t rows = 2 * (1 + 9000);
    const Fitted bomb = fit_file(png_of_zeros(9000, 2, 8, 0, std::size_t{1} << 30), background());
    EXPECT_EQ(bomb.outcome, Outcome::Written);
    EXPECT_LE(budget_use().peak, std::size_t{16} << 20);
    EXPECT_EQ(fit_file(png_of_zeros(9000, 2, 8, 0, rows - 1), background()).outcome, Outcome::Damaged);
    EXPECT_EQ(fit_file(png_of_zeros(9000, 2, 8, 0, rows), background()).outcome, Outcome::Written);
    const Fitted limit = fit_file(png_of_zeros(16384, 16384, 1, 0, 16384 * (1 + 16384 / 8)), background());
    EXPECT_EQ(limit.outcome, Outcome::Written);
    EXPECT_LE(budget_use().peak, std::size_t{96} << 20);
}

}  // namespace
}  // namespace romskin::pixfit

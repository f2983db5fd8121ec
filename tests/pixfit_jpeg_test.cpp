// pixfit's own JPEG decoder, which decodes large photos at 1/2, 1/4 or 1/8
// of their size: its inverse DCT against the formula, the same pixels from
// every way of coding the same coefficients (baseline, a scan per component,
// progressive, restart markers) at every scale and subsampling, its pixels
// against stb_image's where both decode, files cut short, and photos of up to
// 200 megapixels through the whole conversion within the budget.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "budget.h"
#include "jpeg.h"
#include "pixfit.h"
#include "stb.h"
#include "support/crafted.h"
#include "support/files.h"
#include "support/jpeg_writer.h"

namespace romskin::test {
namespace {

using namespace romskin::pixfit;

// Coefficients that make a picture with smooth shading, edges and detail:
// the DC a gradient with a disc, a few low frequencies everywhere, and high
// frequencies (which the reduced scales leave out, but must read past) in
// every third block.
void photo_like(std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef) {
    const int x = static_cast<int>(bx);
    const int y = static_cast<int>(by);
    const bool disc = (x - 20) * (x - 20) + (y - 12) * (y - 12) < 100;
    if (c == 0) {
        coef[0] = (x * 7 + y * 3) % 800 - 450 + (disc ? 250 : 0);
    } else {
        coef[0] = (c == 1 ? x * 5 : y * 6) % 300 - 150 + (disc ? 50 : -50);
    }
    coef[1] = (x % 5) * 9 - 20;
    coef[8] = (y % 7) * 6 - 18;
    coef[9] = disc ? 31 : -3;
    if ((x + 2 * y + static_cast<int>(c)) % 3 == 0) {
        coef[2] = 17;
        coef[27] = -40;
        coef[63] = 5;
        coef[36] = (x * y) % 61 - 30;
    }
}

const jpeg::Coefficients kPhotoLike = photo_like;

jpeg::Options options(std::uint16_t w, std::uint16_t h, std::vector<jpeg::Sampling> sampling) {
    jpeg::Options o;
    o.width = w;
    o.height = h;
    o.components = std::move(sampling);
    return o;
}

struct Subsampling {
    const char* name;
    std::vector<jpeg::Sampling> components;
};
const std::vector<Subsampling> kSubsamplings = {
    {"grey", {{1, 1}}},
    {"4:4:4", {{1, 1}, {1, 1}, {1, 1}}},
    {"4:2:2", {{2, 1}, {1, 1}, {1, 1}}},
    {"4:2:0", {{2, 2}, {1, 1}, {1, 1}}},
    {"4:1:1", {{4, 1}, {1, 1}, {1, 1}}},
};

struct Pixels {
    Outcome outcome = Outcome::Written;
    PictureSize size{};
    Bytes rgba;
};

Pixels decode(const Bytes& file, std::size_t scale) {
    budget_start();
    JpegPixels out;
    Pixels p;
    p.outcome = jpeg_decode(file, scale, out);
    p.size = out.size;
    if (out.rgba != nullptr) {
        p.rgba.assign(out.rgba, out.rgba + 4 * out.size.width * out.size.height);
    }
    budget_free(out.rgba);
    return p;
}

// The fast inverse DCT gives the formula's samples, byte for byte, at every
// size across and down, for coefficients over their whole range.
TEST(PixfitJpeg, TheInverseDctIsTheFormulasToTheByte) {
    std::mt19937 random(7);
    for (const std::size_t nx : {1, 2, 4, 8}) {
        for (const std::size_t ny : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny));
            for (int trial = 0; trial < 3000; ++trial) {
                // Some blocks photo-like (small), some over the whole range kept.
                const int range = trial % 3 == 0 ? 16383 : trial % 3 == 1 ? 300 : 40;
                std::uniform_int_distribution<int> value(-range, range);
                std::array<std::int32_t, 64> coef{};
                for (std::int32_t& c : coef) {
                    c = value(random);
                }
                std::array<std::uint8_t, 64> fast{};
                std::array<std::uint8_t, 64> plain{};
                jpeg_idct(coef.data(), nx, ny, fast.data(), 8);
                jpeg_idct_plain(coef.data(), nx, ny, plain.data(), 8);
                ASSERT_EQ(fast, plain) << "trial " << trial;
            }
        }
    }
}

// The integer formula is the inverse DCT: within one level of the textbook
// formula in double (for coefficients a photo has, where nothing is clipped).
TEST(PixfitJpeg, TheIntegerFormulaIsTheInverseDct) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(-60, 60);
    const double pi = std::acos(-1.0);
    for (const std::size_t n : {1, 2, 4, 8}) {
        for (int trial = 0; trial < 500; ++trial) {
            std::array<std::int32_t, 64> coef{};
            for (std::int32_t& c : coef) {
                c = value(random);
            }
            std::array<std::uint8_t, 64> out{};
            jpeg_idct_plain(coef.data(), n, n, out.data(), 8);
            for (std::size_t y = 0; y < n; ++y) {
                for (std::size_t x = 0; x < n; ++x) {
                    double sum = 0;
                    for (std::size_t v = 0; v < n; ++v) {
                        for (std::size_t u = 0; u < n; ++u) {
                            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                            const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
                            sum += cu * cv * coef[8 * v + u] *
                                   std::cos(static_cast<double>((2 * x + 1) * u) * pi / static_cast<double>(2 * n)) *
                                   std::cos(static_cast<double>((2 * y + 1) * v) * pi / static_cast<double>(2 * n));
                        }
                    }
                    const double expected = std::clamp(sum / 4 + 128, 0.0, 255.0);
                    ASSERT_NEAR(out[y * 8 + x], expected, 1.0) << n << " " << x << "," << y;
                }
            }
        }
    }
}

// The same coefficients coded every way give the same pixels, at every
// scale and subsampling: baseline in one scan, a scan per component,
// progressive (successive approximation, runs of end-of-band), each with
// restart markers too. The sizes are not whole MCUs, so the edges count.
TEST(PixfitJpeg, EveryCodingOfTheSameCoefficientsGivesTheSamePixels) {
    for (const Subsampling& sub : kSubsamplings) {
        SCOPED_TRACE(sub.name);
        const jpeg::Options base = options(203, 117, sub.components);
        jpeg::Options separate = base;
        separate.separate_scans = true;
        jpeg::Options restarts = base;
        restarts.restart = 7;
        jpeg::Options progressive = base;
        progressive.progressive = true;
        jpeg::Options progressive_restarts = progressive;
        progressive_restarts.restart = 5;
        const Bytes reference = jpeg::write(base, kPhotoLike);
        const std::vector<std::pair<const char*, Bytes>> others = {
            {"a scan per component", jpeg::write(separate, kPhotoLike)},
            {"restart markers", jpeg::write(restarts, kPhotoLike)},
            {"progressive", jpeg::write(progressive, kPhotoLike)},
            {"progressive, restart markers", jpeg::write(progressive_restarts, kPhotoLike)},
        };
        for (const std::size_t scale : {1, 2, 4, 8}) {
            SCOPED_TRACE(scale);
            const Pixels expected = decode(reference, scale);
            ASSERT_EQ(expected.outcome, Outcome::Written);
            EXPECT_EQ(expected.size.width, (203 + scale - 1) / scale);
            EXPECT_EQ(expected.size.height, (117 + scale - 1) / scale);
            for (const auto& [name, file] : others) {
                SCOPED_TRACE(name);
                const Pixels p = decode(file, scale);
                ASSERT_EQ(p.outcome, Outcome::Written);
                EXPECT_EQ(p.rgba, expected.rgba);
            }
        }
    }
}

// stb_image decodes the same files at their full size: this decoder's
// pixels at 1/1 are within a level or two of its own wherever no upsampling
// is involved (grey: the two inverse DCTs round differently; 4:4:4: three,
// the chroma's rounding multiplied in the colours), and at 1/8 as close to
// the average of each 8 x 8 of its pixels.
TEST(PixfitJpeg, ItsPixelsAreStbImagesAtFullSizeAndTheirAverageAtAnEighth) {
    const auto within = [](const Bytes& a, const Bytes& b, int levels) {
        if (a.size() != b.size()) {
            return false;
        }
        int most = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            most = std::max(most, std::abs(a[i] - b[i]));
        }
        EXPECT_LE(most, levels);
        return most <= levels;
    };
    for (const Subsampling& sub : {kSubsamplings[0], kSubsamplings[1]}) {
        SCOPED_TRACE(sub.name);
        const Bytes file = jpeg::write(options(200, 120, sub.components), kPhotoLike);
        budget_start();
        int w = 0;
        int h = 0;
        int n = 0;
        stbi_uc* full = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
        ASSERT_NE(full, nullptr);
        const Bytes theirs(full, full + 4 * w * h);
        stbi_image_free(full);
        const int levels = sub.components.size() == 1 ? 2 : 3;
        const Pixels ours = decode(file, 1);
        EXPECT_TRUE(within(ours.rgba, theirs, levels));
        Bytes average(4 * 25 * 15);
        for (std::size_t y = 0; y < 15; ++y) {
            for (std::size_t x = 0; x < 25; ++x) {
                for (std::size_t k = 0; k < 4; ++k) {
                    int sum = 0;
                    for (std::size_t dy = 0; dy < 8; ++dy) {
                        for (std::size_t dx = 0; dx < 8; ++dx) {
                            sum += theirs[4 * ((8 * y + dy) * 200 + 8 * x + dx) + k];
                        }
                    }
                    average[4 * (y * 25 + x) + k] = static_cast<std::uint8_t>((sum + 32) / 64);
                }
            }
        }
        // Only the DC counts at 1/8: each block's own average.
        EXPECT_TRUE(within(decode(file, 8).rgba, average, levels));
    }
}

// A JPEG file that ImageMagick wrote (libjpeg's encoder, its own Huffman
// tables, 4:2:0) and its progressive twin hold the same coefficients: the
// same pixels at every scale.
TEST(PixfitJpeg, AProgressiveFileFromAnEncoderIsItsBaselineTwin) {
    const Bytes baseline = read_file(std::string(TEST_DATA_DIR) + "/photo-2880x1920.jpg");
    const Bytes progressive = read_file(std::string(TEST_DATA_DIR) + "/photo-2880x1920-progressive.jpg");
    for (const std::size_t scale : {1, 2, 4, 8}) {
        SCOPED_TRACE(scale);
        const Pixels a = decode(baseline, scale);
        const Pixels b = decode(progressive, scale);
        ASSERT_EQ(a.outcome, Outcome::Written);
        ASSERT_EQ(b.outcome, Outcome::Written);
        EXPECT_EQ(a.size.width, 2880 / scale);
        EXPECT_EQ(a.rgba, b.rgba);
    }
}

// Cut short anywhere, or with its data changed, a file is damaged (or, with
// changed data that still decodes, written): never read past, never crashed
// (AddressSanitizer checks), and quickly.
TEST(PixfitJpeg, FilesCutShortAreDamaged) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        jpeg::Options o = options(300, 200, kSubsamplings[3].components);
        o.progressive = progressive;
        o.restart = 9;
        const Bytes file = jpeg::write(o, kPhotoLike);
        ASSERT_EQ(decode(file, 2).outcome, Outcome::Written);
        for (std::size_t cut = 300; cut < file.size(); cut += 211) {
            SCOPED_TRACE(cut);
            const Bytes short_file(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const std::size_t scale : {1, 2, 8}) {
                EXPECT_EQ(decode(short_file, scale).outcome, Outcome::Damaged);
            }
        }
        // The end of image alone missing: the last scan may be whole, but the file is not.
        EXPECT_EQ(decode(Bytes(file.begin(), file.end() - 2), 2).outcome, Outcome::Damaged);
        std::mt19937 random(3);
        for (int trial = 0; trial < 200; ++trial) {
            Bytes changed = file;
            std::uniform_int_distribution<std::size_t> at(0, file.size() - 1);
            for (int k = 0; k < 4; ++k) {
                changed[at(random)] = static_cast<std::uint8_t>(random());
            }
            const Outcome outcome = decode(changed, 4).outcome;
            EXPECT_TRUE(outcome == Outcome::Written || outcome == Outcome::Damaged ||
                        outcome == Outcome::UnsupportedVariant || outcome == Outcome::OverBudget)
                << static_cast<int>(outcome);
        }
    }
}

// The scale keeps the picture at least six times the background's size
// across and down (1440 x 960), and no more than 8192 pixels a side.
TEST(PixfitJpeg, TheScaleKeepsThePictureWellAboveTheLargestTarget) {
    struct Case {
        PictureSize size;
        std::size_t scale;
    };
    const std::vector<Case> cases = {
        {{2878, 1920}, 1}, {{2880, 1918}, 1},  {{2879, 1919}, 2},  {{2880, 1920}, 2},    {{4000, 3000}, 2},  {{3000, 4000}, 2},
        {{8000, 6000}, 4}, {{6000, 8000}, 4},  {{16320, 12240}, 8}, {{12240, 16320}, 8}, {{11520, 7680}, 8},
        {{11512, 7680}, 4}, {{16384, 1000}, 2}, {{1000, 16384}, 2},   {{9000, 500}, 2},    {{24, 32}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jpeg_scale_for(c.size), c.scale) << c.size.width << "x" << c.size.height;
    }
}

// The whole conversion, as pixfit runs it on a file.
struct Converted {
    Outcome outcome = Outcome::Written;
    std::string message;
    Bytes bmp;
    std::size_t peak = 0;
};

Converted convert(const Bytes& file, Kind kind) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    SpanSource memory(file);
    FitOptions o;
    o.kind = kind;
    o.scale = true;
    o.reduce = true;
    Report report;
    report.picture_path = "<picture>";
    report.output_path = "<bmp>";
    std::size_t size = 0;
    Converted c;
    c.outcome = fit_picture(memory.source(), o, *work, *bmp, size, report);
    c.bmp.assign(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size));
    std::array<char, 512> text{};
    c.message.assign(text.data(), format_message(report, text));
    c.peak = budget_use().peak;
    return c;
}

// Photos of 12, 48 and 200 megapixels, baseline and progressive, are
// converted within the budget, decoded at 1/2, 1/4 and 1/8, and the message
// says so; the two codings give the same file. The 200-megapixel photo takes
// its file and a store of one number and one bit a block.
TEST(PixfitJpeg, PhotosOfUpTo200MegapixelsAreConvertedAtAReducedScale) {
    struct Case {
        std::uint16_t width, height;
        std::size_t scale;
        std::size_t max_peak_mib;
    };
    const std::vector<Case> cases = {{4000, 3000, 2, 64}, {8000, 6000, 4, 64}, {16320, 12240, 8, 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        jpeg::Options o = options(c.width, c.height, kSubsamplings[3].components);
        const Bytes baseline = jpeg::write(o, kPhotoLike);
        o.progressive = true;
        o.restart = 64;
        const Bytes progressive = jpeg::write(o, kPhotoLike);
        const Converted a = convert(baseline, Kind::Background);
        ASSERT_EQ(a.outcome, Outcome::Written) << a.message;
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(a.message.substr(0, a.message.find(',')),
                  "Wrote <bmp>: 240x160 (scaled from " + size);
        EXPECT_NE(a.message.find(", decoded at 1/" + std::to_string(c.scale) + " size)"), std::string::npos)
            << a.message;
        EXPECT_LT(a.peak, (c.max_peak_mib << 20) + progressive.size());
        const Converted b = convert(progressive, Kind::Background);
        ASSERT_EQ(b.outcome, Outcome::Written) << b.message;
        EXPECT_EQ(b.bmp, a.bmp);
        EXPECT_EQ(b.message, a.message);
        EXPECT_LT(b.peak, (c.max_peak_mib << 20) + progressive.size());
        const Converted card = convert(progressive, Kind::Cardback);
        EXPECT_EQ(card.outcome, Outcome::Written) << card.message;
    }
}

// The JPEG limits: up to 16384 pixels a side and 201326592 pixels, told from
// the header; a file too short for the blocks its frame claims is cut short,
// known before anything large is allocated.
TEST(PixfitJpeg, LimitsAndShortFilesAreToldFromTheHeader) {
    const Bytes card = read_file(std::string(TEST_DATA_DIR) + "/card.jpg");
    const Bytes progressive = read_file(std::string(TEST_DATA_DIR) + "/card-progressive.jpg");
    struct Case {
        const char* name;
        Bytes file;
        Outcome outcome;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"too many pixels", crafted::jpeg_claiming(card, 16384, 12289), Outcome::TooManyPixels,
         "<picture> is 16384x12289 pixels; pixfit reads pictures of at most 201326592 pixels (201 megapixels)\n"},
        {"progressive, too many pixels", crafted::jpeg_claiming(progressive, 15000, 15000), Outcome::TooManyPixels,
         "<picture> is 15000x15000 pixels; pixfit reads pictures of at most 201326592 pixels (201 megapixels)\n"},
        {"too wide", crafted::jpeg_claiming(card, 16385, 100), Outcome::TooLarge,
         "<picture> is too large: pixfit reads pictures of up to 16384 pixels a side\n"},
        {"too tall", crafted::jpeg_claiming(card, 3000, 20000), Outcome::TooLarge,
         "<picture> is too large: pixfit reads pictures of up to 16384 pixels a side\n"},
        {"no data", crafted::jpeg_claiming(card, 8192, 8192), Outcome::Damaged,
         "<picture> is a damaged or cut-short JPEG file\n"},
        {"no data, progressive", crafted::jpeg_claiming(progressive, 16320, 12240), Outcome::Damaged,
         "<picture> is a damaged or cut-short JPEG file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted r = convert(c.file, Kind::Cardback);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.message, c.message);
        EXPECT_LT(r.peak, std::size_t{1} << 20);  // the file's bytes alone
    }
}

}  // namespace
}  // namespace romskin::test

// pixfit's conversion library: the command line, fitting a picture's size,
// flattening, card-back colours and their reduction, background levels,
// decoding errors, and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bmp16.h"
#include "budget.h"
#include "command.h"
#include "palette.h"
#include "pixfit.h"
#include "stb.h"
#include "support/bmp_builder.h"
#include "support/crafted.h"
#include "support/files.h"
#include "support/jpeg_writer.h"
#include "webp.h"

namespace romskin::test {
namespace {

using namespace romskin::pixfit;

// A picture as red, green, blue and alpha bytes, rows from the top.
struct Rgba8 {
    PictureSize size;
    Bytes bytes;

    void set(std::size_t x, std::size_t y, Rgba c) {
        const std::size_t at = 4 * (y * size.width + x);
        bytes[at] = c.red;
        bytes[at + 1] = c.green;
        bytes[at + 2] = c.blue;
        bytes[at + 3] = c.alpha;
    }
};

Rgba8 picture_of(PictureSize size, const std::function<Rgba(std::size_t x, std::size_t y)>& colour) {
    Rgba8 p{size, Bytes(4 * size.width * size.height)};
    for (std::size_t y = 0; y < size.height; ++y) {
        for (std::size_t x = 0; x < size.width; ++x) {
            p.set(x, y, colour(x, y));
        }
    }
    return p;
}

Rgba opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Rgba{.red = r, .green = g, .blue = b, .alpha = 255};
}

// The work areas are too large for a test's stack.
struct Fitted {
    Outcome outcome = Outcome::Written;
    Report report;
    Bytes bmp;
};

Fitted fit(const Rgba8& picture, const FitOptions& options) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    Fitted f;
    std::size_t size = 0;
    f.outcome = fit_pixels(picture.bytes, picture.size, options, *work, *bmp, size, f.report);
    f.bmp.assign(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size));
    return f;
}

Fitted fit_file(const Bytes& file, const FitOptions& options, bool fail_reading = false) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    SpanSource memory(file);
    ByteSource source = memory.source();
    if (fail_reading) {
        source.failed = [](void*) noexcept { return true; };
    }
    Fitted f;
    f.report.picture_path = "<picture>";
    std::size_t size = 0;
    f.outcome = fit_picture(source, options, *work, *bmp, size, f.report);
    f.bmp.assign(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size));
    return f;
}

FitOptions card_options() { return FitOptions{}; }

FitOptions background_options() {
    FitOptions o;
    o.kind = Kind::Background;
    return o;
}

// The palette and the pixel values (rows from the top) of a written BMP file.
struct Written {
    std::array<Rgb, 16> palette{};
    std::vector<std::uint8_t> values;
};

Written read_written(const Bytes& bmp, PictureSize size) {
    Written w;
    for (std::size_t i = 0; i < 16; ++i) {
        w.palette[i] = Rgb{.red = bmp[54 + 4 * i + 2], .green = bmp[54 + 4 * i + 1], .blue = bmp[54 + 4 * i]};
    }
    w.values.resize(size.width * size.height);
    for (std::size_t y = 0; y < size.height; ++y) {
        for (std::size_t x = 0; x < size.width; ++x) {
            const std::uint8_t byte = bmp[118 + (size.height - 1 - y) * size.width / 2 + x / 2];
            w.values[y * size.width + x] = static_cast<std::uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 0x0F);
        }
    }
    return w;
}

std::uint16_t bgr555(Rgb c) { return bgr555_from_rgb(c.blue, c.green, c.red).bits; }

std::set<std::uint16_t> used_colours(const Written& w) {
    std::set<std::uint16_t> colours;
    for (const std::uint8_t v : w.values) {
        colours.insert(bgr555(w.palette[v]));
    }
    return colours;
}

std::string text(const Report& report) {
    std::array<char, 4096> out{};
    return std::string(out.data(), format_message(report, out));
}

const PictureSize kCard{24, 32};
const PictureSize kBackground{240, 160};

// ---- the command line

TEST(PixfitCommandLine, ReadsKindOptionsAndFiles) {
    struct Case {
        std::vector<const char*> args;
        Outcome outcome;
        std::string argument;
    };
    const std::vector<Case> cases = {
        {{"cardback", "a.png", "b.bmp"}, Outcome::Written, ""},
        {{"background", "--grey", "--stretch", "--dither", "a.png", "b.bmp", "--scale"}, Outcome::Written, ""},
        {{"background", "--red", "--fit", "contain", "a.png", "b.bmp"}, Outcome::Written, ""},
        {{"cardback", "--fit=stretch", "a.png", "b.bmp"}, Outcome::Written, ""},
        {{"cardback", "--fit", "round", "a.png", "b.bmp"}, Outcome::BadFit, "--fit"},
        {{"cardback", "--fit=", "a.png", "b.bmp"}, Outcome::BadFit, "--fit="},
        {{"cardback", "a.png", "b.bmp", "--fit"}, Outcome::BadFit, "--fit"},
        {{"cardback", "--red", "a.png", "b.bmp"}, Outcome::OptionNotForKind, "--red"},
        {{"cardback", "--gray", "--red", "a.png", "b.bmp"}, Outcome::OptionNotForKind, "--gray"},
        {{"cardback", "--", "-a.png", "b.bmp"}, Outcome::Written, ""},
        {{"cardback", "-", "b.bmp"}, Outcome::Written, ""},  // a lone dash is a name
        {{}, Outcome::MissingArguments, ""},
        {{"cardback", "a.png"}, Outcome::MissingArguments, ""},
        {{"cards", "a.png", "b.bmp"}, Outcome::UnknownKind, "cards"},
        {{"cardback", "a.png", "b.bmp", "c"}, Outcome::TooManyArguments, "c"},
        {{"cardback", "-x", "a.png", "b.bmp"}, Outcome::UnknownOption, "-x"},
        {{"cardback", "--matte", "12345g", "a.png", "b.bmp"}, Outcome::BadMatte, "--matte"},
        {{"cardback", "--matte=1234567", "a.png", "b.bmp"}, Outcome::BadMatte, "--matte=1234567"},
        {{"cardback", "--stretch", "a.png", "b.bmp"}, Outcome::OptionNotForKind, "--stretch"},
        {{"background", "--reduce", "a.png", "b.bmp"}, Outcome::OptionNotForKind, "--reduce"},
        {{"sprite", "--version"}, Outcome::Version, ""},
        {{"--nonsense", "-h"}, Outcome::Help, ""},
        {{"cardback", "--", "--help", "b.bmp"}, Outcome::Written, ""},  // a file called --help
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"pixfit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
        Command command;
        Report report;
        EXPECT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), command, report), c.outcome);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(std::string(report.argument), c.argument);
    }
}

TEST(PixfitCommandLine, OptionsAndMatte) {
    const std::vector<const char*> argv = {"pixfit", "background", "--matte", "#0A80fF", "--grey", "in", "out"};
    Command command;
    Report report;
    ASSERT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), command, report), Outcome::Written);
    EXPECT_EQ(command.options.kind, Kind::Background);
    EXPECT_EQ(command.options.matte, (Rgb{.red = 0x0A, .green = 0x80, .blue = 0xFF}));
    EXPECT_FALSE(command.options.red);
    EXPECT_FALSE(command.options.scale || command.options.stretch || command.options.dither);
    EXPECT_EQ(command.options.fit, FitMode::Cover);
    EXPECT_EQ(std::string(command.picture), "in");
    EXPECT_EQ(std::string(command.output), "out");
    EXPECT_EQ(FitOptions{}.matte, (Rgb{.red = 255, .green = 255, .blue = 255}));
}

// The level rule is the last of --red, --grey and --gray; --fit chooses the
// mode and scales.
TEST(PixfitCommandLine, LevelRuleAndFitMode) {
    struct Case {
        std::vector<const char*> args;
        bool red;
        bool scale;
        FitMode fit;
    };
    const std::vector<Case> cases = {
        {{"--red"}, true, false, FitMode::Cover},
        {{"--red", "--grey"}, false, false, FitMode::Cover},
        {{"--gray", "--red"}, true, false, FitMode::Cover},
        {{"--scale"}, false, true, FitMode::Cover},
        {{"--fit", "contain"}, false, true, FitMode::Contain},
        {{"--fit=stretch", "--fit", "cover"}, false, true, FitMode::Cover},
        {{"--fit", "stretch"}, false, true, FitMode::Stretch},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"pixfit", "background"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"in", "out"});
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
        Command command;
        Report report;
        ASSERT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), command, report), Outcome::Written);
        EXPECT_EQ(command.options.red, c.red);
        EXPECT_EQ(command.options.scale, c.scale);
        EXPECT_EQ(command.options.fit, c.fit);
    }
}

// ---- size

TEST(PixfitSize, AnotherSizeIsAnErrorWithoutScale) {
    const Fitted f =
        fit(picture_of({48, 64}, [](std::size_t, std::size_t) { return opaque(1, 2, 3); }), card_options());
    EXPECT_EQ(f.outcome, Outcome::WrongSize);
    EXPECT_EQ(f.report.picture.width, 48u);
    EXPECT_EQ(f.report.picture.height, 64u);
    EXPECT_TRUE(f.bmp.empty());
}

// Pixel art enlarged by whole pixels comes back exactly, for both kinds,
// whatever the two factors are.
TEST(PixfitSize, AWholeMultipleIsReducedByWholePixels) {
    std::mt19937 random(5);
    for (const Kind kind : {Kind::Cardback, Kind::Background}) {
        const PictureSize size = size_of(kind);
        std::vector<Rgba> colours;
        for (int i = 0; i < 12; ++i) {
            colours.push_back(opaque(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                     static_cast<std::uint8_t>(random())));
        }
        std::vector<std::size_t> art(size.width * size.height);
        for (std::size_t& a : art) {
            a = random() % colours.size();
        }
        FitOptions options;
        options.kind = kind;
        options.scale = true;
        options.fit = FitMode::Stretch;
        const Fitted original = fit(
            picture_of(size, [&](std::size_t x, std::size_t y) { return colours[art[y * size.width + x]]; }), options);
        ASSERT_EQ(original.outcome, Outcome::Written);
        EXPECT_FALSE(original.report.scaled);
        for (const auto& factors : std::vector<std::pair<std::size_t, std::size_t>>{{2, 2}, {3, 1}, {4, 5}}) {
            const std::size_t across = factors.first;
            const std::size_t down = factors.second;
            SCOPED_TRACE(std::to_string(across) + "x" + std::to_string(down));
            const Fitted enlarged = fit(picture_of({size.width * across, size.height * down},
                                                   [&](std::size_t x, std::size_t y) {
                                                       return colours[art[(y / down) * size.width + x / across]];
                                                   }),
                                        options);
            EXPECT_EQ(enlarged.outcome, Outcome::Written);
            EXPECT_TRUE(enlarged.report.scaled);
            EXPECT_EQ(enlarged.report.resize, across == 1 && down == 1 ? Resize::Taken : Resize::Reduced);
            EXPECT_EQ(enlarged.bmp, original.bmp);
            if (across == down) {  // the kind's shape: every mode takes it whole
                for (const FitMode mode : {FitMode::Cover, FitMode::Contain}) {
                    FitOptions other = options;
                    other.fit = mode;
                    EXPECT_EQ(fit(picture_of({size.width * across, size.height * down},
                                             [&](std::size_t x, std::size_t y) {
                                                 return colours[art[(y / down) * size.width + x / across]];
                                             }),
                                  other)
                                  .bmp,
                              original.bmp);
                }
            }
        }
    }
}

TEST(PixfitSize, OtherSizesAreResized) {
    FitOptions options = background_options();
    options.scale = true;
    options.fit = FitMode::Stretch;
    options.red = true;
    // A left-to-right ramp of red, resized down and up, stays a ramp.
    for (const PictureSize from : {PictureSize{333, 101}, PictureSize{100, 60}}) {
        SCOPED_TRACE(from.width);
        const Fitted f = fit(picture_of(from,
                                        [&](std::size_t x, std::size_t) {
                                            return opaque(static_cast<std::uint8_t>(x * 255 / (from.width - 1)), 0, 0);
                                        }),
                             options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        EXPECT_TRUE(f.report.scaled);
        const Written w = read_written(f.bmp, kBackground);
        EXPECT_EQ(w.values[0], 1);
        EXPECT_EQ(w.values[239], 15);
        EXPECT_TRUE(std::is_sorted(w.values.begin(), w.values.begin() + 240));
    }
}

// ---- fit modes

// Random pixel art of 12 colours drawn in blocks of `block` pixels.
Rgba8 pixel_art(PictureSize size, std::size_t block, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Rgba> colours;
    for (int i = 0; i < 12; ++i) {
        colours.push_back(opaque(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                 static_cast<std::uint8_t>(random())));
    }
    const std::size_t across = (size.width + block - 1) / block;
    std::vector<std::size_t> art(across * ((size.height + block - 1) / block));
    for (std::size_t& a : art) {
        a = random() % colours.size();
    }
    return picture_of(size,
                      [&](std::size_t x, std::size_t y) { return colours[art[(y / block) * across + x / block]]; });
}

// The part of a picture from (left, top) of the given size, taking every
// `step`th pixel.
Rgba8 part_of(const Rgba8& p, std::size_t left, std::size_t top, PictureSize size, std::size_t step) {
    return picture_of(size, [&](std::size_t x, std::size_t y) {
        const std::size_t at = 4 * ((top + y * step) * p.size.width + left + x * step);
        return Rgba{.red = p.bytes[at], .green = p.bytes[at + 1], .blue = p.bytes[at + 2], .alpha = p.bytes[at + 3]};
    });
}

// A picture smaller than the place it goes to by a whole factor (pixel art
// drawn small) is enlarged pixel for pixel: each pixel a block of one colour,
// the enlarged picture then cut (cover) or centred on the matte (contain) as
// any other; stretched, the two factors may differ. The BMP file is that of
// the enlarged picture made here by hand, and the message says so. Sizes that
// are not a whole factor smaller are resized through the filter.
TEST(PixfitSize, APictureSmallerByAWholeFactorIsEnlargedPixelForPixel) {
    struct Case {
        Kind kind;
        PictureSize from;
        FitMode mode;
        std::size_t wide, tall;  // output pixels a pixel
    };
    const std::vector<Case> cases = {
        {Kind::Cardback, {12, 16}, FitMode::Cover, 2, 2},
        {Kind::Cardback, {12, 16}, FitMode::Contain, 2, 2},
        {Kind::Cardback, {12, 16}, FitMode::Stretch, 2, 2},
        {Kind::Cardback, {8, 8}, FitMode::Cover, 4, 4},    // 32x32: 4 columns cut each side
        {Kind::Cardback, {8, 8}, FitMode::Contain, 3, 3},  // 24x24 between bars of 4 rows
        {Kind::Cardback, {8, 8}, FitMode::Stretch, 3, 4},
        {Kind::Cardback, {12, 8}, FitMode::Cover, 4, 4},    // 48x32: 12 columns cut each side
        {Kind::Cardback, {12, 8}, FitMode::Contain, 2, 2},  // 24x16 between bars of 8 rows
        {Kind::Cardback, {6, 32}, FitMode::Stretch, 4, 1},
        {Kind::Cardback, {8, 11}, FitMode::Cover, 3, 3},       // 24x33: the odd row cut at the bottom
        {Kind::Background, {24, 32}, FitMode::Cover, 10, 10},  // a card back made a background
        {Kind::Background, {24, 32}, FitMode::Contain, 5, 5},
        {Kind::Background, {24, 32}, FitMode::Stretch, 10, 5},
        {Kind::Background, {120, 80}, FitMode::Cover, 2, 2},
    };
    const Rgb matte{.red = 0x10, .green = 0x80, .blue = 0x40};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " mode " +
                     std::to_string(static_cast<int>(c.mode)));
        const PictureSize to = size_of(c.kind);
        const Rgba8 picture = pixel_art(c.from, 1, 7);
        FitOptions options;
        options.kind = c.kind;
        options.fit = c.mode;
        options.scale = true;
        options.matte = matte;
        const Fitted f = fit(picture, options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        EXPECT_EQ(f.report.resize, Resize::Enlarged);
        const std::string line = text(f.report);
        EXPECT_NE(line.find(" (enlarged pixel for pixel from " + std::to_string(c.from.width) + "x" +
                            std::to_string(c.from.height) + "), "),
                  std::string::npos)
            << line;
        // The enlarged picture, and where it goes: its middle (cover), or the middle of the output (contain),
        // the odd pixel cut off or left over at the right and the bottom.
        const std::size_t width = c.from.width * c.wide;
        const std::size_t height = c.from.height * c.tall;
        const std::ptrdiff_t dx = (static_cast<std::ptrdiff_t>(to.width) - static_cast<std::ptrdiff_t>(width)) / 2;
        const std::ptrdiff_t dy = (static_cast<std::ptrdiff_t>(to.height) - static_cast<std::ptrdiff_t>(height)) / 2;
        const Rgba8 expected = picture_of(to, [&](std::size_t x, std::size_t y) {
            const std::ptrdiff_t ex = static_cast<std::ptrdiff_t>(x) - dx;
            const std::ptrdiff_t ey = static_cast<std::ptrdiff_t>(y) - dy;
            if (ex < 0 || ey < 0 || ex >= static_cast<std::ptrdiff_t>(width) ||
                ey >= static_cast<std::ptrdiff_t>(height)) {
                return opaque(matte.red, matte.green, matte.blue);
            }
            const std::size_t at =
                4 * (static_cast<std::size_t>(ey) / c.tall * c.from.width + static_cast<std::size_t>(ex) / c.wide);
            return opaque(picture.bytes[at], picture.bytes[at + 1], picture.bytes[at + 2]);
        });
        FitOptions plain;
        plain.kind = c.kind;
        EXPECT_EQ(f.bmp, fit(expected, plain).bmp);
    }
    // Not a whole factor smaller: through the filter.
    for (const PictureSize from : {PictureSize{13, 17}, PictureSize{12, 17}, PictureSize{5, 7}}) {
        SCOPED_TRACE(std::to_string(from.width) + "x" + std::to_string(from.height));
        FitOptions options = card_options();
        options.scale = true;
        options.fit = FitMode::Contain;
        options.reduce = true;
        const Fitted f = fit(pixel_art(from, 1, 8), options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        EXPECT_EQ(f.report.resize, Resize::Filtered);
        EXPECT_NE(text(f.report).find(" (scaled from "), std::string::npos);
    }
}

// Cover fills the size and cuts off the same amount at both ends of the long
// side (the odd pixel at the end); at a whole multiple, pixel for pixel.
TEST(PixfitFit, CoverCutsOffTheMiddleOfTheLongSide) {
    struct Case {
        Kind kind;
        PictureSize from;
        std::size_t block, left, top;  // the middle part taken, in blocks of `block` pixels
    };
    const std::vector<Case> cases = {
        {Kind::Cardback, {40, 32}, 1, 8, 0},  // wider: 16 columns cut, 8 each side
        {Kind::Cardback, {24, 41}, 1, 0, 4},  // taller by 9: 4 rows above, 5 below
        {Kind::Cardback, {48, 80}, 2, 0, 8},  // twice the size, 16 rows too many
        {Kind::Background, {960, 800}, 4, 0, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height));
        const PictureSize to = size_of(c.kind);
        const Rgba8 picture = pixel_art(c.from, c.block, 3);
        FitOptions options;
        options.kind = c.kind;
        options.scale = true;
        const Fitted f = fit(picture, options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        EXPECT_TRUE(f.report.scaled);
        FitOptions plain;
        plain.kind = c.kind;
        EXPECT_EQ(f.bmp, fit(part_of(picture, c.left, c.top, to, c.block), plain).bmp);
        EXPECT_EQ(f.report.resize, c.block == 1 ? Resize::Taken : Resize::Reduced);
    }
}

// Contain shows the whole picture, centred, with bars of the matte colour
// (the odd pixel at the bottom or right); at a whole multiple, pixel for pixel.
TEST(PixfitFit, ContainCentresTheWholePictureOnTheMatte) {
    struct Case {
        Kind kind;
        PictureSize from;
        std::size_t block;
        std::size_t x, y;  // where the picture, 1/block of its size, goes
    };
    const std::vector<Case> cases = {
        {Kind::Cardback, {24, 25}, 1, 0, 3},   // 3 rows of matte above, 4 below
        {Kind::Cardback, {96, 48}, 4, 0, 10},  // 24x12 in the middle
        {Kind::Cardback, {20, 32}, 1, 2, 0},   // narrower: bars left and right
        {Kind::Background, {480, 480}, 3, 40, 0},
    };
    const Rgb matte{.red = 0x20, .green = 0x40, .blue = 0xF0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height));
        const PictureSize to = size_of(c.kind);
        const Rgba8 picture = pixel_art(c.from, c.block, 4);
        FitOptions options;
        options.kind = c.kind;
        options.scale = true;
        options.fit = FitMode::Contain;
        options.matte = matte;
        const Fitted f = fit(picture, options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        const PictureSize inner{c.from.width / c.block, c.from.height / c.block};
        const Rgba8 small = part_of(picture, 0, 0, inner, c.block);
        const Rgba8 expected = picture_of(to, [&](std::size_t x, std::size_t y) {
            if (x < c.x || y < c.y || x >= c.x + inner.width || y >= c.y + inner.height) {
                return opaque(matte.red, matte.green, matte.blue);
            }
            const std::size_t at = 4 * ((y - c.y) * inner.width + x - c.x);
            return opaque(small.bytes[at], small.bytes[at + 1], small.bytes[at + 2]);
        });
        FitOptions plain;
        plain.kind = c.kind;
        EXPECT_EQ(f.bmp, fit(expected, plain).bmp);
        EXPECT_EQ(f.report.flattened, 0u);  // the bars are not the picture's pixels
    }
}

// A white square in the middle of a black 4:3 picture, resized to a
// background (3:2), keeps its shape with cover and contain and is squeezed
// with stretch; cover loses the picture's top and bottom bands, contain puts
// black bars left and right.
TEST(PixfitFit, ShapeIsKeptExceptWhenStretched) {
    const Rgba8 picture = picture_of({320, 240}, [](std::size_t x, std::size_t y) {
        const bool square = x >= 100 && x < 220 && y >= 60 && y < 180;
        const bool band = y < 10 || y >= 230;
        return square || band ? opaque(255, 255, 255) : opaque(0, 0, 0);
    });
    struct Case {
        FitMode mode;
        std::size_t width, height;  // of the square, in whole bright pixels along the middle row and column
        bool bands;                 // the top row is bright
    };
    const std::vector<Case> cases = {
        {FitMode::Cover, 90, 90, false},
        {FitMode::Contain, 80, 80, true},
        {FitMode::Stretch, 90, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        FitOptions options = background_options();
        options.scale = true;
        options.fit = c.mode;
        options.matte = Rgb{0, 0, 0};
        const Fitted f = fit(picture, options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        const Written w = read_written(f.bmp, kBackground);
        std::size_t across = 0;
        std::size_t down = 0;
        for (std::size_t i = 0; i < 240; ++i) {
            across += w.values[80 * 240 + i] >= 8 ? 1 : 0;  // more than half as bright
        }
        for (std::size_t i = 0; i < 160; ++i) {
            down += w.values[i * 240 + 120] >= 8 ? 1 : 0;
        }
        EXPECT_NEAR(static_cast<double>(across), static_cast<double>(c.width), 1.0);
        EXPECT_NEAR(static_cast<double>(down) - (c.bands ? 12.0 : 0.0), static_cast<double>(c.height), 2.0);
        EXPECT_EQ(w.values[60] == 15, c.bands);  // the top row, away from the square
        EXPECT_EQ(w.values[80 * 240 + 10], 1);   // left of the square: black or a black bar
    }
}

// A whole multiple whose blocks are not each of one colour (a photograph, here
// a checkerboard of black and white) is resized in linear light: an even grey
// of half the light (sRGB 188), not one pixel of each block.
TEST(PixfitFit, AWholeMultipleOfAPhotoIsResized) {
    for (const FitMode mode : {FitMode::Cover, FitMode::Contain, FitMode::Stretch}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FitOptions options = card_options();
        options.scale = true;
        options.fit = mode;
        const Fitted f = fit(picture_of({48, 64},
                                        [](std::size_t x, std::size_t y) {
                                            return (x + y) % 2 == 0 ? opaque(0, 0, 0) : opaque(255, 255, 255);
                                        }),
                             options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        const Written w = read_written(f.bmp, kCard);
        // Within the edge pixels, where the filter's reach is cut, one grey throughout.
        const Rgb grey = w.palette[w.values[24 + 1]];
        EXPECT_NEAR(grey.red, 188, 3);
        EXPECT_EQ(grey.red, grey.green);
        EXPECT_EQ(grey.green, grey.blue);
        for (std::size_t y = 0; y < 32; ++y) {
            for (std::size_t x = 0; x < 24; ++x) {
                const Rgb c = w.palette[w.values[y * 24 + x]];
                if (x > 0 && y > 0 && x < 23 && y < 31) {
                    EXPECT_EQ(c, grey) << x << "," << y;
                }
                EXPECT_NEAR(c.red, 188, 12) << x << "," << y;
            }
        }
    }
}

// ---- transparency

TEST(PixfitMatte, PixelsNotOpaqueArePutOnTheMatte) {
    FitOptions options = card_options();
    options.matte = Rgb{.red = 0, .green = 0, .blue = 200};
    Rgba8 picture = picture_of(kCard, [](std::size_t, std::size_t) { return opaque(255, 255, 255); });
    picture.set(0, 0, Rgba{.red = 255, .green = 0, .blue = 0, .alpha = 0});    // fully transparent: the matte
    picture.set(1, 0, Rgba{.red = 255, .green = 0, .blue = 0, .alpha = 128});  // half: between the two
    picture.set(2, 0, Rgba{.red = 10, .green = 20, .blue = 30, .alpha = 254});
    const Fitted f = fit(picture, options);
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.flattened, 3u);
    EXPECT_EQ(f.report.colours, 4u);
    const Written w = read_written(f.bmp, kCard);
    EXPECT_EQ(w.palette[w.values[0]], (Rgb{.red = 0, .green = 0, .blue = 200}));
    EXPECT_EQ(w.palette[w.values[1]],
              (Rgb{.red = 128, .green = 0, .blue = 100}));  // (255 * 128 + 0 * 127 + 127) / 255, ...
    EXPECT_EQ(w.palette[w.values[2]], (Rgb{.red = 10, .green = 20, .blue = 31}));
}

// ---- card-back colours

TEST(PixfitCardColours, ColoursCountAsTheGameStoresThem) {
    // 15 colours, each drawn in two shades that differ below the upper five bits.
    const Fitted f =
        fit(picture_of(kCard,
                       [](std::size_t x, std::size_t y) {
                           const auto c = static_cast<std::uint8_t>(16 * ((x + y) % 15) + 8);
                           const auto low = static_cast<std::uint8_t>(y % 2 == 0 ? 0 : 7);
                           return opaque(static_cast<std::uint8_t>(c + low), static_cast<std::uint8_t>(255 - c - low),
                                         static_cast<std::uint8_t>(96 + low));
                       }),
            card_options());
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.colours, 15u);
    EXPECT_EQ(f.report.colours_written, 15u);
    const Written w = read_written(f.bmp, kCard);
    // Each palette entry is the first pixel of its colour, rows from the top.
    EXPECT_EQ(w.palette[0], (Rgb{.red = 8, .green = 247, .blue = 96}));
    EXPECT_EQ(w.values[0], 0);
    EXPECT_EQ(w.values[24], 1);  // (0, 1): the second colour
    std::set<std::uint16_t> entries;
    for (const Rgb& entry : w.palette) {
        entries.insert(bgr555(entry));
    }
    EXPECT_EQ(entries.size(), 16u) << "every palette entry is a distinct 15-bit colour";
    // Every pixel keeps its own 15-bit colour.
    for (std::size_t y = 0; y < 32; ++y) {
        const auto c = static_cast<std::uint8_t>(16 * (y % 15) + 8);
        EXPECT_EQ(bgr555(w.palette[w.values[y * 24]]),
                  bgr555(Rgb{.red = c, .green = static_cast<std::uint8_t>(255 - c), .blue = 96}));
    }
}

TEST(PixfitCardColours, MoreThan15IsAnErrorWithoutReduce) {
    const Fitted f = fit(
        picture_of(kCard,
                   [](std::size_t x, std::size_t) { return opaque(static_cast<std::uint8_t>(8 * (x % 16)), 0, 0); }),
        card_options());
    EXPECT_EQ(f.outcome, Outcome::TooManyColours);
    EXPECT_EQ(f.report.colours, 16u);
    EXPECT_TRUE(f.bmp.empty());
}

Rgba8 noise_card(unsigned seed) {
    std::mt19937 random(seed);
    return picture_of(kCard, [&](std::size_t x, std::size_t y) {
        return opaque(static_cast<std::uint8_t>(x * 10 + random() % 20), static_cast<std::uint8_t>(y * 7),
                      static_cast<std::uint8_t>(random()));
    });
}

TEST(PixfitCardColours, ReducedTo15DistinctStoredColoursTheSameEveryTime) {
    for (const bool dither : {false, true}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::to_string(seed) + (dither ? " dithered" : ""));
            FitOptions options = card_options();
            options.reduce = true;
            options.dither = dither;
            const Fitted f = fit(noise_card(seed), options);
            ASSERT_EQ(f.outcome, Outcome::Written);
            EXPECT_GT(f.report.colours, 600u);
            EXPECT_LE(f.report.colours_written, 15u);
            EXPECT_GE(f.report.colours_written, 12u);
            const Written w = read_written(f.bmp, kCard);
            EXPECT_EQ(used_colours(w).size(), f.report.colours_written);
            std::set<std::uint16_t> entries;
            for (const Rgb& entry : w.palette) {
                entries.insert(bgr555(entry));
                // Each component is a 5-bit value spread over 0-255, as the game shows it.
                for (const std::uint8_t c : {entry.red, entry.green, entry.blue}) {
                    EXPECT_EQ(c, ((c >> 3) << 3) | (c >> 5));
                }
            }
            EXPECT_EQ(entries.size(), 16u);
            EXPECT_EQ(fit(noise_card(seed), options).bmp, f.bmp);
        }
    }
}

// A reduced picture is close to the original: a smooth two-colour gradient
// reduced to 15 steps is never off by more than a step and a half.
TEST(PixfitCardColours, ReductionFollowsThePicture) {
    FitOptions options = card_options();
    options.reduce = true;
    const auto value = [](std::size_t y) { return static_cast<std::uint8_t>(y * 255 / 31); };
    const Fitted f =
        fit(picture_of(kCard, [&](std::size_t, std::size_t y) { return opaque(value(y), value(y), 40); }), options);
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.colours, 32u);
    const Written w = read_written(f.bmp, kCard);
    for (std::size_t y = 0; y < 32; ++y) {
        EXPECT_LE(std::abs(static_cast<int>(w.palette[w.values[y * 24]].red) - value(y)), 26) << y;
    }
}

// The work areas carry nothing from one reduction to the next: pictures fitted
// one after another in the same FitWork come out as each does in a fresh one.
TEST(PixfitCardColours, ReductionDependsOnlyOnThePicture) {
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    for (const bool dither : {false, true}) {
        FitOptions options = card_options();
        options.reduce = true;
        options.dither = dither;
        for (const unsigned seed : {5u, 6u, 5u, 7u}) {
            SCOPED_TRACE(std::to_string(seed) + (dither ? " dithered" : ""));
            const Rgba8 picture = noise_card(seed);
            Report report;
            std::size_t size = 0;
            ASSERT_EQ(fit_pixels(picture.bytes, picture.size, options, *work, *bmp, size, report), Outcome::Written);
            EXPECT_EQ(Bytes(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size)), fit(picture, options).bmp);
        }
    }
}

// A picture of 15 colours is taken exactly, also when --reduce and --dither
// are given: reducing is only for pictures with more.
TEST(PixfitCardColours, FifteenColoursAreTakenExactlyWithReduceAndDither) {
    const auto colour = [](std::size_t x, std::size_t y) {
        const auto i = static_cast<std::uint8_t>((x / 3 + 5 * (y / 4)) % 15);
        return opaque(static_cast<std::uint8_t>(17 * i), static_cast<std::uint8_t>(255 - 16 * i),
                      static_cast<std::uint8_t>((97 * i) % 256));
    };
    FitOptions options = card_options();
    options.reduce = true;
    options.dither = true;
    const Fitted f = fit(picture_of(kCard, colour), options);
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.colours_written, 15u);
    const Written w = read_written(f.bmp, kCard);
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 24; ++x) {
            const Rgba c = colour(x, y);
            ASSERT_EQ(bgr555(w.palette[w.values[y * 24 + x]]), bgr555(Rgb{c.red, c.green, c.blue})) << x << "," << y;
        }
    }
}

// Greys with a little noise in each component, as a photographed grey backdrop
// has, are reduced to neutral greys: no entry drifts to a tint.
TEST(PixfitCardColours, NearNeutralGreysStayNeutral) {
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dithered" : "not dithered");
        std::mt19937 random(3);
        const Rgba8 picture = picture_of(kCard, [&](std::size_t, std::size_t y) {
            const int v = 40 + static_cast<int>(180 * y / 31);
            const auto jitter = [&] { return static_cast<std::uint8_t>(v + static_cast<int>(random() % 5) - 2); };
            const std::uint8_t r = jitter();
            const std::uint8_t g = jitter();
            return opaque(r, g, jitter());
        });
        FitOptions options = card_options();
        options.reduce = true;
        options.dither = dither;
        const Fitted f = fit(picture, options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        EXPECT_GT(f.report.colours, 15u);
        const Written w = read_written(f.bmp, kCard);
        for (std::size_t k = 0; k < f.report.colours_written; ++k) {
            const Rgb& e = w.palette[k];
            EXPECT_TRUE(e.red >> 3 == e.green >> 3 && e.green >> 3 == e.blue >> 3)
                << int{e.red} << "," << int{e.green} << "," << int{e.blue};
        }
    }
}

// With --dither, a flat area stays flat: a flat purple field beside a
// rainbow gradient (which needs all 15 colours) gets one colour throughout,
// with no stray pixels of the gradient's colours in it.
TEST(PixfitCardColours, DitheringLeavesAFlatAreaFlat) {
    const Rgba8 picture = picture_of(kCard, [](std::size_t x, std::size_t y) {
        if (y >= 12) {
            return opaque(120, 60, 150);
        }
        return opaque(static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(250 - 20 * y),
                      static_cast<std::uint8_t>((x * y * 7) % 256));
    });
    FitOptions options = card_options();
    options.reduce = true;
    options.dither = true;
    const Fitted f = fit(picture, options);
    ASSERT_EQ(f.outcome, Outcome::Written);
    const Written w = read_written(f.bmp, kCard);
    std::set<std::uint8_t> flat;
    for (std::size_t i = 12 * 24; i < 32 * 24; ++i) {
        flat.insert(w.values[i]);
    }
    EXPECT_EQ(flat.size(), 1u);
}

// ---- background levels

TEST(PixfitBackground, ByRedLevelsAreTheUpperFourBitsOfRedWithZeroRaised) {
    FitOptions options = background_options();
    options.red = true;
    const Fitted f = fit(picture_of(kBackground,
                                    [](std::size_t x, std::size_t y) {
                                        return opaque(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                                      static_cast<std::uint8_t>(x + y));
                                    }),
                         options);
    ASSERT_EQ(f.outcome, Outcome::Written);
    const Written w = read_written(f.bmp, kBackground);
    for (std::size_t x = 0; x < 240; ++x) {
        EXPECT_EQ(w.values[100 * 240 + x], std::max<std::size_t>(x >> 4, 1)) << x;
    }
    EXPECT_EQ(f.report.levels, 14u);  // 1-14: x goes up to 239
    for (std::size_t i = 0; i < 16; ++i) {
        const auto grey = static_cast<std::uint8_t>(17 * i);
        EXPECT_EQ(w.palette[i], (Rgb{.red = grey, .green = grey, .blue = grey}));
    }
}

TEST(PixfitBackground, RuleStretchAndDither) {
    const auto primaries = [](std::size_t x, std::size_t) {
        const std::array<Rgba, 5> colours{opaque(0, 0, 0), opaque(0, 0, 255), opaque(0, 255, 0), opaque(255, 0, 0),
                                          opaque(255, 255, 255)};
        return colours[std::min<std::size_t>(x, 4)];
    };
    const auto grey_palette_picture = [](std::size_t x, std::size_t) {
        const auto v = static_cast<std::uint8_t>(17 * (x % 16));
        return opaque(v, v, v);
    };
    struct Case {
        std::string name;
        bool red, stretch, dither;
        std::function<Rgba(std::size_t, std::size_t)> colour;
        std::function<void(const Written&, const Report&)> check;
    };
    const std::vector<Case> cases = {
        {"grey palette kept by dithering", true, false, true,
         [](std::size_t x, std::size_t) { return opaque(static_cast<std::uint8_t>(17 * (x % 16)), 0, 0); },
         [](const Written& w, const Report&) {
             for (std::size_t x = 0; x < 240; ++x) {
                 EXPECT_EQ(w.values[x], std::max<std::size_t>(x % 16, 1));
             }
         }},
        {"brightness of green", false, false, false, [](std::size_t, std::size_t) { return opaque(0, 255, 0); },
         [](const Written& w, const Report& r) {
             EXPECT_EQ(w.values[0], 13);  // 71.5% of the light: sRGB 220
             EXPECT_EQ(r.levels, 1u);
         }},
        // Black, blue, green, red and white: by brightness, five levels (the
        // nearest greys to sRGB 0, 76, 220, 127 and 255); by red, two.
        {"colours by brightness", false, false, false, primaries,
         [](const Written& w, const Report& r) {
             EXPECT_EQ(std::vector<std::uint8_t>(w.values.begin(), w.values.begin() + 5),
                       (std::vector<std::uint8_t>{1, 4, 13, 7, 15}));
             EXPECT_EQ(r.levels, 5u);
             EXPECT_FALSE(r.by_red);
         }},
        {"colours by red", true, false, false, primaries,
         [](const Written& w, const Report& r) {
             EXPECT_EQ(std::vector<std::uint8_t>(w.values.begin(), w.values.begin() + 5),
                       (std::vector<std::uint8_t>{1, 1, 1, 15, 15}));
             EXPECT_EQ(r.levels, 2u);
             EXPECT_TRUE(r.by_red);
         }},
        // A picture in the grey palette tileview writes (entry i = 17 x i)
        // keeps its levels by either rule, level 0 raised to 1.
        {"grey palette by brightness", false, false, false, grey_palette_picture,
         [](const Written& w, const Report&) {
             for (std::size_t x = 0; x < 240; ++x) {
                 EXPECT_EQ(w.values[x], std::max<std::size_t>(x % 16, 1)) << x;
             }
         }},
        {"grey palette by red", true, false, false, grey_palette_picture,
         [](const Written& w, const Report&) {
             for (std::size_t x = 0; x < 240; ++x) {
                 EXPECT_EQ(w.values[x], std::max<std::size_t>(x % 16, 1)) << x;
             }
         }},
        {"a grey is the nearest shown grey", false, false, false,
         [](std::size_t x, std::size_t) {
             return opaque(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x));
         },
         [](const Written& w, const Report&) {
             for (std::size_t x = 0; x < 240; ++x) {
                 EXPECT_EQ(w.values[x], std::max<std::size_t>((x + 8) / 17, 1)) << x;
             }
         }},
        {"stretched over levels 1-15", true, true, false,
         [](std::size_t x, std::size_t) { return opaque(static_cast<std::uint8_t>(100 + x / 5), 0, 0); },
         [](const Written& w, const Report& r) {
             EXPECT_EQ(w.values[0], 1);
             EXPECT_EQ(w.values[239], 15);
             EXPECT_EQ(r.levels, 15u);
         }},
        {"stretched by brightness over levels 1-15", false, true, false,
         [](std::size_t x, std::size_t) {
             const auto v = static_cast<std::uint8_t>(100 + x / 5);
             return opaque(v, v, v);
         },
         [](const Written& w, const Report& r) {
             EXPECT_EQ(w.values[0], 1);
             EXPECT_EQ(w.values[239], 15);
             EXPECT_EQ(r.levels, 15u);
         }},
        {"a flat mid grey dithered between two levels", true, false, true,
         [](std::size_t, std::size_t) { return opaque(25, 0, 0); },
         [](const Written& w, const Report& r) {
             EXPECT_EQ(r.levels, 2u);
             double sum = 0;
             for (const std::uint8_t v : w.values) {
                 sum += 17.0 * v;
             }
             EXPECT_NEAR(sum / static_cast<double>(w.values.size()), 25.0, 0.1);
         }},
        {"black dithered stays level 1", false, false, true, [](std::size_t, std::size_t) { return opaque(0, 0, 0); },
         [](const Written& w, const Report& r) {
             EXPECT_EQ(r.levels, 1u);
             EXPECT_EQ(w.values[0], 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitOptions options = background_options();
        options.red = c.red;
        options.stretch = c.stretch;
        options.dither = c.dither;
        const Fitted f = fit(picture_of(kBackground, c.colour), options);
        ASSERT_EQ(f.outcome, Outcome::Written);
        c.check(read_written(f.bmp, kBackground), f.report);
    }
}

// ---- decoding

TEST(PixfitDecode, FilesItCannotDecodeAreToldApart) {
    const Bytes png = read_file(std::string(TEST_DATA_DIR) + "/card-source.png");
    const Picture picture =
        make_picture(24, 32, [](std::size_t x, std::size_t) { return static_cast<std::uint8_t>(x % 3); });
    Bytes header64 = make_bmp(grey_palette(), picture, 64);  // an OS/2 2.x header size
    Bytes no_rows = make_bmp(grey_palette(), picture);
    put_le32(no_rows, 22, 0);  // a height of 0
    Bytes huge = png;
    put_le32(huge, 16, 0x00100001);  // IHDR width 1048577, stored big-endian
    std::reverse(huge.begin() + 16, huge.begin() + 20);
    struct Case {
        std::string name;
        Bytes file;
        Outcome outcome;
        Format format;
    };
    const std::vector<Case> cases = {
        {"empty", {}, Outcome::NotAPicture, Format::Unknown},
        {"text", {'h', 'i', '\n'}, Outcome::NotAPicture, Format::Unknown},
        {"gif cut short", {'G', 'I', 'F', '8', '7', 'a'}, Outcome::Damaged, Format::Gif},
        {"tiff", {'I', 'I', 42, 0, 8, 0, 0, 0}, Outcome::OtherFormat, Format::Tiff},
        {"webp",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
         webp_built_in() ? Outcome::Damaged : Outcome::WebPNotBuiltIn,
         Format::WebP},
        {"png cut short", first(png, 60), Outcome::Damaged, Format::Png},
        {"png signature alone", first(png, 8), Outcome::Damaged, Format::Png},
        {"jpeg marker alone", {0xFF, 0xD8, 0xFF}, Outcome::Damaged, Format::Jpeg},
        {"bmp header size 64", header64, Outcome::UnsupportedVariant, Format::Bmp},
        {"png 1048577 pixels wide", huge, Outcome::TooLarge, Format::Png},
        {"bmp with no rows", no_rows, Outcome::Damaged, Format::Bmp},
    };
    FitOptions scale = card_options();
    scale.scale = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fit_file(c.file, scale);
        EXPECT_EQ(f.outcome, c.outcome);
        EXPECT_EQ(f.report.format, c.format);
        EXPECT_TRUE(f.bmp.empty());
    }
    EXPECT_EQ(fit_file(png, card_options(), true).outcome, Outcome::PictureUnreadable);
}

// A Huffman table whose 16 code counts add up to more than the 256 codes a
// table holds is refused before the decoder sees it, also where the counts
// straddle the bytes read ahead; a table of exactly 256 codes is not refused.
TEST(PixfitDecode, HuffmanTablesWithMoreThan256CodesAreRefused) {
    const Bytes jpeg = read_file(std::string(TEST_DATA_DIR) + "/card.jpg");
    // 255 codes of 8 bits and `nine` of 9 bits.
    const auto with_table = [&](std::size_t padding, std::uint8_t nine) {
        Bytes file = first(jpeg, 2);  // SOI
        // An APP15 segment of `padding` bytes moves the table along.
        const auto app = static_cast<std::uint16_t>(padding + 2);
        file.insert(file.end(), {0xFF, 0xEF, static_cast<std::uint8_t>(app >> 8), static_cast<std::uint8_t>(app)});
        file.insert(file.end(), padding, 0x11);
        const std::size_t codes = 255u + nine;
        const auto length = static_cast<std::uint16_t>(2 + 17 + codes);
        file.insert(file.end(),
                    {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x00});
        file.insert(file.end(), {0, 0, 0, 0, 0, 0, 0, 255, nine, 0, 0, 0, 0, 0, 0, 0});
        file.insert(file.end(), codes, 0x00);
        file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
        return file;
    };
    for (const std::size_t padding : {std::size_t{0}, std::size_t{230}, std::size_t{240}, std::size_t{500}}) {
        SCOPED_TRACE(padding);
        EXPECT_EQ(fit_file(with_table(padding, 2), card_options()).outcome, Outcome::Damaged);
        // 256 codes: the decoder takes the table (and the file's own ones replace it).
        FitOptions reduce = card_options();
        reduce.reduce = true;
        EXPECT_EQ(fit_file(with_table(padding, 1), reduce).outcome, Outcome::Written);
    }
    // A file that ends among the counts: the missing ones count as zeros, the
    // ones there already add up to too many.
    const Bytes cut = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(fit_file(cut, card_options()).outcome, Outcome::Damaged);
}

// Rows stored from the top (a negative height) give the same picture.
TEST(PixfitDecode, TopDownRows) {
    Palette palette = grey_palette();
    const Picture picture = make_picture(
        24, 32, [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x + 2 * y) % 7 + 1); });
    const Bytes bottom_up = make_bmp(palette, picture);
    BmpLayout layout = layout_of(24, -32);
    Bytes rows;
    const Bytes stored = stored_pixels(picture);
    for (std::size_t row = 32; row-- > 0;) {
        rows.insert(rows.end(), stored.begin() + static_cast<std::ptrdiff_t>(row * 12),
                    stored.begin() + static_cast<std::ptrdiff_t>(row * 12 + 12));
    }
    const Fitted top_down = fit_file(make_bmp(layout, palette, rows), card_options());
    ASSERT_EQ(top_down.outcome, Outcome::Written);
    EXPECT_EQ(top_down.bmp, fit_file(bottom_up, card_options()).bmp);
}

// ---- hostile pictures: refused from their headers, before anything large is allocated

const Bytes& card_jpeg() {
    static const Bytes bytes = read_file(std::string(TEST_DATA_DIR) + "/card.jpg");
    return bytes;
}
const Bytes& card_progressive_jpeg() {
    static const Bytes bytes = read_file(std::string(TEST_DATA_DIR) + "/card-progressive.jpg");
    return bytes;
}

// The limits are what the budget holds for each kind of file (in halves of a
// byte a pixel): a picture one row larger than the largest accepted square is
// refused, with the limit in the report; nothing is decoded.
TEST(PixfitHostile, PicturesLargerThanTheirKindsLimitAreRefusedFromTheHeader) {
    struct Case {
        std::string name;
        Bytes file;
        std::size_t limit;
    };
    const auto png = [](std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, bool interlaced) {
        return crafted::png_claiming(w, h, depth, type, interlaced);
    };
    const std::vector<Case> cases = {
        // A PNG picture too large for stb_image is decoded a row at a time, up to its own limit.
        {"png 16-bit rgba interlaced", png(16385, 16384, 16, 6, true), 268435456},
        {"png 8-bit rgb", png(20000, 15000, 8, 2, false), 268435456},
        {"png 1-bit grey", png(1048576, 257, 1, 0, false), 268435456},
        // A JPEG picture this large is decoded at a reduced size, within
        // limits of its own (pixfit_jpeg_test.cpp).
    };
    FitOptions scale = card_options();
    scale.scale = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fit_file(c.file, scale);
        EXPECT_EQ(f.outcome, Outcome::TooManyPixels);
        EXPECT_EQ(f.report.max_pixels, c.limit);
        EXPECT_LT(budget_use().peak, std::size_t{1} << 20);  // the file's bytes alone
        EXPECT_EQ(text(f.report), "<picture> is " + std::to_string(f.report.picture.width) + "x" +
                                      std::to_string(f.report.picture.height) +
                                      " pixels; pixfit reads pictures of at most " + std::to_string(c.limit) +
                                      " pixels (" + std::to_string(c.limit / 1000000) + " megapixels)\n");
    }
}

// A sequential JPEG file codes each component once; a progressive one in at
// most 64 scans. More are refused before the decoder goes through any.
TEST(PixfitHostile, JpegFilesOfMoreScansThanTheirKindHasAreRefused) {
    const Bytes baseline = crafted::jpeg_claiming(card_jpeg(), 240, 160);
    const Bytes progressive = crafted::jpeg_claiming(card_progressive_jpeg(), 240, 160);
    FitOptions options = background_options();
    EXPECT_EQ(fit_file(crafted::jpeg_scan_repeated(baseline, 2), options).outcome, Outcome::Written);
    const Fitted four = fit_file(crafted::jpeg_scan_repeated(baseline, 3), options);
    EXPECT_EQ(four.outcome, Outcome::TooManyScans);
    EXPECT_EQ(text(four.report),
              "<picture> is a damaged JPEG file: it has more than the 3 scans a sequential JPEG "
              "file has\n");
    EXPECT_EQ(fit_file(crafted::jpeg_scan_repeated(progressive, 63), options).outcome, Outcome::Written);
    const Fitted many = fit_file(crafted::jpeg_scan_repeated(progressive, 64), options);
    EXPECT_EQ(many.outcome, Outcome::TooManyScans);
    EXPECT_EQ(text(many.report),
              "<picture> is a damaged JPEG file: it has more than the 64 scans a progressive JPEG "
              "file has\n");
    // The real files are read as they are.
    FitOptions reduce = card_options();
    reduce.reduce = true;
    EXPECT_EQ(fit_file(card_jpeg(), reduce).outcome, Outcome::Written);
    EXPECT_EQ(fit_file(card_progressive_jpeg(), reduce).outcome, Outcome::Written);
}

// The header of a BMP file claims its pixels; a file that ends before them is
// cut short, and known to be from its length alone.
TEST(PixfitHostile, ABmpHeaderClaimingPixelsThatAreNotThereIsCutShort) {
    const Fitted f = fit_file(crafted::bmp_claiming(8192, 8192), card_options());
    EXPECT_EQ(f.outcome, Outcome::Damaged);
    EXPECT_LT(budget_use().peak, std::size_t{1} << 20);
}

// A file larger than pixfit reads is refused once that much has been read.
TEST(PixfitHostile, AFileOfMoreThanTheLimitIsRefused) {
    Bytes file = crafted::png_of_zeros(24, 32, 8, 2, false);
    Bytes longer = file;
    longer.resize(kMaxFileBytes + 1);
    const Fitted f = fit_file(longer, card_options());
    EXPECT_EQ(f.outcome, Outcome::FileTooLarge);
    EXPECT_EQ(text(f.report), "<picture> is too large: pixfit reads picture files of up to 48 MiB\n");
    file.resize(kMaxFileBytes);  // bytes after the PNG file's end are not read
    EXPECT_EQ(fit_file(file, card_options()).outcome, Outcome::Written);
}

// A PNG file whose image data unpacks to far more than its one pixel gets past
// every header check; the budget stops it before it takes more memory.
TEST(PixfitHostile, ImageDataThatUnpacksPastTheBudgetIsStopped) {
    const Fitted f = fit_file(crafted::png_unpacking_to(std::size_t{600} << 20), card_options());
    EXPECT_EQ(f.outcome, Outcome::OverBudget);
    EXPECT_LE(budget_use().peak, kMemoryBudget);
    EXPECT_EQ(text(f.report), "<picture> needs more than the 512 MiB of memory pixfit decodes a picture in\n");
}

// The most costly pictures still accepted decode within the budget: the
// kinds of file that take the most memory a pixel, at their limit.
TEST(PixfitHostile, PicturesAtTheirKindsLimitDecodeWithinTheBudget) {
    FitOptions scale = background_options();
    scale.scale = true;
    // The JPEG picture whose reduced decoding keeps the most: 4:4:4,
    // progressive, just too short to be decoded at 1/8, so at 1/4 (16
    // coefficients a block and the bit of each of the others not zero).
    jpeg::Options widest;
    widest.width = 16384;
    widest.height = 7672;
    widest.components = {{1, 1}, {1, 1}, {1, 1}};
    widest.progressive = true;
    const Bytes jpeg_file = jpeg::write(widest, [](std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef) {
        coef[0] = static_cast<int>((bx + by + 40 * c) % 200) - 100;
        coef[1] = static_cast<int>(bx % 3);
    });
    const std::vector<std::pair<Bytes, std::size_t>> files = {
        {crafted::png_of_zeros(3461, 3461, 16, 6, true), std::size_t{200} << 20},
        {jpeg_file, std::size_t{120} << 20},
    };
    for (const auto& [file, least] : files) {
        const Fitted f = fit_file(file, scale);
        EXPECT_EQ(f.outcome, Outcome::Written);
        EXPECT_LE(budget_use().peak, kMemoryBudget);
        EXPECT_GT(budget_use().peak, least);
    }
}

// ---- a JPEG file's EXIF orientation

// The decoded pixels of a picture file, and its report.
struct Decoded {
    Outcome outcome = Outcome::Written;
    Report report;
    Rgba8 picture;
};

Decoded decode_file(const Bytes& file) {
    SpanSource memory(file);
    ByteSource source = memory.source();
    DecodedPicture picture;
    Decoded d;
    d.outcome = decode_picture(source, picture, d.report);
    d.picture.size = picture.size;
    const std::span<const std::uint8_t> pixels = picture.pixels();
    d.picture.bytes.assign(pixels.begin(), pixels.end());
    release_picture(picture);
    return d;
}

Rgba pixel_at(const Rgba8& p, std::size_t x, std::size_t y) {
    const std::size_t at = 4 * (y * p.size.width + x);
    return Rgba{.red = p.bytes[at], .green = p.bytes[at + 1], .blue = p.bytes[at + 2], .alpha = p.bytes[at + 3]};
}

// Left and right swapped.
Rgba8 mirrored(const Rgba8& p) {
    return picture_of(p.size, [&](std::size_t x, std::size_t y) { return pixel_at(p, p.size.width - 1 - x, y); });
}

// Turned a quarter clockwise: the top row becomes the right-hand column.
Rgba8 turned_clockwise(const Rgba8& p, std::size_t quarters = 1) {
    Rgba8 out = p;
    for (std::size_t q = 0; q < quarters; ++q) {
        const Rgba8 before = out;
        out = Rgba8{PictureSize{before.size.height, before.size.width}, Bytes(before.bytes.size())};
        for (std::size_t y = 0; y < before.size.height; ++y) {
            for (std::size_t x = 0; x < before.size.width; ++x) {
                out.set(before.size.height - 1 - y, x, pixel_at(before, x, y));
            }
        }
    }
    return out;
}

// What a viewer shows for pixels stored with each EXIF orientation.
Rgba8 upright(const Rgba8& stored, std::uint16_t orientation) {
    switch (orientation) {
        case 2: return mirrored(stored);
        case 3: return turned_clockwise(stored, 2);
        case 4: return mirrored(turned_clockwise(stored, 2));
        case 5: return mirrored(turned_clockwise(stored));
        case 6: return turned_clockwise(stored);
        case 7: return turned_clockwise(mirrored(stored));
        case 8: return turned_clockwise(stored, 3);
        default: return stored;
    }
}

// Each of the eight orientations, in either byte order, gives the stored
// pixels turned as a viewer turns them, and the BMP file and message of the
// upright picture.
TEST(PixfitExif, EachOrientationTurnsThePicturesPixelsUpright) {
    const Decoded stored = decode_file(card_jpeg());
    ASSERT_EQ(stored.outcome, Outcome::Written);
    ASSERT_EQ(stored.picture.size.width, 24u);
    FitOptions card = card_options();
    card.scale = true;
    card.reduce = true;
    FitOptions felt = background_options();
    felt.scale = true;
    for (const bool little : {true, false}) {
        for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(orientation) + (little ? " II" : " MM"));
            const Bytes file = crafted::jpeg_with_exif(card_jpeg(), crafted::exif_oriented(little, orientation));
            const Rgba8 expected = upright(stored.picture, orientation);
            const Decoded d = decode_file(file);
            ASSERT_EQ(d.outcome, Outcome::Written);
            EXPECT_EQ(d.picture.size.width, expected.size.width);
            EXPECT_EQ(d.picture.size.height, expected.size.height);
            EXPECT_EQ(d.report.picture.width, expected.size.width);
            EXPECT_TRUE(d.picture.bytes == expected.bytes);
            for (const FitOptions& options : {card, felt}) {
                const Fitted f = fit_file(file, options);
                Fitted reference = fit(expected, options);
                reference.report.picture_path = "<picture>";
                ASSERT_EQ(f.outcome, Outcome::Written);
                EXPECT_EQ(f.bmp, reference.bmp);
                EXPECT_EQ(text(f.report), text(reference.report));
            }
        }
    }
    // Turned a quarter, the card back is scaled from the upright size.
    const Fitted turned = fit_file(crafted::jpeg_with_exif(card_jpeg(), crafted::exif_oriented(false, 6)), card);
    EXPECT_NE(text(turned.report).find(" (scaled from 32x24)"), std::string::npos) << text(turned.report);
}

// A photo of the tests' own JPEG writer: 4:2:0, a gradient with a disc.
jpeg::Options photo_options(std::uint16_t width, std::uint16_t height) {
    jpeg::Options o;
    o.width = width;
    o.height = height;
    o.components = {{2, 2}, {1, 1}, {1, 1}};
    return o;
}
void photo_coefficients(std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef) {
    const auto x = static_cast<int>(bx);
    const auto y = static_cast<int>(by);
    const bool disc = (x - 100) * (x - 100) + (y - 60) * (y - 60) < 900;
    coef[0] = c == 0 ? (x + 2 * y) % 900 - 450 : (disc ? 150 : -60) * (c == 1 ? 1 : -1);
    coef[1] = x % 7 - 3;
}

// A phone's portrait photo: landscape pixels and orientation 6. Its size in
// every message is the upright one, and so is the fit.
TEST(PixfitExif, APortraitPhotoIsScaledFromItsUprightSize) {
    const Bytes photo = crafted::jpeg_with_exif(jpeg::write(photo_options(4032, 3024), photo_coefficients),
                                                crafted::exif_oriented(true, 6));
    FitOptions card = card_options();
    card.scale = true;
    card.reduce = true;
    const Fitted f = fit_file(photo, card);
    ASSERT_EQ(f.outcome, Outcome::Written);
    EXPECT_EQ(f.report.picture.width, 3024u);
    EXPECT_EQ(f.report.picture.height, 4032u);
    EXPECT_NE(text(f.report).find(" (scaled from 3024x4032, decoded at 1/2 size)"), std::string::npos)
        << text(f.report);
    // Its pixels are the stored ones turned: the same file as the photo
    // without its orientation, turned back by the same orientation's inverse.
    const Fitted stored = fit_file(jpeg::write(photo_options(4032, 3024), photo_coefficients), card);
    ASSERT_EQ(stored.outcome, Outcome::Written);
    EXPECT_NE(stored.bmp, f.bmp);
    // Unscaled, the wrong size is the upright one too.
    const Fitted unscaled = fit_file(photo, card_options());
    EXPECT_EQ(unscaled.outcome, Outcome::WrongSize);
    EXPECT_NE(text(unscaled.report).find("3024x4032"), std::string::npos) << text(unscaled.report);
}

// EXIF that is not as it should be is passed over: the picture is taken as
// stored, and nothing is read outside the segment (AddressSanitizer checks).
TEST(PixfitExif, DamagedOrUnusualExifIsTakenAsNoOrientation) {
    using crafted::ExifEntry;
    const Decoded stored = decode_file(card_jpeg());
    const ExifEntry six{.tag = 0x0112, .type = 3, .count = 1, .value = 6};
    const Bytes good = crafted::exif_tiff(true, {six});
    const auto with = [](Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
        std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    const auto exif = [](const Bytes& tiff) { return crafted::jpeg_with_exif(card_jpeg(), tiff); };
    const auto app1 = [](const Bytes& payload) { return crafted::jpeg_with_app1(card_jpeg(), payload); };
    Bytes no_zeros = {'E', 'x', 'i', 'f', 'I', 'I'};
    no_zeros.insert(no_zeros.end(), good.begin(), good.end());
    Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0};
    // The IFD's next offset points back at itself, or the second IFD gives an orientation.
    const Bytes loop = crafted::exif_tiff(true, {six}, 8);
    Bytes second_ifd = crafted::exif_tiff(true, {{.tag = 0x0100, .type = 4, .count = 1, .value = 24}}, 26);
    const Bytes ifd1 = crafted::exif_tiff(true, {six});
    second_ifd.insert(second_ifd.end(), ifd1.begin() + 8, ifd1.end());
    struct Case {
        std::string name;
        Bytes file;
        std::uint16_t orientation;
    };
    const std::vector<Case> cases = {
        {"good", exif(good), 6},
        {"a loop of IFDs: the first alone is read", exif(loop), 6},
        {"the orientation in the second IFD (the thumbnail's)", exif(second_ifd), 1},
        {"no IFD entries", exif(crafted::exif_tiff(false, {})), 1},
        {"an empty segment", app1({}), 1},
        {"Exif without its two zero bytes", app1(no_zeros), 1},
        {"another kind of APP1 segment", app1(xmp), 1},
        {"the TIFF header cut short", exif(first(good, 6)), 1},
        {"neither II nor MM", exif(with(good, 0, {'I', 'M'})), 1},
        {"not 42", exif(with(good, 2, {43, 0})), 1},
        {"the IFD offset past the end", exif(with(good, 4, {0xF0, 0xFF, 0xFF, 0xFF})), 1},
        {"the IFD offset at the end", exif(with(good, 4, {static_cast<std::uint8_t>(good.size()), 0, 0, 0})), 1},
        {"the IFD offset one byte before the end",
         exif(with(good, 4, {static_cast<std::uint8_t>(good.size() - 1), 0, 0, 0})), 1},
        {"the IFD offset inside the header", exif(with(good, 4, {0, 0, 0, 0})), 1},
        {"a huge count of entries", exif(with(good, 8, {0xFF, 0xFF})), 1},
        {"the entry cut short", exif(first(good, 8 + 2 + 11)), 1},
        {"orientation as a LONG", exif(crafted::exif_tiff(true, {{.tag = 0x0112, .type = 4, .count = 1, .value = 6}})),
         1},
        {"orientation of two values", exif(crafted::exif_tiff(true, {{.tag = 0x0112, .count = 2, .value = 6}})), 1},
        {"orientation of a huge count",
         exif(crafted::exif_tiff(true, {{.tag = 0x0112, .count = 0xFFFFFFFF, .value = 6}})), 1},
        {"orientation 0", exif(crafted::exif_tiff(true, {{.tag = 0x0112, .value = 0}})), 1},
        {"orientation 9", exif(crafted::exif_tiff(false, {{.tag = 0x0112, .value = 9}})), 1},
        {"the first EXIF segment counts", crafted::jpeg_with_exif(exif(good), crafted::exif_oriented(true, 1)), 1},
        {"EXIF after another APP1 segment", crafted::jpeg_with_app1(exif(good), xmp), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_file(c.file);
        ASSERT_EQ(d.outcome, Outcome::Written);
        EXPECT_TRUE(d.picture.bytes == upright(stored.picture, c.orientation).bytes);
    }
    // A file that ends inside its EXIF segment has no frame: damaged.
    const Bytes cut = first(exif(good), 20);
    EXPECT_EQ(decode_file(cut).outcome, Outcome::Damaged);
    // An APP1 segment whose length runs past the file's end: what is there is read.
    Bytes past = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
    past.insert(past.end(), good.begin(), good.end());
    EXPECT_EQ(decode_file(past).outcome, Outcome::Damaged);
}

// ---- messages that name the cause

TEST(PixfitDecode, KindsOfFileNotReadAreNamed) {
    const Bytes bmp = read_file(std::string(TEST_DATA_DIR) + "/card-24bit.bmp");
    const auto compression = [&](std::uint32_t method) {
        Bytes file = bmp;
        put_le32(file, 30, method);
        return file;
    };
    Bytes negative = bmp;
    put_le32(negative, 18, static_cast<std::uint32_t>(-24));
    struct Case {
        std::string name;
        Bytes file;
        Outcome outcome;
        std::string message;
    };
    const std::string kind = " file of a kind pixfit does not read (";
    const std::vector<Case> cases = {
        {"bmp compression 99", compression(99), Outcome::UnsupportedVariant,
         "<picture> is a BMP" + kind + "an unknown compression method); save it as PNG\n"},
        {"bmp compression 4", compression(4), Outcome::UnsupportedVariant,
         "<picture> is a BMP" + kind + "JPEG data inside); save it as PNG\n"},
        {"bmp compression 5", compression(5), Outcome::UnsupportedVariant,
         "<picture> is a BMP" + kind + "PNG data inside); save it as PNG\n"},
        {"bmp compression 1", compression(1), Outcome::UnsupportedVariant,
         "<picture> is a BMP" + kind + "run-length compressed); save it as PNG\n"},
        {"bmp negative width", negative, Outcome::Damaged, "<picture> is a damaged or cut-short BMP file\n"},
        {"jpeg lossless (SOF3)", crafted::jpeg_with_frame(card_jpeg(), 0xC3), Outcome::UnsupportedVariant,
         "<picture> is a JPEG" + kind + "lossless); save it as PNG\n"},
        {"jpeg hierarchical (SOF5)", crafted::jpeg_with_frame(card_jpeg(), 0xC5), Outcome::UnsupportedVariant,
         "<picture> is a JPEG" + kind + "hierarchical); save it as PNG\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fit_file(c.file, card_options());
        EXPECT_EQ(f.outcome, c.outcome);
        EXPECT_EQ(text(f.report), c.message);
    }
    for (std::uint8_t marker = 0xC9; marker <= 0xCF; ++marker) {
        SCOPED_TRACE(marker);
        const Fitted f = fit_file(crafted::jpeg_with_frame(card_jpeg(), marker), card_options());
        EXPECT_EQ(f.outcome, Outcome::UnsupportedVariant);
        EXPECT_EQ(text(f.report), "<picture> is a JPEG" + kind + "arithmetic-coded); save it as PNG\n");
    }
}

// ---- what editors write

// A palette in a BMP file of 16, 24 or 32 bits is allowed: it is passed over,
// and the file gives the same BMP file as without it.
TEST(PixfitDecode, TrueColourBmpFilesWithAPaletteAreRead) {
    FitOptions reduce = card_options();
    reduce.reduce = true;
    for (const char* name : {"card-24bit.bmp", "card-rgb565.bmp", "card-32bit-alpha.bmp", "card-netpbm-24bit.bmp"}) {
        SCOPED_TRACE(name);
        const Bytes bmp = read_file(std::string(TEST_DATA_DIR) + "/" + name);
        const Fitted plain = fit_file(bmp, reduce);
        ASSERT_EQ(plain.outcome, Outcome::Written);
        for (const std::uint32_t entries : {1u, 16u, 256u}) {
            SCOPED_TRACE(entries);
            const Fitted with_palette = fit_file(crafted::bmp_with_palette(bmp, entries), reduce);
            ASSERT_EQ(with_palette.outcome, Outcome::Written);
            EXPECT_EQ(with_palette.bmp, plain.bmp);
        }
    }
}

// BMP files with the 52- and 56-byte info headers of Adobe's writers, whose
// masks are inside the header, give the BMP file of the same picture with a
// 40-byte header (the masks after it), or with an alpha mask the file the
// 124-byte header of ImageMagick gives. Masks in a file without bit fields
// are not used; a palette, a gap before the pixels are passed over as in the
// other headers.
TEST(PixfitDecode, AdobeHeadersOf52And56BytesAreRead) {
    const auto data = [](const char* name) { return read_file(std::string(TEST_DATA_DIR) + "/" + name); };
    const Bytes rgb565 = data("card-rgb565.bmp");
    const Bytes alpha = data("card-32bit-alpha.bmp");
    const Bytes rgb565_40 = crafted::bmp_reheaded(rgb565, 40);
    const Bytes alpha_40 = crafted::bmp_reheaded(alpha, 40);
    struct Case {
        std::string name;
        Bytes file;
        Bytes same_as;
    };
    std::vector<Case> cases;
    for (const std::uint32_t size : {52u, 56u}) {
        const std::string n = std::to_string(size);
        cases.push_back({n + ", 24 bits", crafted::bmp_reheaded(data("card-24bit.bmp"), size), data("card-24bit.bmp")});
        cases.push_back(
            {n + ", 4 bits", crafted::bmp_reheaded(data("card-netpbm.bmp"), size), data("card-netpbm.bmp")});
        cases.push_back(
            {n + ", 8 bits", crafted::bmp_reheaded(data("card-netpbm-8bit.bmp"), size), data("card-netpbm-8bit.bmp")});
        cases.push_back(
            {n + ", 1 bit", crafted::bmp_reheaded(data("card-netpbm-1bit.bmp"), size), data("card-netpbm-1bit.bmp")});
        cases.push_back({n + ", 16 bits in bit fields", crafted::bmp_reheaded(rgb565, size), rgb565_40});
        cases.push_back(
            {n + ", 32 bits in bit fields, no alpha mask", crafted::bmp_reheaded(alpha, size, false), alpha_40});
        cases.push_back({n + ", 16 bits in bit fields, a gap before the pixels",
                         crafted::bmp_reheaded(rgb565, size, true, 64), rgb565_40});
    }
    cases.push_back({"56, 32 bits in bit fields with an alpha mask", crafted::bmp_reheaded(alpha, 56), alpha});
    cases.push_back({"56, the same with a gap", crafted::bmp_reheaded(alpha, 56, true, 6), alpha});
    cases.push_back({"108, the same", crafted::bmp_reheaded(alpha, 108), alpha});
    FitOptions options = card_options();
    options.matte = Rgb{.red = 0xf0, .green = 0xe0, .blue = 0xc0};
    // The 40-byte files give what the files they were made from give.
    ASSERT_EQ(fit_file(rgb565_40, options).bmp, fit_file(rgb565, options).bmp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fit_file(c.file, options);
        EXPECT_EQ(f.outcome, Outcome::Written);
        const Fitted expected = fit_file(c.same_as, options);
        ASSERT_EQ(expected.outcome, Outcome::Written);
        EXPECT_EQ(f.bmp, expected.bmp);
        EXPECT_EQ(f.report.flattened, expected.report.flattened);
    }
    // The alpha mask is used: without it the transparent pixels are not.
    EXPECT_GT(fit_file(alpha, options).report.flattened, 0u);
    EXPECT_EQ(fit_file(alpha_40, options).report.flattened, 0u);

    // Pixels inside the header, or a file that ends inside it, are damage.
    Bytes inside = crafted::bmp_reheaded(rgb565, 56);
    put_le32(inside, 10, 60);
    const Bytes cut = first(crafted::bmp_reheaded(rgb565, 52), 60);
    for (const Bytes& file : {inside, cut}) {
        const Fitted f = fit_file(file, options);
        EXPECT_EQ(f.outcome, Outcome::Damaged);
        EXPECT_TRUE(f.bmp.empty());
    }
}

// GIF: the first frame, its transparent colour as transparency; the same BMP
// file as the PNG of the same pixels.
TEST(PixfitDecode, GifFilesGiveTheirFirstFrame) {
    FitOptions reduce = card_options();
    reduce.reduce = true;
    const auto fitted = [&](const char* name) {
        return fit_file(read_file(std::string(TEST_DATA_DIR) + "/" + name), reduce);
    };
    const Fitted transparent = fitted("card-transparent.gif");
    ASSERT_EQ(transparent.outcome, Outcome::Written);
    EXPECT_EQ(transparent.report.format, Format::Gif);
    EXPECT_EQ(transparent.bmp, fitted("card-transparent.png").bmp);
    EXPECT_GT(transparent.report.flattened, 0u);
    const Fitted animated = fitted("card-animated.gif");
    ASSERT_EQ(animated.outcome, Outcome::Written);
    EXPECT_EQ(animated.bmp, fitted("card-source.png").bmp);
}

// ---- GIF files, read until their first frame is full

// A card back's picture as indices into kGifColours: bands of three colours
// and, in the middle, a chequered box of the other two.
std::vector<std::uint8_t> gif_card_indices() {
    std::vector<std::uint8_t> indices(24 * 32);
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 24; ++x) {
            const bool box = x >= 4 && x < 20 && y >= 6 && y < 26;
            indices[y * 24 + x] = static_cast<std::uint8_t>(box ? 3 + (x + y) % 2 : (y / 4) % 3);
        }
    }
    return indices;
}

const std::vector<std::array<std::uint8_t, 3>> kGifColours = {
    {240, 224, 192}, {176, 16, 32}, {32, 48, 128}, {255, 255, 255}, {0, 0, 0}};

// Image data of these indices as literal codes and an end code, and how many
// of its bytes hold the codes of every pixel.
struct GifData {
    Bytes data;
    std::size_t holding = 0;
};

GifData gif_literals(const std::vector<std::uint8_t>& indices, std::uint8_t minimum_size = 3) {
    crafted::GifCodes codes(minimum_size);
    codes.literals(indices);
    const std::size_t packed = codes.packed_bytes();
    codes.put(codes.end_code());
    return {codes.data(), crafted::GifCodes::data_bytes_holding(packed)};
}

// A crafted GIF file, and the length of its shortest beginning that holds its
// first frame: up to the byte with the last bit of the last pixel's code.
struct CraftedGif {
    std::string name;
    Bytes file;
    std::size_t full_at = 0;
};

std::vector<CraftedGif> crafted_gifs() {
    const std::vector<std::uint8_t> card = gif_card_indices();
    std::vector<CraftedGif> gifs;
    const auto add = [&](std::string name, const std::vector<crafted::GifImage>& images, std::size_t holding) {
        std::vector<std::size_t> data_at;
        Bytes file = crafted::gif_file(24, 32, kGifColours, images, &data_at);
        gifs.push_back({std::move(name), std::move(file), data_at[0] + holding});
    };
    const GifData plain = gif_literals(card);
    add("literals", {{.width = 24, .height = 32, .data = plain.data}}, plain.holding);
    const GifData interlaced = gif_literals(crafted::gif_interlaced(card, 24));
    add("interlaced", {{.width = 24, .height = 32, .data = interlaced.data, .interlaced = true}}, interlaced.holding);
    // Eight-bit codes as most encoders write them: wider codes, several sub-blocks.
    const GifData wide = gif_literals(card, 8);
    add("minimum code size 8", {{.width = 24, .height = 32, .data = wide.data}}, wide.holding);
    std::vector<std::uint8_t> inner(10 * 12);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        inner[i] = static_cast<std::uint8_t>(i % 5);
    }
    const GifData small = gif_literals(inner);
    add("a frame inside the screen", {{.x = 3, .y = 5, .width = 10, .height = 12, .data = small.data}}, small.holding);
    add("a transparent colour", {{.width = 24, .height = 32, .data = plain.data, .transparent = 0}}, plain.holding);
    std::vector<std::uint8_t> mirrored(card.size());
    for (std::size_t i = 0; i < card.size(); ++i) {
        mirrored[i] = card[i / 24 * 24 + 23 - i % 24];
    }
    add("animated",
        {{.width = 24, .height = 32, .data = plain.data},
         {.width = 24, .height = 32, .data = gif_literals(mirrored).data}},
        plain.holding);
    return gifs;
}

// Every beginning of the file that ends before its first frame is full is
// refused as cut short; every one that holds it gives the whole file's BMP.
// Returns the lengths that do otherwise.
std::vector<std::size_t> wrong_cuts(const Bytes& file, std::size_t full_at, const Bytes& whole) {
    std::vector<std::size_t> wrong;
    for (std::size_t n = 4; n <= file.size(); ++n) {
        const Fitted f = fit_file(first(file, n), card_options());
        const bool right = n < full_at ? f.outcome == Outcome::Damaged && f.bmp.empty()
                                       : f.outcome == Outcome::Written && f.bmp == whole;
        if (!right) {
            wrong.push_back(n);
        }
    }
    return wrong;
}

TEST(PixfitGif, EveryCutBeforeTheFirstFrameIsFullIsRefusedAndEveryCutAfterItIsNot) {
    for (const CraftedGif& gif : crafted_gifs()) {
        SCOPED_TRACE(gif.name);
        const Fitted whole = fit_file(gif.file, card_options());
        ASSERT_EQ(whole.outcome, Outcome::Written);
        EXPECT_EQ(wrong_cuts(gif.file, gif.full_at, whole.bmp), std::vector<std::size_t>{});
    }
    // ImageMagick's files: the frame is full in the last two bytes of the
    // first image's codes (an end code follows); the animated file's second
    // frame is not needed.
    FitOptions reduce = card_options();
    reduce.reduce = true;
    for (const auto& [name, codes_end] :
         {std::pair{"card-transparent.gif", 187u}, std::pair{"card-animated.gif", 206u}}) {
        SCOPED_TRACE(name);
        const Bytes file = read_file(std::string(TEST_DATA_DIR) + "/" + name);
        const Fitted whole = fit_file(file, card_options());
        ASSERT_EQ(whole.outcome, Outcome::Written);
        std::size_t full_at = 4;
        while (full_at <= file.size() && fit_file(first(file, full_at), card_options()).outcome != Outcome::Written) {
            ++full_at;
        }
        EXPECT_GE(full_at, codes_end - 2);
        EXPECT_LE(full_at, codes_end);
        EXPECT_EQ(wrong_cuts(file, full_at, whole.bmp), std::vector<std::size_t>{});
        EXPECT_EQ(fit_file(first(file, file.size() / 2), reduce).outcome, Outcome::Damaged);
    }
}

// Where the frame is full stb_image is made to stop; the pixels are those it
// decodes from the whole file.
TEST(PixfitGif, PixelsAreThoseStbImageDecodesFromTheWholeFile) {
    std::vector<CraftedGif> gifs = crafted_gifs();
    for (const char* name : {"card-transparent.gif", "card-animated.gif"}) {
        gifs.push_back({name, read_file(std::string(TEST_DATA_DIR) + "/" + name), 0});
    }
    for (const CraftedGif& gif : gifs) {
        SCOPED_TRACE(gif.name);
        budget_start();
        int width = 0;
        int height = 0;
        int channels = 0;
        stbi_uc* whole =
            stbi_load_from_memory(gif.file.data(), static_cast<int>(gif.file.size()), &width, &height, &channels, 4);
        ASSERT_NE(whole, nullptr);
        const Bytes expected(whole, whole + 4 * width * height);
        stbi_image_free(whole);
        SpanSource memory(gif.file);
        ByteSource source = memory.source();
        DecodedPicture picture;
        Report report;
        ASSERT_EQ(decode_picture(source, picture, report), Outcome::Written);
        EXPECT_EQ(Bytes(picture.pixels().begin(), picture.pixels().end()), expected);
        release_picture(picture);
    }
}

// Codes after the frame's last pixel are not read, whatever they are; data
// that ends before it, by an end code or the end of its sub-blocks, is damage.
TEST(PixfitGif, CodesAfterTheFrameAreNotReadAndDataEndingBeforeItIsDamage) {
    const std::vector<std::uint8_t> card = gif_card_indices();
    const std::vector<std::uint8_t> short_one(card.begin(), card.end() - 1);
    const auto card_gif = [](const crafted::GifCodes& codes) {
        return crafted::gif_file(24, 32, kGifColours, {{.width = 24, .height = 32, .data = codes.data()}});
    };
    const auto black_gif = [](const crafted::GifCodes& codes) {
        return crafted::gif_file(24, 32, {{0, 0, 0}, {255, 255, 255}},
                                 {{.width = 24, .height = 32, .data = codes.data()}});
    };
    crafted::GifCodes clean(3);
    clean.literals(card);
    clean.put(clean.end_code());
    crafted::GifCodes black(2);
    black.literals(std::vector<std::uint8_t>(24 * 32, 0));
    black.put(black.end_code());

    crafted::GifCodes early_end(3);
    early_end.literals(short_one);
    early_end.put(early_end.end_code());
    crafted::GifCodes no_end(3);
    no_end.literals(short_one);
    crafted::GifCodes cleared_then_end(3);
    cleared_then_end.literals(short_one);
    cleared_then_end.put(cleared_then_end.clear_code());
    cleared_then_end.put(cleared_then_end.end_code());
    crafted::GifCodes twice(3);
    twice.literals(card);
    twice.literals(card);
    crafted::GifCodes unmade(3);  // a code that is not yet made
    unmade.literals(card);
    unmade.put(unmade.next() + 1);
    unmade.put(unmade.end_code());
    crafted::GifCodes overflowing(3);  // past the 8192 codes of stb_image's table
    overflowing.literals(card);
    while (overflowing.next() <= 8192) {
        overflowing.put(1);
    }
    crafted::GifCodes bomb(2);
    (void)crafted::gif_bomb(bomb, 24 * 32, 5000000);
    bomb.put(bomb.clear_code());
    bomb.put(bomb.next());  // made from no code
    bomb.put(bomb.end_code());
    crafted::GifCodes no_clear(3);  // stb_image wants a clear code first
    no_clear.put(1);
    for (const std::uint8_t index : card) {
        no_clear.put(index);
    }
    Bytes bomb_cut = black_gif(bomb);
    bomb_cut.resize(bomb_cut.size() - 100);
    Bytes outside = card_gif(clean);
    outside[13 + 24 + 1] = 1;  // the image one pixel right: past the screen's edge
    Bytes too_wide = card_gif(clean);
    too_wide[13 + 24 + 10] = 13;  // a minimum code size past 12
    Bytes trailer_only = first(card_gif(clean), 13 + 24);
    trailer_only.push_back(0x3B);

    struct Case {
        std::string name;
        Bytes file;
        Outcome outcome;
        const Bytes* same_as;  // Written: the file whose BMP it gives
    };
    const Bytes clean_file = card_gif(clean);
    const Bytes black_file = black_gif(black);
    const std::vector<Case> cases = {
        {"an end code a pixel early", card_gif(early_end), Outcome::Damaged, nullptr},
        {"the sub-blocks ending a pixel early", card_gif(no_end), Outcome::Damaged, nullptr},
        {"a clear code and the end a pixel early", card_gif(cleared_then_end), Outcome::Damaged, nullptr},
        {"the codes of two frames, no end code", card_gif(twice), Outcome::Written, &clean_file},
        {"a code not yet made after the frame", card_gif(unmade), Outcome::Written, &clean_file},
        {"the table overflowing after the frame", card_gif(overflowing), Outcome::Written, &clean_file},
        {"an LZW bomb of 5 MB ending in a code made from none", black_gif(bomb), Outcome::Written, &black_file},
        {"the bomb cut in its last sub-block", bomb_cut, Outcome::Written, &black_file},
        {"no clear code first", card_gif(no_clear), Outcome::Damaged, nullptr},
        {"an image past the screen's edge", outside, Outcome::Damaged, nullptr},
        {"a minimum code size of 13", too_wide, Outcome::Damaged, nullptr},
        {"the trailer and no image", trailer_only, Outcome::Damaged, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fit_file(c.file, card_options());
        EXPECT_EQ(f.outcome, c.outcome);
        EXPECT_EQ(f.report.format, Format::Gif);
        if (c.same_as != nullptr) {
            EXPECT_EQ(f.bmp, fit_file(*c.same_as, card_options()).bmp);
        } else {
            EXPECT_TRUE(f.bmp.empty());
        }
    }
}

// A picture decoded once and fitted in several ways gives, each time, the
// file fit_picture writes from the file; a failed decode keeps nothing.
TEST(PixfitDecode, DecodedOnceFittedManyWays) {
    const Bytes jpeg = read_file(std::string(TEST_DATA_DIR) + "/card.jpg");
    const Bytes png = read_file(std::string(TEST_DATA_DIR) + "/background-double.png");
    struct Case {
        std::string name;
        const Bytes* file;
        Kind kind;
        bool scale, reduce, dither, red, stretch;
    };
    const std::vector<Case> cases = {
        {"jpeg as it is", &jpeg, Kind::Cardback, false, false, false, false, false},
        {"jpeg reduced", &jpeg, Kind::Cardback, false, true, false, false, false},
        {"jpeg reduced, dithered", &jpeg, Kind::Cardback, false, true, true, false, false},
        {"jpeg scaled to a background", &jpeg, Kind::Background, true, false, false, true, false},
        {"png as it is", &png, Kind::Background, false, false, false, false, false},
        {"png scaled", &png, Kind::Background, true, false, false, false, false},
        {"png scaled, by red, stretched, dithered", &png, Kind::Background, true, false, true, true, true},
        {"png scaled to a card back", &png, Kind::Cardback, true, true, false, false, false},
    };
    auto work = std::make_unique<FitWork>();
    auto bmp = std::make_unique<std::array<std::uint8_t, kMaxBmpBytes>>();
    for (const Bytes* file : {&jpeg, &png}) {
        SpanSource memory(*file);
        ByteSource source = memory.source();
        DecodedPicture picture;
        Report decoded;
        ASSERT_EQ(decode_picture(source, picture, decoded), Outcome::Written);
        ASSERT_NE(picture.rgba, nullptr);
        EXPECT_EQ(decoded.format, file == &jpeg ? Format::Jpeg : Format::Png);
        for (const Case& c : cases) {
            if (c.file != file) {
                continue;
            }
            SCOPED_TRACE(c.name);
            FitOptions options;
            options.kind = c.kind;
            options.scale = c.scale;
            options.reduce = c.reduce;
            options.dither = c.dither;
            options.red = c.red;
            options.stretch = c.stretch;
            Report report;
            std::size_t size = 0;
            const Outcome outcome = fit_pixels(picture.pixels(), picture.size, options, *work, *bmp, size, report);
            const Fitted from_file = fit_file(*file, options);
            EXPECT_EQ(outcome, from_file.outcome);
            EXPECT_EQ(Bytes(bmp->begin(), bmp->begin() + static_cast<std::ptrdiff_t>(size)), from_file.bmp);
            EXPECT_EQ(report.colours, from_file.report.colours);
        }
        release_picture(picture);
        EXPECT_EQ(picture.rgba, nullptr);
        EXPECT_TRUE(picture.pixels().empty());
    }
    const Bytes cut = first(png, 60);
    SpanSource memory(cut);
    ByteSource source = memory.source();
    DecodedPicture picture;
    Report report;
    EXPECT_EQ(decode_picture(source, picture, report), Outcome::Damaged);
    EXPECT_EQ(picture.rgba, nullptr);
    EXPECT_EQ(report.format, Format::Png);
}

// ---- palettes given for a card back

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An Adobe colour table: these colours, then zeros; with a count, 772 bytes.
Bytes adobe_table(const std::vector<Rgb>& colours, bool counted, std::uint16_t transparent = 0xFFFF) {
    Bytes out(768, 0);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        out[3 * i] = colours[i].red;
        out[3 * i + 1] = colours[i].green;
        out[3 * i + 2] = colours[i].blue;
    }
    if (counted) {
        const auto count = static_cast<std::uint16_t>(colours.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                               static_cast<std::uint8_t>(transparent >> 8), static_cast<std::uint8_t>(transparent)});
    }
    return out;
}

// Every format, its colours in the file's order, each once; and each way a
// file is refused.
TEST(PixfitPalette, EveryFormatIsReadAndEveryFaultNamed) {
    const Rgb red{255, 0, 0};
    const Rgb green{0, 255, 0};
    const Rgb blue{0, 0, 255};
    const Rgb black{0, 0, 0};
    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        char line[16];
        (void)std::snprintf(line, sizeof line, "%02x%02x00\n", 16 * i, 255 - 16 * i);
        sixteen += line;
    }
    std::string many;
    for (int i = 0; i < 300; ++i) {
        char line[16];
        (void)std::snprintf(line, sizeof line, "#%02x%02x%02x ", i % 256, i / 256 * 40, 7);
        many += line;
    }
    struct Case {
        std::string name;
        Bytes file;
        PaletteFault fault;
        std::vector<Rgb> colours;
    };
    const std::vector<Case> cases = {
        {"gimp",
         text_bytes("GIMP Palette\nName: Mine\nColumns: 4\n#\n255   0   0\tRed\n  0 255   0 Green\n"),
         PaletteFault::None,
         {red, green}},
        {"gimp, a repeated entry and CR LF",
         text_bytes("GIMP Palette\r\n255 0 0 a\r\n0 0 255\r\n255 0 0 b\r\n"),
         PaletteFault::None,
         {red, blue}},
        {"jasc",
         text_bytes("JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n"),
         PaletteFault::None,
         {red, green, blue}},
        {"adobe, 772 bytes", adobe_table({blue, red}, true), PaletteFault::None, {blue, red}},
        {"adobe, its transparent entry left out",
         adobe_table({blue, red, green}, true, 1),
         PaletteFault::None,
         {blue, green}},
        {"adobe, 768 bytes: the zeros are black",
         adobe_table({blue, red}, false),
         PaletteFault::None,
         {blue, red, black}},
        {"hex list", text_bytes("; mine\n#ff0000, 00FF00\n// more\n0000ff\n"), PaletteFault::None, {red, green, blue}},
        {"a byte order mark", text_bytes("\xEF\xBB\xBFGIMP Palette\n0 0 255\n"), PaletteFault::None, {blue}},
        {"16 colours", text_bytes(sixteen), PaletteFault::TooManyColours, {}},
        {"300 colours", text_bytes(many), PaletteFault::TooManyColours, {}},
        {"one 15-bit colour twice", text_bytes("ff0000 00ff00 fe0707\n"), PaletteFault::SameOnTheGrid, {}},
        {"no colours", text_bytes("GIMP Palette\nName: empty\n"), PaletteFault::NoColours, {}},
        {"text", text_bytes("hello\n"), PaletteFault::NotAPalette, {}},
        {"a gimp line of two numbers", text_bytes("GIMP Palette\n255 0\n"), PaletteFault::NotAPalette, {}},
        {"a gimp number past 255", text_bytes("GIMP Palette\n256 0 0\n"), PaletteFault::NotAPalette, {}},
        {"jasc, fewer lines than it says", text_bytes("JASC-PAL\n0100\n3\n1 2 3\n"), PaletteFault::NotAPalette, {}},
        {"jasc, another version", text_bytes("JASC-PAL\n0200\n1\n1 2 3\n"), PaletteFault::NotAPalette, {}},
        {"a hex colour of 5 digits", text_bytes("ff000\n"), PaletteFault::NotAPalette, {}},
        {"adobe, a count past 256",
         [&] {
             Bytes b = adobe_table({red}, true);
             b[768] = 2;
             return b;
         }(),
         PaletteFault::NotAPalette,
         {}},
        {"a damaged picture",
         first(read_file(std::string(TEST_DATA_DIR) + "/card-source.png"), 60),
         PaletteFault::NotAPalette,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenColours given;
        read_palette(c.file, given);
        EXPECT_EQ(given.fault, c.fault);
        EXPECT_EQ(
            std::vector<Rgb>(given.colours.begin(), given.colours.begin() + static_cast<std::ptrdiff_t>(given.count)),
            c.colours);
    }
    GivenColours given;
    read_palette(text_bytes(sixteen), given);
    EXPECT_EQ(given.found, 16u);
    read_palette(text_bytes(many), given);
    EXPECT_EQ(given.found, 257u);  // more than 256
    read_palette(text_bytes("ff0000 00ff00 fe0707\n"), given);
    EXPECT_EQ(given.first, red);
    EXPECT_EQ(given.second, (Rgb{254, 7, 7}));
}

// A picture's colours are those of its opaque pixels: a card back's five,
// whatever its format; the transparent background of one is not a colour.
TEST(PixfitPalette, APicturesColoursAreThoseOfItsOpaquePixels) {
    const auto colours_of = [](const char* name) {
        GivenColours given;
        read_palette(read_file(std::string(TEST_DATA_DIR) + "/" + name), given);
        EXPECT_EQ(given.fault, PaletteFault::None) << name;
        std::set<std::uint16_t> bits;
        for (std::size_t i = 0; i < given.count; ++i) {
            bits.insert(bgr555(given.colours[i]));
        }
        return bits;
    };
    const std::set<std::uint16_t> five = colours_of("card-source.png");
    EXPECT_EQ(five.size(), 5u);
    EXPECT_EQ(colours_of("card-netpbm.bmp"), five);
    EXPECT_EQ(colours_of("card-gimp.bmp"), five);
    EXPECT_EQ(colours_of("card-transparent.png").size(), 4u);
}

// A written GIMP palette reads back as the same colours.
TEST(PixfitPalette, AWrittenGimpPaletteReadsBack) {
    const std::vector<Rgb> colours = {{255, 0, 0}, {8, 16, 24}, {0, 0, 0}, {255, 255, 255}};
    std::array<char, 1024> out{};
    const std::size_t length = write_gimp_palette(colours, "card.bmp", out);
    ASSERT_GT(length, 0u);
    const std::string text(out.data(), length);
    EXPECT_EQ(text,
              "GIMP Palette\nName: card.bmp\nColumns: 0\n#\n255   0   0\t#ff0000\n  8  16  24\t#081018\n"
              "  0   0   0\t#000000\n255 255 255\t#ffffff\n");
    GivenColours given;
    read_palette(text_bytes(text), given);
    ASSERT_EQ(given.fault, PaletteFault::None);
    EXPECT_EQ(std::vector<Rgb>(given.colours.begin(), given.colours.begin() + 4), colours);
    std::array<char, 40> small{};
    EXPECT_EQ(write_gimp_palette(colours, "card.bmp", small), 0u);
}

// A card back with given colours: every pixel takes one of them (the nearest,
// or with --dither the one error diffusion picks); the line says how many of
// them were used. Given its own colours, a picture is taken as it is.
TEST(PixfitPalette, ACardBackTakesTheGivenColours) {
    const Bytes source = read_file(std::string(TEST_DATA_DIR) + "/card-source.png");
    GivenColours own;
    read_palette(source, own);
    ASSERT_EQ(own.count, 5u);
    FitOptions options = card_options();
    const Fitted plain = fit_file(source, options);
    options.palette = std::span(own.colours).first(own.count);
    const Fitted given = fit_file(source, options);
    ASSERT_EQ(given.outcome, Outcome::Written);
    EXPECT_EQ(given.report.given_colours, 5u);
    EXPECT_EQ(given.report.colours_written, 5u);
    Report named = given.report;
    named.output_path = "card.bmp";
    EXPECT_EQ(text(named), "Wrote card.bmp: 24x32, 5 of the 5 given colours\n");
    const Written a = read_written(plain.bmp, kCard);
    const Written b = read_written(given.bmp, kCard);
    EXPECT_EQ(a.values, b.values);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bgr555(a.palette[i]), bgr555(b.palette[i]));
    }
    // Black and white for a photo: each pixel the nearer of the two.
    const std::array<Rgb, 3> two{Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{255, 0, 0}};
    options.palette = std::span(two).first(2);
    const Bytes photo = read_file(std::string(TEST_DATA_DIR) + "/card.jpg");
    const Fitted bw = fit_file(photo, options);
    ASSERT_EQ(bw.outcome, Outcome::Written);
    EXPECT_EQ(bw.report.given_colours, 2u);
    EXPECT_EQ(bw.report.colours_written, 2u);
    const Written w = read_written(bw.bmp, kCard);
    EXPECT_EQ(used_colours(w), (std::set<std::uint16_t>{bgr555(two[0]), bgr555(two[1])}));
    // A grey ramp in black, grey and white: dithered, not each pixel's nearest.
    const std::array<Rgb, 3> greys{Rgb{0, 0, 0}, Rgb{128, 128, 128}, Rgb{255, 255, 255}};
    options.palette = greys;
    const Rgba8 ramp = picture_of(kCard, [](std::size_t x, std::size_t) {
        const auto v = static_cast<std::uint8_t>(x * 255 / 23);
        return opaque(v, v, v);
    });
    const Written nearest = read_written(fit(ramp, options).bmp, kCard);
    options.dither = true;
    const Written dithered = read_written(fit(ramp, options).bmp, kCard);
    EXPECT_NE(dithered.values, nearest.values);
    // A colour no pixel is near is not used: 2 of the 3.
    options.dither = false;
    const std::array<Rgb, 3> far{Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{0, 255, 0}};
    options.palette = far;
    const Fitted three = fit_file(photo, options);
    EXPECT_EQ(three.report.colours_written, 2u);
    EXPECT_NE(text(three.report).find("2 of the 3 given colours"), std::string::npos) << text(three.report);
}

// ---- messages

TEST(PixfitMessages, SuccessLines) {
    Report r;
    r.output_path = "card.bmp";
    r.colours = r.colours_written = 12;
    EXPECT_EQ(text(r), "Wrote card.bmp: 24x32, 12 colours\n");
    r.colours = r.colours_written = 1;
    EXPECT_EQ(text(r), "Wrote card.bmp: 24x32, 1 colour\n");
    r.colours = 37;
    r.colours_written = 15;
    r.scaled = true;
    r.picture = {48, 64};
    r.flattened = 1;
    r.matte = Rgb{.red = 0xAB, .green = 0x01, .blue = 0xFF};
    EXPECT_EQ(text(r),
              "Wrote card.bmp: 24x32 (scaled from 48x64), 15 colours (reduced from 37), 1 pixel not opaque put on "
              "ab01ff\n");
    r.colours = r.colours_written = 5;
    r.flattened = 0;
    r.resize = Resize::Reduced;
    EXPECT_EQ(text(r), "Wrote card.bmp: 24x32 (reduced pixel for pixel from 48x64), 5 colours\n");
    r.picture = {12, 16};
    r.resize = Resize::Enlarged;
    EXPECT_EQ(text(r), "Wrote card.bmp: 24x32 (enlarged pixel for pixel from 12x16), 5 colours\n");
    r.picture = {24, 40};
    r.resize = Resize::Taken;
    EXPECT_EQ(text(r), "Wrote card.bmp: 24x32 (taken pixel for pixel from 24x40), 5 colours\n");
    Report b;
    b.kind = Kind::Background;
    b.output_path = "sky.bmp";
    b.levels = 14;
    EXPECT_EQ(text(b), "Wrote sky.bmp: 240x160, 14 of 16 levels used, by brightness\n");
    b.by_red = true;
    EXPECT_EQ(text(b), "Wrote sky.bmp: 240x160, 14 of 16 levels used, by red\n");
}

TEST(PixfitMessages, ATextLongerThanTheBufferIsCut) {
    Report r;
    r.output_path = "card.bmp";
    std::array<char, 10> out{};
    EXPECT_EQ(format_message(r, out), 9u);
    EXPECT_EQ(std::string(out.data()), "Wrote car");
    EXPECT_EQ(exit_status(Outcome::Written), 0);
    EXPECT_EQ(exit_status(Outcome::UnknownOption), 2);
    EXPECT_EQ(exit_status(Outcome::OutputExists), 1);
}

}  // namespace
}  // namespace romskin::test

// pixfit on WebP pictures, made here from the PNG test pictures with libwebp's
// own tools (cwebp, img2webp, webpmux; Debian: webp): a lossless file gives
// the PNG's BMP file byte for byte, a lossy one pixels near the PNG's, an
// animation its first frame; damaged files and files past the limits are
// refused, the latter before anything is decoded. A build without WebP says
// that it does not read WebP and what to do instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_source.h"
#include "pixfit.h"
#include "support/bmp_builder.h"
#include "support/files.h"
#include "webp.h"

namespace romskin::test {
namespace {

const std::string kPixfit = PIXFIT_PATH;
const std::string kData = TEST_DATA_DIR;
const std::string kCwebp = CWEBP_PATH;
const std::string kImg2webp = IMG2WEBP_PATH;
const std::string kWebpmux = WEBPMUX_PATH;

struct Fitted {
    RunResult run;
    Bytes bmp;  // the file written, empty when none was
};

// The pixels pixfit's decoder gives for a file.
struct Pixels {
    pixfit::Outcome outcome = pixfit::Outcome::Written;
    pixfit::PictureSize size{};
    Bytes rgba;
};

Pixels decoded(const Bytes& file) {
    SpanSource bytes{file};
    pixfit::DecodedPicture picture;
    pixfit::Report report;
    Pixels out;
    out.outcome = pixfit::decode_picture(bytes.source(), picture, report);
    out.size = picture.size;
    const auto pixels = picture.pixels();
    out.rgba.assign(pixels.begin(), pixels.end());
    pixfit::release_picture(picture);
    return out;
}

void put_le24(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 3; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A lossless WebP file's headers claiming a picture of width x height, then a
// few bytes of data: the size is all a decoder can know before it decodes.
Bytes lossless_claiming(std::uint32_t width, std::uint32_t height) {
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0, 0, 0, 0, 0x2F};
    const std::uint32_t bits = (width - 1) | (height - 1) << 14 | 1u << 28;  // with alpha, version 0
    for (std::size_t i = 0; i < 4; ++i) {
        file.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    file.insert(file.end(), 64, 0x55);
    const auto put_le32 = [&](std::size_t at, std::size_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put_le32(4, file.size() - 8);
    put_le32(16, file.size() - 20);
    return file;
}

class PixfitWebP : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        if (!pixfit::webp_built_in()) {
            GTEST_SKIP() << "this build does not read WebP";
        }
        if (kCwebp.empty() || kImg2webp.empty() || kWebpmux.empty()) {
            GTEST_SKIP() << "cwebp, img2webp and webpmux write the pictures (Debian: webp)";
        }
    }

    // Runs one of libwebp's tools, which must succeed.
    void make(const std::string& tool, const std::vector<std::string>& args) {
        const RunResult r = run_program(tool, args);
        ASSERT_EQ(r.exit_code, 0) << tool << ": " << r.err;
    }

    std::string webp(const std::string& png, const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-quiet", png, "-o", dir.file(name)});
        make(kCwebp, args);
        return dir.file(name);
    }

    Fitted fit(std::vector<std::string> args, const std::string& picture) {
        const std::string out = dir.file("out-" + std::to_string(runs_++) + ".bmp");
        args.push_back(picture);
        args.push_back(out);
        Fitted result{run_program(kPixfit, args), {}};
        if (file_exists(out)) {
            result.bmp = read_file(out);
        }
        return result;
    }

private:
    int runs_ = 0;
};

// Lossless files, with and without alpha, still and animated, give the PNG's file.
TEST_F(PixfitWebP, LosslessFilesGiveThePngsFileByteForByte) {
    const std::string card = kData + "/card-source.png";
    const std::string transparent = kData + "/card-transparent.png";
    const std::string felt = kData + "/background-source.png";
    // The second frame of the animation is another picture.
    const std::string animated = dir.file("animated.webp");
    make(kImg2webp, {"-loop", "0", "-lossless", card, transparent, "-o", animated});
    struct Case {
        std::string png;
        std::string webp;
        std::vector<std::string> options;
        std::string line;
    };
    const std::vector<Case> cases = {
        {card, webp(card, {"-lossless"}, "card.webp"), {"cardback"}, "24x32, 5 colours"},
        {transparent, webp(transparent, {"-lossless", "-exact"}, "alpha.webp"), {"cardback", "--matte", "000000"},
         "24x32, 5 colours, 300 pixels not opaque put on 000000"},
        {transparent, webp(transparent, {"-lossless"}, "alpha-inexact.webp"), {"cardback"},
         "24x32, 4 colours, 300 pixels not opaque put on ffffff"},
        {felt, webp(felt, {"-lossless", "-z", "9"}, "felt.webp"), {"background", "--dither"},
         "240x160, 10 of 16 levels used, by brightness"},
        {felt, webp(felt, {"-lossless"}, "felt-scaled.webp"), {"cardback", "--scale", "--reduce", "--dither"}, ""},
        {card, animated, {"cardback"}, "24x32, 5 colours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.webp);
        const Fitted from_png = fit(c.options, c.png);
        const Fitted from_webp = fit(c.options, c.webp);
        ASSERT_EQ(from_png.run.exit_code, 0) << from_png.run.err;
        EXPECT_EQ(from_webp.run.exit_code, 0) << from_webp.run.err;
        EXPECT_EQ(from_webp.bmp, from_png.bmp);
        if (!c.line.empty()) {
            EXPECT_NE(from_webp.run.out.find(": " + c.line + "\n"), std::string::npos) << from_webp.run.out;
        }
    }
}

// A lossy file's pixels are the PNG's within what the encoder loses; its
// alpha, which cwebp keeps lossless, is the PNG's exactly, and the pixels not
// opaque are put on the matte.
TEST_F(PixfitWebP, LossyFilesAreNearThePngAndTheirAlphaExact) {
    struct Case {
        std::string png;
        std::string quality;
        int mean_limit;  // mean difference a sample, in hundredths
        int max_limit;
    };
    const std::vector<Case> cases = {
        {kData + "/background-source.png", "95", 250, 96},
        {kData + "/card-transparent.png", "90", 600, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        const Pixels png = decoded(read_file(c.png));
        const Pixels lossy = decoded(read_file(webp(c.png, {"-q", c.quality, "-exact"}, "lossy.webp")));
        ASSERT_EQ(png.outcome, pixfit::Outcome::Written);
        ASSERT_EQ(lossy.outcome, pixfit::Outcome::Written);
        ASSERT_EQ(lossy.size.width, png.size.width);
        ASSERT_EQ(lossy.size.height, png.size.height);
        ASSERT_EQ(lossy.rgba.size(), png.rgba.size());
        long total = 0;
        int largest = 0;
        for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
            EXPECT_EQ(lossy.rgba[i + 3], png.rgba[i + 3]) << "alpha of pixel " << i / 4;
            if (png.rgba[i + 3] == 0) {
                continue;  // a transparent pixel's colour is not seen
            }
            for (std::size_t k = 0; k < 3; ++k) {
                const int d = std::abs(int{lossy.rgba[i + k]} - int{png.rgba[i + k]});
                total += d;
                largest = std::max(largest, d);
            }
        }
        EXPECT_LE(100 * total / static_cast<long>(3 * png.rgba.size() / 4), c.mean_limit);
        EXPECT_LE(largest, c.max_limit);
    }
    const Fitted f = fit({"cardback", "--reduce", "--matte", "000000"},
                         webp(kData + "/card-transparent.png", {"-q", "90"}, "card.webp"));
    EXPECT_EQ(f.run.exit_code, 0) << f.run.err;
    EXPECT_NE(f.run.out.find(", 300 pixels not opaque put on 000000\n"), std::string::npos) << f.run.out;
}

// An animation whose first frame covers part of the canvas: the rest of the
// canvas is transparent, the frame in its place.
TEST_F(PixfitWebP, AnAnimationGivesItsFirstFrameInItsPlaceOnTheCanvas) {
    const Pixels card = decoded(read_file(kData + "/card-source.png"));
    const std::string whole = webp(kData + "/card-source.png", {"-lossless"}, "whole.webp");
    const std::string part_png = dir.file("part.png");
    {
        // The card's pixels at (4, 8) to (19, 23) as a 16x16 picture, written
        // through cwebp's lossless route and back out as the frame.
        const std::string frame = dir.file("frame.webp");
        make(kCwebp, {"-quiet", "-lossless", "-crop", "4", "8", "16", "16", kData + "/card-source.png", "-o", frame});
        const std::string animated = dir.file("animated.webp");
        make(kWebpmux, {"-frame", frame, "+100+4+8", "-frame", whole, "+100+0+0", "-loop", "0", "-o", animated});
        const Pixels p = decoded(read_file(animated));
        ASSERT_EQ(p.outcome, pixfit::Outcome::Written);
        ASSERT_EQ(p.size.width, 24u);
        ASSERT_EQ(p.size.height, 32u);
        for (std::size_t y = 0; y < 32; ++y) {
            for (std::size_t x = 0; x < 24; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const std::size_t at = 4 * (y * 24 + x);
                const bool inside = x >= 4 && x < 20 && y >= 8 && y < 24;
                const Bytes got(p.rgba.begin() + static_cast<long>(at), p.rgba.begin() + static_cast<long>(at) + 4);
                const Bytes want = inside ? Bytes(card.rgba.begin() + static_cast<long>(at),
                                                  card.rgba.begin() + static_cast<long>(at) + 4)
                                          : Bytes{0, 0, 0, 0};
                ASSERT_EQ(got, want);
            }
        }
        const Fitted f = fit({"cardback"}, animated);
        EXPECT_EQ(f.run.exit_code, 0) << f.run.err;
        EXPECT_NE(f.run.out.find(", 512 pixels not opaque put on ffffff\n"), std::string::npos) << f.run.out;
    }
}

// Files cut short or damaged anywhere are refused as the other kinds are, and
// nothing is written.
TEST_F(PixfitWebP, DamagedFilesAreRefused) {
    const Bytes lossless = read_file(webp(kData + "/card-source.png", {"-lossless"}, "card.webp"));
    const Bytes lossy = read_file(webp(kData + "/card-transparent.png", {"-q", "90"}, "lossy.webp"));
    const Bytes animated = read_file(kData + "/card-animated.webp");
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    for (const auto& [name, file] : {std::pair{"lossless", lossless}, std::pair{"lossy", lossy},
                                     std::pair{"animated", animated}}) {
        for (const std::size_t keep : {std::size_t{12}, std::size_t{20}, std::size_t{30}, file.size() / 2,
                                       file.size() - 1}) {
            cases.push_back({std::string(name) + " cut to " + std::to_string(keep), first(file, keep)});
        }
    }
    Bytes signature = lossless;
    signature[20] = 0x2E;  // the lossless bitstream's signature byte
    cases.push_back({"lossless signature", signature});
    Bytes chunk = lossy;
    chunk[12] = 'X';  // the first chunk's tag
    cases.push_back({"lossy chunk tag", chunk});
    Bytes frame = animated;
    put_le24(frame, 44 + 8 + 6, 24);  // the first frame 25 pixels wide, on a canvas of 24
    cases.push_back({"frame past the canvas", frame});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir.file("damaged.webp");
        write_file(picture, c.file);
        const Fitted f = fit({"cardback", "--scale", "--reduce"}, picture);
        EXPECT_EQ(f.run.exit_code, 1);
        EXPECT_EQ(f.run.err, picture + " is a damaged or cut-short WebP file\n");
        EXPECT_TRUE(f.bmp.empty());
    }
}

// The limits hold as for the other kinds: from the header, before decoding,
// in little memory.
TEST_F(PixfitWebP, PicturesPastTheLimitsAreRefusedFromTheirHeaders) {
    struct Case {
        std::string name;
        Bytes file;
        std::string message;  // after the path
    };
    const std::vector<Case> cases = {
        {"pixels.webp", lossless_claiming(8192, 8192),
         " is 8192x8192 pixels; pixfit reads pictures of at most 33554432 pixels (33 megapixels)\n"},
        {"side.webp", lossless_claiming(8193, 16),
         " is too large: pixfit reads pictures of up to 8192 pixels a side\n"},
        {"both.webp", lossless_claiming(16384, 16384),
         " is too large: pixfit reads pictures of up to 8192 pixels a side\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), c.file);
        const Fitted f = fit({"cardback", "--scale"}, dir.file(c.name));
        EXPECT_EQ(f.run.exit_code, 1);
        EXPECT_EQ(f.run.err, dir.file(c.name) + c.message);
        EXPECT_TRUE(f.bmp.empty());
#ifndef ROMSKIN_SANITIZED
        EXPECT_LT(f.run.peak_kib, 16 * 1024);
#endif
    }
    // Within the limits, the same claim is decoded, and its data found damaged.
    write_file(dir.file("within.webp"), lossless_claiming(4096, 4096));
    const Fitted f = fit({"cardback", "--scale"}, dir.file("within.webp"));
    EXPECT_EQ(f.run.exit_code, 1);
    EXPECT_EQ(f.run.err, dir.file("within.webp") + " is a damaged or cut-short WebP file\n");
}

// Without WebP, pixfit says so from the file's first bytes and names the ways.
TEST(PixfitWithoutWebP, SaysItDoesNotReadWebPAndWhatToDo) {
    if (pixfit::webp_built_in()) {
        GTEST_SKIP() << "this build reads WebP";
    }
    TempDir dir;
    const std::string picture = dir.file("card.webp");
    write_file(picture, read_file(kData + "/card-lossless.webp"));
    const std::string out = dir.file("out.bmp");
    const RunResult r = run_program(kPixfit, {"cardback", picture, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, picture +
                         " is a WebP file, which this build of pixfit does not read: save it as PNG first, or "
                         "convert it on the web page\n");
    EXPECT_FALSE(file_exists(out));
}

}  // namespace
}  // namespace romskin::test

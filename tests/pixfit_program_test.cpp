// pixfit run as a user runs it: pictures written by real encoders become BMP
// files that deckskin and feltmat take, giving the blocks the 4-bit files of
// the same pictures give; its messages, exit statuses and output files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "byte_source.h"
#include "pixfit.h"
#include "support/bmp_builder.h"
#include "support/crafted.h"
#include "support/jpeg_writer.h"
#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kPixfit = PIXFIT_PATH;
const std::string kData = TEST_DATA_DIR;
#ifdef PIXFIT_READS_WEBP
const std::string kFormatsRead = "PNG, BMP, JPEG, GIF and WebP";
#else
const std::string kFormatsRead = "PNG, BMP, JPEG and GIF";
#endif

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pixfit {
    RunResult run;
    Bytes bmp;  // the file written, empty when none was
};

class PixfitProgram : public ::testing::Test {
protected:
    TempDir dir;

    // Runs pixfit with these arguments, then the picture and a fresh output name.
    Pixfit fit(std::vector<std::string> args, const std::string& picture) {
        const std::string out = dir.file("out-" + std::to_string(runs_++) + ".bmp");
        args.push_back(picture);
        args.push_back(out);
        Pixfit result{run_program(kPixfit, args), {}};
        if (file_exists(out)) {
            result.bmp = read_file(out);
        }
        return result;
    }

    // The block a tool appends for a BMP file, on a copy of a ROM image.
    Bytes block_of(const std::string& tool, const Bytes& bmp) {
        const std::string bitmap = dir.file("block.bmp");
        const std::string rom = dir.file("block.gba");
        write_file(bitmap, bmp);
        write_file(rom, sample_rom(100));
        const RunResult r = run_program(tool, {bitmap, rom});
        EXPECT_TRUE(r.out == "Cardback successfully added!\n" || r.out == "Background successfully added!\n") << r.out;
        const Bytes after = read_file(rom);
        return Bytes(after.begin() + 100, after.end());
    }

private:
    int runs_ = 0;
};

struct RealFile {
    std::string file;
    std::vector<std::string> options;
    std::string line;  // what pixfit prints after "Wrote <path>: "
};

TEST_F(PixfitProgram, CardBacksFromEveryEncoderGiveTheBlockOfTheFourBitFile) {
    const Bytes expected = block_of(DECKSKIN_PATH, read_file(kData + "/card-imagemagick-bmp3.bmp"));
    ASSERT_EQ(expected.size(), 428u);
    const std::vector<RealFile> files = {
        {"card-source.png", {}, "24x32, 5 colours\n"},
        {"card-rgb.png", {}, "24x32, 5 colours\n"},
        {"card-rgba.png", {}, "24x32, 5 colours\n"},
        {"card-16bit.png", {}, "24x32, 5 colours\n"},
        {"card-interlaced.png", {}, "24x32, 5 colours\n"},
        {"card-netpbm.png", {}, "24x32, 5 colours\n"},
        {"card-24bit.bmp", {}, "24x32, 5 colours\n"},
        {"card-netpbm-8bit.bmp", {}, "24x32, 5 colours\n"},
        {"card-netpbm-24bit.bmp", {}, "24x32, 5 colours\n"},
        {"card-imagemagick.bmp", {}, "24x32, 5 colours\n"},
        {"card-gimp.bmp", {}, "24x32, 5 colours\n"},
        {"card-triple.png", {"--scale"}, "24x32 (reduced pixel for pixel from 72x96), 5 colours\n"},
        // The transparent background put back on its own colour is the picture again.
        {"card-transparent.png", {"--matte", "f0e0c0"}, "24x32, 5 colours, 300 pixels not opaque put on f0e0c0\n"},
        {"card-transparent-palette.png", {"--matte=F0E0C0"}, "24x32, 5 colours, 300 pixels not opaque put on f0e0c0\n"},
        {"card-32bit-alpha.bmp", {"--matte", "#f0e0c0"}, "24x32, 5 colours, 300 pixels not opaque put on f0e0c0\n"},
    };
    for (const RealFile& file : files) {
        SCOPED_TRACE(file.file);
        const Pixfit r = fit(joined({"cardback"}, file.options), kData + "/" + file.file);
        EXPECT_EQ(r.run.exit_code, 0);
        EXPECT_EQ(r.run.err, "");
        ASSERT_EQ(r.bmp.size(), 118u + 384u);
        EXPECT_EQ(r.run.out.substr(r.run.out.find(": ") + 2), file.line);
        EXPECT_EQ(block_of(DECKSKIN_PATH, r.bmp), expected);
    }
}

TEST_F(PixfitProgram, AOneBitFileGivesTheBlockOfItsFourBitTwin) {
    const Pixfit r = fit({"cardback"}, kData + "/card-netpbm-1bit.bmp");
    EXPECT_EQ(r.run.out.substr(r.run.out.find(": ") + 2), "24x32, 2 colours\n");
    EXPECT_EQ(block_of(DECKSKIN_PATH, r.bmp), block_of(DECKSKIN_PATH, read_file(kData + "/card-netpbm-two-4bit.bmp")));
}

// 16 bits a pixel in bit fields: read, with its five colours.
TEST_F(PixfitProgram, ASixteenBitFileIsRead) {
    const Pixfit r = fit({"cardback"}, kData + "/card-rgb565.bmp");
    EXPECT_EQ(r.run.out.substr(r.run.out.find(": ") + 2), "24x32, 5 colours\n");
    EXPECT_EQ(block_of(DECKSKIN_PATH, r.bmp).size(), 428u);
}

// Pixel art drawn at half the size is enlarged pixel for pixel: the file of
// the picture with each pixel made two by two by hand, and the line says so.
TEST_F(PixfitProgram, PixelArtAtAWholeFactorSmallerIsEnlargedPixelForPixel) {
    const Bytes half = read_file(kData + "/card-half.png");
    SpanSource memory(half);
    ByteSource source = memory.source();
    pixfit::DecodedPicture decoded;
    pixfit::Report report;
    ASSERT_EQ(pixfit::decode_picture(source, decoded, report), pixfit::Outcome::Written);
    ASSERT_EQ(decoded.size.width, 12u);
    ASSERT_EQ(decoded.size.height, 16u);
    const std::span<const std::uint8_t> small = decoded.pixels();
    Bytes doubled(4 * 24 * 32);
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 24; ++x) {
            std::copy_n(small.begin() + static_cast<std::ptrdiff_t>(4 * (y / 2 * 12 + x / 2)), 4,
                        doubled.begin() + static_cast<std::ptrdiff_t>(4 * (y * 24 + x)));
        }
    }
    pixfit::release_picture(decoded);
    int png_size = 0;
    unsigned char* png = stbi_write_png_to_mem(doubled.data(), 4 * 24, 24, 32, 4, &png_size);
    ASSERT_NE(png, nullptr);
    write_file(dir.file("doubled.png"), Bytes(png, png + png_size));
    std::free(png);  // NOLINT(cppcoreguidelines-no-malloc)
    const Pixfit by_hand = fit({"cardback"}, dir.file("doubled.png"));
    ASSERT_EQ(by_hand.run.exit_code, 0) << by_hand.run.err;
    for (const char* mode : {"cover", "contain", "stretch"}) {
        SCOPED_TRACE(mode);
        const Pixfit r = fit({"cardback", "--fit", mode}, kData + "/card-half.png");
        EXPECT_EQ(r.run.exit_code, 0);
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.run.out.substr(r.run.out.find(": ") + 2),
                  "24x32 (enlarged pixel for pixel from 12x16), 5 colours\n");
        EXPECT_EQ(r.bmp, by_hand.bmp);
    }
    // A card back made a background: ten times, its middle rows.
    const Pixfit felt = fit({"background", "--scale"}, kData + "/card-source.png");
    EXPECT_EQ(felt.run.out.substr(felt.run.out.find(": ") + 2),
              "240x160 (enlarged pixel for pixel from 24x32), 4 of 16 levels used, by brightness\n");
}

// Adobe's 52- and 56-byte info headers, with the bit fields' masks inside:
// the file and the block of the same picture with a 40-byte header.
TEST_F(PixfitProgram, FiftyTwoAndFiftySixByteHeadersGiveTheFileOfTheFortyByteOne) {
    const Bytes rgb565 = read_file(kData + "/card-rgb565.bmp");
    write_file(dir.file("forty.bmp"), crafted::bmp_reheaded(rgb565, 40));
    const Pixfit forty = fit({"cardback"}, dir.file("forty.bmp"));
    ASSERT_EQ(forty.run.exit_code, 0) << forty.run.err;
    for (const std::uint32_t size : {52u, 56u}) {
        SCOPED_TRACE(size);
        const std::string picture = dir.file(std::to_string(size) + ".bmp");
        write_file(picture, crafted::bmp_reheaded(rgb565, size));
        const Pixfit r = fit({"cardback"}, picture);
        EXPECT_EQ(r.run.exit_code, 0);
        EXPECT_EQ(r.run.err, "");
        EXPECT_EQ(r.run.out.substr(r.run.out.find(": ") + 2), "24x32, 5 colours\n");
        EXPECT_EQ(r.bmp, forty.bmp);
    }
    EXPECT_EQ(block_of(DECKSKIN_PATH, forty.bmp).size(), 428u);
}

TEST_F(PixfitProgram, BackgroundsGiveTheBlockOfTheFourBitFile) {
    const Bytes colour = block_of(FELTMAT_PATH, read_file(kData + "/background-imagemagick-bmp3.bmp"));
    const Bytes grey_file = read_file(kData + "/background-grey-netpbm.bmp");
    const Bytes grey = block_of(FELTMAT_PATH, grey_file);
    // The same picture by brightness: each of its 12 greys (none of them a
    // grey the game shows) becomes the nearest shown grey, 17 x level.
    Bytes nearest_file = grey_file;
    for (std::size_t entry = 54; entry < 118; entry += 4) {
        const unsigned level = std::max((nearest_file[entry] + 8U) / 17U, 1U);
        for (std::size_t c = 0; c < 3; ++c) {
            nearest_file[entry + c] = static_cast<std::uint8_t>(17 * level);
        }
    }
    const Bytes nearest = block_of(FELTMAT_PATH, nearest_file);
    ASSERT_NE(nearest, grey);
    struct Case {
        std::string file;
        std::vector<std::string> options;
        const Bytes& expected;
    };
    const std::vector<Case> cases = {
        // A picture drawn in a palette whose reds are its levels, read by red.
        {"background-source.png", {"--red"}, colour},
        {"background-rgb.png", {"--red"}, colour},
        {"background-double.png", {"--scale", "--red"}, colour},
        {"background-double.png", {"--fit", "contain", "--red"}, colour},
        // Grey pixels: by red, the upper four bits; by brightness, the nearest shown grey.
        {"background-grey.png", {"--red"}, grey},
        {"background-grey-alpha.png", {"--red"}, grey},
        {"background-grey.png", {}, nearest},
        {"background-grey-alpha.png", {}, nearest},
        {"background-grey.png", {"--grey"}, nearest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Pixfit r = fit(joined({"background"}, c.options), kData + "/" + c.file);
        EXPECT_EQ(r.run.exit_code, 0);
        ASSERT_EQ(r.bmp.size(), 118u + 19200u);
        EXPECT_EQ(block_of(FELTMAT_PATH, r.bmp), c.expected);
    }
    EXPECT_EQ(fit({"background"}, kData + "/background-source.png").run.out.substr(0, 5), "Wrote");
    // By brightness, the colour picture's levels are its greys': ImageMagick's
    // grey of it is its luminance, to within a level.
    const Pixfit by_brightness = fit({"background"}, kData + "/background-source.png");
    EXPECT_NE(by_brightness.run.out.find(" levels used, by brightness\n"), std::string::npos) << by_brightness.run.out;
    EXPECT_NE(fit({"background", "--red"}, kData + "/background-source.png").run.out.find(" levels used, by red\n"),
              std::string::npos);
}

// tileview's pictures are grey pictures of levels 1-15: pixfit gives the same file back.
TEST_F(PixfitProgram, TileviewsBackgroundPicturesComeBackUnchanged) {
    const std::string rom = dir.file("game.gba");
    write_file(rom, sample_rom(100));
    ASSERT_EQ(run_program(FELTMAT_PATH, {kData + "/background-netpbm.bmp", rom}).out,
              "Background successfully added!\n");
    const std::string pictures = dir.file("pictures");
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
    ASSERT_EQ(run_program(TILEVIEW_PATH, {rom, pictures}).exit_code, 0);
    const std::string picture = pictures + "/background-00000064.bmp";
    const Pixfit r = fit({"background"}, picture);
    EXPECT_EQ(r.bmp, read_file(picture));
}

TEST_F(PixfitProgram, ReducedCardBacksHaveAtMost15ColoursAndAreTheSameEveryRun) {
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--reduce"}, {"--reduce", "--dither"}}) {
        SCOPED_TRACE(options.size());
        const Pixfit first = fit(joined({"cardback", "--scale"}, options), kData + "/background-rgb.png");
        const Pixfit again = fit(joined({"cardback", "--scale"}, options), kData + "/background-rgb.png");
        EXPECT_EQ(first.run.exit_code, 0) << first.run.err;
        ASSERT_EQ(first.bmp.size(), 502u);
        EXPECT_EQ(again.bmp, first.bmp);
        EXPECT_EQ(block_of(DECKSKIN_PATH, first.bmp).size(), 428u);  // deckskin takes it
    }
    // A JPEG has many colours near each other.
    const Pixfit jpeg = fit({"cardback"}, kData + "/card.jpg");
    EXPECT_EQ(jpeg.run.exit_code, 1);
    EXPECT_EQ(jpeg.run.err.find("Picture has "), 0u) << jpeg.run.err;
    EXPECT_NE(jpeg.run.err.find(" colours; a card back can have at most 15 (give --reduce)\n"), std::string::npos);
    for (const std::string jpeg_file : {"card.jpg", "card-progressive.jpg"}) {
        SCOPED_TRACE(jpeg_file);
        const Pixfit reduced = fit({"cardback", "--reduce"}, kData + "/" + jpeg_file);
        EXPECT_EQ(reduced.run.exit_code, 0);
        EXPECT_NE(reduced.run.out.find(" colours (reduced from "), std::string::npos) << reduced.run.out;
        EXPECT_EQ(block_of(DECKSKIN_PATH, reduced.bmp).size(), 428u);
    }
}

#ifndef ROMSKIN_SANITIZED  // the sanitizers take stack of their own
// pixfit's work areas (1.3 MB) are static storage, not the stack: its longest
// runs (a photograph reduced and dithered, a progressive JPEG, a background
// dithered, a palette taken from a picture) work in a 96 KiB stack and write
// what they write in the usual one, byte for byte.
TEST_F(PixfitProgram, RunsInA96KiBStackAndWritesWhatItWritesInTheUsualOne) {
    const std::vector<std::vector<std::string>> runs = {
        {"cardback", "--scale", "--reduce", "--dither", kData + "/card-source.png"},
        {"cardback", "--fit", "contain", "--reduce", kData + "/card-progressive.jpg"},
        {"background", "--scale", "--dither", kData + "/background-source.png"},
        {"cardback", "--scale", "--reduce", "--palette", kData + "/card-source.png", kData + "/card.jpg"},
    };
    RunOptions small_stack;
    small_stack.stack_limit = 96 * 1024;
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.back());
        const std::string usual = dir.file("usual.bmp");
        const std::string small = dir.file("small.bmp");
        const RunResult reference = run_program(kPixfit, joined(args, {usual}));
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        const RunResult r = run_program(kPixfit, joined(args, {small}), small_stack);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Wrote " + small + reference.out.substr(reference.out.find(':')));
        EXPECT_EQ(read_file(small), read_file(usual));
        std::filesystem::remove(usual);
        std::filesystem::remove(small);
    }
}
#endif

TEST_F(PixfitProgram, MessagesAndExitStatuses) {
    const std::string card = kData + "/card-source.png";
    const std::string out = dir.file("o.bmp");
    const std::string usage =
        "Usage: pixfit cardback|background [options] <picture> <bmpfile>\nTry 'pixfit --help' for the options.\n";
    write_file(dir.file("text.txt"), {'h', 'e', 'l', 'l', 'o'});
    write_file(dir.file("scan.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0});
    const Bytes png = read_file(card);
    write_file(dir.file("cut.png"), first(png, png.size() / 2));
    // BMP files end where their pixels do: one cut off one byte early, and one
    // of another encoder and depth cut half-way.
    const Bytes bmp24 = read_file(kData + "/card-24bit.bmp");
    write_file(dir.file("cut24.bmp"), first(bmp24, bmp24.size() - 1));
    const Bytes bmp4 = read_file(kData + "/card-netpbm.bmp");
    write_file(dir.file("cut4.bmp"), first(bmp4, bmp4.size() / 2));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 2, "Give the kind of picture, the picture and the BMP file to write\n" + usage},
        {{"cardback", card}, 2, "Give the kind of picture, the picture and the BMP file to write\n" + usage},
        {{"sprite", card, out}, 2, "'sprite' is not a kind of picture: give cardback or background\n" + usage},
        {{"cardback", "--shrink", card, out}, 2, "Unknown option '--shrink'\n" + usage},
        {{"cardback", card, out, "more"}, 2, "Too many arguments: 'more'\n" + usage},
        {{"cardback", "--matte", "fff", card, out}, 2, "--matte takes a colour as RRGGBB, such as ffffff\n" + usage},
        {{"cardback", card, out, "--matte"}, 2, "--matte takes a colour as RRGGBB, such as ffffff\n" + usage},
        {{"cardback", "--grey", card, out}, 2, "--grey is for a background only\n" + usage},
        {{"background", "--reduce", card, out}, 2, "--reduce is for a card back only\n" + usage},
        {{"cardback", dir.file("missing.png"), out}, 1, "Picture " + dir.file("missing.png") + " could not be found\n"},
        {{"cardback", dir.path(), out}, 1, "Picture " + dir.path() + " could not be read\n"},
        {{"cardback", dir.file("text.txt"), out},
         1,
         dir.file("text.txt") + " is not a picture pixfit reads; it reads " + kFormatsRead + "\n"},
        {{"cardback", dir.file("scan.tif"), out},
         1,
         dir.file("scan.tif") + " is a TIFF file; pixfit reads " + kFormatsRead + " (save it as PNG)\n"},
        {{"cardback", dir.file("cut.png"), out}, 1, dir.file("cut.png") + " is a damaged or cut-short PNG file\n"},
        {{"cardback", dir.file("cut24.bmp"), out}, 1, dir.file("cut24.bmp") + " is a damaged or cut-short BMP file\n"},
        {{"cardback", dir.file("cut4.bmp"), out}, 1, dir.file("cut4.bmp") + " is a damaged or cut-short BMP file\n"},
        {{"cardback", kData + "/card-imagemagick-rle.bmp", out},
         1,
         kData + "/card-imagemagick-rle.bmp is a BMP file of a kind pixfit does not read (run-length compressed); "
                 "save it as PNG\n"},
        {{"cardback", kData + "/background-source.png", out},
         1,
         "Picture is 240x160; a card back is 24x32 (give --scale to resize it)\n"},
        {{"background", card, out}, 1, "Picture is 24x32; a background is 240x160 (give --scale to resize it)\n"},
        {{"cardback", kData + "/card.jpg", out},
         1,
         "Picture has 128 colours; a card back can have at most 15 (give --reduce)\n"},
        {{"cardback", card, dir.file("no/such/folder.bmp")},
         1,
         dir.file("no/such/folder.bmp") + " could not be written\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const RunResult r = run_program(kPixfit, c.args);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(file_exists(out));
}

TEST_F(PixfitProgram, HelpAndVersion) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"cardback", "--help", "x.png", "y.bmp"}, {"--bogus", "-h"}}) {
        const RunResult r = run_program(kPixfit, args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.find("Usage: pixfit cardback|background [options] <picture> <bmpfile>\n"), 0u);
        EXPECT_NE(r.out.find("  --reduce "), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    const RunResult version = run_program(kPixfit, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "pixfit " ROMSKIN_VERSION_TEXT "\n");
}

TEST_F(PixfitProgram, NeverOverwritesAndLeavesNothingHalfWritten) {
    const std::string card = kData + "/card-source.png";
    const std::string taken = dir.file("taken.bmp");
    write_file(taken, {'m', 'i', 'n', 'e'});
    const RunResult exists = run_program(kPixfit, {"cardback", card, taken});
    EXPECT_EQ(exists.exit_code, 1);
    EXPECT_EQ(exists.err, taken + " already exists: not overwritten\n");
    EXPECT_EQ(read_file(taken), (Bytes{'m', 'i', 'n', 'e'}));

    // A write that fails part-way (the file may not grow past 100 bytes) leaves no file.
    const std::string cut = dir.file("cut.bmp");
    RunOptions limited;
    limited.file_size_limit = 100;
    const RunResult failed = run_program(kPixfit, {"cardback", card, cut}, limited);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, cut + " could not be written\n");
    EXPECT_FALSE(file_exists(cut));

    // A picture that fails leaves no file either.
    const std::string none = dir.file("none.bmp");
    EXPECT_EQ(run_program(kPixfit, {"background", card, none}).exit_code, 1);
    EXPECT_FALSE(file_exists(none));

    const RunResult written = run_program(kPixfit, {"cardback", card, dir.file("new.bmp")});
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.out, "Wrote " + dir.file("new.bmp") + ": 24x32, 5 colours\n");
}

// A phone's portrait photo is stored as landscape pixels and an EXIF
// orientation. pixfit turns it upright: the BMP file is the one a PNG file of
// the stored pixels turned by hand gives, and the message gives the upright size.
TEST_F(PixfitProgram, PhotosAreTurnedUprightByTheirExifOrientation) {
    const Bytes jpeg = read_file(kData + "/card.jpg");
    // The stored pixels, as pixfit decodes them.
    SpanSource memory(jpeg);
    ByteSource source = memory.source();
    pixfit::DecodedPicture decoded;
    pixfit::Report report;
    ASSERT_EQ(pixfit::decode_picture(source, decoded, report), pixfit::Outcome::Written);
    const std::span<const std::uint8_t> stored = decoded.pixels();
    const std::size_t width = decoded.size.width;
    const std::size_t height = decoded.size.height;
    // Orientations 6, 3 and 8: turned a quarter clockwise once, twice, three times.
    for (const std::uint16_t orientation : {std::uint16_t{6}, std::uint16_t{3}, std::uint16_t{8}}) {
        SCOPED_TRACE(orientation);
        const std::size_t quarters = orientation == 6 ? 1 : orientation == 3 ? 2 : 3;
        Bytes turned(stored.begin(), stored.end());
        std::size_t w = width;
        std::size_t h = height;
        for (std::size_t q = 0; q < quarters; ++q) {
            // The top row becomes the right-hand column.
            Bytes next(turned.size());
            for (std::size_t y = 0; y < h; ++y) {
                for (std::size_t x = 0; x < w; ++x) {
                    std::copy_n(turned.begin() + static_cast<std::ptrdiff_t>(4 * (y * w + x)), 4,
                                next.begin() + static_cast<std::ptrdiff_t>(4 * (x * h + (h - 1 - y))));
                }
            }
            turned = next;
            std::swap(w, h);
        }
        int png_size = 0;
        unsigned char* png = stbi_write_png_to_mem(turned.data(), static_cast<int>(4 * w), static_cast<int>(w),
                                                   static_cast<int>(h), 4, &png_size);
        ASSERT_NE(png, nullptr);
        write_file(dir.file("upright.png"), Bytes(png, png + png_size));
        std::free(png);  // NOLINT(cppcoreguidelines-no-malloc)
        write_file(dir.file("photo.jpg"), crafted::jpeg_with_exif(jpeg, crafted::exif_oriented(false, orientation)));
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{"cardback", "--scale", "--reduce"}, {"background", "--scale"}}) {
            const Pixfit from_photo = fit(options, dir.file("photo.jpg"));
            const Pixfit from_png = fit(options, dir.file("upright.png"));
            ASSERT_EQ(from_photo.run.exit_code, 0) << from_photo.run.err;
            EXPECT_FALSE(from_photo.bmp.empty());
            EXPECT_EQ(from_photo.bmp, from_png.bmp);
            const auto summary = [](const std::string& out) { return out.substr(out.find(".bmp: ")); };
            EXPECT_EQ(summary(from_photo.run.out), summary(from_png.run.out));
        }
    }
    pixfit::release_picture(decoded);
    // A photo's size: 4032x3024 pixels stored, 3024x4032 upright.
    jpeg::Options photo;
    photo.width = 4032;
    photo.height = 3024;
    photo.components = {{2, 2}, {1, 1}, {1, 1}};
    const Bytes landscape = jpeg::write(photo, [](std::size_t c, std::size_t bx, std::size_t by, std::array<int, 64>& coef) {
        coef[0] = c == 0 ? static_cast<int>((bx + by) % 800) - 400 : static_cast<int>(c) * 40;
    });
    write_file(dir.file("portrait.jpg"), crafted::jpeg_with_exif(landscape, crafted::exif_oriented(true, 6)));
    const Pixfit portrait = fit({"cardback", "--scale", "--reduce"}, dir.file("portrait.jpg"));
    EXPECT_EQ(portrait.run.exit_code, 0) << portrait.run.err;
    EXPECT_NE(portrait.run.out.find(" (scaled from 3024x4032, decoded at 1/2 size)"), std::string::npos)
        << portrait.run.out;
    const Pixfit unscaled = fit({"cardback"}, dir.file("portrait.jpg"));
    EXPECT_EQ(unscaled.run.exit_code, 1);
    EXPECT_NE(unscaled.run.err.find("3024x4032"), std::string::npos) << unscaled.run.err;
}

// Crafted files that cost the program seconds and hundreds of MB are refused
// at once, in the memory a small picture takes.
TEST_F(PixfitProgram, CraftedPicturesAreRefusedAtOnceInLittleMemory) {
    const Bytes jpeg = read_file(kData + "/card.jpg");
    const Bytes baseline = crafted::jpeg_claiming(jpeg, 8192, 8192);
    struct Case {
        std::string name;
        Bytes file;
        std::string message;  // after the path
    };
    const std::vector<Case> cases = {
        // Too short for the blocks it claims: known from its length.
        {"jpeg.jpg", baseline, " is a damaged or cut-short JPEG file\n"},
        {"too-many.jpg", crafted::jpeg_claiming(jpeg, 16384, 16384),
         " is 16384x16384 pixels; pixfit reads pictures of at most 201326592 pixels (201 megapixels)\n"},
        {"scans.jpg", crafted::jpeg_scan_repeated(crafted::jpeg_claiming(jpeg, 240, 160), 50),
         " is a damaged JPEG file: it has more than the 3 scans a sequential JPEG file has\n"},
        {"header.bmp", crafted::bmp_claiming(8192, 8192), " is a damaged or cut-short BMP file\n"},
        // Too large for stb_image, decoded a row at a time: its data ends at once.
        {"interlaced.png", crafted::png_claiming(8192, 8192, 16, 6, true), " is a damaged or cut-short PNG file\n"},
        {"many.png", crafted::png_claiming(16385, 16384, 16, 6, true),
         " is 16385x16384 pixels; pixfit reads pictures of at most 268435456 pixels (268 megapixels)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), c.file);
        const Pixfit r = fit({"cardback", "--scale"}, dir.file(c.name));
        EXPECT_EQ(r.run.exit_code, 1);
        EXPECT_EQ(r.run.err, dir.file(c.name) + c.message);
        EXPECT_TRUE(r.bmp.empty());
#ifndef ROMSKIN_SANITIZED
        EXPECT_LT(r.run.peak_kib, 16 * 1024);
#endif
    }
}

// GIF files as the program reads them: one cut before its first frame is full
// is refused and writes nothing (an existing file given with --force stays
// as it was); codes after the frame, a bomb's megabytes of them too, are not
// read; an animated file gives its first frame, cut in a later one too.
TEST_F(PixfitProgram, GifFilesEndWhereTheirFirstFrameIsFull) {
    const Bytes transparent = read_file(kData + "/card-transparent.gif");
    const Bytes animated = read_file(kData + "/card-animated.gif");
    const auto black = [](const crafted::GifCodes& codes) {
        return crafted::gif_file(24, 32, {{0, 0, 0}, {255, 255, 255}},
                                 {{.width = 24, .height = 32, .data = codes.data()}});
    };
    crafted::GifCodes plain(2);
    plain.literals(std::vector<std::uint8_t>(24 * 32, 0));
    plain.put(plain.end_code());
    crafted::GifCodes early(2);
    early.literals(std::vector<std::uint8_t>(24 * 32 - 1, 0));
    early.put(early.end_code());
    crafted::GifCodes trailing(2);  // a code not yet made after the frame's last
    trailing.literals(std::vector<std::uint8_t>(24 * 32, 0));
    trailing.put(trailing.next() + 1);
    crafted::GifCodes bomb(2);
    (void)crafted::gif_bomb(bomb, 24 * 32, 5000000);
    bomb.put(bomb.clear_code());
    bomb.put(bomb.next());  // made from no code: stb_image refuses it, where it reads it
    struct Case {
        std::string name;
        Bytes file;
        int status;
        std::string message;  // after the path (failure) or after "Wrote <bmp>: "
        std::string same_as;  // a file of the same picture, whose BMP it gives
    };
    const std::vector<Case> cases = {
        {"half.gif", first(transparent, transparent.size() / 2), 1, " is a damaged or cut-short GIF file\n", ""},
        {"descriptor.gif", first(transparent, 90), 1, " is a damaged or cut-short GIF file\n", ""},
        {"last-byte.gif", first(transparent, 184), 1, " is a damaged or cut-short GIF file\n", ""},
        {"early-end.gif", black(early), 1, " is a damaged or cut-short GIF file\n", ""},
        {"no-trailer.gif", first(transparent, transparent.size() - 1), 0,
         "24x32, 5 colours, 300 pixels not opaque put on f0e0c0\n", "card-transparent.gif"},
        {"trailing.gif", black(trailing), 0, "24x32, 1 colour\n", "plain.gif"},
        {"bomb.gif", black(bomb), 0, "24x32, 1 colour\n", "plain.gif"},
        {"second-frame-cut.gif", first(animated, 280), 0, "24x32, 5 colours\n", "card-source.png"},
        {"first-frame-cut.gif", first(animated, 150), 1, " is a damaged or cut-short GIF file\n", ""},
    };
    write_file(dir.file("plain.gif"), black(plain));
    write_file(dir.file("card-transparent.gif"), transparent);
    write_file(dir.file("card-source.png"), read_file(kData + "/card-source.png"));
    const Bytes mine{'m', 'i', 'n', 'e'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir.file(c.name);
        write_file(picture, c.file);
        const Pixfit r = fit({"cardback", "--matte", "f0e0c0"}, picture);
        EXPECT_EQ(r.run.exit_code, c.status);
        if (c.status != 0) {
            EXPECT_EQ(r.run.err, picture + c.message);
            EXPECT_EQ(r.run.out, "");
            EXPECT_TRUE(r.bmp.empty());
            const std::string kept = dir.file("kept.bmp");
            write_file(kept, mine);
            EXPECT_EQ(run_program(kPixfit, {"cardback", "--force", picture, kept}).exit_code, 1);
            EXPECT_EQ(read_file(kept), mine);
            continue;
        }
        EXPECT_EQ(r.run.err, "");
        const std::size_t colon = r.run.out.find(": ");
        EXPECT_EQ(colon == std::string::npos ? r.run.out : r.run.out.substr(colon + 2), c.message);
        EXPECT_EQ(r.bmp, fit({"cardback", "--matte", "f0e0c0"}, dir.file(c.same_as)).bmp);
        EXPECT_EQ(r.bmp.size(), 118u + 384u);
    }
}

// A valid picture that the system has no memory for is said to be so, not damaged.
TEST_F(PixfitProgram, APictureBeyondTheMemoryLimitIsOutOfMemory) {
#ifdef ROMSKIN_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
    const std::string picture = dir.file("large.png");
    write_file(picture, crafted::png_of_zeros(4000, 4000, 8, 6, false));
    const std::string out = dir.file("out.bmp");
    RunOptions limited;
    limited.memory_limit = std::uint64_t{64} << 20;
    const RunResult r = run_program(kPixfit, {"cardback", "--scale", picture, out}, limited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Not enough memory to convert " + picture + "\n");
    EXPECT_FALSE(file_exists(out));
    const RunResult whole = run_program(kPixfit, {"cardback", "--scale", picture, out});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
#endif
}

TEST_F(PixfitProgram, OutputNamesUpToTheNameLimitAreWrittenAndLeaveNothingElse) {
    const std::string card = kData + "/card-source.png";
    const Pixfit reference = fit({"cardback"}, card);
    ASSERT_EQ(reference.run.exit_code, 0);
    TempDir out_dir;
    for (const std::size_t length : {std::size_t{200}, std::size_t{245}, std::size_t{250}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        const std::string out = out_dir.file(name);
        const RunResult r = run_program(kPixfit, {"cardback", card, out});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Wrote " + out + ": 24x32, 5 colours\n");
        EXPECT_EQ(read_file(out), reference.bmp);
    }
    EXPECT_EQ(names_in(out_dir.path()).size(), 4u);  // no temporary file left beside them
}

TEST_F(PixfitProgram, ForceReplacesARegularFileInOneStepAndNothingElse) {
    const std::string card = kData + "/card-source.png";
    const Pixfit reference = fit({"cardback"}, card);
    ASSERT_EQ(reference.run.exit_code, 0);
    TempDir out_dir;
    const Bytes mine{'m', 'i', 'n', 'e'};

    // A regular file is replaced; a missing one is written.
    const std::string old_file = out_dir.file("old.bmp");
    write_file(old_file, mine);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cardback", "--force", card, old_file}, {"--force", "cardback", card, out_dir.file("new.bmp")}}) {
        const RunResult r = run_program(kPixfit, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Wrote " + args.back() + ": 24x32, 5 colours\n");
        EXPECT_EQ(read_file(args.back()), reference.bmp);
    }

    // Anything else of that name is left as it was.
    const std::string folder = out_dir.file("folder.bmp");
    const std::string fifo = out_dir.file("fifo.bmp");
    const std::string link = out_dir.file("link.bmp");
    const std::string target = out_dir.file("target");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(target, mine);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    RunOptions bounded;
    bounded.time_limit_seconds = 10;
    for (const std::string& path : {folder, fifo, link}) {
        SCOPED_TRACE(path);
        const RunResult r = run_program(kPixfit, {"cardback", "--force", card, path}, bounded);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, path + " is not a regular file: not replaced\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), mine);

    // A replacement that fails part-way leaves the old file whole.
    const std::string kept = out_dir.file("kept.bmp");
    write_file(kept, mine);
    RunOptions limited;
    limited.file_size_limit = 100;
    const RunResult failed = run_program(kPixfit, {"cardback", "--force", card, kept}, limited);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, kept + " could not be written\n");
    EXPECT_EQ(read_file(kept), mine);

    EXPECT_EQ(names_in(out_dir.path()), (std::set<std::string>{"old.bmp", "new.bmp", "folder.bmp", "fifo.bmp",
                                                               "link.bmp", "target", "kept.bmp"}));
}

// A card back in an artist's own colours: from a palette file or from
// another card back's picture (tileview's, whose transparent slot is not a
// colour), the colours used saved as a GIMP palette that gives the same file
// again. Each refusal says why and leaves no file; backgrounds take no palette.
TEST_F(PixfitProgram, CardBacksTakeTheColoursOfAPaletteAndSaveThem) {
    const std::string card = kData + "/card-source.png";
    const Pixfit own = fit({"cardback"}, card);
    ASSERT_EQ(own.run.exit_code, 0);
    // The card back's colours as a GIMP palette, reversed, plus two more.
    {
        std::string gpl = "GIMP Palette\nName: mine\n";
        for (std::size_t i = 5; i-- > 0;) {
            gpl += std::to_string(own.bmp[54 + 4 * i + 2]) + " " + std::to_string(own.bmp[54 + 4 * i + 1]) + " " +
                   std::to_string(own.bmp[54 + 4 * i]) + "\n";
        }
        gpl += "0 255 0 green\n255 0 255\n";
        write_file(dir.file("mine.gpl"), Bytes(gpl.begin(), gpl.end()));
    }
    const std::string out = dir.file("given.bmp");
    const std::string saved = dir.file("given.gpl");
    const RunResult given =
        run_program(kPixfit, {"cardback", "--palette", dir.file("mine.gpl"), "--save-palette", saved, card, out});
    ASSERT_EQ(given.exit_code, 0) << given.err;
    EXPECT_EQ(given.out, "Wrote " + out + " and " + saved + ": 24x32, 5 of the 7 given colours\n");
    EXPECT_EQ(block_of(DECKSKIN_PATH, read_file(out)), block_of(DECKSKIN_PATH, own.bmp));
    // The saved palette gives the same file; so does the card back tileview writes of the block.
    const Pixfit again = fit({"cardback", "--palette", saved}, card);
    EXPECT_EQ(again.run.out.substr(again.run.out.find(": ") + 2), "24x32, 5 of the 5 given colours\n");
    EXPECT_EQ(again.bmp, read_file(out));
    const std::string rom = dir.file("game.gba");
    write_file(rom, sample_rom(100));
    write_file(dir.file("card.bmp"), own.bmp);
    ASSERT_EQ(run_program(DECKSKIN_PATH, {dir.file("card.bmp"), rom}).exit_code, 0);
    TempDir pictures;
    ASSERT_EQ(run_program(TILEVIEW_PATH, {rom, pictures.path()}).exit_code, 0);
    const std::set<std::string> written = names_in(pictures.path());
    ASSERT_EQ(written.size(), 1u);
    const Pixfit from_tileview = fit({"cardback", "--palette", pictures.file(*written.begin())}, card);
    EXPECT_EQ(from_tileview.run.out.substr(from_tileview.run.out.find(": ") + 2), "24x32, 5 of the 5 given colours\n");
    EXPECT_EQ(block_of(DECKSKIN_PATH, from_tileview.bmp), block_of(DECKSKIN_PATH, own.bmp));

    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen += std::to_string(16 * i) + " 0 0\n";
    }
    const std::string sixteen_gpl = "GIMP Palette\n" + sixteen;
    write_file(dir.file("sixteen.gpl"), Bytes(sixteen_gpl.begin(), sixteen_gpl.end()));
    const std::string same = "#ff0000 #fe0707\n";
    write_file(dir.file("same.txt"), Bytes(same.begin(), same.end()));
    write_file(dir.file("notes.txt"), Bytes{'h', 'i', '\n'});
    write_file(dir.file("taken.gpl"), Bytes{'m', 'i', 'n', 'e'});
    const std::string usage =
        "Usage: pixfit cardback|background [options] <picture> <bmpfile>\nTry 'pixfit --help' for the options.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string bmp = dir.file("none.bmp");
    const std::vector<Case> cases = {
        {{"cardback", "--palette", dir.file("sixteen.gpl"), card, bmp},
         1,
         "Palette " + dir.file("sixteen.gpl") + " has 16 colours; a card back can have at most 15\n"},
        {{"cardback", "--palette", dir.file("same.txt"), card, bmp},
         1,
         "Palette " + dir.file("same.txt") +
             " has ff0000 and fe0707, which a card back stores as one colour (five bits of red, green and blue)\n"},
        {{"cardback", "--palette", dir.file("notes.txt"), card, bmp},
         1,
         dir.file("notes.txt") +
             " is not a palette pixfit reads; it reads GIMP (.gpl), JASC-PAL (.pal) and Adobe (.act) palettes, "
             "lists of hex colours, and the colours of a picture\n"},
        {{"cardback", "--palette", dir.file("missing.gpl"), card, bmp},
         1,
         "Palette " + dir.file("missing.gpl") + " could not be found\n"},
        {{"cardback", "--save-palette", dir.file("taken.gpl"), card, bmp},
         1,
         dir.file("taken.gpl") + " already exists: not overwritten\n"},
        {{"cardback", "--save-palette", dir.file("no/such/folder.gpl"), card, bmp},
         1,
         dir.file("no/such/folder.gpl") + " could not be written\n"},
        {{"background", "--palette", dir.file("mine.gpl"), card, bmp},
         2,
         "--palette is for a card back only\n" + usage},
        {{"background", "--save-palette", saved, card, bmp}, 2, "--save-palette is for a card back only\n" + usage},
        {{"cardback", card, bmp, "--palette"}, 2, "--palette takes a file name\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const RunResult r = run_program(kPixfit, c.args);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(bmp));
    }
    EXPECT_EQ(read_file(dir.file("taken.gpl")), (Bytes{'m', 'i', 'n', 'e'}));
    // --force replaces both.
    const RunResult forced =
        run_program(kPixfit, {"cardback", "--force", "--save-palette", dir.file("taken.gpl"), card, out});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(read_file(out), own.bmp);
    const Bytes replaced = read_file(dir.file("taken.gpl"));
    const std::string header = "GIMP Palette\nName: given.bmp\n";
    EXPECT_EQ(std::string(replaced.begin(),
                          replaced.begin() + static_cast<std::ptrdiff_t>(std::min(header.size(), replaced.size()))),
              header);
}

}  // namespace
}  // namespace romskin::test

// Pictures written by ImageMagick (both of its BMP writers), netpbm and GIMP: each
// writer's file of the same picture gives the same block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"

namespace romskin::test {
namespace {

const std::string kData = TEST_DATA_DIR;

// The block a tool appends for a picture, on an empty ROM image.
Bytes block_of(const std::string& program, const std::string& picture, const std::string& added) {
    TempDir dir;
    const std::string rom = dir.file("rom.gba");
    write_file(rom, {});
    expect_run(program, {kData + "/" + picture, rom}, added);
    return read_file(rom);
}

TEST(RealEncoders, CardBacksFromEveryWriterGiveTheSameBlock) {
    const std::string added = "Cardback successfully added!\n";
    const Bytes bmp3 = block_of(DECKSKIN_PATH, "card-imagemagick-bmp3.bmp", added);
    ASSERT_EQ(bmp3.size(), 428u);
    EXPECT_EQ(block_of(DECKSKIN_PATH, "card-imagemagick.bmp", added), bmp3);
    EXPECT_EQ(block_of(DECKSKIN_PATH, "card-netpbm.bmp", added), bmp3);
    EXPECT_EQ(block_of(DECKSKIN_PATH, "card-gimp.bmp", added), bmp3);  // a 5-entry palette
    // The picture's top-left pixel is the cream background #f0e0c0: blue 24, green 28, red 30.
    EXPECT_EQ(bmp3[12 + 2], 0x63);
    EXPECT_EQ(bmp3[12 + 3], 0x9E);
    EXPECT_EQ(bmp3[12 + 32] >> 4, 1);
}

TEST(RealEncoders, BackgroundsFromEveryWriterGiveTheSameBlock) {
    const std::string added = "Background successfully added!\n";
    const Bytes bmp3 = block_of(FELTMAT_PATH, "background-imagemagick-bmp3.bmp", added);
    EXPECT_EQ(block_of(FELTMAT_PATH, "background-imagemagick.bmp", added), bmp3);
    EXPECT_EQ(block_of(FELTMAT_PATH, "background-netpbm.bmp", added), bmp3);
    EXPECT_EQ(block_of(FELTMAT_PATH, "background-gimp.bmp", added), bmp3);
    EXPECT_EQ(text_of(Bytes(bmp3.begin(), bmp3.begin() + 8)), "BACKGRND");
}

// ImageMagick compresses only 8-bit data (RLE8), which the depth check refuses first.
TEST(RealEncoders, ARunLengthCompressedFileIsRefused) {
    TempDir dir;
    const std::string rom = dir.file("rom.gba");
    write_file(rom, {1, 2, 3});
    expect_run(DECKSKIN_PATH, {kData + "/card-imagemagick-rle.bmp", rom}, "Error: Bitmap must be 16 colors\n");
    EXPECT_EQ(read_file(rom), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace romskin::test

// The indexed PNG writer: whole files byte for byte on a small case, the
// file read back by a small reader of the tests' own (every chunk's CRC32,
// the stored blocks, the Adler-32, every pixel) at every enlargement, and the
// pictures of both kinds of block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pictures.h"
#include "png4_write.h"
#include "support/bps_builder.h"
#include "support/files.h"

namespace romskin::test {
namespace {

// 4 x 2 pixels, the BMP's rows bottom-up: the top row 15 14 0 5, the bottom row 0 1 2 3.
const Bytes kSmallPixels = {0x01, 0x23, 0xFE, 0x05};

// The three channels run differently over the sixteen entries, so a writer that swaps two of them
// gives other bytes. Entry 1 is red 254, green 3, blue 16 and stands in PLTE as FE 03 10, although
// the struct lists blue first.
Palette small_palette() {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = PaletteEntry{.blue = static_cast<std::uint8_t>(i * 16), .green = static_cast<std::uint8_t>(i * 3),
                                  .red = static_cast<std::uint8_t>(255 - i)};
    }
    return palette;
}

// The buffer gets ten spare bytes of 0xAA behind the predicted size: a writer that runs past its
// end changes them, and one that disagrees with png4_file_bytes fails the size check. The spare
// bytes are cut off before the file is returned. The checks are EXPECTs because an ASSERT cannot
// stand in a function that returns a value.
Bytes write(std::size_t width, std::size_t height, const Palette& palette, bool transparent_0, const Bytes& pixels,
            std::size_t zoom) {
    Bytes out(png4_file_bytes(width, height, zoom, transparent_0) + 10, 0xAA);
    const std::size_t size = write_png4(out, width, height, palette, transparent_0, pixels, zoom);
    EXPECT_EQ(size, png4_file_bytes(width, height, zoom, transparent_0));
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(size), out.end()), Bytes(10, 0xAA)) << "past its end";
    out.resize(size);
    return out;
}

TEST(Png4, ASmallPictureIsWrittenByteForByte) {
    // Checked once with Python's zlib and ImageMagick.
    const Bytes expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x04, 0x03, 0x00, 0x00, 0x00, 0x8D, 0x86, 0x60,
        0x50, 0x00, 0x00, 0x00, 0x30, 0x50, 0x4C, 0x54, 0x45, 0xFF, 0x00, 0x00, 0xFE, 0x03, 0x10, 0xFD,
        0x06, 0x20, 0xFC, 0x09, 0x30, 0xFB, 0x0C, 0x40, 0xFA, 0x0F, 0x50, 0xF9, 0x12, 0x60, 0xF8, 0x15,
        0x70, 0xF7, 0x18, 0x80, 0xF6, 0x1B, 0x90, 0xF5, 0x1E, 0xA0, 0xF4, 0x21, 0xB0, 0xF3, 0x24, 0xC0,
        0xF2, 0x27, 0xD0, 0xF1, 0x2A, 0xE0, 0xF0, 0x2D, 0xF0, 0x19, 0xA7, 0xC0, 0xE8, 0x00, 0x00, 0x00,
        0x01, 0x74, 0x52, 0x4E, 0x53, 0x00, 0x40, 0xE6, 0xD8, 0x66, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44,
        0x41, 0x54, 0x78, 0x01, 0x01, 0x06, 0x00, 0xF9, 0xFF, 0x00, 0xFE, 0x05, 0x00, 0x01, 0x23, 0x05,
        0x35, 0x01, 0x28, 0xBD, 0x67, 0xC7, 0x31, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82,
    };
    // The image data shows the row order turned round: after a filter byte of 0 comes the top row
    // FE 05, which is second in kSmallPixels, then another 0 and the bottom row 01 23. IDAT's
    // length 0x11 is 2 bytes of zlib header, 5 of block header, these 6 and 4 of Adler-32.
    EXPECT_EQ(write(4, 2, small_palette(), true, kSmallPixels, 1), expected);
    // Twice as large: each row twice, each pixel twice.
    const Bytes zoomed = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x04, 0x03, 0x00, 0x00, 0x00, 0x41, 0xE3, 0x63,
        0xC3, 0x00, 0x00, 0x00, 0x30, 0x50, 0x4C, 0x54, 0x45, 0xFF, 0x00, 0x00, 0xFE, 0x03, 0x10, 0xFD,
        0x06, 0x20, 0xFC, 0x09, 0x30, 0xFB, 0x0C, 0x40, 0xFA, 0x0F, 0x50, 0xF9, 0x12, 0x60, 0xF8, 0x15,
        0x70, 0xF7, 0x18, 0x80, 0xF6, 0x1B, 0x90, 0xF5, 0x1E, 0xA0, 0xF4, 0x21, 0xB0, 0xF3, 0x24, 0xC0,
        0xF2, 0x27, 0xD0, 0xF1, 0x2A, 0xE0, 0xF0, 0x2D, 0xF0, 0x19, 0xA7, 0xC0, 0xE8, 0x00, 0x00, 0x00,
        0x01, 0x74, 0x52, 0x4E, 0x53, 0x00, 0x40, 0xE6, 0xD8, 0x66, 0x00, 0x00, 0x00, 0x1F, 0x49, 0x44,
        0x41, 0x54, 0x78, 0x01, 0x01, 0x14, 0x00, 0xEB, 0xFF, 0x00, 0xFF, 0xEE, 0x00, 0x55, 0x00, 0xFF,
        0xEE, 0x00, 0x55, 0x00, 0x00, 0x11, 0x22, 0x33, 0x00, 0x00, 0x11, 0x22, 0x33, 0x4A, 0x0E, 0x05,
        0x51, 0xBC, 0x3E, 0x90, 0x40, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82,
    };
    // The top row FE 05 becomes FF EE 00 55 and is written twice, each time behind its own filter
    // byte. Four rows of 5 bytes make the stored block's length 0x14.
    EXPECT_EQ(write(4, 2, small_palette(), true, kSmallPixels, 2), zoomed);
}

TEST(Png4, Adler32HasItsKnownValues) {
    const std::string text = "Wikipedia";
    EXPECT_EQ(adler32(Bytes(text.begin(), text.end())), 0x11E60398u);
    // The sums start at a = 1 and b = 0, so no bytes at all give 1, not 0.
    EXPECT_EQ(adler32({}), 1u);
    // Long runs of the largest byte, where the sums must be reduced in time.
    const Bytes high(100000, 0xFF);
    // The plain form of the checksum, reduced after each byte, serves as the reference. Left
    // unreduced, b would pass 32 bits after fewer than 6,000 bytes of 0xFF, so 100,000 of them
    // show a reduction that comes too late.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : high) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32(high), (b << 16) | a);
    // The second argument carries the checksum of the bytes before, so a sum taken in two pieces
    // must equal the sum taken in one.
    EXPECT_EQ(adler32(std::span(high).subspan(777), adler32(std::span(high).first(777))), adler32(high));
}

// Reads the most significant byte first, the order of PNG's lengths, sizes and CRCs and of zlib's
// Adler-32. Nothing is checked here: four bytes must remain from at.
std::uint32_t be32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
}

// What a reader of stored-block PNG files finds in one.
struct ReadPng {
    // The size IHDR states, thus after the enlargement.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The chunk types in file order, so that one comparison finds a chunk missing, added or
    // misplaced.
    std::vector<std::string> chunks;
    Bytes palette;       // PLTE's bytes
    Bytes transparency;  // tRNS's bytes
    // The top row comes first, unlike in the BMP's pixel array.
    std::vector<Bytes> rows;  // each row's indices, one a pixel
};

// Walks the chunks, joins the IDAT data, unwraps the stored blocks and splits the result into rows
// of indices. It understands just what the writer is meant to produce: 4-bit indexed colour,
// stored blocks and filter 0. Most checks let the reading go on after a failure, so callers must
// assert the number of rows before they index them.
ReadPng read_png(const Bytes& file) {
    ReadPng png;
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), signature);
    Bytes stream;
    // A chunk is 12 bytes besides its data: length, type and CRC. IEND has no data, so its 12
    // bytes are the last that satisfy the condition.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(file, at);
        // Type and data are taken together because the CRC covers both, but not the length.
        const Bytes typed(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        const std::string type(typed.begin(), typed.begin() + 4);
        const Bytes data(typed.begin() + 4, typed.end());
        EXPECT_EQ(be32(file, at + 8 + length), reference_crc32(typed)) << type;
        png.chunks.push_back(type);
        if (type == "IHDR") {
            png.width = be32(data, 0);
            png.height = be32(data, 4);
            // Bit depth 4, colour type 3 (indexed), then compression, filter method and
            // interlacing, each 0.
            EXPECT_EQ(Bytes(data.begin() + 8, data.end()), (Bytes{4, 3, 0, 0, 0}));
        } else if (type == "PLTE") {
            png.palette = data;
        } else if (type == "tRNS") {
            png.transparency = data;
        } else if (type == "IDAT") {
            stream.insert(stream.end(), data.begin(), data.end());
        }
        at += 12 + length;
    }
    // The zlib stream: its header, stored blocks up to the last, the Adler-32.
    EXPECT_EQ(stream.at(0), 0x78);
    // The two header bytes, read as one big-endian number, must be a multiple of 31: 0x7801 is
    // 30721, or 31 times 991.
    EXPECT_EQ((stream.at(0) << 8 | stream.at(1)) % 31, 0);
    Bytes raw;
    std::size_t at = 2;
    for (bool last = false; !last;) {
        // Bit 0 marks the last block, and bits 1 and 2 give its type, 0 for stored. Stored blocks
        // end on a byte boundary, so the next header starts with a fresh byte.
        last = (stream.at(at) & 1) != 0;
        EXPECT_EQ(stream.at(at) & 6, 0) << "stored";
        // Deflate stores the length low byte first, unlike PNG's own numbers, and its complement
        // after it: 0x0006 goes with 0xFFF9.
        const std::size_t length = stream.at(at + 1) | stream.at(at + 2) << 8;
        EXPECT_EQ(length ^ (stream.at(at + 3) | stream.at(at + 4) << 8), 0xFFFFu);
        // A block before the last must be full, or the file would be longer than its predicted
        // size.
        EXPECT_TRUE(last || length == kStoredBlockBytes);
        raw.insert(raw.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
        at += 5 + length;
    }
    EXPECT_EQ(stream.size(), at + 4);
    EXPECT_EQ(be32(stream, at), adler32(raw));
    // One filter byte, then two pixels a byte, rounded up: 24 pixels take 13 bytes.
    const std::size_t row_bytes = 1 + (png.width + 1) / 2;
    EXPECT_EQ(raw.size(), row_bytes * png.height);
    // The second condition stops at the last whole row, so a short stream gives too few rows
    // instead of a read past its end.
    for (std::size_t y = 0; y < png.height && (y + 1) * row_bytes <= raw.size(); ++y) {
        EXPECT_EQ(raw[y * row_bytes], 0) << "filter";
        Bytes row;
        for (std::size_t x = 0; x < png.width; ++x) {
            const std::uint8_t byte = raw[y * row_bytes + 1 + x / 2];
            // The high half of a byte is the left pixel.
            row.push_back(static_cast<std::uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 0x0F));
        }
        png.rows.push_back(row);
    }
    return png;
}

// The index at (x, y) from the top of a BMP's pixel array.
std::uint8_t bmp_index(const Bytes& pixels, std::size_t width, std::size_t height, std::size_t x, std::size_t y) {
    // The rows lie bottom-up without padding, width / 2 bytes each, which needs an even width. In
    // kSmallPixels the pixel (0, 0) is in byte (2 - 1 - 0) * 4 / 2 = 2, 0xFE, whose high half is
    // 15.
    const std::uint8_t byte = pixels[(height - 1 - y) * width / 2 + x / 2];
    return static_cast<std::uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 0x0F);
}

TEST(Png4, EveryEnlargementReadsBackPixelForPixel) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(30);
    struct Size {
        std::size_t width, height;
    };
    for (const Size size : {Size{2, 1}, Size{24, 32}, Size{240, 160}, Size{6, 3}}) {
        Bytes pixels(size.width * size.height / 2);
        for (auto& byte : pixels) {
            byte = static_cast<std::uint8_t>(random());
        }
        // Odd enlargements let a pixel's run end in the middle of a byte: times 3, the indices A
        // and B become AA AB BB.
        for (const std::size_t zoom : {1, 2, 3, 7, 16}) {
            for (const bool transparent : {false, true}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " times " +
                             std::to_string(zoom) + (transparent ? " transparent" : ""));
                const ReadPng png = read_png(write(size.width, size.height, small_palette(), transparent, pixels, zoom));
                EXPECT_EQ(png.width, size.width * zoom);
                EXPECT_EQ(png.height, size.height * zoom);
                const std::vector<std::string> chunks =
                    transparent ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
                                : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
                EXPECT_EQ(png.chunks, chunks);
                // The single 0 makes palette entry 0 transparent; entries that tRNS does not reach
                // are opaque.
                EXPECT_EQ(png.transparency, transparent ? Bytes{0} : Bytes{});
                ASSERT_EQ(png.rows.size(), png.height);
                // One flag stands for the whole picture, since 240x160 times 16 is 9,830,400
                // pixels, too many for an expectation each.
                bool same = true;
                for (std::size_t y = 0; y < png.height; ++y) {
                    for (std::size_t x = 0; x < png.width; ++x) {
                        same = same && png.rows[y][x] == bmp_index(pixels, size.width, size.height, x / zoom, y / zoom);
                    }
                }
                EXPECT_TRUE(same);
            }
        }
    }
}

// Where the image data fills its stored blocks exactly (a row of 257 bytes,
// 255 rows make 65,535 bytes), one byte short of that, and one past it; and a
// zoom of 0, which is taken as 1 by both the size and the writer.
TEST(Png4, StoredBlocksEndExactlyAtTheirLimitAndZeroZoomIsOne) {
    struct Case {
        std::size_t width, height, zoom;
        std::size_t blocks;  // stored blocks in the zlib stream
    };
    // Rows of 257 bytes fill one block with 255 rows and two with 510, whether the width is 512 or
    // 256 times 2; an extra empty block at the end would fail the count. Width 510 gives 256 * 255
    // = 65,280 bytes in one block, width 514 gives 258 * 255 = 65,790 in two.
    for (const Case c : {Case{512, 255, 1, 1}, Case{512, 510, 1, 2}, Case{256, 255, 2, 2}, Case{510, 255, 1, 1},
                         Case{514, 255, 1, 2}, Case{24, 32, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " times " + std::to_string(c.zoom));
        Bytes pixels(c.width * c.height / 2);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        const Bytes file = write(c.width, c.height, small_palette(), false, pixels, c.zoom);
        const std::size_t zoom = c.zoom == 0 ? 1 : c.zoom;
        EXPECT_EQ(file, write(c.width, c.height, small_palette(), false, pixels, zoom));
        const std::size_t raw = (1 + c.width * zoom / 2) * c.height * zoom;
        EXPECT_EQ(file.size(), png4_file_bytes(c.width, c.height, zoom, false));
        // The parts in order: signature, IHDR, PLTE with 48 bytes of colours, IDAT's frame, zlib
        // header, rows, 5 bytes a block, Adler-32 and IEND. For 512x255 that is 65,663 bytes. The
        // single 12 for IDAT also means that the data is in one chunk.
        EXPECT_EQ(file.size(), 8 + 25 + 60 + 12 + 2 + raw + 5 * c.blocks + 4 + 12);
        const ReadPng png = read_png(file);
        ASSERT_EQ(png.rows.size(), c.height * zoom);
        bool same = true;
        for (std::size_t y = 0; y < png.rows.size(); ++y) {
            for (std::size_t x = 0; x < c.width * zoom; ++x) {
                same = same && png.rows[y][x] == bmp_index(pixels, c.width, c.height, x / zoom, y / zoom);
            }
        }
        EXPECT_TRUE(same);
    }
}

// The BMP that picture_file makes from the same block is the reference, so the two exports must
// agree on colours and pixels. The blocks are random bytes.
TEST(Png4, BlockPicturesHaveTheirPalettesAndTheBmpsPixels) {
    std::mt19937 random(31);
    for (const BlockKind kind : {BlockKind::Cardback, BlockKind::Background}) {
        const BlockInfo& info = block_info(kind);
        Bytes picture(kind == BlockKind::Cardback ? kCardbackPayloadBytes : kBackgroundBytes);
        for (auto& byte : picture) {
            byte = static_cast<std::uint8_t>(random());
        }
        Bytes bmp(kMaxPictureFileBytes);
        // The buffer starts at the largest size and is cut to the length picture_file returns, so
        // that the pixel array below ends where the file does.
        bmp.resize(picture_file(kind, picture, bmp));
        const Bytes bmp_pixels(bmp.begin() + static_cast<std::ptrdiff_t>(kBmp16HeadBytes), bmp.end());
        for (const std::size_t zoom : {std::size_t{1}, std::size_t{5}, kMaxPictureZoom}) {
            Bytes file(picture_png_bytes(kind, zoom));
            // Checked up to kMaxPictureZoom, so a buffer of kMaxPicturePngBytes holds either kind
            // at the largest enlargement.
            ASSERT_LE(file.size(), kMaxPicturePngBytes);
            EXPECT_EQ(picture_png(kind, picture, zoom, file), file.size());
            const ReadPng png = read_png(file);
            // The BMP's palette (blue, green, red, 0 each) as PLTE's red, green, blue.
            Bytes palette;
            // The colours start at byte 54, after the BMP's 14-byte file header and 40-byte info
            // header, four bytes an entry. Entry 1 is read from bytes 60, 59 and 58.
            for (std::size_t i = 0; i < 16; ++i) {
                palette.push_back(bmp[54 + 4 * i + 2]);
                palette.push_back(bmp[54 + 4 * i + 1]);
                palette.push_back(bmp[54 + 4 * i]);
            }
            EXPECT_EQ(png.palette, palette);
            // Index 0 is transparent in a card back, while a background has no tRNS chunk.
            EXPECT_EQ(png.transparency, kind == BlockKind::Cardback ? Bytes{0} : Bytes{});
            ASSERT_EQ(png.rows.size(), info.height * zoom);
            bool same = true;
            for (std::size_t y = 0; y < png.rows.size(); ++y) {
                for (std::size_t x = 0; x < info.width * zoom; ++x) {
                    same = same && png.rows[y][x] == bmp_index(bmp_pixels, info.width, info.height, x / zoom, y / zoom);
                }
            }
            EXPECT_TRUE(same) << info.tool << " times " << zoom;
        }
    }
}

}  // namespace
}  // namespace romskin::test

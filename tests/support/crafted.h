// Small picture files made to cost a decoder as much as they can: headers that
// claim large sizes over a few bytes of data, and JPEG files with scans
// repeated. The tests and the decoding benchmark make them here, so that no
// large file is kept in the tree. Include in one file of a program only: it
// holds stb_image_write's compressor.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace romskin::crafted {

using Bytes = std::vector<std::uint8_t>;

inline void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

// A PNG file of the given size and kind whose rows are all zero: a few
// kilobytes for millions of pixels. colour_type 3 gets a palette of one black entry.
inline Bytes png_of_zeros(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
                          bool interlaced) {
    const std::size_t channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    const auto row_bytes = [&](std::size_t w) { return w == 0 ? 0 : 1 + (w * channels * depth + 7) / 8; };
    std::size_t raw = 0;
    if (interlaced) {
        constexpr std::array<std::size_t, 7> x0{0, 4, 0, 2, 0, 1, 0}, y0{0, 0, 4, 0, 2, 0, 1};
        constexpr std::array<std::size_t, 7> dx{8, 8, 4, 4, 2, 2, 1}, dy{8, 8, 8, 4, 4, 2, 2};
        for (std::size_t p = 0; p < 7; ++p) {
            const std::size_t w = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
            const std::size_t h = height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
            raw += h * row_bytes(w);
        }
    } else {
        raw = height * row_bytes(width);
    }
    std::vector<unsigned char> zeros(raw, 0);
    int packed_size = 0;
    unsigned char* packed = stbi_zlib_compress(zeros.data(), static_cast<int>(zeros.size()), &packed_size, 9);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    png_chunk(out, "IHDR", ihdr);
    if (colour_type == 3) {
        png_chunk(out, "PLTE", {0, 0, 0});
    }
    png_chunk(out, "IDAT", Bytes(packed, packed + packed_size));
    png_chunk(out, "IEND", {});
    std::free(packed);  // NOLINT(cppcoreguidelines-no-malloc)
    return out;
}

// The offset of a JPEG file's first marker `marker`, or 0.
inline std::size_t jpeg_marker_at(const Bytes& jpeg, std::uint8_t marker) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            return i;
        }
    }
    return 0;
}

// The JPEG file with its frame header claiming another size, every component
// at full resolution, and its first scan's header followed by the file's end:
// the scan's data runs out at once, and the decoder goes on with zeros over
// the whole picture.
inline Bytes jpeg_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    std::size_t sof = jpeg_marker_at(jpeg, 0xC0);
    if (sof == 0) {
        sof = jpeg_marker_at(jpeg, 0xC2);
    }
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    for (std::size_t c = 0; c < jpeg[sof + 9]; ++c) {
        jpeg[sof + 11 + 3 * c] = 0x11;
    }
    const std::size_t sos = jpeg_marker_at(jpeg, 0xDA);
    const std::size_t length = std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3];
    jpeg.resize(sos + 2 + length);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// jpeg_claiming's file made grey: its frame and its scan of the first
// component alone, so that the decoder holds one byte a pixel for it.
inline Bytes jpeg_grey_claiming(const Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
    Bytes out = jpeg_claiming(jpeg, width, height);
    const std::size_t sos = jpeg_marker_at(out, 0xDA);
    out[sos + 3] = 8;
    out[sos + 4] = 1;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(sos + 7), out.begin() + static_cast<std::ptrdiff_t>(sos + 11));
    std::size_t sof = jpeg_marker_at(out, 0xC0);
    if (sof == 0) {
        sof = jpeg_marker_at(out, 0xC2);
    }
    out[sof + 3] = 11;
    out[sof + 9] = 1;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(sof + 13), out.begin() + static_cast<std::ptrdiff_t>(sof + 19));
    return out;
}

// One entry of an EXIF IFD: a SHORT of count 1 is stored in the first two of
// the four value bytes, anything else as four bytes.
struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 3;
    std::uint32_t count = 1;
    std::uint32_t value = 0;
};

// The TIFF part of an EXIF segment: the header in the byte order asked for,
// the first IFD at offset 8 with these entries, and the next IFD's offset.
inline Bytes exif_tiff(bool little, const std::vector<ExifEntry>& entries, std::uint32_t next_ifd = 0) {
    Bytes out;
    const auto put = [&](std::uint32_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::size_t shift = 8 * (little ? i : bytes - 1 - i);
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    const std::uint8_t order = little ? 'I' : 'M';
    out.insert(out.end(), {order, order});
    put(42, 2);
    put(8, 4);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const ExifEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.type == 3 && e.count == 1) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(next_ifd, 4);
    return out;
}

// The TIFF part of an EXIF segment that gives the orientation, after another
// entry, as a camera writes it.
inline Bytes exif_oriented(bool little, std::uint16_t orientation) {
    return exif_tiff(little, {{.tag = 0x0100, .type = 4, .count = 1, .value = 24},
                              {.tag = 0x0112, .type = 3, .count = 1, .value = orientation}});
}

// The JPEG file with an APP1 segment of these bytes right after its SOI marker.
inline Bytes jpeg_with_app1(const Bytes& jpeg, const Bytes& payload) {
    const auto length = static_cast<std::uint16_t>(payload.size() + 2);
    Bytes out;
    out.reserve(jpeg.size() + payload.size() + 4);
    for (const std::uint8_t byte : {std::uint8_t{0xFF}, std::uint8_t{0xD8}, std::uint8_t{0xFF}, std::uint8_t{0xE1},
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}) {
        out.push_back(byte);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The JPEG file with an EXIF segment of this TIFF part right after its SOI marker.
inline Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff) {
    Bytes payload(6 + tiff.size());
    constexpr std::array<std::uint8_t, 6> kExif{'E', 'x', 'i', 'f', 0, 0};
    std::copy(kExif.begin(), kExif.end(), payload.begin());
    std::copy(tiff.begin(), tiff.end(), payload.begin() + 6);
    return jpeg_with_app1(jpeg, payload);
}

// The JPEG file with its first scan header repeated `copies` more times right
// after it: each is a scan of no data that the decoder goes through in full.
inline Bytes jpeg_scan_repeated(const Bytes& jpeg, std::size_t copies) {
    const std::size_t sos = jpeg_marker_at(jpeg, 0xDA);
    const std::size_t length = std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3];
    const Bytes header(jpeg.begin() + static_cast<std::ptrdiff_t>(sos),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(sos + 2 + length));
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos));
    for (std::size_t i = 0; i < copies; ++i) {
        out.insert(out.end(), header.begin(), header.end());
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.end());
    return out;
}

// A BMP file of 54 bytes, all header, claiming a 24-bit picture of the given size.
inline Bytes bmp_claiming(std::int32_t width, std::int32_t height, std::uint16_t bits = 24,
                          std::uint32_t compression = 0) {
    Bytes out(54, 0);
    const auto put = [&](std::size_t at, std::uint32_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, 54, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(30, compression, 4);
    return out;
}

// A PNG file whose header claims the given size and kind, with one row of
// image data: enough for a header to be read, far too little to decode.
inline Bytes png_claiming(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour_type,
                          bool interlaced) {
    Bytes out = png_of_zeros(1, 1, depth, colour_type, false);
    Bytes size;
    put_be32(size, width);
    put_be32(size, height);
    std::copy(size.begin(), size.end(), out.begin() + 16);
    out[28] = interlaced ? 1 : 0;
    return out;
}

// A 1x1 grey PNG file whose image data unpacks to `unpacked` bytes of zeros
// (about 2000 times its own size): one literal and then repeats of 258 bytes,
// in one block of the fixed Huffman codes.
inline Bytes png_unpacking_to(std::size_t unpacked) {
    Bytes packed = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int n) {  // least significant bit first
        for (int i = 0; i < n; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                packed.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    const auto code = [&](std::uint32_t value, int n) {  // Huffman codes: most significant bit first
        for (int i = n - 1; i >= 0; --i) {
            put((value >> i) & 1u, 1);
        }
    };
    put(1, 1);      // the last block
    put(1, 2);      // fixed codes
    code(0x30, 8);  // literal 0
    for (std::size_t done = 1; done + 258 <= unpacked; done += 258) {
        code(0xC5, 8);  // length 258 (code 285)
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    put(0, 7);
    packed.insert(packed.end(), {0, 0, 0, 1});  // the checksum, which decoders need not check
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, 1);
    put_be32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// The JPEG file with the marker of its frame header replaced: another kind of frame.
inline Bytes jpeg_with_frame(Bytes jpeg, std::uint8_t marker) {
    std::size_t sof = jpeg_marker_at(jpeg, 0xC0);
    if (sof == 0) {
        sof = jpeg_marker_at(jpeg, 0xC2);
    }
    jpeg[sof + 1] = marker;
    return jpeg;
}

// A BMP file of 16 bits or more with a palette of `entries` put between its
// headers (and bit masks) and its pixels, as some editors write one.
inline Bytes bmp_with_palette(Bytes bmp, std::uint32_t entries) {
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{bmp[at]} | std::uint32_t{bmp[at + 1]} << 8 | std::uint32_t{bmp[at + 2]} << 16 |
               std::uint32_t{bmp[at + 3]} << 24;
    };
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const std::uint32_t header = le32(14);
    const std::uint32_t bits = std::uint32_t{bmp[28]} | std::uint32_t{bmp[29]} << 8;
    const bool masks_after = header == 40 && le32(30) == 3;
    const std::size_t end = 14 + header + (masks_after ? 12 : 0);
    Bytes palette;
    for (std::uint32_t i = 0; i < entries; ++i) {
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 3),
                                       static_cast<std::uint8_t>(255 - i), 0});
    }
    bmp.insert(bmp.begin() + static_cast<std::ptrdiff_t>(end), palette.begin(), palette.end());
    put(2, static_cast<std::uint32_t>(bmp.size()));
    put(10, le32(10) + 4 * entries);
    put(46, bits >= 16 ? entries : le32(46));  // colours used
    return bmp;
}

// ---- GIF files

// The codes of a GIF image, packed as a decoder reads them: least significant
// bit first, each code as wide as the decoder's table needs (one bit more each
// time the code the next one made gets reaches a power of two, up to 12 bits;
// a clear code starts the table again). data() puts them after the minimum
// code size, in sub-blocks of 255 bytes and a last shorter one, then the
// zero that ends them.
class GifCodes {
public:
    explicit GifCodes(std::uint8_t minimum_size) : minimum_(minimum_size), clear_(1U << minimum_size) { restart(); }

    [[nodiscard]] std::uint32_t clear_code() const { return clear_; }
    [[nodiscard]] std::uint32_t end_code() const { return clear_ + 1; }
    [[nodiscard]] std::uint32_t next() const { return next_; }  // the code the next one made gets

    void put(std::uint32_t code) {
        for (std::uint32_t i = 0; i < width_; ++i) {
            if (bit_ % 8 == 0) {
                packed_.push_back(0);
            }
            packed_.back() = static_cast<std::uint8_t>(packed_.back() | ((code >> i) & 1U) << (bit_ % 8));
            ++bit_;
        }
        if (code == clear_) {
            restart();
        } else if (code != end_code()) {
            if (made_from_) {
                ++next_;
            }
            made_from_ = true;
            if ((next_ & ((1U << width_) - 1)) == 0 && next_ <= 0x0FFF) {
                ++width_;
            }
        }
    }

    // Each index as a literal code, after a clear code, and again whenever the
    // table is nearly full, so that the codes stay 12 bits at the most.
    void literals(const std::vector<std::uint8_t>& indices) {
        put(clear_);
        for (const std::uint8_t index : indices) {
            if (next_ >= 4000) {
                put(clear_);
            }
            put(index);
        }
    }

    // The packed bytes so far, a last byte partly written counted.
    [[nodiscard]] std::size_t packed_bytes() const { return packed_.size(); }

    // The image data: the minimum code size, the sub-blocks, their end.
    [[nodiscard]] Bytes data() const {
        Bytes out{minimum_};
        for (std::size_t at = 0; at < packed_.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed_.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), packed_.begin() + static_cast<std::ptrdiff_t>(at),
                       packed_.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
        return out;
    }

    // How many bytes of data() hold the first `packed` bytes of codes.
    [[nodiscard]] static std::size_t data_bytes_holding(std::size_t packed) {
        return packed == 0 ? 1 : 1 + packed + (packed + 254) / 255;
    }

private:
    void restart() {
        width_ = minimum_ + 1U;
        next_ = clear_ + 2;
        made_from_ = false;
    }

    std::uint8_t minimum_;
    std::uint32_t clear_;
    std::uint32_t width_ = 0;
    std::uint32_t next_ = 0;
    bool made_from_ = false;  // a code was put since the last clear code: the next one makes one
    Bytes packed_;
    std::size_t bit_ = 0;
};

// One image of a GIF file: its place and size on the screen, its image data
// (GifCodes::data()), whether its rows are interlaced, and a graphic control
// extension before it when it has a transparent colour.
struct GifImage {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    Bytes data;
    bool interlaced = false;
    int transparent = -1;
};

// A GIF89a file: the screen, a global colour table of these colours (padded
// to a power of two), the images, the trailer. data_at, when given, gets
// where each image's data starts (its minimum code size).
inline Bytes gif_file(std::uint16_t width, std::uint16_t height,
                      const std::vector<std::array<std::uint8_t, 3>>& colours, const std::vector<GifImage>& images,
                      std::vector<std::size_t>* data_at = nullptr) {
    std::uint8_t bits = 0;  // the table holds 2 << bits colours
    while ((std::size_t{2} << bits) < colours.size()) {
        ++bits;
    }
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    const auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    out.insert(out.end(), {static_cast<std::uint8_t>(0xF0 | bits), 0, 0});
    for (std::size_t i = 0; i < (std::size_t{2} << bits); ++i) {
        const std::array<std::uint8_t, 3> c = i < colours.size() ? colours[i] : std::array<std::uint8_t, 3>{};
        out.insert(out.end(), c.begin(), c.end());
    }
    for (const GifImage& image : images) {
        if (image.transparent >= 0) {
            out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(image.transparent), 0});
        }
        out.push_back(0x2C);
        put16(image.x);
        put16(image.y);
        put16(image.width);
        put16(image.height);
        out.push_back(image.interlaced ? 0x40 : 0x00);
        if (data_at != nullptr) {
            data_at->push_back(out.size());
        }
        out.insert(out.end(), image.data.begin(), image.data.end());
    }
    out.push_back(0x3B);
    return out;
}

// The rows of a picture in the order of an interlaced GIF image: every 8th
// from row 0, every 8th from row 4, every 4th from row 2, every 2nd from row 1.
inline std::vector<std::uint8_t> gif_interlaced(const std::vector<std::uint8_t>& rows, std::size_t width) {
    const std::size_t height = rows.size() / width;
    std::vector<std::uint8_t> out;
    constexpr std::array<std::size_t, 4> kFirst{0, 4, 2, 1}, kStep{8, 8, 4, 2};
    for (std::size_t pass = 0; pass < 4; ++pass) {
        for (std::size_t y = kFirst[pass]; y < height; y += kStep[pass]) {
            out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(y * width),
                       rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * width));
        }
    }
    return out;
}

// An LZW bomb: codes that stand for ever longer runs of index 0, after the
// first ones have filled a frame of `pixels` pixels, until the codes take
// `bytes` bytes. Each round builds the table from a clear code (each new code
// the one about to be made: one 0 more than the last), then names its longest
// code until the decoder's table is full (stb_image's holds 8192), and starts
// again: 25 million pixels in 12 kB. A decoder that expands every code does
// about 2000 steps for each byte. Returns the number of packed bytes by which
// the frame is full.
inline std::size_t gif_bomb(GifCodes& codes, std::size_t pixels, std::size_t bytes) {
    std::size_t drawn = 0;
    std::size_t full = 0;
    while (codes.packed_bytes() < bytes) {
        codes.put(codes.clear_code());
        codes.put(0);
        std::size_t longest = 1;
        drawn += 1;
        while (codes.packed_bytes() < bytes && codes.next() < 8192) {
            const std::uint32_t code = std::min<std::uint32_t>(codes.next(), 4095);
            if (code == codes.next()) {
                ++longest;
            }
            codes.put(code);
            drawn += longest;
            if (full == 0 && drawn >= pixels) {
                full = codes.packed_bytes();
            }
        }
    }
    return full;
}

// A GIF file of one image of width x height pixels of index 0 (of black and
// white) whose codes are an LZW bomb of `bytes` bytes.
inline Bytes gif_bomb_file(std::uint16_t width, std::uint16_t height, std::size_t bytes) {
    GifCodes codes(2);
    (void)gif_bomb(codes, std::size_t{width} * height, bytes);
    codes.put(codes.end_code());
    return gif_file(width, height, {{0, 0, 0}, {255, 255, 255}},
                    {{.width = width, .height = height, .data = codes.data()}});
}

// The BMP file with its info header written at another size: 40 (bit fields'
// masks after it), 52 (the red, green and blue masks inside it), 56 (the
// alpha mask too: the file's, or 0 unless keep_alpha) or 108 (then zeros for
// the colour space). The other fields, any palette and the pixels are the
// file's; `gap` bytes more go before the pixels. Masks of a file without bit
// fields are written as blue, green, red, the wrong way round, which a reader
// must not use.
inline Bytes bmp_reheaded(const Bytes& bmp, std::uint32_t header_size, bool keep_alpha = true, std::size_t gap = 0) {
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{bmp[at]} | std::uint32_t{bmp[at + 1]} << 8 | std::uint32_t{bmp[at + 2]} << 16 |
               std::uint32_t{bmp[at + 3]} << 24;
    };
    const std::uint32_t offset = le32(10);
    const std::uint32_t old_size = le32(14);
    const std::uint32_t bits = std::uint32_t{bmp[28]} | std::uint32_t{bmp[29]} << 8;
    const bool bit_fields = le32(30) == 3;
    std::array<std::uint32_t, 4> masks{0x000000FF, 0x0000FF00, 0x00FF0000, 0};
    if (bit_fields) {
        masks = {le32(54), le32(58), le32(62), old_size >= 108 ? le32(66) : 0};
    }
    if (!keep_alpha) {
        masks[3] = 0;
    }
    const std::size_t old_end = 14 + old_size + (old_size == 40 && bit_fields ? 12 : 0);
    const Bytes palette(bmp.begin() + static_cast<std::ptrdiff_t>(bits <= 8 ? old_end : offset),
                        bmp.begin() + static_cast<std::ptrdiff_t>(offset));
    Bytes out(bmp.begin(), bmp.begin() + 54);
    const auto put = [&](std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    if (header_size >= 52 || (header_size == 40 && bit_fields)) {
        put(masks[0]);
        put(masks[1]);
        put(masks[2]);
    }
    if (header_size >= 56) {
        put(masks[3]);
    }
    if (header_size == 108) {
        out.resize(14 + 108, 0);
    }
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), gap, 0x5A);
    const auto new_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), bmp.begin() + static_cast<std::ptrdiff_t>(offset), bmp.end());
    const auto set = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    set(2, static_cast<std::uint32_t>(out.size()));
    set(10, new_offset);
    set(14, header_size);
    return out;
}

}  // namespace romskin::crafted

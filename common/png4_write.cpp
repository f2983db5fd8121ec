#include "png4_write.h"

#include <array>

#include "crc32.h"

namespace romskin {

namespace {

void store_be32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) noexcept {
    out[at] = static_cast<std::uint8_t>(value >> 24);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8);
    out[at + 3] = static_cast<std::uint8_t>(value);
}

// Writes the file front to back; a chunk's length and CRC-32 go around its
// type and data once they are written.
class PngOut {
public:
    explicit PngOut(std::span<std::uint8_t> out) noexcept : out_(out) {}

    void byte(std::uint8_t value) noexcept { out_[at_++] = value; }
    void be32(std::uint32_t value) noexcept {
        store_be32(out_, at_, value);
        at_ += 4;
    }

    void begin_chunk(const char (&type)[5]) noexcept {
        chunk_ = at_;
        at_ += 4;  // the length, written at the end
        for (std::size_t i = 0; i < 4; ++i) {
            byte(static_cast<std::uint8_t>(type[i]));
        }
    }
    void end_chunk() noexcept {
        store_be32(out_, chunk_, static_cast<std::uint32_t>(at_ - chunk_ - 8));
        be32(crc32(out_.subspan(chunk_ + 4, at_ - chunk_ - 4)));
    }

    [[nodiscard]] std::size_t size() const noexcept { return at_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
    std::size_t chunk_ = 0;
};

// The zlib stream of stored blocks: each block's header comes before its
// bytes, the Adler-32 of all of them after the last.
class StoredStream {
public:
    StoredStream(PngOut& out, std::size_t raw) noexcept : out_(out), left_(raw) {
        out_.byte(0x78);  // deflate, a 32 KiB window
        out_.byte(0x01);  // no dictionary, the check bits that make 0x7801 a multiple of 31
        if (left_ == 0) {
            block();
        }
    }

    void byte(std::uint8_t value) noexcept {
        if (in_block_ == 0) {
            block();
        }
        out_.byte(value);
        --in_block_;
        --left_;
        // Adler-32 as it goes, reduced often enough that neither sum overflows.
        a_ += value;
        b_ += a_;
        if (++pending_ == 5552) {
            reduce();
        }
    }

    void finish() noexcept {
        reduce();
        out_.be32((b_ << 16) | a_);
    }

private:
    void block() noexcept {
        const bool last = left_ <= kStoredBlockBytes;
        const std::size_t size = last ? left_ : kStoredBlockBytes;
        out_.byte(last ? 1 : 0);  // BFINAL on the last, BTYPE 00: stored
        const auto length = static_cast<std::uint16_t>(size);
        const auto inverse = static_cast<std::uint16_t>(~length);
        out_.byte(static_cast<std::uint8_t>(length));
        out_.byte(static_cast<std::uint8_t>(length >> 8));
        out_.byte(static_cast<std::uint8_t>(inverse));
        out_.byte(static_cast<std::uint8_t>(inverse >> 8));
        in_block_ = size;
    }
    void reduce() noexcept {
        a_ %= 65521;
        b_ %= 65521;
        pending_ = 0;
    }

    PngOut& out_;
    std::size_t left_;
    std::size_t in_block_ = 0;
    std::uint32_t a_ = 1;
    std::uint32_t b_ = 0;
    std::size_t pending_ = 0;
};

}  // namespace

std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) noexcept {
    std::uint32_t a = adler & 0xFFFFu;
    std::uint32_t b = adler >> 16;
    for (const std::uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::size_t write_png4(std::span<std::uint8_t> out, std::size_t width, std::size_t height, const Palette& palette,
                       bool transparent_0, std::span<const std::uint8_t> pixels, std::size_t zoom) noexcept {
    zoom = png4_zoom(zoom);
    const std::size_t out_width = width * zoom;
    const std::size_t out_height = height * zoom;
    PngOut png(out.first(png4_file_bytes(width, height, zoom, transparent_0)));
    constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const std::uint8_t b : kSignature) {
        png.byte(b);
    }
    png.begin_chunk("IHDR");
    png.be32(static_cast<std::uint32_t>(out_width));
    png.be32(static_cast<std::uint32_t>(out_height));
    // 4 bits, indexed; deflate, filters of the standard, no interlace.
    constexpr std::array<std::uint8_t, 5> kHeader{4, 3, 0, 0, 0};
    for (const std::uint8_t b : kHeader) {
        png.byte(b);
    }
    png.end_chunk();
    png.begin_chunk("PLTE");
    for (const PaletteEntry& entry : palette) {
        png.byte(entry.red);
        png.byte(entry.green);
        png.byte(entry.blue);
    }
    png.end_chunk();
    if (transparent_0) {
        // Entries past the chunk's end are opaque.
        png.begin_chunk("tRNS");
        png.byte(0);
        png.end_chunk();
    }
    png.begin_chunk("IDAT");
    const std::size_t row_bytes = (out_width + 1) / 2;
    StoredStream stream(png, (1 + row_bytes) * out_height);
    const std::size_t source_row_bytes = width / 2;
    for (std::size_t y = 0; y < out_height; ++y) {
        // PNG rows go top-down, the bitmap's bottom-up.
        const std::span<const std::uint8_t> row = pixels.subspan((height - 1 - y / zoom) * source_row_bytes,
                                                                 source_row_bytes);
        const auto pixel = [&](std::size_t x) noexcept {
            const std::size_t at = x / zoom;
            return static_cast<std::uint8_t>(at % 2 == 0 ? row[at / 2] >> 4 : row[at / 2] & 0x0F);
        };
        stream.byte(0);  // filter: none
        for (std::size_t x = 0; x < out_width; x += 2) {
            const std::uint8_t right = x + 1 < out_width ? pixel(x + 1) : 0;
            stream.byte(static_cast<std::uint8_t>((pixel(x) << 4) | right));
        }
    }
    stream.finish();
    png.end_chunk();
    png.begin_chunk("IEND");
    png.end_chunk();
    return png.size();
}

}  // namespace romskin

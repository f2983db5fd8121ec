// Decoding the picture with stb_image (WebP with libwebp: webp.cpp). The file is read into memory first, and
// its header is read here before stb_image sees it: the format, the size and
// the kind of picture, so that a file pixfit would refuse, or one whose pixels
// would need more than the memory budget, is refused before anything large is
// allocated, with a message that names the cause and the limit. stb_image then
// decodes from memory, every allocation counted against the budget. A JPEG
// file's EXIF orientation, which stb_image does not read, is found in the same
// walk through its header, and the decoded pixels are turned upright by it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "budget.h"
#include "jpeg.h"
#include "pixfit.h"
#include "png_stream.h"
#include "stb.h"
#include "webp.h"

namespace romskin::pixfit {

namespace {

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return at + 2 <= b.size() ? std::uint32_t{b[at]} << 8 | b[at + 1] : 0;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return be16(b, at) << 16 | be16(b, at + 2);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return at + 2 <= b.size() ? std::uint32_t{b[at + 1]} << 8 | b[at] : 0;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return le16(b, at + 2) << 16 | le16(b, at);
}
void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

bool starts_with(std::span<const std::uint8_t> head, std::span<const std::uint8_t> signature,
                 std::size_t at = 0) noexcept {
    return head.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), head.begin() + static_cast<std::ptrdiff_t>(at));
}

// The format a file's first bytes announce.
Format format_of(std::span<const std::uint8_t> head) noexcept {
    constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::array<std::uint8_t, 2> kBmp{'B', 'M'};
    constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
    constexpr std::array<std::uint8_t, 4> kGif{'G', 'I', 'F', '8'};
    constexpr std::array<std::uint8_t, 4> kTiffLittle{'I', 'I', 42, 0};
    constexpr std::array<std::uint8_t, 4> kTiffBig{'M', 'M', 0, 42};
    constexpr std::array<std::uint8_t, 4> kRiff{'R', 'I', 'F', 'F'};
    constexpr std::array<std::uint8_t, 4> kWebP{'W', 'E', 'B', 'P'};
    if (starts_with(head, kPng)) {
        return Format::Png;
    }
    if (starts_with(head, kBmp)) {
        return Format::Bmp;
    }
    if (starts_with(head, kJpeg)) {
        return Format::Jpeg;
    }
    if (starts_with(head, kGif)) {
        return Format::Gif;
    }
    if (starts_with(head, kTiffLittle) || starts_with(head, kTiffBig)) {
        return Format::Tiff;
    }
    if (starts_with(head, kRiff) && starts_with(head, kWebP, 8)) {
        return Format::WebP;
    }
    return Format::Unknown;
}

// Bytes kept free in front of a file's bytes in memory: a BMP file's headers
// may be made longer there (bmp_header).
constexpr std::size_t kHeadroom = 64;

// The picture file's bytes in memory, from the budget, after kHeadroom bytes.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { release(); }

    // Reads the whole source; Unreadable, FileTooLarge or OutOfMemory when that fails.
    Outcome read(ByteSource& source) noexcept {
        constexpr std::size_t kFirst = std::size_t{64} << 10;
        while (true) {
            if (size_ == capacity_) {
                if (capacity_ == kMaxFileBytes) {
                    std::array<std::uint8_t, 1> more{};
                    return read_bytes(source, more) == 0 ? Outcome::Written : Outcome::FileTooLarge;
                }
                const std::size_t grown = std::min(capacity_ == 0 ? kFirst : 2 * capacity_, kMaxFileBytes);
                void* bigger = budget_realloc(data_, kHeadroom + grown);
                if (bigger == nullptr) {
                    return Outcome::OutOfMemory;
                }
                data_ = static_cast<std::uint8_t*>(bigger);
                capacity_ = grown;
            }
            const std::size_t got = read_bytes(source, std::span(data_ + kHeadroom + size_, capacity_ - size_));
            size_ += got;
            if (source_failed(source)) {
                return Outcome::PictureUnreadable;
            }
            if (got == 0) {
                return Outcome::Written;
            }
        }
    }

    [[nodiscard]] std::span<std::uint8_t> bytes() noexcept { return with_headroom().subspan(kHeadroom); }
    // The headroom, then the file's bytes.
    [[nodiscard]] std::span<std::uint8_t> with_headroom() noexcept {
        return data_ == nullptr ? std::span<std::uint8_t>{} : std::span(data_, kHeadroom + size_);
    }

    void release() noexcept {
        budget_free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

constexpr std::size_t kWholeFile = SIZE_MAX;

// What the header says about the picture, before anything is decoded.
struct Header {
    Outcome outcome = Outcome::Written;  // Written: stb_image may decode it
    PictureSize size{};
    // Bytes of memory each pixel takes at the most while it decodes, in halves.
    std::size_t half_bytes_per_pixel = 0;
    // Where stb_image is to start reading, counted from the start of the
    // headroom in front of the file (a BMP's headers moved, below), and where
    // it is to stop, counted from the file's start (a GIF's first frame full, below).
    std::size_t data_start = kHeadroom;
    std::size_t data_end = kWholeFile;
    std::uint8_t orientation = 1;  // EXIF orientation, 1 to 8: how the stored pixels are turned upright
};

// Orientations 5 to 8 turn the picture a quarter: its width and height swap.
bool turns_a_quarter(std::uint8_t orientation) noexcept { return orientation >= 5; }

PictureSize upright_size(PictureSize stored, std::uint8_t orientation) noexcept {
    return turns_a_quarter(orientation) ? PictureSize{stored.height, stored.width} : stored;
}

Header refuse(Outcome outcome) noexcept {
    Header h;
    h.outcome = outcome;
    return h;
}

Header unsupported(const char* what, Report& report) noexcept {
    report.variant = what;
    return refuse(Outcome::UnsupportedVariant);
}

// PNG: the IHDR chunk, first after the signature. stb_image holds the
// unpacked rows and the pixels made from them at once; an interlaced file's
// rows are not all in its first guess of their size, so their buffer may be
// doubled once, and each of the seven passes is made apart before it is put
// in place. 16-bit samples are then made 8-bit, and the channels made four,
// each a copy beside the one before.
Header png_header(std::span<const std::uint8_t> file) noexcept {
    constexpr std::array<std::uint8_t, 4> kIhdr{'I', 'H', 'D', 'R'};
    if (file.size() < 33 || !starts_with(file, kIhdr, 12)) {
        return refuse(Outcome::Damaged);
    }
    Header h;
    h.size = PictureSize{be32(file, 16), be32(file, 20)};
    const std::size_t depth = file[24];
    const std::uint8_t colour_type = file[25];
    const bool interlaced = file[28] != 0;
    std::size_t channels = 0;
    switch (colour_type) {
        case 0:
        case 3: channels = 1; break;
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return refuse(Outcome::Damaged);
    }
    if (depth == 0 || depth > 16) {
        return refuse(Outcome::Damaged);
    }
    const std::size_t rows = (channels * depth + 3) / 4;  // unpacked rows, in half bytes a pixel
    const std::size_t sample = depth == 16 ? 2 : 1;
    const std::size_t pixels = 2 * channels * sample;  // the pixels made from them
    const std::size_t unpacking = interlaced ? 2 * rows + pixels + pixels / 2 : rows + pixels;
    const std::size_t to_8_bits = depth == 16 ? pixels + 2 * channels : 0;
    const std::size_t to_4_channels = colour_type == 3 ? 2 + 8 : (channels == 4 ? 0 : 2 * channels + 8);
    h.half_bytes_per_pixel = std::max({unpacking, to_8_bits, to_4_channels});
    return h;
}

// PNG files may carry an EXIF orientation too, in an eXIf chunk (added to PNG
// in 2017). Editors and cameras hardly ever write one, and viewers do not all
// follow it: PNG pictures are taken as their pixels are stored.

// BMP: the file header and the bitmap header. stb_image makes the pixels
// directly, four bytes each. It takes a palette in a picture of 16 bits or
// more (which is allowed, and such files are written) for bytes out of place:
// the headers are moved up to the pixels so that it finds none.
//
// It does not read the info headers of 52 and 56 bytes (Adobe's, written by
// Photoshop and others), which are the 40-byte header followed by the red,
// green and blue masks, and for 56 bytes the alpha mask, all inside the
// header. Their headers are given to it in a form it reads, as the same
// picture has them in a 40-byte or 108-byte header: the first 40 bytes, and
// for bit fields the three masks after them (where they already are); with an
// alpha mask the 108-byte header, whose first 56 bytes are these, the rest
// zeros, in front of the pixels (the file's bytes have room for it in front).
// In a file of bits without bit fields the masks are not used.
Header bmp_header(std::span<std::uint8_t> room, Report& report) noexcept {
    const std::span<std::uint8_t> file = room.subspan(kHeadroom);
    if (file.size() < 26) {
        return refuse(Outcome::Damaged);
    }
    const std::uint32_t offset = le32(file, 10);
    const std::uint32_t header_size = le32(file, 14);
    if (header_size != 12 && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124) {
        return unsupported("an unusual header size", report);
    }
    if (file.size() < 14 + header_size) {
        return refuse(Outcome::Damaged);
    }
    Header h;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    if (header_size == 12) {
        width = le16(file, 18);
        height = le16(file, 20);
        bits = le16(file, 24);
    } else {
        width = static_cast<std::int32_t>(le32(file, 18));
        height = static_cast<std::int32_t>(le32(file, 22));
        bits = le16(file, 28);
        compression = le32(file, 30);
    }
    switch (compression) {
        case 0:
        case 3: break;
        case 1:
        case 2: return unsupported("run-length compressed", report);
        case 4: return unsupported("JPEG data inside", report);
        case 5: return unsupported("PNG data inside", report);
        case 6: return unsupported("alpha bit fields", report);
        default: return unsupported("an unknown compression method", report);
    }
    // A negative height means rows from the top; a width is never negative.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        return refuse(Outcome::Damaged);
    }
    h.size = PictureSize{static_cast<std::size_t>(width), static_cast<std::size_t>(height < 0 ? -height : height)};
    h.half_bytes_per_pixel = 8;  // four bytes
    // The pixels' rows, each padded to whole four bytes, must all be there:
    // stb_image reads missing ones as zeros.
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.size.width) * bits + 31) / 32 * 4;
    if (h.size.width <= kMaxSide && h.size.height <= kMaxSide &&
        std::uint64_t{offset} + stride * h.size.height > file.size()) {
        return refuse(Outcome::Damaged);
    }
    constexpr std::size_t kFileHeader = 14;
    constexpr std::size_t kInfo = 40;  // the 40-byte info header, which the others begin with
    constexpr std::size_t kMasks = 12;
    constexpr std::size_t kV4 = 108;
    const bool true_colour = header_size == 12 ? bits >= 24 : bits >= 16;
    const bool bit_fields = compression == 3 && (bits == 16 || bits == 32);
    const bool adobe = header_size == 52 || header_size == 56;
    const bool alpha_mask = header_size == 56 && bit_fields && le32(file, kFileHeader + kInfo + kMasks) != 0;
    // The headers as stb_image reads them, and where what follows them starts:
    // the pixels of true colour, which it finds right after the headers, or a palette.
    std::size_t headers_end = kFileHeader + header_size + (header_size == 40 && bit_fields ? kMasks : 0);
    if (adobe) {
        headers_end = alpha_mask ? kFileHeader + kV4 : kFileHeader + kInfo + (bit_fields ? kMasks : 0);
    }
    const std::size_t follows = true_colour ? offset : kFileHeader + header_size;
    if (!adobe && (!true_colour || follows <= headers_end || follows > file.size())) {
        return h;  // nothing to move, or stb_image finds a damaged file damaged
    }
    if (adobe && (follows < kFileHeader + header_size || follows > file.size())) {
        return refuse(Outcome::Damaged);  // the pixels inside the headers, or past the end
    }
    // The headers go to end where what follows them starts (the headroom
    // holds the 52 bytes by which a 56-byte header can grow).
    const std::size_t start = kHeadroom + follows - headers_end;
    const std::size_t kept = adobe ? std::min(headers_end, kFileHeader + header_size) : headers_end;
    std::memmove(room.data() + start, file.data(), kept);
    std::fill(room.begin() + static_cast<std::ptrdiff_t>(start + kept),
              room.begin() + static_cast<std::ptrdiff_t>(start + headers_end), std::uint8_t{0});
    const std::span<std::uint8_t> moved = room.subspan(start);
    if (adobe) {
        put_le32(moved, kFileHeader, static_cast<std::uint32_t>(alpha_mask ? kV4 : kInfo));
    }
    // The offset of the pixels, counted from the moved headers' start.
    put_le32(moved, 10, static_cast<std::uint32_t>(kHeadroom + offset - start));
    h.data_start = start;
    return h;
}

// GIF. stb_image decodes the first image's LZW codes until their data ends,
// whether its frame is full or not: codes after the frame's last pixel are
// expanded all the same (each up to 8192 steps, so that a few megabytes of
// codes take minutes), and data that ends early leaves the rest of the frame
// undrawn without a word. So the blocks up to the first image and its codes
// are followed here as stb_image follows them, counting the pixels each code
// stands for (a code made from another stands for one pixel more): where the
// data ends before the frame is full, the file is refused as cut short; where
// the frame is full, stb_image is given the file up to there, made to end at
// that point. Its work is then bounded by the frame's pixels and the bytes up
// to there, read once here and once there. An animated file's later frames are
// not read (stb_image decodes the first).
constexpr std::size_t kGifScreen = 13;           // "GIF87a" or "GIF89a" and the logical screen descriptor
constexpr std::size_t kGifDescriptor = 9;        // an image's place, size and flags, after its 0x2C
constexpr std::size_t kGifCodes = 8192;          // stb_image's table: it makes codes past 4095 that no code names
constexpr unsigned kGifMaxMinimumSize = 12;      // the largest minimum code size stb_image takes
constexpr std::size_t kGifWidestCodes = 0x0FFF;  // codes grow no wider than 12 bits (13 from a minimum size of 12)

// The bytes of a colour table its flags announce (bit 7 set: 3 x 2^(n+1) colours).
std::size_t gif_table_bytes(std::uint8_t flags) noexcept {
    return (flags & 0x80) != 0 ? 3 * (std::size_t{2} << (flags & 7U)) : 0;
}

// Passes a chain of sub-blocks (a length byte, that many bytes, ... a zero);
// false when the file ends before its zero.
bool skip_sub_blocks(std::span<const std::uint8_t> file, std::size_t& at) noexcept {
    while (at < file.size()) {
        const std::size_t length = file[at++];
        if (length == 0) {
            return true;
        }
        at += length;
    }
    return false;
}

// The first image's codes, read from `at` (after its minimum code size) as
// stb_image reads them, until the codes have stood for the frame's `pixels`.
// Returns where stb_image is to stop reading, having made it stop there: the
// sub-block the frame is full in is given the length read of it, and bits of
// its last byte that make a whole code after the last pixel's are given the
// end code (the file is cut after that byte). Returns 0 when the data ends
// first (the file, the sub-blocks or an end code) or breaks stb_image's rules.
std::size_t gif_frame_end(std::span<std::uint8_t> file, std::size_t at, unsigned minimum_size,
                          std::size_t pixels) noexcept {
    const unsigned clear = 1U << minimum_size;
    const unsigned end_code = clear + 1;
    unsigned width = minimum_size + 1;
    unsigned next = clear + 2;                      // the code the next one made gets
    std::size_t previous = kGifCodes;               // none, after a clear code
    bool cleared = false;                           // stb_image wants a clear code first
    std::array<std::uint16_t, kGifCodes> length{};  // pixels each code stands for
    std::fill_n(length.begin(), clear, std::uint16_t{1});
    std::uint32_t bits = 0;
    unsigned valid = 0;     // bits read and not yet taken
    std::size_t block = 0;  // the length byte of the sub-block being read
    std::size_t left = 0;   // its bytes not yet read
    std::size_t drawn = 0;
    while (drawn < pixels) {
        if (valid < width) {
            if (left == 0) {
                if (at >= file.size() || file[at] == 0) {
                    return 0;  // the file, or the image's data, ends before the frame is full
                }
                block = at;
                left = file[at++];
            }
            if (at >= file.size()) {
                return 0;
            }
            --left;
            bits |= std::uint32_t{file[at++]} << valid;
            valid += 8;
            continue;
        }
        const unsigned code = bits & ((1U << width) - 1);
        bits >>= width;
        valid -= width;
        if (code == clear) {
            width = minimum_size + 1;
            next = clear + 2;
            previous = kGifCodes;
            cleared = true;
            continue;
        }
        if (code == end_code || code > next || !cleared) {
            return 0;  // the end before the frame is full, a code not yet made, or no clear code first
        }
        if (previous != kGifCodes) {
            if (next == kGifCodes) {
                return 0;  // stb_image's table is full
            }
            length[next] = static_cast<std::uint16_t>(length[previous] + 1);
            ++next;
        } else if (code == next) {
            return 0;  // a code made from none
        }
        drawn += length[code];
        if ((next & ((1U << width) - 1)) == 0 && next <= kGifWidestCodes) {
            ++width;
        }
        previous = code;
    }
    // The bits left after the last pixel's code are all in the last byte read.
    if (valid >= width) {
        const unsigned kept = 8 - valid;
        file[at - 1] = static_cast<std::uint8_t>((file[at - 1] & ((1U << kept) - 1)) | (end_code << kept));
    }
    if (left > 0) {
        file[block] = static_cast<std::uint8_t>(file[block] - left);
    }
    return at;
}

// The logical screen, whose size the picture is; stb_image keeps the screen,
// its background and which pixels a frame drew: nine bytes a pixel. Then the
// blocks up to the first image, each as stb_image reads it: extensions (a
// graphic control extension of other than 4 bytes is followed by the next
// block, not by sub-blocks), the image's descriptor inside the screen, a
// colour table, and its codes (gif_frame_end).
Header gif_header(std::span<std::uint8_t> file) noexcept {
    if (file.size() < kGifScreen) {
        return refuse(Outcome::Damaged);
    }
    Header h;
    h.size = PictureSize{le16(file, 6), le16(file, 8)};
    h.half_bytes_per_pixel = 18;  // nine bytes
    const std::uint8_t screen_flags = file[10];
    std::size_t at = kGifScreen + gif_table_bytes(screen_flags);
    while (at < file.size()) {
        const std::uint8_t block = file[at++];
        if (block == 0x21) {
            if (at >= file.size()) {
                break;
            }
            const std::uint8_t label = file[at++];
            if (label == 0xF9) {
                const std::size_t length = at < file.size() ? file[at++] : 0;
                at += length;
                if (length != 4) {
                    continue;
                }
            }
            if (!skip_sub_blocks(file, at)) {
                break;
            }
            continue;
        }
        if (block != 0x2C) {
            return refuse(Outcome::Damaged);  // the trailer before any image, or no block at all
        }
        if (file.size() - at < kGifDescriptor) {
            break;
        }
        const std::size_t x = le16(file, at);
        const std::size_t y = le16(file, at + 2);
        const std::size_t width = le16(file, at + 4);
        const std::size_t height = le16(file, at + 6);
        const std::uint8_t image_flags = file[at + 8];
        at += kGifDescriptor;
        if (x + width > h.size.width || y + height > h.size.height ||
            ((image_flags & 0x80) == 0 && (screen_flags & 0x80) == 0)) {
            return refuse(Outcome::Damaged);  // outside the screen, or no colour table
        }
        at += gif_table_bytes(image_flags);
        if (at >= file.size() || file[at] > kGifMaxMinimumSize) {
            return refuse(Outcome::Damaged);
        }
        const unsigned minimum_size = file[at++];
        h.data_end = gif_frame_end(file, at, minimum_size, width * height);
        return h.data_end == 0 ? refuse(Outcome::Damaged) : h;
    }
    return refuse(Outcome::Damaged);  // cut short before the first image's data
}

// The orientation in an APP1 segment's bytes (after its length), when they are
// EXIF: "Exif" and two zero bytes, then a TIFF header ("II" little-endian or
// "MM" big-endian, 42, the offset of the first IFD) and the first IFD, whose
// entries (a tag, a type, a count and four bytes of value, twelve bytes in
// all) may include Orientation (tag 0x0112: one SHORT, 1 to 8). Only that IFD
// is read (the next one describes the thumbnail), so no offset is followed
// twice. Every offset and count is checked against the bytes there are:
// anything out of place, or any other segment, gives 1, the pixels as stored.
std::uint8_t exif_orientation(std::span<const std::uint8_t> app1) noexcept {
    constexpr std::array<std::uint8_t, 6> kExif{'E', 'x', 'i', 'f', 0, 0};
    constexpr std::array<std::uint8_t, 2> kLittle{'I', 'I'};
    constexpr std::array<std::uint8_t, 2> kBig{'M', 'M'};
    constexpr std::size_t kTiffHeader = 8;
    constexpr std::size_t kEntry = 12;
    constexpr std::uint32_t kOrientationTag = 0x0112;
    constexpr std::uint32_t kShort = 3;
    if (!starts_with(app1, kExif)) {
        return 1;
    }
    const std::span<const std::uint8_t> tiff = app1.subspan(kExif.size());
    const bool little = starts_with(tiff, kLittle);
    if (tiff.size() < kTiffHeader || (!little && !starts_with(tiff, kBig))) {
        return 1;
    }
    // Both read within tiff: its size was checked before each read.
    const auto u16 = [&](std::size_t at) noexcept { return little ? le16(tiff, at) : be16(tiff, at); };
    const auto u32 = [&](std::size_t at) noexcept { return little ? le32(tiff, at) : be32(tiff, at); };
    if (u16(2) != 42) {
        return 1;
    }
    const std::size_t ifd = u32(4);
    if (ifd < kTiffHeader || ifd > tiff.size() || tiff.size() - ifd < 2) {
        return 1;
    }
    const std::size_t entries = u16(ifd);
    if (entries > (tiff.size() - ifd - 2) / kEntry) {
        return 1;  // more entries than there are bytes for
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + i * kEntry;
        if (u16(entry) != kOrientationTag) {
            continue;
        }
        // A SHORT value of count 1 lies in the entry's first two value bytes.
        const std::uint32_t value = u16(entry + 8);
        if (u16(entry + 2) != kShort || u32(entry + 4) != 1 || value < 1 || value > 8) {
            return 1;
        }
        return static_cast<std::uint8_t>(value);
    }
    return 1;
}

// A JPEG file's markers, followed as stb_image follows them: bytes up to an
// 0xFF are passed over, 0xFF fill bytes before a marker too; SOI, EOI, RSTn and
// TEM stand alone, every other marker has a length; after a scan's header come
// entropy-coded bytes, in which 0xFF 0x00 and RSTn are data. The walk finds
// the frame header (its kind, size and components), counts the scans, and
// checks each Huffman table's 16 code counts: stb_image 2.27, as Debian ships
// it, does not check that they add up to at most 256, the size of its tables,
// and writes past them when they do not. Bytes past the end read as zeros,
// as stb_image reads them. The first EXIF APP1 segment before the first scan
// gives the orientation (of the bytes of it the file holds).
Header jpeg_header(std::span<const std::uint8_t> file, Report& report) noexcept {
    const auto byte = [&](std::size_t at) noexcept { return at < file.size() ? file[at] : std::uint8_t{0}; };
    Header h;
    bool frame = false;
    bool progressive = false;
    std::size_t components = 0;
    std::size_t scans = 0;
    std::size_t at = 2;
    bool entropy = false;
    bool exif = false;  // an EXIF segment was met: later ones are not read
    while (at < file.size()) {
        if (file[at] != 0xFF) {
            ++at;
            continue;
        }
        std::size_t m_at = at + 1;
        while (m_at < file.size() && file[m_at] == 0xFF) {
            ++m_at;
        }
        const std::uint8_t m = byte(m_at);
        at = m_at + 1;
        if (m_at >= file.size()) {
            break;
        }
        if (entropy && (m == 0x00 || (m >= 0xD0 && m <= 0xD7))) {
            continue;  // data
        }
        entropy = false;
        if (m == 0xD9) {
            break;  // stb_image reads no further
        }
        if (m == 0xD8 || m == 0x01 || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            continue;
        }
        const std::size_t length = be16(file, at);
        const std::size_t segment = at + 2;
        const std::size_t end = at + std::max<std::size_t>(length, 2);
        if (m == 0xE1 && !exif && scans == 0 && segment < file.size()) {
            const std::span<const std::uint8_t> app1 = file.subspan(segment, std::min(end, file.size()) - segment);
            exif = starts_with(app1, std::array<std::uint8_t, 4>{'E', 'x', 'i', 'f'});
            h.orientation = exif_orientation(app1);
        }
        if (m == 0xC4) {
            // The tables follow one another while the length has room for one.
            std::size_t table = segment;
            while (table < end) {
                std::size_t codes = 0;
                for (std::size_t i = 0; i < 16; ++i) {
                    codes += byte(table + 1 + i);
                }
                if (codes > 256) {
                    return refuse(Outcome::Damaged);
                }
                table += 17 + codes;
            }
            at = std::max(end, table);
            continue;
        }
        // The kinds of frame stb_image does not decode (0xCC sets up arithmetic coding).
        if (m == 0xC3) {
            return unsupported("lossless", report);
        }
        if (m >= 0xC5 && m <= 0xC7) {
            return unsupported("hierarchical", report);
        }
        if (m >= 0xC9 && m <= 0xCF) {
            return unsupported("arithmetic-coded", report);
        }
        if ((m == 0xC0 || m == 0xC1 || m == 0xC2) && !frame) {
            frame = true;
            if (byte(segment) != 8) {
                return unsupported("12 bits a sample", report);
            }
            h.size = PictureSize{be16(file, segment + 3), be16(file, segment + 1)};
            components = byte(segment + 5);
            progressive = m == 0xC2;
            if (components != 1 && components != 3 && components != 4) {
                return refuse(Outcome::Damaged);
            }
            // Each component's samples as bytes, and a progressive file's
            // coefficients as two bytes each beside them; then the pixels.
            const std::size_t per_component = progressive ? 3 : 1;
            h.half_bytes_per_pixel = 2 * (components * per_component + 4);
        }
        if (m == 0xDA) {
            if (!frame) {
                return refuse(Outcome::Damaged);  // stb_image takes a scan only after the frame header
            }
            // A sequential file codes each component in one scan; a
            // progressive one in the scans its encoder chose.
            report.progressive = progressive;
            report.scans = progressive ? kMaxJpegScans : components;
            if (++scans > report.scans) {
                return refuse(Outcome::TooManyScans);
            }
            entropy = true;
        }
        at = end;
    }
    if (!frame) {
        return refuse(Outcome::Damaged);
    }
    // Turned, the decoded pixels and their turned copy are both there for a
    // moment, four bytes a pixel each (the file's bytes are given back first).
    if (h.orientation != 1) {
        h.half_bytes_per_pixel = std::max<std::size_t>(h.half_bytes_per_pixel, 16);
    }
    return h;
}

// The pixels of a picture stored as `stored` is, turned upright by its EXIF
// orientation, into `upright` (the same number of pixels). Each upright pixel
// (x, y) is the stored one at first + x * across + y * down, in pixels:
//   1 as stored              2 mirrored left to right     3 turned half round
//   4 mirrored top to bottom 5 mirrored along the        6 turned a quarter
//                              diagonal (rows become       clockwise
//                              columns)
//   7 mirrored along the     8 turned a quarter anticlockwise
//     other diagonal
void turn_upright(std::span<const std::uint8_t> stored, PictureSize size, std::uint8_t orientation,
                  std::span<std::uint8_t> upright) noexcept {
    const auto w = static_cast<std::ptrdiff_t>(size.width);
    const auto h = static_cast<std::ptrdiff_t>(size.height);
    struct Walk {
        std::ptrdiff_t first, across, down;
    };
    const std::array<Walk, 8> walks{{
        {0, 1, w},
        {w - 1, -1, w},
        {w * h - 1, -1, -w},
        {(h - 1) * w, 1, -w},
        {0, w, 1},
        {(h - 1) * w, -w, 1},
        {w * h - 1, -w, -1},
        {w - 1, w, -1},
    }};
    const Walk walk = walks[orientation - 1U];
    const PictureSize out = upright_size(size, orientation);
    std::uint8_t* to = upright.data();
    for (std::size_t y = 0; y < out.height; ++y) {
        std::ptrdiff_t from = walk.first + static_cast<std::ptrdiff_t>(y) * walk.down;
        for (std::size_t x = 0; x < out.width; ++x, from += walk.across, to += 4) {
            std::memcpy(to, stored.data() + 4 * from, 4);
        }
    }
}

// Why stb_image gave up, from its short reason: the kinds of PNG, BMP and
// JPEG file it does not decode, memory, or damage.
Outcome outcome_of_failure(const char* reason, Report& report) noexcept {
    struct Variant {
        const char* reason;
        const char* what;
    };
    constexpr std::array<Variant, 3> kVariants{{
        {"only 8-bit", "12 bits a sample"},
        {"no header height", "height given after the pixels"},
        {"1/2/4/8/16-bit only", "an unusual bit depth"},
    }};
    const MemoryUse use = budget_use();
    if (use.over_budget) {
        return Outcome::OverBudget;
    }
    if (use.system_refused) {
        return Outcome::OutOfMemory;
    }
    if (reason == nullptr) {
        return Outcome::Damaged;
    }
    for (const Variant& variant : kVariants) {
        if (std::strcmp(reason, variant.reason) == 0) {
            report.variant = variant.what;
            return Outcome::UnsupportedVariant;
        }
    }
    return Outcome::Damaged;
}

// The headers of the file after the headroom in front of it (room).
Header header_of(Format format, std::span<std::uint8_t> room, Report& report) noexcept {
    const std::span<std::uint8_t> file = room.subspan(kHeadroom);
    switch (format) {
        case Format::Png: return png_header(file);
        case Format::Bmp: return bmp_header(room, report);
        case Format::Gif: return gif_header(file);
        case Format::Jpeg: return jpeg_header(file, report);
        case Format::WebP: {
            const WebPHeader webp = webp_header(file);
            if (webp.outcome == Outcome::UnsupportedVariant) {
                return unsupported("a feature libwebp does not decode", report);
            }
            Header h = refuse(webp.outcome);
            h.size = webp.size;
            h.half_bytes_per_pixel = webp.half_bytes_per_pixel;
            return h;
        }
        default: break;
    }
    return refuse(Outcome::OtherFormat);
}

// Room the fit needs beside a reduced picture: stb_image_resize's work areas
// for a picture of up to kMaxSide a side.
constexpr std::size_t kFitRoom = std::size_t{96} << 20;

// A picture decoded at a reduced size has limits of its own decoder: they go
// into the report, for the message, and a picture past them is refused.
Outcome within_limits(PictureSize size, std::size_t max_side, std::size_t most_pixels, Report& report) noexcept {
    report.max_side = max_side;
    report.max_pixels = most_pixels;
    if (size.width > max_side || size.height > max_side) {
        return Outcome::TooLarge;
    }
    if (size.width * size.height > most_pixels) {
        return Outcome::TooManyPixels;
    }
    return Outcome::Written;
}

// A JPEG picture decoded at 1/scale of its size (made larger, up to 1/8,
// while its store of coefficients would not fit in the budget beside the
// file), within the JPEG limits of a side and of pixels.
Outcome decode_reduced_jpeg(FileBytes& file, PictureSize size, std::size_t& scale, std::uint8_t*& decoded,
                            PictureSize& stored, Report& report) noexcept {
    if (const Outcome limits = within_limits(size, kMaxJpegSide, kMaxJpegPixels, report); limits != Outcome::Written) {
        return limits;
    }
    if (!jpeg_long_enough(file.bytes())) {
        return Outcome::Damaged;
    }
    const std::size_t room = kMemoryBudget - kFitRoom - file.with_headroom().size();
    while (scale < 8 && jpeg_bytes_needed(file.bytes(), scale) > room) {
        scale *= 2;
    }
    if (jpeg_bytes_needed(file.bytes(), scale) > room) {
        return Outcome::OverBudget;
    }
    JpegPixels pixels;
    const Outcome outcome = jpeg_decode(file.bytes(), scale, pixels);
    if (outcome == Outcome::UnsupportedVariant) {
        report.variant = "an unusual frame";
    }
    decoded = pixels.rgba;
    stored = pixels.size;
    return outcome;
}

// A PNG picture too large for stb_image, within the streamed decoder's limits.
Outcome decode_png_streamed(std::span<const std::uint8_t> file, PictureSize size, DecodedPicture& picture,
                            Report& report) noexcept {
    if (const Outcome limits = within_limits(size, kMaxStreamedSide, kMaxStreamedPixels, report);
        limits != Outcome::Written) {
        return limits;
    }
    const Outcome decoded = decode_png_reduced(file, reduced_size(size), picture, report);
    picture.full = size;
    return decoded;
}

}  // namespace

std::size_t max_pixels(std::size_t half_bytes_per_pixel) noexcept {
    const std::size_t by_budget =
        half_bytes_per_pixel == 0 ? kMaxSide * kMaxSide : 2 * kPixelBudget / half_bytes_per_pixel;
    return std::min(by_budget, kMaxSide * kMaxSide);
}

Outcome decode_picture(ByteSource& source, DecodedPicture& picture, Report& report) noexcept {
    picture = DecodedPicture{};
    std::array<std::uint8_t, 16> head{};
    const std::size_t head_size = read_bytes(source, head);
    if (source_failed(source)) {
        return report.outcome = Outcome::PictureUnreadable;
    }
    report.format = format_of(std::span(head).first(head_size));
    if (report.format == Format::Unknown) {
        return report.outcome = Outcome::NotAPicture;
    }
    if (report.format == Format::Tiff) {
        return report.outcome = Outcome::OtherFormat;
    }
    if (report.format == Format::WebP && !webp_built_in()) {
        return report.outcome = Outcome::WebPNotBuiltIn;
    }

    budget_start();
    FileBytes file;
    {
        // The bytes already read come first.
        SpanSource first{std::span<const std::uint8_t>(head).first(head_size)};
        Outcome read = file.read(first.source());
        if (read == Outcome::Written && head_size == head.size()) {
            read = file.read(source);
        }
        if (read != Outcome::Written) {
            return report.outcome = read;
        }
    }
    const Header header = header_of(report.format, file.with_headroom(), report);
    if (header.outcome != Outcome::Written) {
        return report.outcome = header.outcome;
    }
    report.picture = upright_size(header.size, header.orientation);
    const std::size_t pixels = header.size.width * header.size.height;
    const bool within = header.size.width <= kMaxSide && header.size.height <= kMaxSide &&
                        pixels <= max_pixels(header.half_bytes_per_pixel);
    if (report.format == Format::Png && !within) {
        // Too large to decode whole: a row at a time, into a smaller picture.
        return report.outcome = decode_png_streamed(file.bytes(), header.size, picture, report);
    }
    std::uint8_t* decoded = nullptr;
    PictureSize stored{};
    // A JPEG file pixfit's own decoder reads is decoded at a reduced size
    // where that keeps it comfortably larger than what it is fitted to, and
    // wherever it is too large for stb_image at its full size.
    const bool own_jpeg = report.format == Format::Jpeg && jpeg_frame(file.bytes()).readable;
    std::size_t scale = own_jpeg ? jpeg_scale_for(header.size) : 1;
    if (own_jpeg && (scale > 1 || !within)) {
        // A large JPEG picture: decoded at a reduced size by pixfit's own decoder (jpeg.h).
        const Outcome reduced = decode_reduced_jpeg(file, header.size, scale, decoded, stored, report);
        if (reduced != Outcome::Written) {
            return report.outcome = reduced;
        }
    } else {
        if (header.size.width > kMaxSide || header.size.height > kMaxSide) {
            return report.outcome = Outcome::TooLarge;
        }
        report.max_pixels = max_pixels(header.half_bytes_per_pixel);
        if (pixels > report.max_pixels) {
            return report.outcome = Outcome::TooManyPixels;
        }
        if (report.format == Format::WebP) {
            Outcome failure = Outcome::Written;
            picture.rgba = webp_decode(file.bytes(), header.size, failure);
            if (picture.rgba == nullptr) {
                return report.outcome = failure;
            }
            picture.size = picture.full = header.size;
            return report.outcome = Outcome::Written;
        }
        const std::span<const std::uint8_t> data =
            file.with_headroom()
                .first(kHeadroom + std::min(header.data_end, file.bytes().size()))
                .subspan(header.data_start);
        int width = 0;
        int height = 0;
        int channels = 0;
        decoded = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 4);
        if (decoded == nullptr) {
            return report.outcome = outcome_of_failure(stbi_failure_reason(), report);
        }
        stored = PictureSize{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    }
    file.release();
    if (header.orientation == 1) {
        picture.rgba = decoded;
    } else {
        const std::size_t bytes = 4 * stored.width * stored.height;
        auto* upright = static_cast<std::uint8_t*>(budget_alloc(bytes));
        if (upright == nullptr) {
            budget_free(decoded);
            return report.outcome = outcome_of_failure(nullptr, report);
        }
        turn_upright(std::span<const std::uint8_t>(decoded, bytes), stored, header.orientation,
                     std::span(upright, bytes));
        budget_free(decoded);
        picture.rgba = upright;
    }
    picture.size = upright_size(stored, header.orientation);
    picture.full = scale > 1 ? report.picture : picture.size;
    picture.reduced_by = scale;
    report.picture = picture.full;
    report.reduced_by = scale;
    return report.outcome = Outcome::Written;
}

Outcome fit_decoded(const DecodedPicture& picture, const FitOptions& options, FitWork& work,
                    std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept {
    const Outcome fitted = fit_pixels(picture.pixels(), picture.size, options, work, bmp, bmp_size, report);
    // A picture decoded reduced is named by its own size.
    if (picture.full.width != picture.size.width || picture.full.height != picture.size.height) {
        report.picture = picture.full;
        report.reduced_by = picture.reduced_by;
    }
    return fitted;
}

void release_picture(DecodedPicture& picture) noexcept {
    // stb_image's pixels and a turned copy alike are the budget's blocks.
    budget_free(picture.rgba);
    picture = DecodedPicture{};
}

Outcome fit_picture(ByteSource& source, const FitOptions& options, FitWork& work,
                    std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size, Report& report) noexcept {
    bmp_size = 0;
    report.kind = options.kind;
    DecodedPicture picture;
    if (decode_picture(source, picture, report) != Outcome::Written) {
        return report.outcome;
    }
    Outcome fitted = fit_decoded(picture, options, work, bmp, bmp_size, report);
    release_picture(picture);
    // stb_image_resize's work areas count against the budget too.
    if (fitted == Outcome::OutOfMemory && budget_use().over_budget) {
        fitted = report.outcome = Outcome::OverBudget;
    }
    return fitted;
}

}  // namespace romskin::pixfit

/*
 * Feeds arbitrary bytes to the bitmap, run-length, scanner, patch and picture code and requires
 * what must hold for any input. A check returns quietly where the code under test refuses the
 * input; otherwise it tests the result for fixed properties or against a second way of getting it,
 * such as a round trip, a slow reader, a plain scan or stb_image. Some checks spend the first
 * input byte on options and hand on the rest. Large work areas are static and keep their contents
 * between calls, so a check must not run twice at the same time.
 */
#include "checks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "background.h"
#include "bmp16.h"
#include "bps.h"
#include "byte_source.h"
#include "cardback.h"
#include "crc32.h"
#include "jpeg.h"
#include "palette.h"
#include "pixfit.h"
#include "png_stream.h"
#include "rle.h"
#include "scan.h"
#include "stb.h"
#include "support/naive_scan.h"
#include "support/one_byte_source.h"

namespace romskin::fuzz {

namespace {

// The bitmap's type sets the size that is accepted, so the same bytes can be tried as a card back
// and as a background.
template <typename Bitmap>
BmpError read(const std::uint8_t* data, std::size_t size, Bitmap& bmp) {
    SpanSource source({data, size});
    return read_bmp16(source.source(), bmp);
}

using Output = std::array<std::uint8_t, kRleOutputBytes>;

// The checks that decode share this one buffer: a decode in one overwrites what the last one left
// there.
Output& work_buffer() {
    static Output buffer;  // too large for the stack of every call
    return buffer;
}

}  // namespace

// The condition asks for more than its text says: whatever else is wrong with the bytes, an empty
// input included, at least one of the two reads must report SizeMismatch and not another error.
void check_read_bmp16(const std::uint8_t* data, std::size_t size) {
    CardBitmap card;
    const BmpError card_error = read(data, size, card);
    BackgroundBitmap background;
    const BmpError background_error = read(data, size, background);
    // A file can fit one size at most.
    require(card_error == BmpError::SizeMismatch || background_error == BmpError::SizeMismatch, "both sizes accepted");
    if (card_error == BmpError::None) {
        require(card.stated.width == 24 && card.stated.height == 32, "stated size");
    }
}

// The bytes are no encoder's work, so Broken is as good an answer as Expanded. What counts is that
// a stream that breaks off halfway has left nothing of its first runs in the buffer.
void check_rle_decode(const std::uint8_t* data, std::size_t size) {
    auto& buffer = work_buffer();
    const std::size_t len = std::min(size, buffer.size());
    // A fill other than zero, so that zeros written before a failure show up too in the comparison
    // with the copy.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xA5});
    static Output before;
    before = buffer;
    const RleDecoded result = rle_decode({data, len}, buffer);
    require(result == RleDecoded::Expanded || result == RleDecoded::Broken, "expanded or broken");
    if (result == RleDecoded::Broken) {
        require(buffer == before, "a failed decode leaves the buffer untouched");
    }
}

void check_rle_round_trip(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint8_t kMark = 0x5A;
    static Output stream;
    // The limit lies above the raw length of 19,200, so inputs that do not shrink reach the path
    // where the encoder gives up, while long repeats still compress: 30,000 equal bytes are 118
    // repeat runs, each behind an empty literal run, and a closing literal run, 355 bytes in all.
    const std::size_t n = std::min(size, std::size_t{30000});
    std::fill(stream.begin(), stream.end(), kMark);
    const std::uint32_t length = rle_encode({data, n}, stream);
    // True if the output from that index to its end still holds the mark, that is, if the encoder
    // wrote nothing other than the mark there.
    const auto marked = [&](std::size_t from) {
        return std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(),
                           [](std::uint8_t b) { return b == kMark; });
    };
    if (length == kRleRawLength) {
        // The longest stream that is kept has 19,199 bytes, at indices 0 to 19,198. An encoder
        // that builds its stream in the output may leave a part of it there when it gives up, but
        // index 19,199 and those behind it must be untouched.
        require(marked(kRleRawLength - 1), "nothing written from the raw length on");
        return;
    }
    require(length < kRleRawLength, "stream shorter than the raw length");
    require(marked(length), "bytes behind the stream keep their values");
    require(is_encoder_stream(std::span(stream).first(length)), "the stream is read as the encoder's");
    auto& buffer = work_buffer();
    require(rle_decode(std::span(stream).first(length), buffer) == RleDecoded::Expanded,
            "the encoder's stream decodes");
    require(std::equal(data, data + n, buffer.begin()), "decoding gives back the data");
    // The shared buffer still holds what an earlier check decoded, so this fails if the decoder
    // writes only the data and leaves the rest as it was.
    require(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(),
                        [](std::uint8_t b) { return b == 0; }),
            "zeros after the data");
}

// Tests the payload of a bitmap that both the reader and make_cardback accept. It is 16 colour
// slots of two bytes, then a byte for every two pixels with the left one in the high half: 32 + 24
// * 32 / 2 = 416 bytes.
void check_cardback(const std::uint8_t* data, std::size_t size) {
    CardBitmap bmp{};
    if (read(data, size, bmp) != BmpError::None) {
        return;
    }
    CardbackPayload payload;
    if (!make_cardback(bmp, payload)) {
        return;
    }
    require(payload[0] == 0xFF && payload[1] == 0xFF, "slot 0 is FF FF");
    for (std::size_t s = 1; s < 16; ++s) {
        require((payload[2 * s] & 0x80) == 0, "slot colours have bit 15 clear");
    }
    for (std::size_t i = 32; i < payload.size(); ++i) {
        const std::size_t left = payload[i] >> 4;
        const std::size_t right = payload[i] & 0x0F;
        require(left != 0 && right != 0, "no pixel takes slot 0");
    }
    require((payload[32] >> 4) == 1, "the top-left pixel takes slot 1");
}

// Compares make_background with its steps done one by one: the index bytes are built apart from
// it, then encoded apart from it, and its length and payload must agree with both.
void check_background(const std::uint8_t* data, std::size_t size) {
    static BackgroundBitmap bmp;
    if (read(data, size, bmp) != BmpError::None) {
        return;
    }
    static IndexBuffer raw;
    map_to_indices(index_map(bmp.palette), to_tile_order(bmp), raw);
    static IndexBuffer indices;
    static IndexBuffer payload;
    const std::size_t length = make_background(bmp, indices, payload);
    require(length <= kBackgroundBytes, "payload fits");
    require(indices == raw, "the index bytes are built where asked");
    // Testing raw is enough, since it was just found equal to the indices that make_background
    // built.
    for (const std::uint8_t b : raw) {
        require((b & 0x0F) != 0 && (b >> 4) != 0, "index 0 never occurs");
    }
    static std::array<std::uint8_t, kRleRawLength> stream;
    // A payload of kBackgroundBytes is the raw form, which the encoder reports as kRleRawLength; a
    // shorter one must have exactly the length the encoder gives for the same bytes.
    require(rle_encode(raw, stream) == (length == kBackgroundBytes ? kRleRawLength : length), "the encoder's length");
    if (length == kBackgroundBytes) {
        require(payload == raw, "raw payload is the index bytes");
        return;
    }
    require(is_encoder_stream(std::span(payload).first(length)), "the stream is read as the encoder's");
    auto& buffer = work_buffer();
    require(rle_decode(std::span(payload).first(length), buffer) == RleDecoded::Expanded, "stream decodes");
    require(std::equal(raw.begin(), raw.end(), buffer.begin()), "stream gives the index bytes");
}

namespace {

// The stream check done the slow way: runs read one by one from the start.
bool is_background_stream_slowly(const std::uint8_t* data, std::size_t from, std::size_t length) {
    // A count may carry this past the end. The loop then stops before it reads there, and the last
    // test refuses the stream because at is no longer equal to end.
    std::size_t at = from;
    const std::size_t end = from + length;
    std::size_t output = 0;
    bool literal = true;
    while (at < end) {
        const std::size_t count = data[at++];
        if (literal) {
            at += count;
        } else {
            // The encoder's repeat runs stand for at least one byte, so a count of 0 here cannot
            // be its work. A literal count of 0 is fine: it stands between two repeat runs.
            if (count == 0) {
                return false;
            }
            at += 1;
        }
        output += count;
        literal = !literal;
    }
    // The flag has flipped after the last run, so !literal means that a literal run came last. An
    // empty stream leaves it true and is refused. The bytes 00 05 07 00 are an empty literal run,
    // five times 07 and an empty literal run: they end rightly, but make 5 bytes and fail on the
    // output size.
    return at == end && !literal && output == kBackgroundBytes;
}

}  // namespace

void check_rom_scan(const std::uint8_t* data, std::size_t size) {
    static ScanWork work;  // too large for the stack
    SpanSource source({data, size});
    RomScanner scanner(source.source(), work);
    FoundBlock block;
    // The end of the last whole block. Damaged blocks do not move it, so a whole block may start
    // inside the length that a damaged one claims.
    std::uint64_t next_free = 0;
    std::uint64_t last_offset = 0;
    while (scanner.next(block)) {
        require(block.offset >= last_offset, "blocks in file order");
        last_offset = block.offset;
        const bool card = block.kind == BlockKind::Cardback;
        require(std::memcmp(data + block.offset, card ? "CARDBACK" : "BACKGRND", 8) == 0, "tag");
        require(block.compressed == (!card && block.length < kBackgroundBytes), "raw or compressed");
        require(block.length == kCardbackPayloadBytes || !card, "card back length");
        // A damaged block skips the tests below: the length it states may reach past the end of
        // the file or over later blocks. Only its tag, its order and its missing picture are
        // checked.
        if (block.damaged) {
            require(block.picture.empty(), "no picture of a damaged block");
            continue;
        }
        require(block.offset >= next_free, "whole blocks do not overlap");
        require(block.offset + kRomBlockHeader + block.length <= size, "block inside the file");
        require(block.picture.size() == (card ? kCardbackPayloadBytes : kBackgroundBytes), "picture size");
        if (block.compressed) {
            // Judged by the slow reader above, so the scanner's verdict on a stream is not tested
            // by its own means.
            require(is_background_stream_slowly(data, block.offset + kRomBlockHeader, block.length),
                    "a stream the encoder could write");
        }
        next_free = block.offset + kRomBlockHeader + block.length;
    }
    // A walk cut short by a read error would pass all the tests in the loop, so it is asked about
    // here; reading from memory has no reason to fail.
    require(!scanner.failed(), "no read error");
}

void check_stream_index(const std::uint8_t* data, std::size_t size) {
    static StreamIndex streams;  // too large for the stack
    const std::span<const std::uint8_t> bytes(data, std::min(size, StreamIndex::kMaxBytes));
    streams.bind(bytes);
    // Every start, with lengths taken from the bytes themselves and the whole rest.
    for (std::size_t from = 0; from < bytes.size(); ++from) {
        const std::size_t rest = bytes.size() - from;
        // The modulus is rest + 1, so the middle length lies between 0 and rest and from + length
        // stays inside the bytes: with 10 bytes left and a byte of 5 it is 485 % 11 = 1. A byte of
        // 0 gives the empty stream.
        const std::size_t lengths[] = {rest, std::size_t{bytes[from]} * 97 % (rest + 1), rest / 2};
        for (const std::size_t length : lengths) {
            require(
                streams.is_background_stream(from, length) == is_background_stream_slowly(bytes.data(), from, length),
                "the index agrees with reading run by run");
        }
    }
}

namespace {

// A GIF file that pixfit decodes has the pixels stb_image decodes from the
// whole file, where it decodes the whole file: reading no further than the
// first frame's last pixel changes none.
void check_gif_pixels(std::span<const std::uint8_t> file) {
    using namespace romskin::pixfit;
    SpanSource memory(file);
    DecodedPicture picture;
    Report report;
    if (decode_picture(memory.source(), picture, report) != Outcome::Written) {
        return;
    }
    // Copied out, because the picture is released before the budget is started anew for
    // stb_image's decode.
    const std::vector<std::uint8_t> pixels(picture.pixels().begin(), picture.pixels().end());
    const PictureSize size = picture.size;
    release_picture(picture);
    budget_start();
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* whole = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
    if (whole == nullptr) {
        return;  // the codes after the frame, which pixfit does not read, are damaged
    }
    // Must come before the pixels are compared: std::equal reads as many bytes from whole as
    // pixels holds, so the two sizes have to agree first.
    require(static_cast<std::size_t>(width) == size.width && static_cast<std::size_t>(height) == size.height,
            "the GIF's size is the screen's");
    require(std::equal(pixels.begin(), pixels.end(), whole), "the GIF's pixels are those of the whole file");
    stbi_image_free(whole);
}

}  // namespace

void check_pixfit(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // Byte 0 holds the options, so the file begins at byte 1 and comparing its four letters takes
    // at least five bytes.
    if (size > 4 && std::memcmp(data + 1, "GIF8", 4) == 0) {
        check_gif_pixels({data + 1, size - 1});
    }
    using namespace romskin::pixfit;
    FitOptions options;
    // Each low bit is one option and the top two choose the fit. 0x45 has bits 0, 2 and 6 set: a
    // background, dithered, with 0x45 >> 6 = 1, which is Contain.
    options.kind = (data[0] & 1) != 0 ? Kind::Background : Kind::Cardback;
    options.scale = (data[0] & 2) != 0;
    options.dither = (data[0] & 4) != 0;
    options.reduce = (data[0] & 8) != 0;
    options.red = (data[0] & 16) != 0;
    options.stretch = (data[0] & 32) != 0;
    constexpr std::array kModes{FitMode::Cover, FitMode::Contain, FitMode::Stretch, FitMode::Cover};
    // Two bits give 0 to 3, so the table needs four entries for its three modes, and Cover stands
    // in it twice.
    options.fit = kModes[static_cast<std::size_t>(data[0] >> 6)];
    options.matte = Rgb{.red = data[0], .green = 0x80, .blue = 0x40};
    static FitWork work;  // too large for the stack of every call
    static std::array<std::uint8_t, kMaxBmpBytes> bmp;
    SpanSource memory(std::span(data + 1, size - 1));
    std::size_t bmp_size = 0;
    Report report;
    const Outcome outcome = fit_picture(memory.source(), options, work, bmp, bmp_size, report);
    require(outcome == report.outcome, "the outcome is reported");
    std::array<char, 1024> message{};
    const std::size_t length = format_message(report, message);
    require(length > 0 && message[length - 1] == '\n', "a message of whole lines");
    if (outcome != Outcome::Written) {
        require(bmp_size == 0, "no file after a failure");
        require(exit_status(outcome) == 1, "a failure");
        return;
    }
    const PictureSize fitted = size_of(options.kind);
    require(bmp_size == bmp16_file_bytes(fitted.width, fitted.height), "a whole BMP file");
    if (options.kind == Kind::Cardback) {
        // A written file has to pass the reader and the block maker that the appending side uses,
        // not only look like a BMP file.
        CardBitmap card{};
        require(read(bmp.data(), bmp_size, card) == BmpError::None, "deckskin reads the card back");
        CardbackPayload payload;
        require(make_cardback(card, payload), "deckskin takes its colours");
        for (std::size_t i = 0; i < card.palette.size(); ++i) {
            for (std::size_t k = 0; k < i; ++k) {
                const PaletteEntry& a = card.palette[i];
                const PaletteEntry& b = card.palette[k];
                // Compared after the reduction to 15 bits, because entries that differ in their
                // 24-bit values can still become the same colour there.
                require(bgr555_from_rgb(a.blue, a.green, a.red) != bgr555_from_rgb(b.blue, b.green, b.red),
                        "palette entries are distinct 15-bit colours");
            }
        }
    } else {
        static BackgroundBitmap background;
        require(read(bmp.data(), bmp_size, background) == BmpError::None, "feltmat reads the background");
        for (const std::uint8_t byte : background.pixels) {
            require((byte >> 4) != 0 && (byte & 0x0F) != 0, "no pixel at level 0");
        }
    }
}

void check_png_stream(const std::uint8_t* data, std::size_t size) {
    using namespace romskin::pixfit;
    // One byte for the divisor, then the file up to the end of the header's height: 8 bytes of
    // signature, 8 of chunk length and type, 4 of width and 4 of height. The be32 reads below
    // depend on it.
    if (size < 1 + 24) {
        return;
    }
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    // Reads a big-endian number and checks no bounds: the caller makes sure that four bytes are
    // there.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 |
               file[at + 3];
    };
    const PictureSize whole{be32(16), be32(20)};
    // The sides are limited first, so their product cannot overflow when it is tested: at most
    // 4096 * 4096. The area may be 2^20 pixels, so 4096x256 is taken and 4096x257 is not.
    if (whole.width == 0 || whole.height == 0 || whole.width > 4096 || whole.height > 4096 ||
        whole.width * whole.height > (std::size_t{1} << 20)) {
        return;  // pictures of a size that takes long only for its size
    }
    // stb_image gives a palette index past the palette's entries whatever its
    // table held before (it is not cleared): such files are decoded, not compared.
    bool short_palette = false;
    // Walks the chunks behind the 8-byte signature, each 12 bytes of length, type and CRC around
    // its data. The condition keeps those 12 bytes inside the file, which also keeps the
    // subtraction in the length test from wrapping.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = be32(at);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0 || length > file.size() - at - 12) {
            break;
        }
        if (std::memcmp(&file[at + 4], "PLTE", 4) == 0 && file.size() > 25 && file[25] == 3) {
            // Bytes 24 and 25 are the header's bit depth and colour type, 3 being palette colour.
            // At depth 4 an index can be up to 15, so a palette of 30 bytes, 10 entries, is short.
            // The limit of 8 keeps the shift small whatever the depth byte says.
            short_palette = length / 3 < (std::size_t{1} << std::min<std::size_t>(file[24], 8));
        }
        at += 12 + length;
    }
    // From 1 to 4: a first byte of 6 gives 3, so a width of 10 becomes 3. A width of 2 would
    // become 0 and is raised to 1.
    const std::size_t divisor = 1 + data[0] % 4;
    const PictureSize reduced{std::max<std::size_t>(1, whole.width / divisor),
                              std::max<std::size_t>(1, whole.height / divisor)};
    budget_start();
    DecodedPicture picture;
    Report report;
    const Outcome outcome = decode_png_reduced(file, reduced, picture, report);
    require(outcome == Outcome::Written || picture.rgba == nullptr, "no picture after a failure");
    const std::vector<std::uint8_t> got(picture.pixels().begin(), picture.pixels().end());
    release_picture(picture);
    // Asked before stb_image decodes, so that the peak is that of the reducing decoder alone.
    require(budget_use().peak <= kMemoryBudget, "within the budget");
    if (outcome != Outcome::Written) {
        return;
    }
    require(got.size() == 4 * reduced.width * reduced.height, "the reduced size");
    budget_start();
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
    if (decoded == nullptr || short_palette) {
        stbi_image_free(decoded);
        return;  // stb_image is stricter about this file, or its pixels are not all defined
    }
    const PictureSize decoded_size{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    std::vector<std::uint8_t> expected(got.size());
    // Takes the size that stb_image gave and not the header's, so it reads within decoded even if
    // the two differ; whether they agree is tested once the pixels are freed.
    reduce_plain(std::span<const std::uint8_t>(decoded, 4 * decoded_size.width * decoded_size.height), decoded_size,
                 reduced, expected);
    stbi_image_free(decoded);
    require(decoded_size.width == whole.width && decoded_size.height == whole.height, "the size of the header");
    require(got == expected, "the plain average of stb_image's pixels");
}

// Reads the bytes as a palette, then writes the colours it got as a GIMP palette and reads that
// again.
void check_read_palette(const std::uint8_t* data, std::size_t size) {
    using namespace romskin::pixfit;
    GivenColours given;
    read_palette({data, std::min(size, kMaxPaletteFileBytes)}, given);
    if (given.fault != PaletteFault::None) {
        require(given.count == 0, "a refused palette gives no colours");
        return;
    }
    require(given.count >= 1 && given.count <= kCardColours, "1 to 15 colours");
    for (std::size_t i = 0; i < given.count; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            const Rgb& a = given.colours[i];
            const Rgb& b = given.colours[k];
            require(bgr555_from_rgb(a.blue, a.green, a.red) != bgr555_from_rgb(b.blue, b.green, b.red),
                    "the colours are different 15-bit colours");
        }
    }
    std::array<char, 2048> text{};
    const std::size_t length = write_gimp_palette(std::span(given.colours).first(given.count), "fuzz", text);
    require(length > 0, "the GIMP palette is written");
    GivenColours again;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text's bytes
    read_palette({reinterpret_cast<const std::uint8_t*>(text.data()), length}, again);
    // Compares the full colour values in their order, which is stricter than having the same
    // 15-bit colours.
    require(again.fault == PaletteFault::None && again.count == given.count &&
                std::equal(given.colours.begin(), given.colours.begin() + static_cast<std::ptrdiff_t>(given.count),
                           again.colours.begin()),
            "the GIMP palette reads back as the same colours");
}

namespace {

// The target of a fuzzed patch: at most kMostTarget bytes, kept in memory.
constexpr std::size_t kMostTarget = std::size_t{1} << 20;
// size is both the number of bytes written and the offset where the next write must start. Setting
// it to 0 empties the target; the old bytes stay but are no longer read.
struct FuzzTarget {  // NOLINT(cppcoreguidelines-pro-type-member-init): only bytes below size are read
    std::array<std::uint8_t, kMostTarget> bytes;
    std::size_t size = 0;
};

bool fuzz_write(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    auto& target = *static_cast<FuzzTarget*>(user);
    require(offset == target.size, "the target is written front to back");
    // size never passes kMostTarget, so the subtraction cannot wrap. After a refused write the
    // applier must not report success, as apply_one then requires the whole target to be there.
    if (size > kMostTarget - target.size) {
        return false;
    }
    std::copy_n(data, size, target.bytes.data() + target.size);
    target.size += size;
    return true;
}

bool fuzz_read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    const auto& target = *static_cast<const FuzzTarget*>(user);
    // The offset is tested first, so that target.size - offset cannot wrap in the second test.
    require(offset <= target.size && size <= target.size - offset, "a target copy reads what was written");
    std::copy_n(target.bytes.data() + offset, size, data);
    return true;
}

// Tests one patch in two ways: the applier's result against the patch's own target size and
// CRC-32, then each action against the bounds of what it reads and writes.
void apply_one(const std::uint8_t* data, std::size_t size, std::span<const std::uint8_t> source) {
    static FuzzTarget target;
    static BpsWork work;
    // The target is static and still has the last patch's size, with which fuzz_write would reject
    // the first write at offset 0.
    target.size = 0;
    SpanInput patch({data, size});
    SpanInput from(source);
    BpsApplied applied;
    const BpsTarget sink{&fuzz_write, &fuzz_read, &target};
    const BpsError error = apply_bps(patch.input(), from.input(), sink, work, applied);
    if (error == BpsError::None) {
        require(target.size == applied.header.target_size, "an applied patch makes the whole target");
        require(crc32(std::span(target.bytes).first(target.size)) == applied.header.target_crc,
                "an applied patch's target has its CRC-32");
    }
    // The reader on its own: every action inside the source, patch and target.
    BpsHeader header;
    if (read_bps_header(patch.input(), header) != BpsError::None) {
        return;
    }
    // Runs whatever the applier said, so the actions of a patch that does not fit the source are
    // tested as well, as long as its header can be read.
    BpsReader reader(patch.input(), header);
    BpsAction action;
    std::uint64_t output = 0;
    while (reader.next(action)) {
        // Each length is held against what is left before it is added, so output never passes
        // target_size and the subtraction cannot wrap.
        require(action.target_at == output && action.length <= header.target_size - output, "inside the target");
        switch (action.kind) {
            case BpsKind::SourceRead:
            case BpsKind::SourceCopy:
                require(action.from <= header.source_size && action.length <= header.source_size - action.from,
                        "inside the source");
                break;
            case BpsKind::TargetRead:
                require(action.from <= header.actions_end && action.length <= header.actions_end - action.from,
                        "inside the patch");
                break;
            // Only the start is tested, because a copy may run into the bytes it writes itself:
            // one that starts at output - 1 with length 100 repeats the last byte 100 times.
            case BpsKind::TargetCopy: require(action.from < output, "from what is written"); break;
        }
        output += action.length;
    }
    // The reader may stop anywhere with an error, but without one its actions must add up to the
    // whole target.
    require(reader.error() != BpsError::None || output == header.target_size, "a clean end makes the whole target");
}

}  // namespace

void check_bps_apply(const std::uint8_t* data, std::size_t size) {
    // A source of its own first byte's size, then the patch as it is and
    // with its footer made right, so that the actions get read too.
    if (size == 0) {
        return;
    }
    std::array<std::uint8_t, 256> source{};
    for (std::size_t i = 0; i < source.size(); ++i) {
        // As 37 is odd, the 256 values are all different, so a copy from a wrong offset gives a
        // wrong byte. For i = 7 it is 270, stored as 14.
        source[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    // From 0 to 255 bytes: a first byte of 0 tests an empty source.
    const std::span<const std::uint8_t> used = std::span(source).first(data[0]);
    apply_one(data + 1, size - 1, used);
    static std::array<std::uint8_t, 1 << 16> fixed;
    const std::size_t patch_size = std::min(size - 1, fixed.size());
    if (patch_size < kBpsFooterBytes) {
        return;
    }
    std::copy_n(data + 1, patch_size, fixed.begin());
    const std::uint32_t source_crc = crc32(used);
    for (std::size_t i = 0; i < 4; ++i) {
        // The footer holds three CRC-32s, low byte first: the source's, the target's and the
        // patch's own. The target's is left as the input has it, so applying may still fail on it
        // after the actions were read.
        fixed[patch_size - 12 + i] = static_cast<std::uint8_t>(source_crc >> (8 * i));
    }
    // Covers all but its own four bytes, the source CRC-32 among them, so it can only be worked
    // out once that one is in place.
    const std::uint32_t patch_crc = crc32(std::span(fixed).first(patch_size - 4));
    for (std::size_t i = 0; i < 4; ++i) {
        fixed[patch_size - 4 + i] = static_cast<std::uint8_t>(patch_crc >> (8 * i));
    }
    apply_one(fixed.data(), patch_size, used);
}

}  // namespace romskin::fuzz

// ---- The scanner against the plain scan

namespace romskin::fuzz {

namespace {

using test::NaiveBlock;

std::vector<NaiveBlock> scanned(ByteSource& rom) {
    bool failed = false;
    std::vector<NaiveBlock> blocks = test::scanner_blocks(rom, failed);
    require(!failed, "no read error");
    return blocks;
}

// The image read from memory at once and handed out one byte a read.
void compare_with_plain_scan(std::span<const std::uint8_t> rom) {
    const std::vector<NaiveBlock> expected = test::naive_scan(rom);
    SpanSource memory(rom);
    require(scanned(memory.source()) == expected, "the scanner finds what the plain scan finds");
    test::OneByteSource one(rom);
    // With a single byte a read, a block is pieced together from many reads, and what is found
    // must not depend on that.
    require(scanned(one.source()) == expected, "one byte a read finds the same");
}

// The scanner reads its image through a window, refilled as it moves on: the
// next refill falls about a window less the longest block further on.
constexpr std::size_t kStep = sizeof(ScanWork::window) - ScanWork::kLongestBlock;

}  // namespace

void check_scan_oracle(const std::uint8_t* data, std::size_t size) {
    compare_with_plain_scan({data, size});
    if (size == 0) {
        return;
    }
    // The input twice behind zeros, each time across where the window is
    // refilled, split there at a point its first and last bytes choose.
    static std::array<std::uint8_t, 2 * kStep + kStep / 2> image;
    // Half a step at most, so that the two copies stay apart and the second one, which ends at 2 *
    // kStep + split, fits into the image's two and a half steps.
    const std::size_t piece = std::min(size, kStep / 2);
    // From 0 to piece, both included, so a copy can also begin or end exactly at the refill point.
    const std::size_t split = (data[0] | std::size_t{data[piece - 1]} << 8) % (piece + 1);
    std::size_t length = 0;
    for (const std::size_t before : {split, piece - split}) {
        // Puts the copy so that `before` of its bytes lie ahead of the next multiple of kStep.
        // With a piece of 100 and a split of 30, the first runs from kStep - 30 to kStep + 70 and
        // the second from 2 * kStep - 70 to 2 * kStep + 30.
        const std::size_t at = (length / kStep + 1) * kStep - before;
        // The image is static, so the gap has to be cleared of what an earlier input left there,
        // which could hold blocks of its own.
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(length), image.begin() + static_cast<std::ptrdiff_t>(at),
                  std::uint8_t{0});
        std::copy_n(data, piece, image.begin() + static_cast<std::ptrdiff_t>(at));
        length = at + piece;
    }
    compare_with_plain_scan(std::span(image).first(length));
}

void check_jpeg_reduced(const std::uint8_t* data, std::size_t size) {
    using namespace romskin::pixfit;
    if (size == 0) {
        return;
    }
    // 1, 2, 4 or 8, from the two low bits of the first byte.
    const std::size_t scale = std::size_t{1} << (data[0] & 3U);
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const auto decode = [&](std::vector<std::uint8_t>& pixels) {
        // Started for each decode, so that the second one has the same budget as the first and
        // cannot end differently for want of memory counted earlier.
        budget_start();
        JpegPixels out;
        const Outcome outcome = jpeg_decode(file, scale, out);
        require((outcome == Outcome::Written) == (out.rgba != nullptr), "pixels exactly when written");
        if (out.rgba != nullptr) {
            pixels.assign(out.rgba, out.rgba + 4 * out.size.width * out.size.height);
            budget_free(out.rgba);
            const JpegFrame frame = jpeg_frame(file);
            // Adding scale - 1 rounds the division up: a width of 17 at scale 8 gives 24 / 8 = 3,
            // the last column standing for a single column of the frame.
            require(frame.readable && out.size.width == (frame.size.width + scale - 1) / scale &&
                        out.size.height == (frame.size.height + scale - 1) / scale,
                    "the frame's size at the scale, rounded up");
        }
        require(outcome == Outcome::Written || outcome == Outcome::Damaged ||
                    outcome == Outcome::UnsupportedVariant || outcome == Outcome::OverBudget ||
                    outcome == Outcome::OutOfMemory,
                "a decoder's outcome");
        return outcome;
    };
    std::vector<std::uint8_t> first;
    if (decode(first) != Outcome::Written) {
        return;
    }
    for (std::size_t i = 3; i < first.size(); i += 4) {
        require(first[i] == 255, "opaque");
    }
    std::vector<std::uint8_t> again;
    // Decodes the same file again: pixels that depend on leftover state or on memory that was not
    // set can show up here as a difference.
    require(decode(again) == Outcome::Written && again == first, "the same pixels every time");
}

}  // namespace romskin::fuzz

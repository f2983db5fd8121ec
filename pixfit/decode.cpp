// Decoding the picture with stb_image, from a ByteSource through stb's
// callbacks, and telling the user what kind of file it is when that fails.
#include <algorithm>
#include <array>
#include <cstring>

#include "pixfit.h"
#include "stb.h"

namespace romskin::pixfit {

namespace {

// Follows a JPEG file's marker segments as its bytes go to stb_image and finds
// each Huffman table's 16 code counts before stb_image sees them. stb_image
// 2.27, as Debian ships it, does not check that the counts add up to at most
// 256, the size of its tables, and writes past them when they do not. The
// segments are followed as stb_image follows them: bytes up to an 0xFF are
// skipped, 0xFF fill bytes before a marker too; SOI, EOI, RSTn and TEM stand
// alone, every other marker has a length; after a scan's header come
// entropy-coded bytes, in which 0xFF 0x00 and RSTn markers are data.
class JpegTableCheck {
public:
    // Takes the byte at position `at` of the file. False when it completes the
    // counts of a table that would overflow.
    bool take(std::uint8_t byte, std::uint64_t at) noexcept {
        switch (state_) {
            case State::Markers:
                if (byte == 0xFF) {
                    state_ = State::MarkerFill;
                }
                break;
            case State::MarkerFill: marker(byte, at); break;
            case State::Entropy:
                if (byte == 0xFF) {
                    state_ = State::EntropyFill;
                }
                break;
            case State::EntropyFill:
                if (byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7)) {
                    state_ = State::Entropy;
                } else {
                    marker(byte, at);
                }
                break;
            case State::LengthHigh:
                length_ = byte << 8;
                state_ = State::LengthLow;
                break;
            case State::LengthLow:
                left_ = (length_ | byte) - 2;  // the length counts its own two bytes
                if (segment_ == Segment::Tables) {
                    next_table(at + 1);
                } else {
                    state_ = State::Skip;
                    end_skip();
                }
                break;
            case State::Skip:
                --left_;
                end_skip();
                break;
            case State::TableClass:
                counted_ = 0;
                sum_ = 0;
                state_ = State::TableCounts;
                break;
            case State::TableCounts:
                // Counts past the end of the file are read as zeros, so a sum
                // already too large is refused at once.
                sum_ += byte;
                if (sum_ > 256) {
                    return false;
                }
                if (++counted_ < 16) {
                    break;
                }
                holding_ = false;
                left_ -= 17 + sum_;
                state_ = State::TableValues;
                if (sum_ == 0) {
                    next_table(at + 1);
                }
                break;
            case State::TableValues:
                if (--sum_ == 0) {
                    next_table(at + 1);
                }
                break;
            case State::Done: break;
        }
        return true;
    }

    // While holding, the bytes from held_from() on must not reach stb_image yet.
    [[nodiscard]] bool holding() const noexcept { return holding_; }
    [[nodiscard]] std::uint64_t held_from() const noexcept { return held_from_; }

private:
    enum class State : std::uint8_t {
        Markers,
        MarkerFill,
        Entropy,
        EntropyFill,
        LengthHigh,
        LengthLow,
        Skip,
        TableClass,
        TableCounts,
        TableValues,
        Done,
    };
    enum class Segment : std::uint8_t { Other, Scan, Tables };

    void marker(std::uint8_t m, std::uint64_t at) noexcept {
        if (m == 0xFF) {
            return;  // fill
        }
        if (m == 0xD9) {
            state_ = State::Done;  // stb_image reads no further
        } else if (m == 0xD8 || m == 0x01 || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            state_ = State::Markers;
        } else {
            segment_ = m == 0xC4 ? Segment::Tables : (m == 0xDA ? Segment::Scan : Segment::Other);
            if (segment_ == Segment::Tables) {
                holding_ = true;
                held_from_ = at;
            }
            state_ = State::LengthHigh;
        }
    }

    // Another table follows while the segment's length has room for one, as stb_image reads them.
    void next_table(std::uint64_t at) noexcept {
        if (left_ > 0) {
            holding_ = true;
            held_from_ = at;
            state_ = State::TableClass;
        } else {
            holding_ = false;
            state_ = State::Markers;
        }
    }

    void end_skip() noexcept {
        if (left_ <= 0) {
            state_ = segment_ == Segment::Scan ? State::Entropy : State::Markers;
        }
    }

    State state_ = State::Markers;
    Segment segment_ = Segment::Other;
    int length_ = 0;
    int left_ = 0;     // bytes of the segment still to come
    int counted_ = 0;  // code counts of the current table read
    int sum_ = 0;      // their sum, then the table's values still to come
    bool holding_ = false;
    std::uint64_t held_from_ = 0;
};

// The bytes on their way from the source to stb_image. They are read ahead
// into a small window: its first bytes tell the format, and a JPEG file's
// Huffman table counts are checked there before stb_image may read them.
struct Feed {
    ByteSource* source = nullptr;
    std::array<std::uint8_t, 256> window{};
    std::size_t begin = 0;        // the next byte for stb_image
    std::size_t released = 0;     // bytes before this may go to stb_image
    std::size_t end = 0;          // bytes read into the window
    std::uint64_t window_at = 0;  // the file position of window[0]
    bool source_ended = false;
    bool checking = false;  // a JPEG file
    bool refused = false;   // it holds a table that would overflow
    bool ran_dry = false;   // stb_image asked for bytes after the last one
    JpegTableCheck check;

    // Reads more of the source into the window, behind what it holds.
    std::size_t read_more() noexcept {
        std::copy(window.begin() + static_cast<std::ptrdiff_t>(begin),
                  window.begin() + static_cast<std::ptrdiff_t>(end), window.begin());
        window_at += begin;
        end -= begin;
        released -= begin;
        begin = 0;
        const std::size_t from = end;
        const std::size_t wanted = window.size() - end;
        const std::size_t got = read_bytes(*source, std::span(window).subspan(end, wanted));
        source_ended = got < wanted;
        end += got;
        return from;
    }

    // Checks the window's bytes from `from` on and lets stb_image have all of
    // them but a table whose counts are not all there yet.
    void pass_on(std::size_t from) noexcept {
        if (!checking) {
            released = end;
            return;
        }
        for (std::size_t i = from; i < end; ++i) {
            if (!check.take(window[i], window_at + i)) {
                refused = true;
                break;
            }
        }
        released = check.holding() ? static_cast<std::size_t>(check.held_from() - window_at) : end;
        if (source_ended && !refused) {
            released = end;  // a table cut short: its missing counts are read as zeros
        }
    }
};

int feed_read(void* user, char* data, int size) {
    Feed& feed = *static_cast<Feed*>(user);
    auto* out = reinterpret_cast<std::uint8_t*>(data);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    std::size_t given = 0;
    const auto wanted = static_cast<std::size_t>(std::max(size, 0));
    while (given < wanted) {
        if (feed.begin < feed.released) {
            const std::size_t count = std::min(feed.released - feed.begin, wanted - given);
            std::copy_n(feed.window.begin() + static_cast<std::ptrdiff_t>(feed.begin), count, out + given);
            feed.begin += count;
            given += count;
        } else if (feed.source_ended || feed.refused) {
            break;
        } else {
            feed.pass_on(feed.read_more());
        }
    }
    // stb_image reads ahead in whole chunks, so a short read is how a file
    // ends; a read that gets nothing at all means it wanted more than is there.
    if (given == 0 && wanted > 0) {
        feed.ran_dry = true;
    }
    return static_cast<int>(given);
}

void feed_skip(void* user, int n) {
    std::array<char, 256> scrap{};
    while (n > 0) {
        const int want = std::min(n, static_cast<int>(scrap.size()));
        if (feed_read(user, scrap.data(), want) < want) {
            return;
        }
        n -= want;
    }
}

int feed_eof(void* user) {
    const Feed& feed = *static_cast<const Feed*>(user);
    return (feed.source_ended || feed.refused) && feed.begin == feed.released ? 1 : 0;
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

// Why stb_image gave up, from its short reason: the kinds of PNG, BMP and
// JPEG file it does not decode, the size limit, memory, or damage.
Outcome outcome_of_failure(Format format, const char* reason, Report& report) noexcept {
    struct Variant {
        const char* reason;
        const char* what;
    };
    constexpr std::array<Variant, 6> kVariants{{
        {"BMP RLE", "run-length compressed"},
        {"BMP JPEG/PNG", "JPEG or PNG data inside"},
        {"unknown BMP", "an unusual header size"},
        {"only 8-bit", "12 bits a sample"},
        {"no header height", "height given after the pixels"},
        {"1/2/4/8/16-bit only", "an unusual bit depth"},
    }};
    if (reason == nullptr) {
        return Outcome::Damaged;
    }
    if (std::strcmp(reason, "outofmem") == 0) {
        return Outcome::OutOfMemory;
    }
    if (std::strcmp(reason, "too large") == 0) {
        return Outcome::TooLarge;
    }
    for (const Variant& variant : kVariants) {
        if (std::strcmp(reason, variant.reason) == 0) {
            report.variant = variant.what;
            return Outcome::UnsupportedVariant;
        }
    }
    // stb_image takes a BMP file for one only when it knows its header size.
    if (format == Format::Bmp && std::strcmp(reason, "unknown image type") == 0) {
        report.variant = "an unusual header size";
        return Outcome::UnsupportedVariant;
    }
    return Outcome::Damaged;
}

}  // namespace

Outcome decode_picture(ByteSource& source, DecodedPicture& picture, Report& report) noexcept {
    picture = DecodedPicture{};
    Feed feed;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    feed.source = &source;
    (void)feed.read_more();
    if (source_failed(source)) {
        return report.outcome = Outcome::PictureUnreadable;
    }
    report.format = format_of(std::span(feed.window).first(std::min<std::size_t>(feed.end, 16)));
    if (report.format == Format::Unknown) {
        return report.outcome = Outcome::NotAPicture;
    }
    if (report.format != Format::Png && report.format != Format::Bmp && report.format != Format::Jpeg) {
        return report.outcome = Outcome::OtherFormat;
    }

    feed.checking = report.format == Format::Jpeg;
    feed.pass_on(0);
    const stbi_io_callbacks callbacks{feed_read, feed_skip, feed_eof};
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_callbacks(&callbacks, &feed, &width, &height, &channels, 4);
    if (source_failed(source)) {
        stbi_image_free(decoded);
        return report.outcome = Outcome::PictureUnreadable;
    }
    if (feed.refused) {
        stbi_image_free(decoded);
        return report.outcome = Outcome::Damaged;
    }
    if (decoded == nullptr) {
        return report.outcome = outcome_of_failure(report.format, stbi_failure_reason(), report);
    }
    // stb_image reads the pixels of a BMP file that ends early as zeros and
    // says nothing; PNG and JPEG files carry their own ends, which it checks.
    if (report.format == Format::Bmp && feed.ran_dry) {
        stbi_image_free(decoded);
        return report.outcome = Outcome::Damaged;
    }
    picture.size = PictureSize{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    picture.rgba = decoded;
    report.picture = picture.size;
    return report.outcome = Outcome::Written;
}

void release_picture(DecodedPicture& picture) noexcept {
    stbi_image_free(picture.rgba);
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
    const Outcome fitted = fit_pixels(picture.pixels(), picture.size, options, work, bmp, bmp_size, report);
    release_picture(picture);
    return fitted;
}

}  // namespace romskin::pixfit

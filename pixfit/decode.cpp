// Decoding the picture with stb_image, from a PictureSource through stb's
// callbacks, and telling the user what kind of file it is when that fails.
#include <algorithm>
#include <array>
#include <cstring>

#include "pixfit.h"
#include "stb.h"

namespace romskin::pixfit {

namespace {

// The first bytes are read ahead to see which format the file is; stb is then
// handed those bytes again and the rest after them.
struct Feed {
    PictureSource* source = nullptr;
    std::array<std::uint8_t, 16> head{};
    std::size_t head_size = 0;
    std::size_t head_at = 0;
    bool ended = false;
};

int feed_read(void* user, char* data, int size) {
    Feed& feed = *static_cast<Feed*>(user);
    auto* out = reinterpret_cast<std::uint8_t*>(data);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    std::size_t given = 0;
    const auto wanted = static_cast<std::size_t>(std::max(size, 0));
    while (feed.head_at < feed.head_size && given < wanted) {
        out[given++] = feed.head[feed.head_at++];
    }
    if (given < wanted && !feed.ended) {
        const std::size_t got = feed.source->read(feed.source->user, std::span(out + given, wanted - given));
        feed.ended = got < wanted - given;
        given += got;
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
    return feed.ended && feed.head_at == feed.head_size ? 1 : 0;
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

PictureSource memory_source(MemoryBytes& bytes) noexcept {
    PictureSource source;
    source.user = &bytes;
    source.read = [](void* user, std::span<std::uint8_t> out) noexcept -> std::size_t {
        MemoryBytes& memory = *static_cast<MemoryBytes*>(user);
        const std::size_t count = std::min(out.size(), memory.bytes.size() - memory.at);
        std::copy_n(memory.bytes.begin() + static_cast<std::ptrdiff_t>(memory.at), count, out.begin());
        memory.at += count;
        return count;
    };
    source.failed = [](void*) noexcept { return false; };
    return source;
}

Outcome fit_picture(PictureSource& source, const FitOptions& options, FitWork& work,
                    std::span<std::uint8_t, kMaxBmpBytes> bmp, std::size_t& bmp_size,
                    Report& report) noexcept {
    bmp_size = 0;
    report.kind = options.kind;
    Feed feed;
    feed.source = &source;
    feed.head_size = source.read(source.user, feed.head);
    feed.ended = feed.head_size < feed.head.size();
    if (source.failed(source.user)) {
        return report.outcome = Outcome::PictureUnreadable;
    }
    report.format = format_of(std::span(feed.head).first(feed.head_size));
    if (report.format == Format::Unknown) {
        return report.outcome = Outcome::NotAPicture;
    }
    if (report.format != Format::Png && report.format != Format::Bmp && report.format != Format::Jpeg) {
        return report.outcome = Outcome::OtherFormat;
    }

    const stbi_io_callbacks callbacks{feed_read, feed_skip, feed_eof};
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_callbacks(&callbacks, &feed, &width, &height, &channels, 4);
    if (source.failed(source.user)) {
        stbi_image_free(decoded);
        return report.outcome = Outcome::PictureUnreadable;
    }
    if (decoded == nullptr) {
        return report.outcome = outcome_of_failure(report.format, stbi_failure_reason(), report);
    }
    const PictureSize size{static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
    const Outcome fitted = fit_pixels(std::span<const std::uint8_t>(decoded, 4 * size.width * size.height), size,
                                      options, work, bmp, bmp_size, report);
    stbi_image_free(decoded);
    return fitted;
}

}  // namespace romskin::pixfit

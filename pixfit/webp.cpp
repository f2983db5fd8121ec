// Decoding WebP pictures with libwebp. libwebp allocates its own work areas
// with malloc, where the budget cannot count them, so they are accounted for
// from the headers before anything is decoded (half_bytes_per_pixel below),
// and the pixels are decoded into a block from the budget.
//
// A still picture is decoded whole. An animation's first frame is found by
// walking the file's chunks to the first ANMF chunk, and its bitstream (an
// optional ALPH chunk and a VP8 or VP8L chunk, which libwebp decodes on its
// own) is decoded into its place on a transparent canvas: the first frame as a
// viewer shows it (it is blended onto nothing, and viewers leave the canvas
// transparent rather than painting the file's background colour).
#include "webp.h"

#include "budget.h"

#if defined(ROMSKIN_WEBP_BUILT_IN)
#include <webp/decode.h>

#include <array>
#include <cstring>
#endif

namespace romskin::pixfit {

#if !defined(ROMSKIN_WEBP_BUILT_IN)

bool webp_built_in() noexcept { return false; }

WebPHeader webp_header(std::span<const std::uint8_t>) noexcept {
    WebPHeader h;
    h.outcome = Outcome::WebPNotBuiltIn;
    return h;
}

std::uint8_t* webp_decode(std::span<const std::uint8_t>, PictureSize, Outcome& failure) noexcept {
    failure = Outcome::WebPNotBuiltIn;
    return nullptr;
}

#else

namespace {

std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return le24(b, at) | std::uint32_t{b[at + 3]} << 24;
}

// The first frame of an animation: where it lies on the canvas, and its bitstream.
struct Frame {
    bool found = false;
    std::size_t x = 0;
    std::size_t y = 0;
    PictureSize size{};
    std::span<const std::uint8_t> bitstream;
};

// Walks the chunks after the RIFF header ("RIFF", its size, "WEBP"): a four
// byte tag, a 32-bit little-endian size and the data, padded to an even size.
// Every size is checked against the bytes there are, to the end of the file:
// an animation cut short in a later frame is as damaged as one cut in its
// first, and is refused (found stays false).
Frame first_frame(std::span<const std::uint8_t> file) noexcept {
    constexpr std::size_t kRiffHeader = 12;
    constexpr std::size_t kChunkHeader = 8;
    constexpr std::size_t kFrameHeader = 16;  // offsets, size, duration and flags
    constexpr std::array<std::uint8_t, 4> kAnmf{'A', 'N', 'M', 'F'};
    Frame frame;
    if (file.size() < kRiffHeader || std::size_t{le32(file, 4)} > file.size() - 8) {
        return frame;
    }
    const std::span<const std::uint8_t> riff = file.first(std::size_t{le32(file, 4)} + 8);
    std::size_t at = kRiffHeader;
    while (at < riff.size()) {
        if (riff.size() - at < kChunkHeader) {
            return Frame{};
        }
        const std::size_t size = le32(riff, at + 4);
        const std::size_t data = at + kChunkHeader;
        if (size > riff.size() - data) {
            return Frame{};  // cut short
        }
        if (!frame.found && std::memcmp(riff.data() + at, kAnmf.data(), kAnmf.size()) == 0) {
            if (size < kFrameHeader) {
                return Frame{};
            }
            frame.found = true;
            frame.x = 2 * std::size_t{le24(riff, data)};
            frame.y = 2 * std::size_t{le24(riff, data + 3)};
            frame.size = PictureSize{std::size_t{le24(riff, data + 6)} + 1, std::size_t{le24(riff, data + 9)} + 1};
            frame.bitstream = riff.subspan(data + kFrameHeader, size - kFrameHeader);
        }
        at = data + size + (size & 1);
    }
    return frame;
}

Outcome outcome_of(VP8StatusCode status) noexcept {
    const MemoryUse use = budget_use();
    if (use.over_budget) {
        return Outcome::OverBudget;
    }
    if (status == VP8_STATUS_OUT_OF_MEMORY || use.system_refused) {
        return Outcome::OutOfMemory;
    }
    return Outcome::Damaged;
}

// Decodes a bitstream of `size` into the pixels at `to`, `stride` bytes a row.
VP8StatusCode decode_into(std::span<const std::uint8_t> bitstream, PictureSize size, std::uint8_t* to,
                          std::size_t stride) noexcept {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        return VP8_STATUS_INVALID_PARAM;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = to;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * (size.height - 1) + 4 * size.width;
    const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OK && (static_cast<std::size_t>(config.output.width) != size.width ||
                                    static_cast<std::size_t>(config.output.height) != size.height)) {
        return VP8_STATUS_BITSTREAM_ERROR;
    }
    return status;
}

}  // namespace

bool webp_built_in() noexcept { return true; }

// The memory a pixel takes while it decodes, in halves of a byte: the decoded
// pixels, 4 bytes, from the budget; then libwebp's own. A lossless bitstream
// is decoded into 4 bytes a pixel before it is written out; a lossy one row by
// row, its alpha plane (if any) whole, 1 byte a pixel, and that plane's
// lossless bitstream into as many as 4 more. One byte a pixel more covers the
// rest (the rows of its caches, the Huffman tables of a lossless bitstream).
WebPHeader webp_header(std::span<const std::uint8_t> file) noexcept {
    WebPHeader h;
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) {
        h.outcome = status == VP8_STATUS_UNSUPPORTED_FEATURE ? Outcome::UnsupportedVariant : Outcome::Damaged;
        return h;
    }
    h.size = PictureSize{static_cast<std::size_t>(features.width), static_cast<std::size_t>(features.height)};
    const bool lossy_opaque = features.has_animation == 0 && features.format == 1 && features.has_alpha == 0;
    h.half_bytes_per_pixel = lossy_opaque ? 2 * (4 + 1) : 2 * (4 + 1 + 4 + 1);
    if (features.has_animation != 0) {
        const Frame frame = first_frame(file);
        if (!frame.found || frame.x + frame.size.width > h.size.width ||
            frame.y + frame.size.height > h.size.height) {
            h.outcome = Outcome::Damaged;
        }
    }
    return h;
}

std::uint8_t* webp_decode(std::span<const std::uint8_t> file, PictureSize size, Outcome& failure) noexcept {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
        failure = Outcome::Damaged;
        return nullptr;
    }
    const std::size_t bytes = 4 * size.width * size.height;
    auto* pixels = static_cast<std::uint8_t*>(budget_alloc(bytes));
    if (pixels == nullptr) {
        failure = outcome_of(VP8_STATUS_OUT_OF_MEMORY);
        return nullptr;
    }
    VP8StatusCode status = VP8_STATUS_OK;
    if (features.has_animation == 0) {
        status = decode_into(file, size, pixels, 4 * size.width);
    } else {
        const Frame frame = first_frame(file);
        std::memset(pixels, 0, bytes);  // transparent where the frame does not reach
        status = decode_into(frame.bitstream, frame.size, pixels + 4 * (frame.y * size.width + frame.x),
                             4 * size.width);
    }
    if (status != VP8_STATUS_OK) {
        budget_free(pixels);
        failure = outcome_of(status);
        return nullptr;
    }
    return pixels;
}

#endif

}  // namespace romskin::pixfit

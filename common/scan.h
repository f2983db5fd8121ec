// Finding the blocks in a ROM image: one pass front to back, in a fixed window,
// over any byte source (a file through the platform layer, or an image in memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "byte_source.h"
#include "rle.h"

namespace romskin {

struct FoundBlock {
    BlockKind kind = BlockKind::Cardback;
    std::uint64_t offset = 0;     // of the tag, from the start of the image
    std::uint32_t length = 0;     // the payload length field
    bool compressed = false;      // a run-length stream rather than raw bytes
    // The card back's 416 payload bytes, or the background's 19200 index bytes
    // (expanded when compressed). Valid until the next call of next().
    std::span<const std::uint8_t> picture;
};

// A CARDBACK tag followed by the length 416, the whole block inside the image;
// or a BACKGRND tag followed by a length from 1 to 19200 whose payload lies
// inside the image and is raw (19200 bytes) or a stream that decodes. Scanning
// goes on behind each block found, and byte by byte elsewhere. The scanner is
// large (its window and the expanded picture): keep it in static storage or a
// large enough frame.
class RomScanner {
public:
    explicit RomScanner(ByteSource& rom) noexcept : rom_(rom) {}

    // The next block, or false at the end of the image or on a read error.
    [[nodiscard]] bool next(FoundBlock& block) noexcept;

    // True if reading the ROM image failed.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    static constexpr std::size_t kLongestCheck = kRomBlockHeader + kBackgroundBytes;
    static constexpr std::size_t kChunk = 65536;

    // Makes at least kLongestCheck bytes from pos_ available, or all that is left.
    void fill() noexcept;
    [[nodiscard]] bool block_at(std::size_t at, FoundBlock& block) noexcept;

    ByteSource& rom_;
    // Neither is cleared first: only bytes read into the window, and bytes the
    // decoder has written, are ever looked at.
    std::array<std::uint8_t, kChunk + kLongestCheck> window_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::array<std::uint8_t, kRleOutputBytes> expanded_;       // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::uint64_t base_ = 0;     // image offset of window_[0]
    std::size_t length_ = 0;     // bytes held in window_
    std::size_t pos_ = 0;        // next position to look at; may pass length_ by the fill bytes
    bool end_ = false;
    bool failed_ = false;
};

}  // namespace romskin

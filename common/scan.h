// Finding the blocks in a ROM image: one pass front to back, in a fixed window,
// over any byte source (a file through the platform layer, or an image in memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "byte_source.h"
#include "recognize.h"
#include "rle.h"

namespace romskin {

struct FoundBlock {
    BlockKind kind = BlockKind::Cardback;
    std::uint64_t offset = 0;  // of the tag, from the start of the image
    std::uint32_t length = 0;  // the payload length field
    bool compressed = false;   // a run-length stream rather than raw bytes
    bool damaged = false;      // cut short: no picture
    // The card back's 416 payload bytes, or the background's 19200 index bytes
    // (expanded when compressed); empty when damaged. Valid until the next call of next().
    std::span<const std::uint8_t> picture;
};

// Blocks as recognize_block() tells them. A block counts as whole only when
// no other block starts inside it: one that does was cut short by a run that
// ended half-way, and the next run's block follows inside the length it
// claims. Such a block is reported as damaged, and so is one that the end of
// the file cuts short, and one whose header is as the tools write it but whose
// payload is not, when a block starts inside it. Scanning goes on right behind
// each tag, so that nothing hides a block. The work per byte is bounded,
// whatever the bytes are.
//
// The scanner itself is large (its window and the picture it hands out): keep
// it, like the stream index, in static storage or a large enough frame.
class RomScanner {
public:
    // streams is the scanner's work area, too large for the stack.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the window and its like, see below
    RomScanner(ByteSource& rom, StreamIndex& streams) noexcept : rom_(rom), streams_(streams) {}

    // The next block, whole or damaged, or false at the end of the file or on a read error.
    [[nodiscard]] bool next(FoundBlock& block) noexcept;

    // True if reading the ROM image failed.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    static constexpr std::size_t kLongestBlock = kRomBlockHeader + kBackgroundBytes;

    // A header behind which the scan still is: a whole block waiting to be
    // handed out once the scan has passed it with no block starting inside
    // it, or an odd one, damaged if a block starts inside it.
    struct Open {
        Recognized found;
        std::uint64_t offset = 0;
        std::uint64_t end = 0;  // behind its payload
    };
    // Headers as the tools write them start at least 12 bytes apart (a tag
    // inside another's length field makes that length one the tools never
    // write), so this many fit in the longest block.
    static constexpr std::size_t kMaxOpen = kLongestBlock / kRomBlockHeader + 1;

    // Makes at least kLongestBlock bytes from pos_ available, or all that is left.
    void fill() noexcept;
    void hand_out(const Open& open, bool damaged, FoundBlock& block) noexcept;

    ByteSource& rom_;
    StreamIndex& streams_;
    // The window, the payload and the picture are not cleared first: only
    // bytes read or written into them are ever looked at.
    std::array<std::uint8_t, StreamIndex::kMaxBytes> window_;
    std::uint64_t base_ = 0;  // file offset of window_[0]
    std::size_t length_ = 0;  // bytes held in window_
    std::size_t pos_ = 0;     // next position to look at; may pass length_ by the fill bytes
    bool end_ = false;
    bool failed_ = false;

    // The open headers in file order, in a ring; a whole one is only ever the first.
    std::array<Open, kMaxOpen> open_{};
    std::size_t first_open_ = 0;
    std::size_t open_count_ = 0;
    // The payload of the whole block that is open, and its picture once expanded.
    std::array<std::uint8_t, kBackgroundBytes> payload_;
    std::array<std::uint8_t, kRleOutputBytes> expanded_;
};

}  // namespace romskin

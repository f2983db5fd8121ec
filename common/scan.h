// Finding the blocks in a ROM image: one pass front to back, in a fixed window,
// over any byte source (a file through the platform layer, or an image in memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "blocks.h"
#include "byte_source.h"
#include "recognize.h"

namespace romskin {

struct FoundBlock {
    BlockKind kind = BlockKind::Cardback;
    std::uint64_t offset = 0;  // of the tag, from the start of the image
    std::uint32_t length = 0;  // the payload length field
    bool compressed = false;   // a run-length stream rather than raw bytes
    bool damaged = false;      // cut short: no picture
    // Exactly what the tools write for its picture: writing the picture out
    // and adding it again with deckskin or feltmat gives these very bytes.
    // False for a damaged block, and for a whole one that another writer made
    // (see is_our_cardback() and is_our_background(), pictures.h).
    bool ours = false;
    // The card back's 416 payload bytes, or the background's 19200 index bytes
    // (expanded when compressed); empty when damaged. Valid until the next call of next().
    std::span<const std::uint8_t> picture;
};

// How a block is listed: a whole block of ours raw or compressed, a whole one
// that is not ours, or a damaged one.
enum class BlockState : std::uint8_t { Raw, Compressed, Other, Damaged };

[[nodiscard]] constexpr BlockState block_state(const FoundBlock& block) noexcept {
    if (block.damaged) {
        return BlockState::Damaged;
    }
    if (!block.ours) {
        return BlockState::Other;
    }
    return block.compressed ? BlockState::Compressed : BlockState::Raw;
}

// The word the listing shows for a state: "raw", "compressed", "other" or "damaged".
[[nodiscard]] constexpr std::string_view state_word(BlockState state) noexcept {
    switch (state) {
        case BlockState::Raw: return "raw";
        case BlockState::Compressed: return "compressed";
        case BlockState::Other: return "other";
        case BlockState::Damaged: break;
    }
    return "damaged";
}

// True if the block, as long as its length field says with its fill bytes,
// ends past the 32 MiB the handheld reads (ends_past_reach(), romblock.h).
[[nodiscard]] constexpr bool ends_past_reach(const FoundBlock& block) noexcept {
    return ends_past_reach(block.offset, rom_block_size(block.length));
}

// A header behind which the scan still is: a whole block waiting to be handed
// out once the scan has passed it with no block starting inside it, or an odd
// one, damaged if a block starts inside it.
struct OpenHeader {
    Recognized found;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // behind its fill bytes
};

// Everything large a scan works in, all of it starting as
// zeros: the program keeps one in static storage (it then takes no room in
// the program's file) and hands it to each RomScanner in turn. The window,
// the payload and the pictures are not cleared between scans: only bytes read
// or written into them are ever looked at.
struct ScanWork {
    static constexpr std::size_t kLongestBlock = kRomBlockHeader + kBackgroundBytes;
    // Headers as the tools write them start at least 12 bytes apart (a tag
    // inside another's length field makes that length one the tools never
    // write), so this many fit in the longest block.
    static constexpr std::size_t kMaxOpen = kLongestBlock / kRomBlockHeader + 1;

    StreamIndex streams;
    std::array<std::uint8_t, StreamIndex::kMaxBytes> window{};
    // The open headers in file order, in a ring; a whole one is only ever the first.
    std::array<OpenHeader, kMaxOpen> open{};
    // The payload of the whole block that is open, its picture once expanded,
    // and the encoder's stream of that picture, to tell whether it is ours.
    std::array<std::uint8_t, kBackgroundBytes> payload{};
    std::array<std::uint8_t, kBackgroundBytes> expanded{};
    std::array<std::uint8_t, kBackgroundBytes> encoded{};
};

// Blocks as recognize_block() tells them. A block counts as whole only when
// no other block starts inside it, fill bytes included: one that does was cut
// short by a run that ended half-way, and the next run's block follows inside
// the length it claims or inside its fill. Such a block is reported as
// damaged, and so is one that the end of the file cuts short, and one whose
// header is as the tools write it but whose payload or fill is not, when a
// block starts inside it. A block starts wherever one is whole, cut short by
// the end of the file, or as the tools write it but for its fill bytes (the
// next block may stand where they should be). Scanning goes on right behind each tag, so that
// nothing hides a block. The work per byte is bounded, whatever the bytes are.
//
// The scanner itself is small; it works in a ScanWork, which one scan at a
// time may use.
class RomScanner {
public:
    RomScanner(ByteSource& rom, ScanWork& work) noexcept : rom_(rom), work_(work) {}

    // The next block, whole or damaged, or false at the end of the file or on a read error.
    [[nodiscard]] bool next(FoundBlock& block) noexcept;

    // True if reading the ROM image failed.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    static constexpr std::size_t kLongestBlock = ScanWork::kLongestBlock;
    static constexpr std::size_t kMaxOpen = ScanWork::kMaxOpen;

    // Makes at least kLongestBlock bytes from pos_ available, or all that is
    // left, and binds the stream index to the window's bytes.
    void fill() noexcept;
    void hand_out(const OpenHeader& open, bool damaged, FoundBlock& block) noexcept;

    ByteSource& rom_;
    ScanWork& work_;
    std::uint64_t base_ = 0;  // file offset of work_.window[0]
    std::size_t length_ = 0;  // bytes held in the window
    std::size_t pos_ = 0;     // next position to look at, never past length_
    bool end_ = false;
    bool failed_ = false;
    std::size_t first_open_ = 0;
    std::size_t open_count_ = 0;
};

}  // namespace romskin

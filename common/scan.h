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

// A header behind which the scan still is, waiting until the scan has passed
// it or it is known to be damaged. A whole one is damaged when a block that
// starts inside it ends past it (a run that ended half-way, then the next
// run's block); an odd or unfilled one when any block starts inside it; a cut
// one always is.
struct OpenHeader {
    Recognized found;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // behind its fill bytes
    bool damaged = false;
};

// A whole header by its number among the open headers (RomScanner), and where it ends.
struct Enclosing {
    std::uint64_t number = 0;
    std::uint64_t end = 0;
};

// Everything large a scan works in, all of it starting as
// zeros: the program keeps one in static storage (it then takes no room in
// the program's file) and hands it to each RomScanner in turn. The window
// and the pictures are not cleared between scans: only bytes read or written
// into them are ever looked at.
struct ScanWork {
    static constexpr std::size_t kLongestBlock = kRomBlockHeader + kBackgroundBytes;
    // Headers as the tools write them start at least 12 bytes apart (a tag
    // inside another's length field makes that length one the tools never
    // write), so this many fit in the longest block.
    static constexpr std::size_t kMaxOpen = kLongestBlock / kRomBlockHeader + 1;

    StreamIndex streams;
    std::array<std::uint8_t, StreamIndex::kMaxBytes> window{};
    // The open headers in file order, in a ring. The window keeps every byte
    // from the first of them on, so that a whole block's payload is still
    // there when the scan has passed it.
    std::array<OpenHeader, kMaxOpen> open{};
    // The whole headers in the ring that no block has damaged yet and that
    // the scan may still be inside, each inside the one before: a block that
    // starts here ends past a few of the last.
    std::array<Enclosing, kMaxOpen> wholes{};
    // The picture of the whole block handed out, once expanded, and the
    // encoder's stream of that picture, to tell whether it is ours.
    std::array<std::uint8_t, kBackgroundBytes> expanded{};
    std::array<std::uint8_t, kBackgroundBytes> encoded{};
};

// Blocks as recognize_block() tells them, listed in file order and never one
// inside another. A block starts wherever one is whole, cut short by the end
// of the file, or as the tools write it but for its fill bytes (the next block
// may stand where they should be). A whole block hides what starts inside it
// and ends inside it too: bytes in its payload that look like a block are
// part of its payload. A block that starts inside a whole one and ends past
// it, fill bytes included, shows that the outer one was cut short by a run
// that ended half-way and the next run's block: the outer one is then listed
// as damaged, and what starts inside it is looked at in its own right. A
// block that the end of the file cuts short is damaged, and so is one whose
// header is as the tools write it but whose payload or fill is not, when a
// block starts inside it; a damaged block hides nothing. Scanning goes on
// right behind each tag. The work per byte is bounded, whatever the bytes are.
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
    // left, keeping the bytes from the first open header on, and binds the
    // stream index to the window's bytes.
    void fill() noexcept;
    void hand_out(const OpenHeader& open, bool damaged, FoundBlock& block) noexcept;

    ByteSource& rom_;
    ScanWork& work_;
    std::uint64_t base_ = 0;  // file offset of work_.window[0]
    std::size_t length_ = 0;  // bytes held in the window
    std::size_t pos_ = 0;     // next position to look at, never past length_
    bool end_ = false;
    bool failed_ = false;
    // The open headers are numbered in file order; number n is in
    // work_.open[n % kMaxOpen].
    [[nodiscard]] OpenHeader& open_header(std::uint64_t n) noexcept { return work_.open[n % kMaxOpen]; }

    std::uint64_t first_open_ = 0;  // the number of the first open header
    std::size_t open_count_ = 0;
    // Headers from this number on have not been looked at by a block starting
    // behind them; the others that are not whole have been damaged by one, or
    // never will be.
    std::uint64_t unchecked_ = 0;
    std::size_t wholes_count_ = 0;
};

}  // namespace romskin

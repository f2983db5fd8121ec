// Telling whether the bytes at a position are a block that the tools could
// have written: over bytes in memory only, reading no file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"

namespace romskin {

enum class Verdict : std::uint8_t {
    None,   // not a block
    Whole,  // a block as the tools write it, all of it there
    Cut,    // a tag and a length the tools write, but the file ends inside the block (fill included)
    Odd,    // a tag and a length the tools write, and a payload they do not
    // A tag, a length and a payload as the tools write them, and a fill byte
    // that is not zero: a block whose fill bytes were cut short when a block
    // starts inside them, and no block otherwise.
    Unfilled,
};

struct Recognized {
    Verdict verdict = Verdict::None;
    BlockKind kind = BlockKind::Cardback;
    std::uint32_t length = 0;  // the payload length field
    bool compressed = false;   // a run-length stream rather than raw bytes
};

// Every run-length stream that could start in a stretch of bytes, so that
// checking one costs a few steps however many overlapping candidates there are.
//
// Reading a stream from byte q in either state (a literal or a repeat count
// expected) leads to exactly one next (position, state), so the states form a
// forest whose edges point forward: a node's parent is the state its run leads
// to, and a root is a state where reading stops (a repeat count of 0, a run
// that reaches past the bytes, or their end). Each node keeps its depth, the
// output of the runs from it to its root, and one jump pointer to an ancestor:
// the skew-binary jump pointers of Myers' applicative random-access stack
// (E. W. Myers, "An applicative random-access stack", 1983), which reach any
// ancestor in O(log depth) steps with one pointer per node. Positions grow
// towards the root, so the last state of a stream at or before its end is
// found by taking each jump that does not pass the end, else the parent.
//
// Invariant, for every node v built in the current binding, with parent p:
//   depth(v) = depth(p) + 1 (a root has depth 0 and jumps to itself);
//   output(v) = output(p) + the count of v's run;
//   jump(v) = jump(jump(p)) if depth(p) - depth(jump(p)) equals
//             depth(jump(p)) - depth(jump(jump(p))), else p;
// so depth(v) - depth(jump(v)) is always 2^k - 1 for some k >= 1, and the
// jump lengths met from v to the root are the digits of depth(v) in skew
// binary. A node is built when a check first reaches it, after the nodes ahead
// of it on its path, so that each is built once for the bytes bound: checks
// whose streams overlap share the work.
//
// The index is large (StreamIndex::kMaxBytes positions, 4,067,976 bytes on a
// 64-bit target) and all of it starts as zeros: keep it in static storage, as
// part of a ScanWork (scan.h).
class StreamIndex {
public:
    // The longest stretch of bytes it indexes: a 64 KiB step of the scan and
    // the longest block behind it.
    static constexpr std::size_t kMaxBytes = 65536 + kRomBlockHeader + kBackgroundBytes;

    // Indexes bytes (at most kMaxBytes) from now on, forgetting what it was
    // built over before. The bytes must stay as they are until the next bind().
    void bind(std::span<const std::uint8_t> bytes) noexcept;

    // The bytes bound.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

    // True if bytes()[from, from + length) is a stream as the encoder writes it:
    // literal and repeat runs alternating from a literal one (repeat counts 1-255),
    // the last run a literal one ending exactly at from + length, and the whole
    // expanding to exactly 19200 bytes.
    [[nodiscard]] bool is_background_stream(std::size_t from, std::size_t length) noexcept;

private:
    struct Node {
        std::uint32_t generation;  // built in this binding when equal to generation_
        std::uint32_t jump;
        std::uint32_t depth;       // runs to the root
        std::uint32_t jump_depth;  // the depth of the node jumped to
        std::uint32_t output;      // bytes those runs expand to
    };

    // Builds node v and every node ahead of it on its path that is not built yet.
    void build_path(std::uint32_t v) noexcept;

    // Every member starts as zeros, so that a static index takes no room in
    // the program's file. Generation 0 is never a binding's: nodes of it are
    // not built.
    std::array<Node, 2 * (kMaxBytes + 1)> nodes_{};
    // A path being built; positions only grow along one.
    std::array<std::uint32_t, kMaxBytes + 1> path_{};
    std::array<std::uint32_t, kMaxBytes + 1> outputs_{};
    std::span<const std::uint8_t> bytes_;
    std::uint32_t generation_ = 0;
};

// Looks at the block that may start at streams.bytes()[at], where those bytes
// are everything known of the file from some point on, and file_ends tells
// whether the file ends with them. Unless the file ends, they must hold
// kRomBlockHeader + kBackgroundBytes bytes from at, the longest block.
//
// A CARDBACK tag with length 416, slot 0 FF FF; a BACKGRND tag with 19200 raw
// bytes or a shorter stream (see StreamIndex); the fill bytes zero. Cut when
// the tag and a length the tools write are there but the file ends before the
// block's last byte, payload or fill; Odd when the block is all there but its
// payload is not as the tools write it; Unfilled when the payload is as they
// write it and a fill byte is not zero.
[[nodiscard]] Recognized recognize_block(std::size_t at, bool file_ends, StreamIndex& streams) noexcept;

}  // namespace romskin

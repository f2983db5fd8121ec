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

// Tells whether stretches of a window of bytes are run-length streams that
// expand to 19200 bytes, for many stretches that may overlap, at a cost
// linear in the window whatever its bytes.
//
// A stretch is first read run by run from its start (a plain walk) while the
// window's budget lasts: as many runs in all as the window has bytes, more
// than the streams of the blocks a window of ordinary bytes holds. Crafted
// bytes can make many overlapping streams run on for thousands of runs each;
// once the budget is spent, every state of the window is numbered, eagerly,
// from its end to its start, and each check from then on takes a few steps.
//
// The numbering: reading a stream from byte q in either state (a literal or a
// repeat count expected) leads to exactly one next (position, state), so the
// states form a forest whose edges point forward: a node's parent is the state
// its run leads to, and a root is a state where reading stops (a repeat count
// of 0, a run that reaches past the bytes, or their end). Each node keeps its
// depth, the output of the runs from it to its root, and one jump pointer to
// an ancestor: the skew-binary jump pointers of Myers' applicative
// random-access stack (E. W. Myers, "An applicative random-access stack",
// 1983), which reach any ancestor in O(log depth) steps with one pointer per
// node. With parent p, jump(v) = jump(jump(p)) if depth(p) - depth(jump(p))
// equals depth(jump(p)) - depth(jump(jump(p))), else p; a root jumps to
// itself. Positions grow towards the root, so the last state of a stream at or
// before its end is found by taking each jump that does not pass the end, else
// the parent.
//
// The index takes 2,034,016 bytes on a 64-bit target (StreamIndex::kMaxBytes
// positions and one more, two states each, three 32-bit fields), all of it
// starting as zeros: keep it in static storage, as part of a ScanWork (scan.h).
class StreamIndex {
public:
    // The longest stretch of bytes it indexes: a 64 KiB step of the scan and
    // the longest block behind it.
    static constexpr std::size_t kMaxBytes = 65536 + kRomBlockHeader + kBackgroundBytes;

    // Works on bytes (at most kMaxBytes) from now on, with a new budget. The
    // bytes must stay as they are until the next bind().
    void bind(std::span<const std::uint8_t> bytes) noexcept;

    // The bytes bound.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

    // True if bytes()[from, from + length) is a stream as the encoder writes it:
    // asked with from never smaller than it was in the call before, within a binding;
    // literal and repeat runs alternating from a literal one (repeat counts 1-255),
    // the last run a literal one ending exactly at from + length, and the whole
    // expanding to exactly 19200 bytes.
    [[nodiscard]] bool is_background_stream(std::size_t from, std::size_t length) noexcept;

private:
    struct Node {
        std::uint32_t jump;
        std::uint32_t depth;   // runs to the root
        std::uint32_t output;  // bytes those runs expand to
    };
    enum class Walk : std::uint8_t { Stream, NoStream, OutOfRuns };

    // The plain walk, Walk::OutOfRuns once the budget is spent.
    [[nodiscard]] Walk walk(std::size_t from, std::size_t end) noexcept;
    // Numbers every state of the bytes bound from position from on.
    void number(std::size_t from) noexcept;

    // Starts as zeros, so that a static index takes no room in the program's
    // file; only the nodes of the bytes bound are read, once numbered.
    std::array<Node, 2 * (kMaxBytes + 1)> nodes_{};
    std::span<const std::uint8_t> bytes_;
    std::size_t runs_left_ = 0;
    // Where the numbers start: every stream the scan asks about once the
    // budget is spent starts there or later, as it moves on.
    // (Kept as a flag and a position, both zero at first, so that the whole
    // index stays zero-initialised storage.)
    bool numbered_ = false;
    std::size_t numbered_from_ = 0;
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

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
    Cut,    // a tag and a length the tools write, but the file ends inside the payload
    Odd,    // a tag and a length the tools write, and a payload they do not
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
// forest whose edges point forward. Each node keeps its depth, the output of
// the runs from it to its root, and one jump pointer to an ancestor (the
// skew-binary scheme, which finds any ancestor in logarithmic steps). A node
// is built when a check first reaches it, after the nodes ahead of it on its
// path, so that each is built once for the bytes given: checks whose streams
// overlap share the work.
class StreamIndex {
public:
    static constexpr std::size_t kMaxBytes = 65536 + kRomBlockHeader + kBackgroundBytes;

    // Forgets the bytes it was built over.
    void clear() noexcept { ++generation_; }

    // True if bytes[from, from + length) is a stream as the encoder writes it:
    // literal and repeat runs alternating from a literal one (repeat counts 1-255),
    // the last run a literal one ending exactly at from + length, and the whole
    // expanding to exactly 19200 bytes. bytes holds at most kMaxBytes and stays
    // the same until clear().
    [[nodiscard]] bool is_background_stream(std::span<const std::uint8_t> bytes, std::size_t from,
                                            std::size_t length) noexcept;

private:
    struct Node {
        std::uint32_t generation;  // built for the bytes of this generation
        std::uint32_t jump;
        std::uint32_t depth;       // runs to the root
        std::uint32_t jump_depth;  // the depth of the node jumped to
        std::uint32_t output;      // bytes those runs expand to
    };

    // Builds node v and every node ahead of it on its path that is not built yet.
    void build_path(std::uint32_t v) noexcept;

    std::array<Node, 2 * (kMaxBytes + 1)> nodes_{};
    // A path being built; positions only grow along one.
    std::array<std::uint32_t, kMaxBytes + 1> path_{};
    std::array<std::uint32_t, kMaxBytes + 1> outputs_{};
    std::span<const std::uint8_t> bytes_;
    std::uint32_t generation_ = 1;
};

// Looks at bytes[at...], where bytes is everything known of the file from some
// point on, and file_ends tells whether the file ends with it. Unless the file
// ends, bytes must hold kRomBlockHeader + kBackgroundBytes bytes from at, the
// longest block.
//
// A CARDBACK tag with length 416, slot 0 FF FF; a BACKGRND tag with 19200 raw
// bytes or a shorter stream (see StreamIndex); the fill bytes zero. Only the
// fill bytes may be missing at the end of the file. Cut when the tag and a
// length the tools write are there but the file ends inside the payload; Odd
// when the payload is all there but not as the tools write it.
[[nodiscard]] Recognized recognize_block(std::span<const std::uint8_t> bytes, std::size_t at, bool file_ends,
                                         StreamIndex& streams) noexcept;

}  // namespace romskin

// A picture turned into a whole block, how a run of an appending tool ended,
// and the one message it prints: the part of deckskin and feltmat that is the
// same everywhere the core runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bmp16.h"
#include "byte_source.h"

namespace romskin {

// How a step ended. Ok lets the run go on; every other value ends it with its message.
enum class Outcome : std::uint8_t {
    Ok,
    Added,
    Usage,
    BitmapNotFound,
    BitmapUnreadable,
    RomNotFound,
    RomNotWritable,
    SizeMismatch,
    NotFourBit,
    Compressed,
    PaletteMissing,
    PixelsMissing,
    TooManyColors,
    RomWriteFailed,
};

[[nodiscard]] Outcome outcome_of(BmpError error) noexcept;

// Reads and checks the bitmap for a block of this kind, converts it and frames
// the whole block into block_out, which holds kMaxBlockBytes. Ok and the
// block's size, or the first check that failed (stated holds the bitmap's own
// size once its header is read, also after SizeMismatch). Nothing of the
// bitmap is read after its pixel array.
[[nodiscard]] Outcome make_block(BlockKind kind, ByteSource& bitmap, std::span<std::uint8_t> block_out,
                                 std::size_t& block_size, BmpSize& stated) noexcept;

// Room for the longest message, its second line and a terminating zero.
constexpr std::size_t kMaxMessageBytes = 128;

// Writes the message the tool of this kind prints for outcome into out: one
// line, or two after a size error of a tool that shows the stated size, each
// ending in '\n'; nothing for Ok. A zero follows the text when there is room.
// Returns the text's length (without the zero); it is cut at out.size().
std::size_t format_message(BlockKind kind, Outcome outcome, BmpSize stated, std::span<char> out) noexcept;

}  // namespace romskin

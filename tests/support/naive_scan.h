// The scan done the plain way, as the reference for RomScanner: the whole image
// in memory, every offset looked at on its own, each stream read run by run,
// and whether a block is ours told by writing its picture out and making the
// block again from it, as tileview, then deckskin or feltmat, would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "blocks.h"
#include "byte_source.h"

namespace romskin::test {

struct NaiveBlock {
    BlockKind kind = BlockKind::Cardback;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    bool compressed = false;
    bool damaged = false;
    bool ours = false;
    std::vector<std::uint8_t> picture;  // empty when damaged

    friend bool operator==(const NaiveBlock&, const NaiveBlock&) = default;
};

// Every block of the image in file order, with the rules RomScanner follows:
// a block as the tools write it (tag, length, payload, zero fill, all of it in
// the file) is whole unless a block that starts inside it ends past it, and
// then damaged; one the end of the file cuts short, fill bytes included, is
// damaged; one whose header is as the tools write it and whose payload or
// fill is not is damaged when a block starts inside it, and otherwise no
// block. A block starts where one is whole or cut, or as the tools write it
// but for a fill byte that is not zero. Nothing that starts inside a whole
// block is listed: it is part of that block's payload.
[[nodiscard]] std::vector<NaiveBlock> naive_scan(std::span<const std::uint8_t> rom);

// What RomScanner lists, in the same records, for comparing with naive_scan.
// failed tells whether reading the image failed.
[[nodiscard]] std::vector<NaiveBlock> scanner_blocks(ByteSource& rom, bool& failed);

// True if the block's bytes are what the tools write for the picture tileview
// makes of it: the picture's BMP file read back and turned into a payload
// again gives the same payload. picture is the card back's payload or the
// background's 19200 index bytes.
[[nodiscard]] bool round_trips(BlockKind kind, std::span<const std::uint8_t> payload,
                               std::span<const std::uint8_t> picture);

}  // namespace romskin::test

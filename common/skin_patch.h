// Skin patches: BPS patches that take a ROM image to the same image with whole
// blocks added at its end, as the tools write them. Making one, telling one
// from other patches, and the listing of the blocks, over bytes and byte
// sources only, so that the programs and the web page share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "blocks.h"
#include "bps.h"
#include "romblock.h"
#include "scan.h"

namespace romskin {

// Room for one block's line.
constexpr std::size_t kBlockLineBytes = 128;

// The most blocks one patch carries (skinpatch make refuses more), and the
// largest result that applying a patch makes unless told otherwise: the
// 32 MiB the handheld reads plus that many blocks of the largest kind
// (72,900,608 bytes).
constexpr std::size_t kMaxPatchBlocks = 2048;
constexpr std::uint64_t kDefaultMaxTarget = kHandheldRomBytes + std::uint64_t{kMaxPatchBlocks} * kMaxBlockBytes;
static_assert(kDefaultMaxTarget == 72900608);

// A block's line as tileview lists it: "%08x TAG length state\n", state one of
// raw, compressed, other or damaged, then "  past 32 MiB: the handheld cannot
// read it" for a block that ends past what the handheld reads. Returns its length.
std::size_t format_block_line(const FoundBlock& block, std::span<char> out) noexcept;

// True if a found block is one the tools write, whole.
[[nodiscard]] bool is_our_block(const FoundBlock& block) noexcept;

// Called for each block found, its offset that in the whole image.
struct BlockVisitor {
    bool (*visit)(void* user, const FoundBlock& block) noexcept = nullptr;  // false stops the walk
    void* user = nullptr;
};

enum class AddedBlocks : std::uint8_t {
    Blocks,      // the bytes are whole blocks as the tools write them, one after another
    NotBlocks,   // they stop being such blocks at `stop`
    ReadFailed,  // reading them failed
    Stopped,     // the visitor stopped the walk
};

// Walks the bytes that `scanner` reads, which stand at offset `base` of an
// image and run `length` bytes to its end: every block from the first byte on
// must be whole and as the tools write it, each starting where the one before
// ends, the last one ending at the end. Each such block is visited in turn,
// with its offset in the image. stop is where they stop being so (base +
// length when they do not).
[[nodiscard]] AddedBlocks walk_added_blocks(RomScanner& scanner, std::uint64_t base, std::uint64_t length,
                                            const BlockVisitor& visitor, std::uint64_t& stop) noexcept;

enum class SkinPatch : std::uint8_t {
    Skin,      // one SourceRead of the whole source, then actions that read nothing of it
    NotSkin,   // anything else
    TooLarge,  // it adds more bytes than `added` holds
};

// For a patch checked with check_bps_patch: whether it is a skin patch, and
// then the bytes it adds, written into added (added_size of them; the
// source's bytes are not needed). A fault of the patch is err.
[[nodiscard]] SkinPatch expand_skin_patch(const BpsInput& patch, const BpsHeader& header, std::span<std::uint8_t> added,
                                          std::uint64_t& added_size, BpsError& error) noexcept;

}  // namespace romskin

// What skinpatch show tells of a patch, and of a ROM image given with it:
// decided here once, for the program and for the page, which each word the
// account in their own terms (a terminal's lines, the page's sentences).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bps.h"
#include "scan.h"
#include "skin_patch.h"

namespace romskin {

// The most bytes a patch may add for show to expand them and look at them:
// what the handheld reads.
constexpr std::uint64_t kMaxShownAddedBytes = std::uint64_t{32} << 20;

// The longest metadata whose fields are read: the blocks' lines and the
// fields as skinpatch make writes them at most.
constexpr std::size_t kMaxMetadataBytes = kMaxListingBytes + kMaxFieldsBytes;

// Room for a field unescaped, and for a field as it is shown (every byte at
// most 4 shown: \xNN).
constexpr std::size_t kFieldTextBytes = 4 * kMaxNoteChars;
constexpr std::size_t kShownFieldBytes = 8 * kMaxNoteChars;

// What the patch is, and what it adds, in the order show finds it out.
enum class PatchVerdict : std::uint8_t {
    Skin,             // a skin patch whose added bytes (in added) are whole blocks of ours
    NotBlocks,        // a skin patch whose added bytes are not whole blocks of ours
    OtherAdds,        // another tool's patch: applied to the image, its original, it adds whole blocks (in added)
    NeedsOriginal,    // another tool's patch, and no image given: it copies from the original
    NotItsOriginal,   // another tool's patch, and the image given is not its original
    ChangesOriginal,  // another tool's patch that changes or drops bytes of the original
    AddsTooMuch,      // another tool's patch that adds more than kMaxShownAddedBytes
    AddsNothing,      // another tool's patch whose result is the original
    AddsOther,        // another tool's patch that adds bytes that are not whole blocks, from `stop` on
    Damaged,          // a fault of the patch, or of applying it: error says which
    PatchUnreadable,  // the patch could not be read
    ImageUnreadable,  // the image could not be read
    EitherUnreadable, // applying the patch to the image, one of them could not be read
};

struct PatchAccount {
    PatchVerdict verdict = PatchVerdict::Damaged;
    BpsError error = BpsError::None;  // Damaged: the fault
    // The header is read and the patch's own CRC-32 checked: header holds, and
    // what it tells (the metadata, the original expected) is said.
    bool checked = false;
    BpsHeader header;
    bool skin = false;  // one read of the whole original, then bytes of its own: a skin patch
    // An image was given and what it is to the patch was found out: match,
    // blocks_size and (Other) image_crc hold, and are said.
    bool image_given = false;
    bool matched = false;
    ImageMatch match = ImageMatch::Other;
    std::uint64_t image_size = 0;
    std::uint64_t blocks_size = 0;  // WithBlocks, CarriesPatch: the bytes after the original
    std::uint32_t image_crc = 0;    // Other: the CRC-32 of the whole image
    std::uint64_t added_size = 0;   // Skin, OtherAdds: the bytes of blocks in added
    // Where the added blocks stand in the patched image: after the original
    // (header.source_size) or, for a skin patch that stacks on the image
    // given, after the blocks that image already has.
    std::uint64_t added_at = 0;
    std::uint64_t stop = 0;         // AddsOther: where the added bytes stop being whole blocks
};

// Finds out everything skinpatch show tells of patch and, if image is not
// null, of the image: checks the patch, expands what a skin patch adds, tells
// what the image is to it and, for another tool's patch given its original,
// applies it in memory. added (kMaxShownAddedBytes, or as much as the patch
// adds if less) receives the bytes of blocks the caller then lists.
[[nodiscard]] PatchAccount account_patch(const BpsInput& patch, const BpsInput* image, BpsWork& bps, ScanWork& scan,
                                         std::span<std::uint8_t> added) noexcept;

// A field of the metadata (title, author, note) as it is shown: its escapes
// undone (in text, kFieldTextBytes), then every byte that is not printable
// UTF-8 text as \xNN and, with lines_allowed, each line break followed by
// indent (printable_text). Written into out (kShownFieldBytes); returns its
// length, 0 for a field that is missing or empty.
[[nodiscard]] std::size_t shown_field(std::string_view metadata, std::string_view name, bool lines_allowed,
                                      std::string_view indent, std::span<char> text, std::span<char> out) noexcept;

}  // namespace romskin

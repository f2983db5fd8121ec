// Skin patches: BPS patches that take a ROM image to the same image with whole
// blocks added at its end, as the tools write them. Making one, telling one
// from other patches, and the listing of the blocks, over bytes and byte
// sources only, so that the programs and the web page share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <span>
#include <string_view>

#include "blocks.h"
#include "byte_source.h"
#include "bps.h"
#include "romblock.h"
#include "scan.h"

namespace romskin {

// Room for one block's line.
constexpr std::size_t kBlockLineBytes = 128;

// The blocks' lines of a patch take at most this many bytes: 2,520 card
// backs, whose lines are the shortest (26 bytes), or fewer of other blocks.
// The largest result that applying a patch makes unless told otherwise is
// the 32 MiB the handheld reads plus that many blocks of the largest kind
// (81,968,672 bytes).
constexpr std::size_t kMaxListingBytes = 65536;
constexpr std::size_t kShortestBlockLine = 26;  // "00001000 CARDBACK 416 raw\n"
constexpr std::size_t kMaxPatchBlocks = kMaxListingBytes / kShortestBlockLine;
constexpr std::uint64_t kDefaultMaxTarget = kHandheldRomBytes + std::uint64_t{kMaxPatchBlocks} * kMaxBlockBytes;
static_assert(kMaxPatchBlocks == 2520 && kDefaultMaxTarget == 81968672);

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

// ---- stacking and matching images ----

// An input read front to back from an offset, as a byte source for the
// scanner. It refers to itself: neither copied nor moved.
class InputSource {
public:
    InputSource(const BpsInput& input, std::uint64_t start) noexcept : input_(input), at_(start) {}
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    [[nodiscard]] ByteSource& source() noexcept { return source_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept;
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept;
    static bool failed(void* user) noexcept;

    const BpsInput& input_;
    std::uint64_t at_;
    bool failed_ = false;
    ByteSource source_{&InputSource::read, &InputSource::skip, &InputSource::failed, this};
};

// What a ROM image is to a patch.
enum class ImageMatch : std::uint8_t {
    Original,      // the original the patch is for
    WithBlocks,    // the original followed by whole blocks of ours: a skin patch stacks on it
    CarriesPatch,  // the original followed by whole blocks that end with the patch's own
    Other,         // anything else
    ReadFailed,    // reading it failed
    Stopped,       // the stop flag was set
};

struct ImageMatchResult {
    ImageMatch match = ImageMatch::Other;
    std::uint32_t prefix_crc = 0;   // the CRC-32 of its first source_size bytes, once read
    std::uint64_t blocks_size = 0;  // WithBlocks, CarriesPatch: the bytes after the original
};

// Tells what image is to the patch of `header`: its first source_size bytes
// are the original if their CRC-32 is the patch's source CRC-32; the rest, if
// any, must be whole blocks of ours from the first byte to the last. added is
// what the patch adds (empty for a patch that is not a skin patch): an image
// whose blocks end with those bytes carries the patch already.
[[nodiscard]] ImageMatchResult match_image(const BpsInput& image, const BpsHeader& header,
                                           std::span<const std::uint8_t> added, ScanWork& scan,
                                           std::span<std::uint8_t> buffer,
                                           const std::atomic<bool>* stop = nullptr) noexcept;

// Applies a skin patch to the original followed by whole blocks (WithBlocks):
// writes the image as it is, then the bytes the patch adds (added, as
// expand_skin_patch gave them). Their CRC-32, taken on from the original's,
// must be the patch's target CRC-32, which is checked before anything is
// written. applied.target_crc is that of the whole result.
[[nodiscard]] BpsError apply_stacked(const BpsInput& image, const BpsHeader& header,
                                     std::span<const std::uint8_t> added, const BpsTarget& target, BpsWork& work,
                                     BpsApplied& applied, const BpsLimits& limits = {}) noexcept;

// What a patch that is not a skin patch makes of its original, worked out in
// memory: applied to the original, does it leave the original's bytes as they
// are and add bytes after them (which the caller then checks for whole
// blocks), or does it change them?
enum class PatchEffect : std::uint8_t {
    Adds,             // the result is the original followed by `added_size` bytes, in added
    ChangesOriginal,  // it changes or drops bytes of the original
    TooLarge,         // it adds more than `added` holds
    Failed,           // applying failed: error tells why
};

// Applies patch to source (the original, checked by the applier as usual),
// keeping only what comes after the original, in added; the original's part
// of the result is compared with the source as it is written.
[[nodiscard]] PatchEffect patch_effect(const BpsInput& patch, const BpsInput& source, BpsWork& work,
                                       std::span<std::uint8_t> added, std::uint64_t& added_size, BpsError& error,
                                       BpsApplied& applied, const BpsLimits& limits = {}) noexcept;

// ---- metadata ----

// The metadata skinpatch make writes: an XML document,
//   <?xml version="1.0" encoding="UTF-8"?>
//   <skinpatch>
//   <title>...</title> <author>...</author> <note>...</note>   (each optional)
//   <blocks>
//   the blocks' lines, as format_block_line writes them
//   </blocks>
//   </skinpatch>
// with &, < and > in the fields written &amp; &lt; &gt;. Patches of 1.0.0
// hold the blocks' lines alone.
constexpr std::size_t kMaxTitleChars = 100;
constexpr std::size_t kMaxAuthorChars = 100;
constexpr std::size_t kMaxNoteChars = 1000;
// Each field escaped at most 5 bytes a byte (&amp;), a character 4 bytes at most: 20 bytes a character.
constexpr std::size_t kMaxFieldsBytes = std::size_t{20} * (kMaxTitleChars + kMaxAuthorChars + kMaxNoteChars) + 256;

enum class FieldError : std::uint8_t {
    None,
    NotUtf8,      // not valid UTF-8
    TooLong,      // more characters than its limit
    ControlChar,  // a control character (a note may hold line breaks and tabs)
};

// Checks a field's text; counts its characters.
[[nodiscard]] FieldError check_field(std::string_view text, std::size_t most_chars, bool lines_allowed) noexcept;

struct PatchFields {
    std::string_view title;
    std::string_view author;
    std::string_view note;
};

// Writes the metadata document, with the block lines given; returns its
// length, or 0 if out is too small.
[[nodiscard]] std::size_t write_metadata(const PatchFields& fields, std::string_view block_lines,
                                         std::span<char> out) noexcept;

// A field of the metadata as it stands there (escaped); empty if missing.
// Metadata that is not skinpatch's document (1.0.0's lines, another tool's)
// has none.
[[nodiscard]] std::string_view metadata_field(std::string_view metadata, std::string_view name) noexcept;

// Undoes the escapes of XML text (&amp; &lt; &gt; &quot; &apos; and &#...;)
// into out; returns the length (what does not fit is cut).
[[nodiscard]] std::size_t unescape_xml(std::string_view text, std::span<char> out) noexcept;

// Writes text for a terminal: every byte that is not printable UTF-8 text
// (control characters, broken UTF-8) as \xNN, and with lines_allowed a line
// break as a line break followed by `indent`. Returns the length (cut to fit).
[[nodiscard]] std::size_t printable_text(std::string_view text, bool lines_allowed, std::string_view indent,
                                         std::span<char> out) noexcept;

}  // namespace romskin

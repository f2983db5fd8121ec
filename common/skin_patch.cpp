#include "skin_patch.h"

#include <algorithm>
#include <charconv>

namespace romskin {

std::size_t format_block_line(const FoundBlock& block, std::span<char> out) noexcept {
    const BlockInfo& info = block_info(block.kind);
    const std::string_view state = state_word(block_state(block));
    char* at = out.data();
    char* const end = out.data() + out.size();
    // The offset in hex, eight digits at the least.
    std::array<char, 16> hex{};
    const auto printed = std::to_chars(hex.data(), hex.data() + hex.size(), block.offset, 16);
    const auto digits = static_cast<std::size_t>(printed.ptr - hex.data());
    const auto put = [&](std::string_view text) {
        const std::size_t count = std::min(text.size(), static_cast<std::size_t>(end - at));
        at = std::copy_n(text.begin(), count, at);
    };
    for (std::size_t i = digits; i < 8; ++i) {
        put("0");
    }
    put({hex.data(), digits});
    put(" ");
    put({info.tag.chars.data(), info.tag.chars.size()});
    put(" ");
    std::array<char, 12> decimal{};
    const auto length = std::to_chars(decimal.data(), decimal.data() + decimal.size(), block.length);
    put({decimal.data(), static_cast<std::size_t>(length.ptr - decimal.data())});
    put(" ");
    put(state);
    if (ends_past_reach(block)) {
        put("  past 32 MiB: the handheld cannot read it");
    }
    put("\n");
    return static_cast<std::size_t>(at - out.data());
}

bool is_our_block(const FoundBlock& block) noexcept { return block.ours; }

AddedBlocks walk_added_blocks(RomScanner& scanner, std::uint64_t base, std::uint64_t length,
                              const BlockVisitor& visitor, std::uint64_t& stop) noexcept {
    // Offsets from the scanner count from base.
    std::uint64_t expected = 0;
    FoundBlock block;
    while (expected < length && scanner.next(block)) {
        const std::uint64_t size = rom_block_size(block.length);
        if (block.offset != expected || !is_our_block(block) || size > length - expected) {
            break;
        }
        block.offset += base;
        if (!visitor.visit(visitor.user, block)) {
            stop = base + expected;
            return AddedBlocks::Stopped;
        }
        expected += size;
    }
    stop = base + expected;
    if (scanner.failed()) {
        return AddedBlocks::ReadFailed;
    }
    return expected == length ? AddedBlocks::Blocks : AddedBlocks::NotBlocks;
}

SkinPatch expand_skin_patch(const BpsInput& patch, const BpsHeader& header, std::span<std::uint8_t> added,
                            std::uint64_t& added_size, BpsError& error) noexcept {
    error = BpsError::None;
    added_size = 0;
    if (header.target_size <= header.source_size) {
        return SkinPatch::NotSkin;
    }
    const std::uint64_t size = header.target_size - header.source_size;
    if (size > added.size()) {
        return SkinPatch::TooLarge;
    }
    BpsReader reader(patch, header);
    BpsAction action;
    // The whole source first, in one read (none for an empty source).
    bool first = true;
    while (reader.next(action)) {
        if (first && header.source_size > 0) {
            first = false;
            if (action.kind != BpsKind::SourceRead || action.length != header.source_size) {
                return SkinPatch::NotSkin;
            }
            continue;
        }
        first = false;
        // Then bytes of the patch, and copies of added bytes only.
        const auto at = static_cast<std::size_t>(action.target_at - header.source_size);
        const auto count = static_cast<std::size_t>(action.length);
        if (action.kind == BpsKind::TargetRead) {
            if (!patch.read(patch.user, action.from, added.data() + at, count)) {
                error = BpsError::ReadFailed;
                return SkinPatch::NotSkin;
            }
        } else if (action.kind == BpsKind::TargetCopy && action.from >= header.source_size) {
            const auto from = static_cast<std::size_t>(action.from - header.source_size);
            for (std::size_t i = 0; i < count; ++i) {
                added[at + i] = added[from + i];  // forward: a copy may run into what it writes
            }
        } else {
            return SkinPatch::NotSkin;
        }
    }
    error = reader.error();
    if (error != BpsError::None || first) {
        return SkinPatch::NotSkin;
    }
    added_size = size;
    return SkinPatch::Skin;
}

}  // namespace romskin

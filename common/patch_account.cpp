/*
 * Works out step by step what a patch is and what it adds, returning as soon as a verdict is
 * settled. The patch check comes first, since the later steps rely on the header it fills in; then
 * the skin expansion, then the image comparison, which takes the expanded bytes. A skin patch is
 * judged by its own bytes, while another tool's patch must be applied to its original. Both routes
 * leave their bytes in the caller's added buffer, where the same walk tests them for whole blocks.
 */
#include "patch_account.h"

#include "byte_source.h"

namespace romskin {

namespace {

// Keeps nothing of a block: only the walk's result and its stop offset are wanted here.
bool count_block(void* /*user*/, const FoundBlock& /*block*/) noexcept { return true; }

// Whether bytes, standing at offset base of an image up to its end, are whole
// blocks of ours one after another; stop is where they stop being so.
AddedBlocks whole_blocks(std::span<const std::uint8_t> bytes, std::uint64_t base, ScanWork& scan,
                         std::uint64_t& stop) noexcept {
    SpanSource source(bytes);
    RomScanner scanner(source.source(), scan);
    return walk_added_blocks(scanner, base, bytes.size(), {&count_block, nullptr}, stop);
}

}  // namespace

PatchAccount account_patch(const BpsInput& patch, const BpsInput* image, BpsWork& bps, ScanWork& scan,
                           std::span<std::uint8_t> added) noexcept {
    PatchAccount account;
    account.image_given = image != nullptr;
    account.image_size = image != nullptr ? image->size : 0;
    const auto failed = [&account](BpsError error) {
        account.error = error;
        account.verdict = error == BpsError::ReadFailed ? PatchVerdict::PatchUnreadable : PatchVerdict::Damaged;
        return account;
    };
    BpsHeader& header = account.header;
    if (const BpsError checked = check_bps_patch(patch, bps.in, header, bps.crc32_of); checked != BpsError::None) {
        return failed(checked);
    }
    account.checked = true;
    // Holds unless the image turns out to carry blocks already, which moves it further on below.
    account.added_at = header.source_size;
    BpsError error = BpsError::None;
    std::uint64_t added_size = 0;
    account.skin = expand_skin_patch(patch, header, added, added_size, error) == SkinPatch::Skin;
    if (error != BpsError::None) {
        return failed(error);
    }
    if (image != nullptr) {
        const ImageMatchResult matched =
            match_image(*image, header, added.first(static_cast<std::size_t>(added_size)), scan, bps.in);
        account.match = matched.match;
        account.blocks_size = matched.blocks_size;
        // The CRC-32 takes a read of the whole image, so it is worked out only for Other. On this
        // exit match is already set but matched stays false, so a caller must test matched first.
        if (matched.match == ImageMatch::ReadFailed || matched.match == ImageMatch::Stopped ||
            (matched.match == ImageMatch::Other &&
             !input_crc32(*image, image->size, bps.in, account.image_crc, bps.crc32_of))) {
            account.verdict = PatchVerdict::ImageUnreadable;
            return account;
        }
        account.matched = true;
        // With an original of 1000 bytes and 200 bytes of blocks after it, the new blocks stand at
        // 1200, not 1000.
        if (account.skin && matched.match == ImageMatch::WithBlocks) {
            account.added_at = header.source_size + matched.blocks_size;
        }
    }
    if (account.skin) {
        account.verdict = whole_blocks(added.first(static_cast<std::size_t>(added_size)), header.source_size, scan,
                                       account.stop) == AddedBlocks::Blocks
                              ? PatchVerdict::Skin
                              : PatchVerdict::NotBlocks;
        account.added_size = account.verdict == PatchVerdict::Skin ? added_size : 0;
        return account;
    }
    // Another tool's patch: what it adds is seen by applying it to the original.
    if (image == nullptr) {
        account.verdict = PatchVerdict::NeedsOriginal;
        return account;
    }
    // WithBlocks is turned away here too: only a skin patch can stack on an image that already has
    // blocks.
    if (account.match != ImageMatch::Original) {
        account.verdict = PatchVerdict::NotItsOriginal;
        return account;
    }
    BpsApplied applied;
    std::uint64_t effect_size = 0;
    // Reuses added, whose earlier contents are no longer needed once the patch is known not to be
    // a skin patch.
    switch (patch_effect(patch, *image, bps, added, effect_size, error, applied)) {
        case PatchEffect::Adds: break;
        case PatchEffect::ChangesOriginal: account.verdict = PatchVerdict::ChangesOriginal; return account;
        case PatchEffect::TooLarge: account.verdict = PatchVerdict::AddsTooMuch; return account;
        case PatchEffect::Failed:
            account.error = error;
            account.verdict = error == BpsError::ReadFailed ? PatchVerdict::EitherUnreadable : PatchVerdict::Damaged;
            return account;
    }
    // Tested before the walk, so that an unchanged original gets its own verdict.
    if (effect_size == 0) {
        account.verdict = PatchVerdict::AddsNothing;
        return account;
    }
    if (whole_blocks(added.first(static_cast<std::size_t>(effect_size)), header.source_size, scan, account.stop) !=
        AddedBlocks::Blocks) {
        account.verdict = PatchVerdict::AddsOther;
        return account;
    }
    account.verdict = PatchVerdict::OtherAdds;
    account.added_size = effect_size;
    return account;
}

std::size_t shown_field(std::string_view metadata, std::string_view name, bool lines_allowed, std::string_view indent,
                        std::span<char> text, std::span<char> out) noexcept {
    const std::string_view escaped = metadata_field(metadata, name);
    // Returns before text or out is touched, so neither holds anything usable after a 0 from here.
    if (escaped.empty()) {
        return 0;
    }
    const std::size_t length = unescape_xml(escaped, text);
    return printable_text({text.data(), length}, lines_allowed, indent, out);
}

}  // namespace romskin

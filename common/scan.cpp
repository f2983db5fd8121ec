#include "scan.h"

#include <algorithm>
#include <cstring>

#include "le_bytes.h"

namespace romskin {

namespace {

bool has_tag(const std::uint8_t* p, const RomTag& tag) noexcept {
    return std::memcmp(p, tag.chars.data(), tag.chars.size()) == 0;
}

}  // namespace

void RomScanner::fill() noexcept {
    if (end_ || length_ - std::min(pos_, length_) >= kLongestCheck) {
        return;
    }
    // Keep what is left to look at, drop the rest, and read past any fill
    // bytes of the last block that were not loaded yet.
    std::uint64_t skip = 0;
    if (pos_ >= length_) {
        skip = pos_ - length_;
        base_ += length_;
        length_ = 0;
    } else {
        std::memmove(window_.data(), window_.data() + pos_, length_ - pos_);
        base_ += pos_;
        length_ -= pos_;
    }
    pos_ = 0;
    base_ += skip_bytes(rom_, skip);
    while (!end_ && length_ < window_.size()) {
        const std::size_t got = read_bytes(rom_, std::span(window_).subspan(length_));
        length_ += got;
        if (got == 0) {
            end_ = true;
            failed_ = source_failed(rom_);
        }
    }
}

bool RomScanner::block_at(std::size_t at, FoundBlock& block) noexcept {
    const std::size_t left = length_ - at;
    if (left < kRomBlockHeader) {
        return false;
    }
    const std::uint8_t* head = window_.data() + at;
    const std::uint32_t length = load_le32(head + 8);
    const std::uint8_t* payload = head + kRomBlockHeader;
    if (has_tag(head, kCardbackTag)) {
        if (length != kCardbackPayloadBytes || left - kRomBlockHeader < length) {
            return false;
        }
        block = {BlockKind::Cardback, base_ + at, length, false, {payload, length}};
        return true;
    }
    if (!has_tag(head, kBackgroundTag) || length == 0 || length > kBackgroundBytes ||
        left - kRomBlockHeader < length) {
        return false;
    }
    if (length == kBackgroundBytes) {
        block = {BlockKind::Background, base_ + at, length, false, {payload, kBackgroundBytes}};
        return true;
    }
    if (rle_decode({payload, length}, expanded_) != 0) {
        return false;
    }
    block = {BlockKind::Background, base_ + at, length, true,
             std::span<const std::uint8_t>(expanded_).first(kBackgroundBytes)};
    return true;
}

bool RomScanner::next(FoundBlock& block) noexcept {
    while (true) {
        fill();
        if (pos_ >= length_) {
            return false;
        }
        // Everything before the last few bytes of the window can be looked at;
        // fill() keeps a whole block's worth ahead unless the file ends.
        const std::size_t stop = end_ ? length_ : length_ - kLongestCheck + 1;
        for (; pos_ < stop; ++pos_) {
            const std::uint8_t first = window_[pos_];
            if ((first == 'C' || first == 'B') && block_at(pos_, block)) {
                pos_ += kRomBlockHeader + block.length + rom_fill_bytes(block.length);
                return true;
            }
        }
        if (end_) {
            return false;
        }
    }
}

}  // namespace romskin

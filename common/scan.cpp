#include "scan.h"

#include <algorithm>
#include <cstring>

namespace romskin {

namespace {

constexpr std::size_t kTagBytes = 8;

// True if one of the two tags starts at p, which has kTagBytes bytes.
bool is_tag(const std::uint8_t* p) noexcept {
    return std::memcmp(p, kCardbackTag.chars.data(), kTagBytes) == 0 ||
           std::memcmp(p, kBackgroundTag.chars.data(), kTagBytes) == 0;
}

}  // namespace

void RomScanner::fill() noexcept {
    if (end_ || length_ - std::min(pos_, length_) >= kLongestBlock) {
        return;
    }
    // Keep what is left to look at, drop the rest, and read past any fill
    // bytes of the last block that were not loaded yet.
    streams_.clear();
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

void RomScanner::hand_out(const Open& open, bool damaged, FoundBlock& block) noexcept {
    const Recognized& found = open.found;
    block = {found.kind, open.offset, found.length, found.compressed, damaged, {}};
    if (damaged) {
        return;
    }
    if (found.compressed) {
        (void)rle_decode(std::span(payload_).first(found.length), expanded_);  // checked when it was found
        block.picture = std::span<const std::uint8_t>(expanded_).first(kBackgroundBytes);
    } else {
        block.picture = std::span<const std::uint8_t>(payload_).first(found.length);
    }
}

bool RomScanner::next(FoundBlock& block) noexcept {
    while (true) {
        fill();
        // Everything before the last few bytes of the window can be looked at;
        // fill() keeps a whole block's worth ahead unless the file ends.
        const std::size_t stop = end_ ? length_ : length_ - kLongestBlock + 1;
        for (; pos_ <= stop; ++pos_) {
            // Headers the scan has passed: a whole block is handed out, odd ones are dropped.
            while (open_count_ > 0 && (open_[first_open_].end <= base_ + pos_ || (pos_ == length_ && end_))) {
                const Open passed = open_[first_open_];
                first_open_ = (first_open_ + 1) % kMaxOpen;
                --open_count_;
                if (passed.found.verdict == Verdict::Whole) {
                    hand_out(passed, false, block);
                    return true;
                }
            }
            if (pos_ == stop) {
                break;
            }
            const std::uint8_t first = window_[pos_];
            if ((first != 'C' && first != 'B') || length_ - pos_ < kRomBlockHeader || !is_tag(&window_[pos_])) {
                continue;
            }
            const Recognized found = recognize_block(std::span(window_).first(length_), pos_, end_, streams_);
            if (found.verdict == Verdict::None) {
                continue;
            }
            const Open here{found, base_ + pos_, base_ + pos_ + kRomBlockHeader + found.length};
            if (found.verdict != Verdict::Odd) {
                // A block starts here: every open header it lies inside was cut
                // short, and is handed out first (this one is looked at again).
                while (open_count_ > 0) {
                    const Open outer = open_[first_open_];
                    first_open_ = (first_open_ + 1) % kMaxOpen;
                    --open_count_;
                    if (outer.end > here.offset) {
                        hand_out(outer, true, block);
                        return true;
                    }
                }
            }
            if (found.verdict == Verdict::Cut) {
                hand_out(here, true, block);
                pos_ += kTagBytes;  // a block may start right behind the tag
                return true;
            }
            if (found.verdict == Verdict::Whole) {
                std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(pos_ + kRomBlockHeader), found.length,
                            payload_.begin());
            }
            if (open_count_ < kMaxOpen) {
                open_[(first_open_ + open_count_) % kMaxOpen] = here;
                ++open_count_;
            }
            // Blocks that start inside it are looked for too, from right behind
            // its tag (the loop steps on by one).
            pos_ += kTagBytes - 1;
        }
        if (end_) {
            return false;
        }
    }
}

}  // namespace romskin

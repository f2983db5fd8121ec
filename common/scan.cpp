#include "scan.h"

#include <algorithm>
#include <cstring>

#include "pictures.h"

namespace romskin {

namespace {

constexpr std::size_t kTagBytes = 8;

// True if one of the two tags starts at p, which has kTagBytes bytes.
bool is_tag(const std::uint8_t* p) noexcept {
    return std::memcmp(p, kCardbackTag.chars.data(), kTagBytes) == 0 ||
           std::memcmp(p, kBackgroundTag.chars.data(), kTagBytes) == 0;
}

// Expands a stream that the stream index accepted (runs alternating from a
// literal one, 19200 bytes in all) into out, which holds 19200 bytes. It stops
// at the end of either, whatever the bytes.
void expand_stream(std::span<const std::uint8_t> stream, std::span<std::uint8_t, kBackgroundBytes> out) noexcept {
    std::size_t at = 0;
    std::size_t made = 0;
    bool literal = true;
    while (at < stream.size() && made < out.size()) {
        const std::size_t count = std::min<std::size_t>(stream[at++], out.size() - made);
        if (literal) {
            const std::size_t copied = std::min(count, stream.size() - at);
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), copied,
                        out.begin() + static_cast<std::ptrdiff_t>(made));
            at += copied;
            made += copied;
        } else if (at < stream.size()) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(made), count, stream[at++]);
            made += count;
        }
        literal = !literal;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(made), out.end(), std::uint8_t{0});
}

}  // namespace

void RomScanner::fill() noexcept {
    if (end_ || length_ - pos_ >= kLongestBlock) {
        return;
    }
    // Keep what is left to look at and drop the rest.
    std::memmove(work_.window.data(), work_.window.data() + pos_, length_ - pos_);
    base_ += pos_;
    length_ -= pos_;
    pos_ = 0;
    while (!end_ && length_ < work_.window.size()) {
        const std::size_t got = read_bytes(rom_, std::span(work_.window).subspan(length_));
        length_ += got;
        if (got == 0) {
            end_ = true;
            failed_ = source_failed(rom_);
        }
    }
    work_.streams.bind(std::span<const std::uint8_t>(work_.window).first(length_));
}

void RomScanner::hand_out(const OpenHeader& open, bool damaged, FoundBlock& block) noexcept {
    const Recognized& found = open.found;
    block = {found.kind, open.offset, found.length, found.compressed, damaged, false, {}};
    if (damaged) {
        return;
    }
    const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(work_.payload).first(found.length);
    if (found.kind == BlockKind::Cardback) {
        block.picture = payload;
        block.ours = is_our_cardback(payload);
        return;
    }
    if (found.compressed) {
        expand_stream(payload, work_.expanded);
        block.picture = work_.expanded;
    } else {
        block.picture = payload;
    }
    block.ours = is_our_background(payload, block.picture, work_.encoded);
}

bool RomScanner::next(FoundBlock& block) noexcept {
    auto& open = work_.open;
    while (true) {
        fill();
        // Everything before the last few bytes of the window can be looked at;
        // fill() keeps a whole block's worth ahead unless the file ends.
        const std::size_t stop = end_ ? length_ : length_ - kLongestBlock + 1;
        for (; pos_ <= stop; ++pos_) {
            // Headers the scan has passed: a whole block is handed out, odd ones are dropped.
            while (open_count_ > 0 && (open[first_open_].end <= base_ + pos_ || (pos_ == length_ && end_))) {
                const OpenHeader passed = open[first_open_];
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
            const std::uint8_t first = work_.window[pos_];
            if ((first != 'C' && first != 'B') || length_ - pos_ < kRomBlockHeader || !is_tag(&work_.window[pos_])) {
                continue;
            }
            const Recognized found = recognize_block(pos_, end_, work_.streams);
            if (found.verdict == Verdict::None) {
                continue;
            }
            const OpenHeader here{found, base_ + pos_, base_ + pos_ + rom_block_size(found.length)};
            if (found.verdict != Verdict::Odd) {
                // A block starts here: every open header it lies inside was cut
                // short, and is handed out first (this one is looked at again).
                while (open_count_ > 0) {
                    const OpenHeader outer = open[first_open_];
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
                std::copy_n(work_.window.begin() + static_cast<std::ptrdiff_t>(pos_ + kRomBlockHeader), found.length,
                            work_.payload.begin());
            }
            if (open_count_ < kMaxOpen) {
                open[(first_open_ + open_count_) % kMaxOpen] = here;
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

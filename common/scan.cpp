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

// The first position from `from` on, before limit, of a B or a C (a tag's
// first letter), or limit. B and C differ only in their lowest bit, so a byte
// is one of them when it is C with that bit set: sixteen bytes are tested at
// a time, in a vector of the compiler's where it has them (SSE2 on x86-64,
// plain words elsewhere), the bytes one by one only where one of them is.
std::size_t next_tag_letter(const std::uint8_t* bytes, std::size_t from, std::size_t limit) noexcept {
    std::size_t at = from;
#if defined(__GNUC__)
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::uint64_t __attribute__((vector_size(16)));
    const Lanes ones = Lanes{} + 1;
    const Lanes letter = Lanes{} + 'C';
    for (; at + 16 <= limit; at += 16) {
        Lanes lanes;
        std::memcpy(&lanes, bytes + at, sizeof lanes);
        Words found{};
        const auto hits = static_cast<Lanes>((lanes | ones) == letter);
        std::memcpy(&found, &hits, sizeof found);
        if ((found[0] | found[1]) != 0) {
            break;
        }
    }
#endif
    for (; at < limit; ++at) {
        if ((bytes[at] | 1) == 'C') {
            return at;
        }
    }
    return limit;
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

// The window keeps the bytes of an open header (at most kLongestBlock behind
// the scan) and a whole block's worth ahead of it.
static_assert(StreamIndex::kMaxBytes >= 2 * ScanWork::kLongestBlock + 8);

void RomScanner::fill() noexcept {
    if (end_ || length_ - pos_ >= kLongestBlock) {
        return;
    }
    // Keep what is left to look at, and every open header, and drop the rest.
    const std::size_t keep =
        open_count_ > 0 ? std::min(pos_, static_cast<std::size_t>(open_header(first_open_).offset - base_)) : pos_;
    std::memmove(work_.window.data(), work_.window.data() + keep, length_ - keep);
    base_ += keep;
    length_ -= keep;
    pos_ -= keep;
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
    // Still in the window: it keeps every byte from the first open header on.
    const std::span<const std::uint8_t> payload =
        std::span<const std::uint8_t>(work_.window)
            .subspan(static_cast<std::size_t>(open.offset - base_) + kRomBlockHeader, found.length);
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
    while (true) {
        fill();
        // Everything before the last few bytes of the window can be looked at;
        // fill() keeps a whole block's worth ahead unless the file ends.
        const std::size_t stop = end_ ? length_ : length_ - kLongestBlock + 1;
        for (; pos_ <= stop; ++pos_) {
            const std::uint64_t here_at = base_ + pos_;
            // The first open header is settled once the scan has passed it or
            // it is damaged: a damaged one is handed out as such, a whole one
            // as whole, with every header inside it dropped (part of its
            // payload), and an odd one that no block started inside is dropped.
            while (open_count_ > 0) {
                const OpenHeader first = open_header(first_open_);
                const bool passed = first.end <= here_at || (pos_ == length_ && end_);
                if (!passed && !first.damaged) {
                    break;
                }
                ++first_open_;
                --open_count_;
                if (first.damaged) {
                    hand_out(first, true, block);
                    return true;
                }
                if (first.found.verdict == Verdict::Whole) {
                    while (open_count_ > 0 && open_header(first_open_).offset < first.end) {
                        ++first_open_;
                        --open_count_;
                    }
                    hand_out(first, false, block);
                    return true;
                }
            }
            if (pos_ == stop) {
                break;
            }
            const std::uint8_t byte = work_.window[pos_];
            if (byte != 'C' && byte != 'B') {
                // Nothing happens before the next first letter of a tag, or
                // the end of the first open header: straight on to there.
                std::size_t limit = stop;
                if (open_count_ > 0) {
                    limit = std::min(limit, static_cast<std::size_t>(open_header(first_open_).end - base_));
                }
                pos_ = next_tag_letter(work_.window.data(), pos_ + 1, limit) - 1;
                continue;
            }
            if (length_ - pos_ < kRomBlockHeader || !is_tag(&work_.window[pos_])) {
                continue;
            }
            const Recognized found = recognize_block(pos_, end_, work_.streams);
            if (found.verdict == Verdict::None) {
                continue;
            }
            const OpenHeader here{found, here_at, here_at + rom_block_size(found.length),
                                  found.verdict == Verdict::Cut};
            const std::uint64_t number = first_open_ + open_count_;
            if (found.verdict != Verdict::Odd) {
                // A block starts here. Every header that is not whole and
                // that it lies inside was cut short; those it does not lie
                // inside never will be, the blocks to come start later still.
                for (std::uint64_t n = std::max(unchecked_, first_open_); n < number; ++n) {
                    OpenHeader& outer = open_header(n);
                    outer.damaged = outer.damaged || (outer.found.verdict != Verdict::Whole && here_at < outer.end);
                }
                unchecked_ = number;
                // So was every whole one it lies inside and ends past.
                // Those the scan has passed are behind it; the others are still open.
                while (wholes_count_ > 0 && work_.wholes[wholes_count_ - 1].end <= here_at) {
                    --wholes_count_;
                }
                while (wholes_count_ > 0 && work_.wholes[wholes_count_ - 1].end < here.end) {
                    open_header(work_.wholes[--wholes_count_].number).damaged = true;
                }
            }
            if (open_count_ < kMaxOpen) {
                open_header(number) = here;
                ++open_count_;
                if (found.verdict == Verdict::Whole) {
                    work_.wholes[wholes_count_++] = Enclosing{number, here.end};
                }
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

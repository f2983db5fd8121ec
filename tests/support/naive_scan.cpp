/*
 * Lists an image's blocks in two ways that can be compared: by a slow search of its own and by
 * running RomScanner. The search first classes every offset by the bytes found there, without
 * regard to its neighbours. It then settles overlaps from that table, which must be complete,
 * because a block further on can decide whether an earlier one is whole. Last, whole blocks get
 * their picture and are tested by round_trips.
 */
#include "naive_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "background.h"
#include "bmp16.h"
#include "byte_source.h"
#include "cardback.h"
#include "pictures.h"
#include "rle.h"
#include "scan.h"

namespace romskin::test {

namespace {

// What an offset holds by itself. Odd has a payload not as the tools write it; Unfilled has a good
// payload but a non-zero fill byte. The two differ in that Unfilled counts as a start inside other
// blocks and Odd does not.
enum class Seen : std::uint8_t { None, Whole, Cut, Odd, Unfilled };

struct Candidate {
    Seen seen = Seen::None;
    BlockKind kind = BlockKind::Cardback;
    std::uint32_t length = 0;
};

// A stream read one run at a time from its start.
bool is_encoder_stream(std::span<const std::uint8_t> stream) {
    std::size_t at = 0;
    std::size_t output = 0;
    bool literal = true;
    while (at < stream.size()) {
        const std::size_t count = stream[at++];
        if (!literal && count == 0) {
            return false;
        }
        // A literal count is followed by that many bytes, a repeat count by the one byte to
        // repeat. The two alternate, literal first, and a literal count may be 0.
        at += literal ? count : 1;
        output += count;
        literal = !literal;
    }
    // The last count must be a literal one and its bytes must end exactly with the stream, so an
    // empty stream fails. The stream 2 A B 3 C 0 meets both conditions and stands for five bytes
    // of output.
    return at == stream.size() && !literal && output == kBackgroundBytes;
}

Candidate look_at(std::span<const std::uint8_t> rom, std::size_t at) {
    if (rom.size() - at < kRomBlockHeader) {
        return {};
    }
    const std::uint8_t* head = rom.data() + at;
    Candidate c;
    c.length = std::uint32_t{head[8]} | std::uint32_t{head[9]} << 8 | std::uint32_t{head[10]} << 16 |
               std::uint32_t{head[11]} << 24;
    if (std::memcmp(head, "CARDBACK", 8) == 0 && c.length == kCardbackPayloadBytes) {
        c.kind = BlockKind::Cardback;
    } else if (std::memcmp(head, "BACKGRND", 8) == 0 && c.length >= 1 && c.length <= kBackgroundBytes) {
        c.kind = BlockKind::Background;
    } else {
        return {};
    }
    if (rom.size() - at < rom_block_size(c.length)) {
        c.seen = Seen::Cut;
        return c;
    }
    const std::size_t payload_at = at + kRomBlockHeader;
    const std::span<const std::uint8_t> payload = rom.subspan(payload_at, c.length);
    const std::span<const std::uint8_t> fill = rom.subspan(payload_at + c.length, rom_fill_bytes(c.length));
    bool as_written = true;
    if (c.kind == BlockKind::Cardback) {
        as_written = payload[0] == 0xFF && payload[1] == 0xFF;
    } else if (c.length < kBackgroundBytes) {
        // A background of full length is stored as plain indices, so any bytes will do and there
        // is no stream to check.
        as_written = is_encoder_stream(payload);
    }
    const bool filled = std::all_of(fill.begin(), fill.end(), [](std::uint8_t b) { return b == 0; });
    c.seen = !as_written ? Seen::Odd : filled ? Seen::Whole : Seen::Unfilled;
    return c;
}

}  // namespace

bool round_trips(BlockKind kind, std::span<const std::uint8_t> payload, std::span<const std::uint8_t> picture) {
    std::vector<std::uint8_t> file(kMaxPictureFileBytes);
    file.resize(picture_file(kind, picture, file));
    SpanSource source(file);
    if (kind == BlockKind::Cardback) {
        CardBitmap bmp{};
        CardbackPayload again{};
        return read_bmp16(source.source(), bmp) == BmpError::None && make_cardback(bmp, again) &&
               std::equal(payload.begin(), payload.end(), again.begin(), again.end());
    }
    auto bmp = std::make_unique<BackgroundBitmap>();
    auto indices = std::make_unique<IndexBuffer>();
    auto again = std::make_unique<IndexBuffer>();
    if (read_bmp16(source.source(), *bmp) != BmpError::None) {
        return false;
    }
    const std::size_t length = make_background(*bmp, *indices, *again);
    // The length is compared first; the buffer has a fixed size, and just its first payload.size()
    // bytes are compared.
    return length == payload.size() && std::equal(payload.begin(), payload.end(), again->begin());
}

std::vector<NaiveBlock> naive_scan(std::span<const std::uint8_t> rom) {
    std::vector<Candidate> at(rom.size());
    for (std::size_t i = 0; i < rom.size(); ++i) {
        at[i] = look_at(rom, i);
    }
    const auto end_of = [&](std::size_t i) { return i + rom_block_size(at[i].length); };
    // A block starts wherever a whole or a cut one does, or one as the tools
    // write it but for its fill bytes; an odd header is none.
    const auto starts = [&](std::size_t j) {
        return at[j].seen == Seen::Whole || at[j].seen == Seen::Cut || at[j].seen == Seen::Unfilled;
    };
    // True if a block starts inside the one at i; with past_it, one that also
    // ends past it.
    const auto starts_inside = [&](std::size_t i, bool past_it) {
        // A cut block's end lies beyond the image, so the search stops at the image's size.
        for (std::size_t j = i + 1; j < std::min(end_of(i), rom.size()); ++j) {
            if (starts(j) && (!past_it || end_of(j) > end_of(i))) {
                return true;
            }
        }
        return false;
    };
    // A whole candidate is a whole block unless a block inside it ends past it.
    std::vector<bool> whole(rom.size());
    for (std::size_t i = 0; i < rom.size(); ++i) {
        // Judged from the candidates alone, not from other entries of whole, so the order of this
        // loop does not matter.
        whole[i] = at[i].seen == Seen::Whole && !starts_inside(i, true);
    }
    std::vector<NaiveBlock> blocks;
    for (std::size_t i = 0; i < rom.size(); ++i) {
        const Candidate& c = at[i];
        if (c.seen == Seen::None) {
            continue;
        }
        // Anything that starts inside a whole block is part of its payload.
        bool inside_whole = false;
        // Starts at most kMaxBlockBytes back, or at 0 near the image's start, where the plain
        // subtraction would wrap.
        for (std::size_t k = i - std::min(i, kMaxBlockBytes); k < i && !inside_whole; ++k) {
            inside_whole = whole[k] && i < end_of(k);
        }
        if (inside_whole) {
            continue;
        }
        if ((c.seen == Seen::Odd || c.seen == Seen::Unfilled) && !starts_inside(i, false)) {
            continue;
        }
        // Entered as damaged, with no picture. That stands for cut, odd and unfilled blocks, and
        // for a whole candidate that lost to a block ending past it.
        NaiveBlock b{c.kind, i,     c.length, c.kind == BlockKind::Background && c.length < kBackgroundBytes,
                     true,   false, {}};
        if (whole[i]) {
            b.damaged = false;
            const std::span<const std::uint8_t> payload = rom.subspan(i + kRomBlockHeader, c.length);
            if (b.compressed) {
                std::vector<std::uint8_t> expanded(kRleOutputBytes);
                (void)rle_decode(payload, std::span<std::uint8_t, kRleOutputBytes>(expanded.data(), kRleOutputBytes));
                // The decoder's buffer has its own size, kRleOutputBytes; the picture is its first
                // kBackgroundBytes.
                b.picture.assign(expanded.begin(), expanded.begin() + kBackgroundBytes);
            } else {
                b.picture.assign(payload.begin(), payload.end());
            }
            b.ours = round_trips(c.kind, payload, b.picture);
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::vector<NaiveBlock> scanner_blocks(ByteSource& rom, bool& failed) {
    // One work area serves every call, so two calls must not run at the same time.
    static ScanWork work;  // too large for the stack
    RomScanner scanner(rom, work);
    std::vector<NaiveBlock> blocks;
    FoundBlock b;
    while (scanner.next(b)) {
        blocks.push_back({b.kind, b.offset, b.length, b.compressed, b.damaged, b.ours,
                          std::vector<std::uint8_t>(b.picture.begin(), b.picture.end())});
    }
    // Asked once next has returned false; blocks found before a failed read are still returned.
    failed = scanner.failed();
    return blocks;
}

}  // namespace romskin::test

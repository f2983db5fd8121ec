#include "recognize.h"

#include <algorithm>
#include <cstring>

#include "le_bytes.h"

namespace romskin {

namespace {

// Node numbers: two per position, the literal state first.
constexpr std::uint32_t kLiteral = 0;
constexpr std::uint32_t kRepeat = 1;

std::uint32_t node_of(std::size_t position, std::uint32_t state) noexcept {
    return static_cast<std::uint32_t>(2 * position) + state;
}

std::size_t position_of(std::uint32_t node) noexcept { return node / 2; }

bool has_tag(const std::uint8_t* p, const RomTag& tag) noexcept {
    return std::memcmp(p, tag.chars.data(), tag.chars.size()) == 0;
}

constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

// The run read at node v and where it leads, or kNoNode where reading stops: a
// repeat count of 0, a run reaching past the bytes, or the bytes' end.
std::uint32_t next_node(std::span<const std::uint8_t> bytes, std::uint32_t v, std::uint32_t& output) noexcept {
    const std::size_t at = position_of(v);
    if (at >= bytes.size()) {
        return kNoNode;
    }
    const std::size_t count = bytes[at];
    output = static_cast<std::uint32_t>(count);
    if (v % 2 == kLiteral) {
        return at + 1 + count <= bytes.size() ? node_of(at + 1 + count, kRepeat) : kNoNode;
    }
    return count > 0 && at + 2 <= bytes.size() ? node_of(at + 2, kLiteral) : kNoNode;
}

}  // namespace

void StreamIndex::bind(std::span<const std::uint8_t> bytes) noexcept {
    bytes_ = bytes.first(std::min(bytes.size(), kMaxBytes));
    runs_left_ = bytes_.size();
    numbered_ = false;
    numbered_from_ = 0;
}

StreamIndex::Walk StreamIndex::walk(std::size_t from, std::size_t end) noexcept {
    std::size_t at = from;
    std::size_t made = 0;
    bool literal = true;
    while (at < end) {
        if (runs_left_ == 0) {
            return Walk::OutOfRuns;
        }
        --runs_left_;
        const std::size_t count = bytes_[at++];
        if (!literal && count == 0) {
            return Walk::NoStream;
        }
        at += literal ? count : 1;
        made += count;
        if (made > kBackgroundBytes) {
            return Walk::NoStream;  // the output only grows
        }
        literal = !literal;
    }
    return at == end && !literal && made == kBackgroundBytes ? Walk::Stream : Walk::NoStream;
}

void StreamIndex::number(std::size_t from) noexcept {
    // From the end, so that each node's parent is numbered before it; back to
    // from, since the scan asks about no stream that starts before it.
    for (std::size_t q = bytes_.size() + 1; q-- > from;) {
        for (const std::uint32_t state : {kRepeat, kLiteral}) {
            const std::uint32_t v = node_of(q, state);
            std::uint32_t output = 0;
            const std::uint32_t parent = next_node(bytes_, v, output);
            if (parent == kNoNode) {
                nodes_[v] = Node{v, 0, 0};
                continue;
            }
            // Jump two jumps at once where the parent's jump and its jump's
            // jump cover equal lengths; otherwise to the parent.
            const Node& p = nodes_[parent];
            const Node& j = nodes_[p.jump];
            const bool twice = p.depth - j.depth == j.depth - nodes_[j.jump].depth;
            nodes_[v] = Node{twice ? j.jump : parent, p.depth + 1, p.output + output};
        }
    }
    numbered_ = true;
    numbered_from_ = from;
}

bool StreamIndex::is_background_stream(std::size_t from, std::size_t length) noexcept {
    const std::span<const std::uint8_t> held = bytes_;
    const std::size_t end = from + length;
    // A count byte gives at most 255 bytes, a repeat run takes two: shorter
    // streams than this cannot reach 19200 bytes.
    constexpr std::size_t kShortest = 2 * kBackgroundBytes / 255;
    if (from > held.size() || end > held.size() || length < kShortest) {
        return false;
    }
    if (!numbered_ || from < numbered_from_) {
        const Walk walked = walk(from, end);
        if (walked != Walk::OutOfRuns) {
            return walked == Walk::Stream;
        }
        number(from);
    }
    // The last state on the stream's path at or before its end.
    std::uint32_t v = node_of(from, kLiteral);
    while (true) {
        const std::uint32_t jump = nodes_[v].jump;
        if (jump != v && position_of(jump) <= end) {
            v = jump;
            continue;
        }
        std::uint32_t output = 0;
        const std::uint32_t parent = next_node(held, v, output);
        if (parent == kNoNode || position_of(parent) > end) {
            break;
        }
        v = parent;
    }
    // Ended exactly there, after a literal run, with 19200 bytes expanded.
    return v == node_of(end, kRepeat) && nodes_[node_of(from, kLiteral)].output - nodes_[v].output == kBackgroundBytes;
}

Recognized recognize_block(std::size_t at, bool file_ends, StreamIndex& streams) noexcept {
    const std::span<const std::uint8_t> bytes = streams.bytes();
    if (at > bytes.size() || bytes.size() - at < kRomBlockHeader) {
        return {};
    }
    const std::size_t left = bytes.size() - at;
    const std::uint8_t* head = bytes.data() + at;
    const std::uint32_t length = load_le32(head + 8);
    const std::size_t payload_left = left - kRomBlockHeader;
    Recognized found;
    found.length = length;
    if (has_tag(head, kCardbackTag)) {
        found.kind = BlockKind::Cardback;
        if (length != kCardbackPayloadBytes) {
            return {};
        }
    } else if (has_tag(head, kBackgroundTag)) {
        found.kind = BlockKind::Background;
        found.compressed = length < kBackgroundBytes;
        if (length == 0 || length > kBackgroundBytes) {
            return {};
        }
    } else {
        return {};
    }
    // The file ends inside the block, fill bytes included: cut short, whatever
    // the bytes that are there.
    const std::size_t fill = rom_fill_bytes(length);
    if (payload_left < length + fill) {
        found.verdict = file_ends ? Verdict::Cut : Verdict::None;
        return found;
    }
    // Slot 0 is FF FF, the stream is one the encoder writes, and the fill
    // bytes are zero.
    const std::uint8_t* payload = head + kRomBlockHeader;
    const bool as_written = (found.kind == BlockKind::Background || (payload[0] == 0xFF && payload[1] == 0xFF)) &&
                            (!found.compressed || streams.is_background_stream(at + kRomBlockHeader, length));
    const bool filled = std::all_of(payload + length, payload + length + fill, [](std::uint8_t b) { return b == 0; });
    found.verdict = !as_written ? Verdict::Odd : filled ? Verdict::Whole : Verdict::Unfilled;
    return found;
}

}  // namespace romskin

/*
 * Reads, checks, applies and writes BPS patches, which build a target from a source by a list of
 * actions. Applying first proves the patch's CRC32, then the source's size and CRC32, and only
 * then lets BpsReader turn the action bytes into bounds-checked actions, which TargetWriter
 * carries out through one buffer. The target's CRC32 is known only after the last flush. BpsWriter
 * goes the other way: header first, then bytes and source reads in target order, then finish,
 * which appends the three checksums. Both sides keep the same output position and copy cursors,
 * since copies are coded relative to them.
 */
#include "bps.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "crc32.h"
#include "le_bytes.h"

namespace romskin {

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Reads one number, a byte at a time from next(byte), which returns false at
// the end of what may be read. Every step is checked against overflow.
template <typename NextByte>
bool decode_number(NextByte&& next, std::uint64_t& value) noexcept {
    // Each byte carries seven bits, lowest first, and the byte with the top bit set is the last.
    // Every further byte also adds its own place value, so 2C 81 is 44 + 128 + 1 * 128 = 300.
    std::uint64_t data = 0;
    std::uint64_t shift = 1;
    while (true) {
        std::uint8_t x = 0;
        if (!next(x)) {
            return false;
        }
        const std::uint64_t bits = x & 0x7Fu;
        // Dividing instead of multiplying keeps the test itself from overflowing; bits of zero add
        // nothing and must not become the divisor.
        if (bits != 0 && shift > (kMax64 - data) / bits) {
            return false;
        }
        data += bits * shift;
        if ((x & 0x80u) != 0) {
            break;
        }
        // The place value can reach 2^63 at the tenth byte but go no further, so a tenth byte
        // without the end bit is refused and the loop is bounded.
        if (shift > (kMax64 >> 7)) {
            return false;
        }
        shift <<= 7;
        if (data > kMax64 - shift) {
            return false;
        }
        // Undoes the decrement in bps_encode_number. Without it the two functions would disagree
        // on every number of 128 or more.
        data += shift;
    }
    // The caller's value is set only when the whole number was sound.
    value = data;
    return true;
}

// A copy's distance: even for forwards, odd for backwards.
bool move_cursor(std::uint64_t& cursor, std::uint64_t coded) noexcept {
    // The low bit is the sign and the rest the distance: 6 moves forwards by 3, 7 backwards by 3.
    // The cursor must come in no larger than kBpsMaxSize, or the subtraction in the forward check
    // would wrap. A refused move leaves it unchanged.
    const std::uint64_t distance = coded >> 1;
    if ((coded & 1u) != 0) {
        if (distance > cursor) {
            return false;
        }
        cursor -= distance;
    } else {
        if (distance > kBpsMaxSize - cursor) {
            return false;
        }
        cursor += distance;
    }
    return true;
}

}  // namespace

// Emits seven bits at a time, lowest first. The decrement after each unfinished byte gives every
// value just one coding: 300 gives 2C and leaves 2, which becomes 1 and gives 81. Zero still takes
// one byte, 80.
std::size_t bps_encode_number(std::uint64_t value, std::span<std::uint8_t, kBpsMaxNumberBytes> out) noexcept {
    std::size_t count = 0;
    while (true) {
        const auto x = static_cast<std::uint8_t>(value & 0x7Fu);
        value >>= 7;
        if (value == 0) {
            out[count++] = static_cast<std::uint8_t>(0x80u | x);
            return count;
        }
        out[count++] = x;
        --value;
    }
}

// On success at stands just after the number, so calls can be chained to read several in a row.
// After a failure it has moved past the bytes already taken.
bool bps_decode_number(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint64_t& value) noexcept {
    return decode_number(
        [&](std::uint8_t& byte) {
            if (at >= bytes.size()) {
                return false;
            }
            byte = bytes[at++];
            return true;
        },
        value);
}

std::string_view bps_error_text(BpsError error) noexcept {
    switch (error) {
        case BpsError::None: return "no error";
        case BpsError::TooShort: return "too short to be a BPS patch";
        case BpsError::NotBps: return "not a BPS patch (it does not start with BPS1)";
        case BpsError::BadNumber: return "a number in the patch is damaged";
        case BpsError::SizeTooLarge: return "the patch states a size too large";
        case BpsError::MetadataPastEnd: return "the patch's metadata runs past its end";
        case BpsError::WritePastTarget: return "an action writes past the end of the result";
        case BpsError::ReadPastSource: return "an action reads past the end of the ROM image";
        case BpsError::ReadPastPatch: return "an action reads past the end of the patch";
        case BpsError::SourceCopyOutside: return "an action copies from outside the ROM image";
        case BpsError::TargetCopyOutside: return "an action copies from outside what is written";
        case BpsError::TargetShort: return "the actions end before the result is complete";
        case BpsError::PatchDamaged: return "the patch is damaged (its CRC32 does not match)";
        case BpsError::SourceSize: return "the ROM image is not of the size the patch was made for";
        case BpsError::SourceCrc: return "the ROM image is not the one the patch was made for";
        case BpsError::TargetCrc: return "the result's CRC32 does not match the patch's";
        case BpsError::ReadFailed: return "reading failed";
        case BpsError::WriteFailed: return "writing the result failed";
        case BpsError::TargetTooLarge: return "the result would be larger than allowed";
        case BpsError::NoRoom: return "the result would not fit in the free space";
        case BpsError::Stopped: return "stopped before the result was complete";
    }
    return "unknown error";
}

// user must point to a SpanInput. The range is tested in two steps because offset + size could
// wrap round and pass a single comparison.
bool SpanInput::read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    const auto& self = *static_cast<const SpanInput*>(user);
    if (offset > self.bytes_.size() || size > self.bytes_.size() - offset) {
        return false;
    }
    std::copy_n(self.bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size, data);
    return true;
}

BpsError read_bps_header(const BpsInput& patch, BpsHeader& header) noexcept {
    // The magic, three one-byte numbers at the least, and the footer.
    constexpr std::size_t kShortest = kBpsMagic.size() + 3 + kBpsFooterBytes;
    if (patch.size < kShortest) {
        return BpsError::TooShort;
    }
    // From here on the caller's header is reset and filled step by step, so after an error it may
    // be partly set; a patch that is too short leaves it untouched.
    header = {};
    header.actions_end = patch.size - kBpsFooterBytes;
    std::array<std::uint8_t, kBpsMagic.size() + 3 * kBpsMaxNumberBytes> head{};
    // A short patch may hold less than three numbers of full length, so the read stops at the
    // footer. The length check above ensures that at least the magic and three bytes are there.
    const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), header.actions_end));
    std::array<std::uint8_t, kBpsFooterBytes> foot{};
    if (!patch.read(patch.user, 0, head.data(), head_size) ||
        !patch.read(patch.user, header.actions_end, foot.data(), foot.size())) {
        return BpsError::ReadFailed;
    }
    if (!std::equal(kBpsMagic.begin(), kBpsMagic.end(), head.begin())) {
        return BpsError::NotBps;
    }
    const std::span<const std::uint8_t> numbers = std::span(head).first(head_size);
    std::size_t at = kBpsMagic.size();
    if (!bps_decode_number(numbers, at, header.source_size) || !bps_decode_number(numbers, at, header.target_size) ||
        !bps_decode_number(numbers, at, header.metadata_size)) {
        return BpsError::BadNumber;
    }
    // Bounding the sizes here lets the reader and move_cursor add and subtract offsets later
    // without wrapping.
    if (header.source_size > kBpsMaxSize || header.target_size > kBpsMaxSize || header.metadata_size > kBpsMaxSize) {
        return BpsError::SizeTooLarge;
    }
    header.metadata_offset = at;
    // at cannot pass actions_end, because the numbers were read only from bytes before it, so the
    // subtraction cannot go below zero.
    if (header.metadata_size > header.actions_end - at) {
        return BpsError::MetadataPastEnd;
    }
    header.actions_offset = at + header.metadata_size;
    header.source_crc = load_le32(foot.data());
    header.target_crc = load_le32(foot.data() + 4);
    header.patch_crc = load_le32(foot.data() + 8);
    return BpsError::None;
}

bool input_crc32(const BpsInput& input, std::uint64_t length, std::span<std::uint8_t> buffer, std::uint32_t& crc,
                 Crc32Function crc32_of, const std::atomic<bool>* stop) noexcept {
    // Each piece's CRC is the start value for the next, so the result does not depend on the
    // buffer's size. The buffer must not be empty, or at would never advance. A length of 0 gives
    // 0, and crc is left alone on failure.
    std::uint32_t r = 0;
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
        if ((stop != nullptr && stop->load(std::memory_order_relaxed)) ||
            !input.read(input.user, at, buffer.data(), piece)) {
            return false;
        }
        r = crc32_of(buffer.first(piece), r);
        at += piece;
    }
    crc = r;
    return true;
}

BpsError check_bps_patch(const BpsInput& patch, std::span<std::uint8_t> buffer, BpsHeader& header,
                         Crc32Function crc32_of, const std::atomic<bool>* stop) noexcept {
    // Something else than a patch is told as such; then a damaged patch as
    // damaged, whatever its header says.
    const BpsError error = read_bps_header(patch, header);
    // The other header errors are held back until the checksum is known: with a wrong CRC the
    // answer is PatchDamaged, with a right one the header's own error. Returning here for TooShort
    // also keeps patch.size - 4 from wrapping.
    if (error == BpsError::TooShort || error == BpsError::NotBps || error == BpsError::ReadFailed) {
        return error;
    }
    std::uint32_t crc = 0;
    std::array<std::uint8_t, 4> stored{};
    // The patch's own CRC32 is its last four bytes and covers everything before them, including
    // the two other checksums.
    if (!input_crc32(patch, patch.size - 4, buffer, crc, crc32_of, stop) ||
        !patch.read(patch.user, patch.size - 4, stored.data(), stored.size())) {
        return stop != nullptr && stop->load(std::memory_order_relaxed) ? BpsError::Stopped : BpsError::ReadFailed;
    }
    return crc == load_le32(stored.data()) ? error : BpsError::PatchDamaged;
}

bool BpsReader::next_byte(std::uint8_t& byte) noexcept {
    // Running out of bytes sets no error here; next_number turns it into BadNumber. Stopping at
    // actions_end keeps footer bytes from being taken for actions.
    if (at_ >= header_.actions_end) {
        return false;
    }
    // The window is refilled from at_ itself, so a jump over literal bytes in next() needs no
    // extra step: if at_ has left the window, the next byte read loads a new one.
    if (at_ < window_at_ || at_ - window_at_ >= window_length_) {
        window_at_ = at_;
        window_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), header_.actions_end - at_));
        if (!patch_.read(patch_.user, window_at_, window_.data(), window_length_)) {
            // An empty window keeps the contents of a failed read from being served later.
            window_length_ = 0;
            error_ = BpsError::ReadFailed;
            return false;
        }
    }
    byte = window_[static_cast<std::size_t>(at_ - window_at_)];
    ++at_;
    return true;
}

bool BpsReader::next_number(std::uint64_t& value) noexcept {
    if (decode_number([this](std::uint8_t& byte) { return next_byte(byte); }, value)) {
        return true;
    }
    // A read failure already noted by next_byte must not be overwritten, as it says nothing about
    // the number itself.
    if (error_ == BpsError::None) {
        error_ = BpsError::BadNumber;
    }
    return false;
}

bool BpsReader::next(BpsAction& action) noexcept {
    if (stopped_) {
        return false;
    }
    // Each early return below leaves this set, so after the end or an error further calls return
    // false at once. The caller must look at error() to tell the two apart.
    stopped_ = true;  // until this action is found sound
    if (at_ == header_.actions_end) {
        // The end: the actions must have made the whole target.
        return output_ == header_.target_size ? false : fail(BpsError::TargetShort);
    }
    std::uint64_t command = 0;
    if (!next_number(command)) {
        return false;
    }
    // The low two bits choose the kind and the rest is the length less one: a command of 13 is
    // kind 1 with length 4. An action thus has at least one byte.
    action.kind = static_cast<BpsKind>(command & 3u);
    action.length = (command >> 2) + 1;
    action.target_at = output_;
    // output_ never exceeds target_size, because this check comes before every advance, so the
    // subtraction cannot wrap.
    if (action.length > header_.target_size - output_) {
        return fail(BpsError::WritePastTarget);
    }
    switch (action.kind) {
        case BpsKind::SourceRead:
            // The source may be shorter than the target, so output_ can already lie beyond it;
            // testing that first keeps the subtraction from wrapping.
            if (output_ > header_.source_size || action.length > header_.source_size - output_) {
                return fail(BpsError::ReadPastSource);
            }
            action.from = output_;
            break;
        case BpsKind::TargetRead:
            if (action.length > header_.actions_end - at_) {
                return fail(BpsError::ReadPastPatch);
            }
            // The literal bytes stay in the patch: from is an offset into it, and at_ steps over
            // them to the next command. The caller fetches them itself.
            action.from = at_;
            at_ += action.length;
            break;
        case BpsKind::SourceCopy: {
            std::uint64_t coded = 0;
            if (!next_number(coded)) {
                return false;
            }
            if (!move_cursor(source_cursor_, coded) || source_cursor_ > header_.source_size ||
                action.length > header_.source_size - source_cursor_) {
                return fail(BpsError::SourceCopyOutside);
            }
            action.from = source_cursor_;
            // The cursor rests at the end of the copied range, and the next SourceCopy's distance
            // counts from there, not from the start of the source.
            source_cursor_ += action.length;
            break;
        }
        case BpsKind::TargetCopy: {
            std::uint64_t coded = 0;
            if (!next_number(coded)) {
                return false;
            }
            // Each byte is read before the one it writes: reading may run into
            // the bytes this copy writes, but must start before them.
            if (!move_cursor(target_cursor_, coded) || target_cursor_ >= output_) {
                return fail(BpsError::TargetCopyOutside);
            }
            // With output_ at 10, a copy from 9 of length 5 reads 9 to 13 while writing 10 to 14,
            // which repeats byte 9 five times. The cursor then stands at 14.
            action.from = target_cursor_;
            target_cursor_ += action.length;
            break;
        }
    }
    output_ += action.length;
    stopped_ = false;
    return true;
}

namespace {

// The target written through a buffer: pieces go out once it is full, and
// its CRC-32 is kept as they go.
class TargetWriter {
public:
    // target and limits are kept by reference and must outlive the writer. The buffer must not be
    // empty, or room() could never offer a byte.
    TargetWriter(const BpsTarget& target, std::span<std::uint8_t> buffer, const BpsLimits& limits,
                 Crc32Function crc32_of) noexcept
        : target_(target), buffer_(buffer), limits_(limits), crc32_of_(crc32_of) {}

    // Writes out what the buffer holds; false if that fails or a stop is
    // asked for (stopped() tells which).
    [[nodiscard]] bool flush() noexcept {
        // Tested before the check for an empty buffer, so a stop is noticed even when nothing is
        // waiting to be written.
        if (stop_requested(limits_)) {
            stopped_ = true;
            return false;
        }
        if (fill_ == 0) {
            return true;
        }
        if (!target_.write(target_.user, base_, buffer_.data(), fill_)) {
            return false;
        }
        // Only bytes that the target accepted enter the CRC, in target order.
        crc_ = crc32_of_(buffer_.first(fill_), crc_);
        base_ += fill_;
        fill_ = 0;
        return true;
    }

    // Room for at most `wanted` more bytes: at least one, once flushed if need be.
    [[nodiscard]] bool room(std::uint64_t wanted, std::size_t& size) noexcept {
        if (fill_ == buffer_.size() && !flush()) {
            return false;
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, buffer_.size() - fill_));
        return true;
    }

    // Call room() first, fill no more than the size it gave, then call added(); until then the
    // bytes do not count as part of the target.
    [[nodiscard]] std::uint8_t* free_space() noexcept { return buffer_.data() + fill_; }
    void added(std::size_t count) noexcept { fill_ += count; }

    // Copies length bytes of the target from `from`, before the current end.
    [[nodiscard]] bool copy_back(std::uint64_t from, std::uint64_t length) noexcept {
        while (length > 0) {
            std::size_t size = 0;
            // room() must come before the comparison with base_, since its flush moves base_ and
            // can put from outside the buffer.
            if (!room(length, size)) {
                return false;
            }
            if (from < base_) {
                // Out of the buffer already: read back what was written.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, base_ - from));
                // The size is cut to what lies before base_. With base_ at 100 and from at 97, a
                // request for 10 bytes reads back 3, and the next round goes on from the buffer.
                if (!target_.read(target_.user, from, free_space(), size)) {
                    return false;
                }
            } else {
                const auto at = static_cast<std::size_t>(from - base_);
                std::uint8_t* out = free_space();
                const std::uint8_t* in = buffer_.data() + at;
                // Fewer bytes than wanted may exist after at. With A B in the buffer and a copy of
                // 5 from A, the forward loop appends A B A B A, reading bytes it has just written;
                // a block copy would not promise that.
                if (fill_ - at >= size) {
                    std::copy_n(in, size, out);
                } else {
                    // Overlapping: byte by byte, each read after it is written.
                    for (std::size_t i = 0; i < size; ++i) {
                        out[i] = in[i];
                    }
                }
            }
            added(size);
            from += size;
            length -= size;
        }
        return true;
    }

    // Covers only what has been flushed, so it is the whole target's CRC32 only after a last
    // successful flush().
    [[nodiscard]] std::uint32_t crc() const noexcept { return crc_; }
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }
    // WriteFailed, or Stopped if that is why the last call failed.
    [[nodiscard]] BpsError failure() const noexcept { return stopped_ ? BpsError::Stopped : BpsError::WriteFailed; }

private:
    const BpsTarget& target_;
    std::span<std::uint8_t> buffer_;
    const BpsLimits& limits_;
    bool stopped_ = false;
    Crc32Function crc32_of_;
    // base_ + fill_ is the number of target bytes made so far; bytes before base_ can be had only
    // by reading the target back.
    std::uint64_t base_ = 0;  // the target offset of buffer_[0]
    std::size_t fill_ = 0;
    std::uint32_t crc_ = 0;
};

// Copies length bytes of input from `from` to the target's end.
BpsError copy_in(const BpsInput& input, std::uint64_t from, std::uint64_t length, TargetWriter& out) noexcept {
    while (length > 0) {
        std::size_t size = 0;
        if (!out.room(length, size)) {
            return out.failure();
        }
        // Input goes straight into the writer's buffer, and added() follows only a successful
        // read, so a failed one leaves no stray bytes to be flushed.
        if (!input.read(input.user, from, out.free_space(), size)) {
            return BpsError::ReadFailed;
        }
        out.added(size);
        from += size;
        length -= size;
    }
    return BpsError::None;
}

}  // namespace

BpsError apply_bps(const BpsInput& patch, const BpsInput& source, const BpsTarget& target, BpsWork& work,
                   BpsApplied& applied, const BpsLimits& limits) noexcept {
    BpsHeader& header = applied.header;
    // work.in serves the patch's checksum here and the source's below, one after the other;
    // work.out is kept for the target.
    const BpsError checked = check_bps_patch(patch, work.in, header, work.crc32_of, limits.stop);
    if (checked != BpsError::None) {
        return checked;
    }
    // The sizes the header states first: a wrong source, or a target that
    // cannot be written, is refused without a pass over the source.
    if (source.size != header.source_size) {
        return BpsError::SourceSize;
    }
    if (header.target_size > limits.max_target) {
        return BpsError::TargetTooLarge;
    }
    if (header.target_size > limits.room) {
        return BpsError::NoRoom;
    }
    // The whole source is checked before the first action, so a wrong one is refused with nothing
    // written to the target.
    if (!input_crc32(source, source.size, work.in, applied.source_crc, work.crc32_of, limits.stop)) {
        return stop_requested(limits) ? BpsError::Stopped : BpsError::ReadFailed;
    }
    if (applied.source_crc != header.source_crc) {
        return BpsError::SourceCrc;
    }
    BpsReader reader(patch, header);
    TargetWriter out(target, work.out, limits, work.crc32_of);
    BpsAction action;
    while (reader.next(action)) {
        // Small actions may run for long without filling the buffer, so a stop is looked for at
        // each action as well as in flush().
        if (stop_requested(limits)) {
            return BpsError::Stopped;
        }
        BpsError done = BpsError::None;
        switch (action.kind) {
            case BpsKind::SourceRead:
            case BpsKind::SourceCopy: done = copy_in(source, action.from, action.length, out); break;
            case BpsKind::TargetRead: done = copy_in(patch, action.from, action.length, out); break;
            case BpsKind::TargetCopy:
                done = out.copy_back(action.from, action.length) ? BpsError::None : out.failure();
                break;
        }
        if (done != BpsError::None) {
            return done;
        }
    }
    // next() returns false both at the proper end and on an error. The error must be ruled out
    // before the remaining bytes are flushed.
    if (reader.error() != BpsError::None) {
        return reader.error();
    }
    if (!out.flush()) {
        return out.failure();
    }
    applied.target_crc = out.crc();
    // By now the target has been written in full, so TargetCrc, like any error during the actions,
    // leaves the bytes already flushed in place.
    return applied.target_crc == header.target_crc ? BpsError::None : BpsError::TargetCrc;
}

bool BpsWriter::put(std::span<const std::uint8_t> bytes) noexcept {
    // Once a write has failed, nothing more reaches the sink, so callers can chain calls and still
    // see the failure at the end.
    if (failed_ || bytes.empty()) {
        return !failed_;
    }
    failed_ = !sink_.write(sink_.user, bytes.data(), bytes.size());
    crc_ = crc32(bytes, crc_);
    return !failed_;
}

bool BpsWriter::put_number(std::uint64_t value) noexcept {
    std::array<std::uint8_t, kBpsMaxNumberBytes> bytes{};
    return put(std::span(bytes).first(bps_encode_number(value, bytes)));
}

bool BpsWriter::action(BpsKind kind, std::uint64_t length) noexcept {
    // length must be at least 1, as the coding stores length - 1. output_ grows here for every
    // kind of action, which keeps it equal to the reader's position.
    output_ += length;
    return put_number(((length - 1) << 2) | static_cast<std::uint64_t>(kind));
}

bool BpsWriter::header(std::uint64_t source_size, std::uint64_t target_size,
                       std::span<const std::uint8_t> metadata) noexcept {
    return put(kBpsMagic) && put_number(source_size) && put_number(target_size) && put_number(metadata.size()) &&
           put(metadata);
}

bool BpsWriter::source_read(std::uint64_t length) noexcept {
    // Waiting bytes come earlier in the target, so the run and then the literals must go out
    // first. A length of 0 leaves a pending run open to grow.
    return length == 0 || (end_run() && flush_literals() && action(BpsKind::SourceRead, length));
}

bool BpsWriter::flush_literals() noexcept {
    if (literal_count_ == 0) {
        return !failed_;
    }
    // The count is cleared before writing, and action() and put() emit one TargetRead followed
    // directly by its bytes, as the reader expects.
    const std::size_t count = std::exchange(literal_count_, 0);
    return action(BpsKind::TargetRead, count) && put(std::span(literals_).first(count));
}

bool BpsWriter::literal(std::uint8_t byte, std::uint64_t count) noexcept {
    for (; count > 0; --count) {
        if (literal_count_ == literals_.size() && !flush_literals()) {
            return false;
        }
        literals_[literal_count_++] = byte;
    }
    return !failed_;
}

bool BpsWriter::end_run() noexcept {
    // Taking the length also clears the run. With no run pending it is 0, and literal() then adds
    // nothing and just reports the state.
    const std::uint64_t length = std::exchange(run_length_, 0);
    // kShortestRun must be at least 2: a run of 1 would leave a copy of length 0, which action()
    // cannot code.
    if (length < kShortestRun) {
        return literal(run_byte_, length);
    }
    // The run's first byte as it is, the rest copied from one byte back.
    if (!literal(run_byte_, 1) || !flush_literals()) {
        return false;
    }
    // output_ counts only bytes already given to an action, so the flush above is what makes
    // output_ - 1 the run's first byte. A long run starting at target offset 100 gives from = 100.
    const std::uint64_t from = output_ - 1;
    const std::uint64_t coded =
        from >= target_cursor_ ? (from - target_cursor_) << 1 : ((target_cursor_ - from) << 1) | 1u;
    // Must match how the reader moves its cursor. A run of 20 from offset 100 copies 19 bytes and
    // leaves it at 119; with a cursor of 0 before, coded was 200.
    target_cursor_ = from + (length - 1);
    return action(BpsKind::TargetCopy, length - 1) && put_number(coded);
}

bool BpsWriter::add(std::span<const std::uint8_t> bytes) noexcept {
    for (const std::uint8_t byte : bytes) {
        // A run stays open across calls, so how the caller splits the target's bytes makes no
        // difference. Bytes are held back until a different one arrives, or source_read() or
        // finish() is called.
        if (run_length_ > 0 && byte == run_byte_) {
            ++run_length_;
            continue;
        }
        if (!end_run()) {
            return false;
        }
        run_byte_ = byte;
        run_length_ = 1;
    }
    return !failed_;
}

bool BpsWriter::finish(std::uint32_t source_crc, std::uint32_t target_crc) noexcept {
    // Runs and literals still waiting belong to the actions and must precede the footer.
    if (!end_run() || !flush_literals()) {
        return false;
    }
    std::array<std::uint8_t, 4> bytes{};
    store_le(bytes, 0, source_crc, 4);
    if (!put(bytes)) {
        return false;
    }
    store_le(bytes, 0, target_crc, 4);
    if (!put(bytes)) {
        return false;
    }
    // crc_ has by now taken in everything written, including the two checksums above, which is the
    // range check_bps_patch goes over. It is stored before put() adds these last four bytes to it.
    store_le(bytes, 0, crc_, 4);
    return put(bytes);
}

}  // namespace romskin

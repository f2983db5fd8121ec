/*
 * Judges and applies BPS patches that keep an image whole and add bytes behind it, and writes and
 * reads the small XML text that describes them. expand_skin_patch() gets the added bytes from the
 * patch alone, while patch_effect() runs a patch against its source through EffectSink and keeps
 * what lands past the source's end. match_image() tells what an image already carries by walking
 * its tail with a RomScanner fed by InputSource, and apply_stacked() copies an image and writes
 * the added bytes behind it. write_metadata() escapes the fields, metadata_field() cuts one out
 * still escaped, and unescape_xml() and printable_text() turn it into text to show. Results go
 * into buffers the caller passes in.
 */
#include "skin_patch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>

#include "crc32.h"

namespace romskin {

// Returns the number of characters written, with no terminating zero. When out is too small the
// line is cut at its end, so the newline may be missing.
std::size_t format_block_line(const FoundBlock& block, std::span<char> out) noexcept {
    const BlockInfo& info = block_info(block.kind);
    const std::string_view state = state_word(block_state(block));
    char* at = out.data();
    char* const end = out.data() + out.size();
    // The offset in hex, eight digits at the least.
    std::array<char, 16> hex{};
    // Sixteen digits hold any 64-bit offset, so the conversion cannot run out of room. It writes
    // no leading zeros: 0x1A2B0 comes out as five digits, and the loop below puts three zeros
    // before them.
    const auto printed = std::to_chars(hex.data(), hex.data() + hex.size(), block.offset, 16);
    const auto digits = static_cast<std::size_t>(printed.ptr - hex.data());
    // Copies as much of text as still fits; once out is full, later calls add nothing.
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

// Checks that the blocks lie end to end from the scanner's offset 0 up to length, with no gap. The
// scanner must be fresh and its source must start at base in the image. On return, stop is the
// image offset behind the last accepted block, whatever the result.
AddedBlocks walk_added_blocks(RomScanner& scanner, std::uint64_t base, std::uint64_t length,
                              const BlockVisitor& visitor, std::uint64_t& stop) noexcept {
    // Offsets from the scanner count from base.
    std::uint64_t expected = 0;
    FoundBlock block;
    // The length is tested first, so the scanner is not asked for another block once the tail is
    // filled.
    while (expected < length && scanner.next(block)) {
        const std::uint64_t size = rom_block_size(block.length);
        // A gap, a block of another writer or one reaching past the tail ends the walk. A damaged
        // block ends it too, as its ours is false. The subtraction cannot wrap, since expected is
        // below length here.
        if (block.offset != expected || !is_our_block(block) || size > length - expected) {
            break;
        }
        // Only the visitor's copy moves to image offsets; expected goes on counting from base, as
        // the scanner does.
        block.offset += base;
        if (!visitor.visit(visitor.user, block)) {
            stop = base + expected;
            return AddedBlocks::Stopped;
        }
        expected += size;
    }
    stop = base + expected;
    // next() returns false both at the end and on a read error, so the scanner is asked which it
    // was. This comes before the length test: a failure while reading ahead counts even if the
    // blocks before it filled the tail.
    if (scanner.failed()) {
        return AddedBlocks::ReadFailed;
    }
    return expected == length ? AddedBlocks::Blocks : AddedBlocks::NotBlocks;
}

// Accepts a patch that copies the whole source and then uses only its own bytes, so the source
// itself is never needed. added_size stays 0 unless the result is Skin, though added may be partly
// written by then. NotSkin with error set means the patch could not be read through; with None it
// is a patch of another shape.
SkinPatch expand_skin_patch(const BpsInput& patch, const BpsHeader& header, std::span<std::uint8_t> added,
                            std::uint64_t& added_size, BpsError& error) noexcept {
    error = BpsError::None;
    added_size = 0;
    // Equal sizes are refused as well, as nothing would be added. Past this test the subtraction
    // below cannot wrap.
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
        // With an empty source there is no opening read to expect, so the first action already
        // falls through to the added bytes.
        if (first && header.source_size > 0) {
            first = false;
            if (action.kind != BpsKind::SourceRead || action.length != header.source_size) {
                return SkinPatch::NotSkin;
            }
            continue;
        }
        // Positions in the target become positions in added: with a source of 1000 bytes,
        // target_at 1012 is added[12].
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
            // With from 0, at 1 and count 5, the first byte is repeated five times; copying as
            // memmove does would bring in old bytes instead.
            for (std::size_t i = 0; i < count; ++i) {
                added[at + i] = added[from + i];  // forward: a copy may run into what it writes
            }
        } else {
            return SkinPatch::NotSkin;
        }
    }
    error = reader.error();
    // first is still set when the reader gave no action at all, so even the copy of the source is
    // missing.
    if (error != BpsError::None || first) {
        return SkinPatch::NotSkin;
    }
    added_size = size;
    return SkinPatch::Skin;
}

// ---- stacking and matching images ----

std::size_t InputSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    auto& self = *static_cast<InputSource*>(user);
    // A start past the end of the input counts as nothing left rather than wrapping round to a
    // huge number.
    const std::uint64_t left = self.at_ < self.input_.size ? self.input_.size - self.at_ : 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    // Returns 0 at the end as well as on a failed read; failed_ tells the two apart, which is what
    // RomScanner::fill() asks for after an empty read.
    if (count == 0) {
        return 0;
    }
    if (!self.input_.read(self.input_.user, self.at_, data, count)) {
        self.failed_ = true;
        return 0;
    }
    self.at_ += count;
    return count;
}

// Moves on without reading, at most to the end of the input, and returns how far it got, which may
// be less than count.
std::uint64_t InputSource::skip(void* user, std::uint64_t count) noexcept {
    auto& self = *static_cast<InputSource*>(user);
    const std::uint64_t left = self.at_ < self.input_.size ? self.input_.size - self.at_ : 0;
    const std::uint64_t passed = std::min(count, left);
    self.at_ += passed;
    return passed;
}

bool InputSource::failed(void* user) noexcept { return static_cast<const InputSource*>(user)->failed_; }

namespace {

// Accepts each block unseen: match_image() needs only the walk's verdict. As it never refuses,
// that walk cannot end as Stopped.
bool count_blocks(void* /*user*/, const FoundBlock& /*block*/) noexcept { return true; }

// A null pointer means that the work cannot be stopped. Relaxed order is enough, as the flag is
// read for its own value and no other data is taken over with it.
bool stop_set(const std::atomic<bool>* stop) noexcept {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace

// Goes from weak to strong: the image starts with the patch's source, then nothing or only our
// blocks follow it, then those end with the patch's added bytes. An early return without setting
// match leaves the value that ImageMatchResult starts with. The buffer must not be empty, or the
// comparison at the end would never move on.
ImageMatchResult match_image(const BpsInput& image, const BpsHeader& header, std::span<const std::uint8_t> added,
                             ScanWork& scan, std::span<std::uint8_t> buffer, const std::atomic<bool>* stop) noexcept {
    ImageMatchResult result;
    if (image.size < header.source_size) {
        return result;
    }
    if (!input_crc32(image, header.source_size, buffer, result.prefix_crc, crc32_fastest(), stop)) {
        // One false return covers both a stop and a failed read, so the flag decides which is
        // reported.
        result.match = stop_set(stop) ? ImageMatch::Stopped : ImageMatch::ReadFailed;
        return result;
    }
    if (result.prefix_crc != header.source_crc) {
        return result;
    }
    if (image.size == header.source_size) {
        result.match = ImageMatch::Original;
        return result;
    }
    const std::uint64_t tail = image.size - header.source_size;
    {
        // The source begins behind the original, so the scanner counts from 0 at the first added
        // byte; source_size is handed to the walk as base to match.
        InputSource source(image, header.source_size);
        RomScanner scanner(source.source(), scan);
        std::uint64_t end = 0;
        const AddedBlocks walked =
            walk_added_blocks(scanner, header.source_size, tail, {&count_blocks, nullptr}, end);
        if (walked == AddedBlocks::ReadFailed) {
            result.match = ImageMatch::ReadFailed;
            return result;
        }
        if (walked != AddedBlocks::Blocks) {
            return result;
        }
    }
    result.blocks_size = tail;
    result.match = ImageMatch::WithBlocks;
    // Without added bytes to look for, or with a tail too short to hold them, the answer stays
    // WithBlocks.
    if (added.empty() || tail < added.size()) {
        return result;
    }
    // Do the blocks end with the patch's own bytes?
    const std::uint64_t from = image.size - added.size();
    for (std::size_t at = 0; at < added.size();) {
        const std::size_t piece = std::min(buffer.size(), added.size() - at);
        if (!image.read(image.user, from + at, buffer.data(), piece)) {
            result.match = ImageMatch::ReadFailed;
            return result;
        }
        if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(piece), added.begin() +
                        static_cast<std::ptrdiff_t>(at))) {
            return result;
        }
        at += piece;
    }
    result.match = ImageMatch::CarriesPatch;
    return result;
}

// Puts the added bytes behind an image that may already carry others. The image's start is not
// compared with the patch's source here: source_crc is taken from the header, not computed. A stop
// or an error during the copy leaves the target partly written.
BpsError apply_stacked(const BpsInput& image, const BpsHeader& header, std::span<const std::uint8_t> added,
                       const BpsTarget& target, BpsWork& work, BpsApplied& applied, const BpsLimits& limits) noexcept {
    applied.header = header;
    applied.source_crc = header.source_crc;
    // Written as a subtraction so that the sum below cannot wrap before it is tested.
    if (image.size > kBpsMaxSize - added.size()) {
        return BpsError::TargetTooLarge;
    }
    const std::uint64_t total = image.size + added.size();
    if (total > limits.max_target) {
        return BpsError::TargetTooLarge;
    }
    if (total > limits.room) {
        return BpsError::NoRoom;
    }
    // The bytes added make the patch's target when they follow the original.
    const std::uint32_t added_crc = work.crc32_of(added, header.source_crc);
    if (added_crc != header.target_crc) {
        applied.target_crc = added_crc;
        return BpsError::TargetCrc;
    }
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < image.size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(work.out.size(), image.size - at));
        if (stop_requested(limits)) {
            return BpsError::Stopped;
        }
        if (!image.read(image.user, at, work.out.data(), piece)) {
            return BpsError::ReadFailed;
        }
        if (!target.write(target.user, at, work.out.data(), piece)) {
            return BpsError::WriteFailed;
        }
        crc = work.crc32_of(std::span(work.out).first(piece), crc);
        at += piece;
    }
    for (std::size_t at = 0; at < added.size();) {
        const std::size_t piece = std::min(work.out.size(), added.size() - at);
        if (stop_requested(limits)) {
            return BpsError::Stopped;
        }
        if (!target.write(target.user, image.size + at, added.data() + at, piece)) {
            return BpsError::WriteFailed;
        }
        at += piece;
    }
    // The CRC of the whole output, the image's carried on over the added bytes. It can differ from
    // the header's target CRC, since the image may be longer than the patch's source.
    applied.target_crc = work.crc32_of(added, crc);
    return BpsError::None;
}

namespace {

// The target of patch_effect: the original's part compared with the source
// as it comes, the rest kept.
struct EffectSink {
    const BpsInput& source;
    std::span<std::uint8_t> added;
    std::uint64_t source_size = 0;
    // Set only when a byte of the original's part differs. It tells that refusal apart from a
    // failed read, as write() returns false for both.
    bool changed = false;
    std::array<std::uint8_t, 4096> scratch{};

    // Splits a write at the original's end. With source_size 1000, 100 bytes at 950 become 50
    // compared with the source and 50 kept from added[0] on.
    static bool write(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
        auto& self = *static_cast<EffectSink*>(user);
        while (size > 0 && offset < self.source_size) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::uint64_t>({size, self.scratch.size(), self.source_size - offset}));
            if (!self.source.read(self.source.user, offset, self.scratch.data(), piece)) {
                return false;
            }
            if (!std::equal(data, data + piece, self.scratch.begin())) {
                // The first difference settles the answer, and returning false ends the run early.
                self.changed = true;
                return false;
            }
            data += piece;
            size -= piece;
            offset += piece;
        }
        std::size_t at = 0;
        if (!self.kept_at(offset, size, at)) {
            return false;  // not reached: the header's size is checked first
        }
        std::copy_n(data, size, self.added.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    // Gives back target bytes made earlier. Those of the original's part come from the source,
    // which write() has found equal to them, so no second copy of them is needed.
    static bool read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
        const auto& self = *static_cast<const EffectSink*>(user);
        if (offset < self.source_size) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, self.source_size - offset));
            if (!self.source.read(self.source.user, offset, data, piece)) {
                return false;
            }
            data += piece;
            size -= piece;
            offset += piece;
        }
        std::size_t at = 0;
        if (!self.kept_at(offset, size, at)) {
            return false;
        }
        std::copy_n(self.added.begin() + static_cast<std::ptrdiff_t>(at), size, data);
        return true;
    }

    // Where size bytes from offset (at or past the original's end) stand in
    // what is kept; false if they go past it. No bytes stand anywhere.
    [[nodiscard]] bool kept_at(std::uint64_t offset, std::size_t size, std::size_t& at) const noexcept {
        // Must come first: when a write or read ended inside the original, offset is still below
        // source_size and the subtraction below would wrap.
        if (size == 0) {
            return true;
        }
        const std::uint64_t from = offset - source_size;
        // Compared by subtraction, so a huge size cannot overflow a sum and pass.
        if (from > added.size() || size > added.size() - from) {
            return false;
        }
        at = static_cast<std::size_t>(from);
        return true;
    }
};

}  // namespace

// Finds out what a patch does by applying it with no output but memory. A patch that leaves the
// original's bytes alone gives Adds, however it is built inside, so this also covers patches that
// expand_skin_patch() turns down.
PatchEffect patch_effect(const BpsInput& patch, const BpsInput& source, BpsWork& work, std::span<std::uint8_t> added,
                         std::uint64_t& added_size, BpsError& error, BpsApplied& applied,
                         const BpsLimits& limits) noexcept {
    added_size = 0;
    error = check_bps_patch(patch, work.in, applied.header, work.crc32_of, limits.stop);
    if (error != BpsError::None) {
        return PatchEffect::Failed;
    }
    const BpsHeader& header = applied.header;
    // Equal sizes pass here, unlike in expand_skin_patch(): a patch that changes nothing ends as
    // Adds with added_size 0.
    if (header.target_size < header.source_size) {
        return PatchEffect::ChangesOriginal;  // it drops the original's end
    }
    if (header.target_size - header.source_size > added.size()) {
        return PatchEffect::TooLarge;
    }
    static_assert(std::is_trivially_destructible_v<EffectSink>);
    EffectSink sink{source, added, header.source_size};
    const BpsTarget target{&EffectSink::write, &EffectSink::read, &sink};
    error = apply_bps(patch, source, target, work, applied, limits);
    // Asked before error, because the sink's own refusal also makes apply_bps() fail; the other
    // way round, a changed original would be reported as Failed.
    if (sink.changed) {
        error = BpsError::None;
        return PatchEffect::ChangesOriginal;
    }
    if (error != BpsError::None) {
        return PatchEffect::Failed;
    }
    added_size = header.target_size - header.source_size;
    return PatchEffect::Adds;
}

// ---- metadata ----

namespace {

// Decodes one UTF-8 character at text[at]; false if it is not well formed
// (overlong forms, surrogates and values past U+10FFFF included).
bool next_char(std::string_view text, std::size_t& at, std::uint32_t& value) noexcept {
    // The caller makes sure that at is inside text. at moves only on success, while value may hold
    // a partial result after a failure.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    std::size_t count = 0;
    std::uint32_t least = 0;
    if (first < 0x80) {
        value = first;
        ++at;
        return true;
    }
    if ((first & 0xE0u) == 0xC0) {
        count = 1;
        value = first & 0x1Fu;
        // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        least = 0x80;
    } else if ((first & 0xF0u) == 0xE0) {
        count = 2;
        value = first & 0x0Fu;
        least = 0x800;
    } else if ((first & 0xF8u) == 0xF0) {
        count = 3;
        value = first & 0x07u;
        least = 0x10000;
    } else {
        return false;
    }
    // The bytes left include the first one, so there must be more than count of them.
    if (text.size() - at <= count) {
        return false;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80) {
            return false;
        }
        // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    at += count + 1;
    return true;
}

// Reads a character reference's number, decimal or hexadecimal digits alone;
// false for any other character, or past U+10FFFF.
bool character_number(std::string_view digits, std::uint32_t base, std::uint32_t& value) noexcept {
    value = 0;
    for (const char c : digits) {
        // base itself stands for "no digit", so one test below refuses both other characters and a
        // letter in a decimal number.
        std::uint32_t digit = base;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        }
        if (digit >= base) {
            return false;
        }
        value = value * base + digit;
        // Tested after each digit, so value is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits. No digits at all give true and 0; the caller rules that out.
        if (value > 0x10FFFF) {
            return false;
        }
    }
    return true;
}

// Takes decoded characters, not bytes: 0x80 to 0x9F are control characters here, but also ordinary
// further bytes in UTF-8.
bool is_control(std::uint32_t value) noexcept { return value < 0x20 || (value >= 0x7F && value < 0xA0); }

// Appends text to out at `at`; false if it does not fit.
bool put(std::span<char> out, std::size_t& at, std::string_view text) noexcept {
    // All or nothing: at stays where it was when text does not fit. It is never past out.size(),
    // so the subtraction cannot wrap.
    if (text.size() > out.size() - at) {
        return false;
    }
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += text.size();
    return true;
}

// Quotes stay as they are, as the text only goes between tags and never into an attribute. Text
// that already reads "&lt;" becomes "&amp;lt;" and so comes back unchanged.
bool put_escaped(std::span<char> out, std::size_t& at, std::string_view text) noexcept {
    for (const char c : text) {
        const bool ok = c == '&'   ? put(out, at, "&amp;")
                        : c == '<' ? put(out, at, "&lt;")
                        : c == '>' ? put(out, at, "&gt;")
                                   : put(out, at, {&c, 1});
        if (!ok) {
            return false;
        }
    }
    return true;
}

// metadata_field() looks for this "<?xml" start and the "<skinpatch>" tag, so a change here must
// be made there too.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skinpatch>\n";
constexpr std::string_view kXmlEnd = "</skinpatch>\n";

}  // namespace

// Counts characters rather than bytes, and exactly most_chars still pass. The length is judged
// last, so bad UTF-8 or a control character is reported first. With lines_allowed, newline and tab
// pass but a carriage return does not.
FieldError check_field(std::string_view text, std::size_t most_chars, bool lines_allowed) noexcept {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t value = 0;
        if (!next_char(text, at, value)) {
            return FieldError::NotUtf8;
        }
        if (is_control(value) && !(lines_allowed && (value == '\n' || value == '\t'))) {
            return FieldError::ControlChar;
        }
        ++chars;
    }
    return chars > most_chars ? FieldError::TooLong : FieldError::None;
}

// Returns the size written, or 0 if it did not all fit, in which case out holds a useless
// beginning. Empty fields are left out altogether. block_lines goes in unescaped, so it must hold
// no "&" or "<".
std::size_t write_metadata(const PatchFields& fields, std::string_view block_lines, std::span<char> out) noexcept {
    std::size_t at = 0;
    bool ok = put(out, at, kXmlHead);
    const std::array<std::pair<std::string_view, std::string_view>, 3> named{
        {{"title", fields.title}, {"author", fields.author}, {"note", fields.note}}};
    for (const auto& [name, text] : named) {
        if (ok && !text.empty()) {
            ok = put(out, at, "<") && put(out, at, name) && put(out, at, ">") && put_escaped(out, at, text) &&
                 put(out, at, "</") && put(out, at, name) && put(out, at, ">\n");
        }
    }
    ok = ok && put(out, at, "<blocks>\n") && put(out, at, block_lines) && put(out, at, "</blocks>\n") &&
         put(out, at, kXmlEnd);
    return ok ? at : 0;
}

// A plain text search, not an XML parser: it finds the first opening tag without attributes behind
// the root. That works on what write_metadata() makes because "<" is escaped in the fields, so
// their text cannot look like a tag. The result points into metadata and is still escaped; a
// missing field and an empty one look the same.
std::string_view metadata_field(std::string_view metadata, std::string_view name) noexcept {
    const std::size_t root = metadata.find("<skinpatch>");
    if (metadata.substr(0, 5) != "<?xml" || root == std::string_view::npos) {
        return {};
    }
    const std::string_view body = metadata.substr(root);
    std::array<char, 16> open{};
    std::array<char, 16> close{};
    // Three more characters for "</" and ">": names of up to 13 fit, so the puts below cannot fail
    // and their results are dropped.
    if (name.size() + 3 > open.size()) {
        return {};
    }
    std::size_t open_size = 0;
    std::size_t close_size = 0;
    (void)(put(open, open_size, "<") && put(open, open_size, name) && put(open, open_size, ">"));
    (void)(put(close, close_size, "</") && put(close, close_size, name) && put(close, close_size, ">"));
    const std::size_t start = body.find(std::string_view(open.data(), open_size));
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t from = start + open_size;
    const std::size_t end = body.find(std::string_view(close.data(), close_size), from);
    return end == std::string_view::npos ? std::string_view{} : body.substr(from, end - from);
}

// One pass, and what comes out is not looked at again: "&amp;lt;" gives "&lt;", not "<". Output
// past the end of out is dropped, which may cut a character of several bytes.
std::size_t unescape_xml(std::string_view text, std::span<char> out) noexcept {
    std::size_t at = 0;
    const auto emit = [&](std::string_view piece) {
        const std::size_t count = std::min(piece.size(), out.size() - at);
        std::copy_n(piece.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(at));
        at += count;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            emit(text.substr(i, 1));
            continue;
        }
        const std::size_t end = text.find(';', i);
        // Without a semicolon the entity is empty and counts as unknown. In "a & b; c" it is " b",
        // also unknown, so the "&" is kept and the rest follows as plain text.
        const std::string_view entity = end == std::string_view::npos ? std::string_view{} : text.substr(i + 1, end - i - 1);
        std::uint32_t value = 0;
        bool known = true;
        if (entity == "amp") {
            value = '&';
        } else if (entity == "lt") {
            value = '<';
        } else if (entity == "gt") {
            value = '>';
        } else if (entity == "quot") {
            value = '"';
        } else if (entity == "apos") {
            value = '\'';
        } else if (entity.size() >= 2 && entity[0] == '#') {
            const bool hex = entity[1] == 'x';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            // Surrogates are refused because UTF-8 has no form for them. Control characters do
            // pass, and printable_text() shows them by value.
            known = !digits.empty() && character_number(digits, hex ? 16 : 10, value) &&
                    !(value >= 0xD800 && value <= 0xDFFF);
        } else {
            known = false;
        }
        if (!known) {
            emit("&");  // as it stands
            continue;
        }
        std::array<char, 4> utf8{};
        std::size_t length = 0;
        // Encodes the character in the fewest bytes: 0xE9 becomes C3 A9. No value here is past
        // 0x10FFFF, so four bytes are enough.
        if (value < 0x80) {
            utf8[length++] = static_cast<char>(value);
        } else if (value < 0x800) {
            utf8[length++] = static_cast<char>(0xC0 | (value >> 6));
            utf8[length++] = static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            utf8[length++] = static_cast<char>(0xE0 | (value >> 12));
            utf8[length++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | (value & 0x3F));
        } else {
            utf8[length++] = static_cast<char>(0xF0 | (value >> 18));
            utf8[length++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            utf8[length++] = static_cast<char>(0x80 | (value & 0x3F));
        }
        emit({utf8.data(), length});
        // Onto the semicolon; the loop's own step then passes it.
        i = end;
    }
    return at;
}

std::size_t printable_text(std::string_view text, bool lines_allowed, std::string_view indent,
                           std::span<char> out) noexcept {
    std::size_t at = 0;
    // A piece goes in whole or not at all, so no character or shown value is cut in half; a
    // shorter piece behind a dropped one may still fit.
    const auto emit = [&](std::string_view piece) {
        if (piece.size() <= out.size() - at) {
            std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
            at += piece.size();
        }
    };
    constexpr std::string_view kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        std::uint32_t value = 0;
        // A tab is shown by its value even with lines_allowed, unlike in check_field(). A control
        // character of two bytes is taken apart: C2 85 shows as \xc2, and then 85 alone is
        // malformed and shows as \x85.
        if (!next_char(text, next, value) || (is_control(value) && !(lines_allowed && value == '\n'))) {
            // One byte shown by its value; a broken sequence byte by byte.
            const auto byte = static_cast<std::uint8_t>(text[i]);
            const std::array<char, 4> shown{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            emit({shown.data(), shown.size()});
            ++i;
            continue;
        }
        if (value == '\n') {
            emit("\n");
            emit(indent);
        } else {
            emit(text.substr(i, next - i));
        }
        i = next;
    }
    return at;
}

}  // namespace romskin

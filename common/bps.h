// BPS patches: the format, a reader that walks a patch's actions with every
// length and offset checked, an applier, and a writer.
//
// A patch is "BPS1", the source's size, the target's size and the metadata's
// size as numbers, the metadata, the actions, and a footer of three CRC-32s
// (of the source, of the target, and of the patch up to its last four bytes),
// each four bytes little-endian. A number is written seven bits a byte, lowest
// first, the last byte marked by its high bit, and 1 taken off each time more
// bytes follow, so that every value has exactly one writing. An action is a
// number, (length - 1) << 2 | kind:
//   SourceRead  the source's bytes at the target's current position;
//   TargetRead  `length` bytes that follow in the patch;
//   SourceCopy  bytes of the source from a cursor of its own;
//   TargetCopy  bytes of the target written already, from a cursor of its own,
//               which may run into the bytes it is writing (a run of one byte
//               is a copy from one byte back).
// Each copy is followed by a number, the distance its cursor moves before it
// reads, (distance << 1 | 1 for backwards); after the copy the cursor stands
// behind what it read.
//
// Everything is read and written through small callbacks, so that the
// platform reads files with pread and writes with pwrite, and the web page
// works on bytes in memory; nothing here allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crc32.h"

namespace romskin {

enum class BpsKind : std::uint8_t { SourceRead = 0, TargetRead = 1, SourceCopy = 2, TargetCopy = 3 };

inline constexpr std::array<std::uint8_t, 4> kBpsMagic{'B', 'P', 'S', '1'};
constexpr std::size_t kBpsMaxNumberBytes = 10;  // a 64-bit number
constexpr std::size_t kBpsFooterBytes = 12;
// Sizes and offsets beyond this are refused, so that every sum of two stays
// far from overflowing and every offset fits a signed 64-bit file offset.
constexpr std::uint64_t kBpsMaxSize = std::uint64_t{1} << 60;

// Writes value as a BPS number into out; returns the number of bytes (1-10).
std::size_t bps_encode_number(std::uint64_t value, std::span<std::uint8_t, kBpsMaxNumberBytes> out) noexcept;

// Reads a number from bytes[at...] and moves at behind it; false if it runs
// past the bytes or does not fit 64 bits (at is then left anywhere).
[[nodiscard]] bool bps_decode_number(std::span<const std::uint8_t> bytes, std::size_t& at,
                                     std::uint64_t& value) noexcept;

// What is wrong with a patch or with applying it.
enum class BpsError : std::uint8_t {
    None,
    TooShort,           // shorter than "BPS1", three sizes and the footer
    NotBps,             // does not start with "BPS1"
    BadNumber,          // a number runs into the footer, or does not fit 64 bits
    SizeTooLarge,       // a size beyond kBpsMaxSize
    MetadataPastEnd,    // the metadata runs into the footer
    WritePastTarget,    // an action writes past the target's size
    ReadPastSource,     // a SourceRead reads past the source's end
    ReadPastPatch,      // a TargetRead's bytes run into the footer
    SourceCopyOutside,  // a SourceCopy reads before the source's start or past its end
    TargetCopyOutside,  // a TargetCopy reads before the target's start or where nothing is written yet
    TargetShort,        // the actions end before the target is whole
    PatchDamaged,       // the patch's own CRC-32 does not match
    SourceSize,         // the source is not of the size the patch was made for
    SourceCrc,          // the source is not the one the patch was made for
    TargetCrc,          // the result is not the one the patch was made to give
    ReadFailed,         // reading the patch or the source failed
    WriteFailed,        // writing or reading back the target failed
    TargetTooLarge,     // the target is larger than BpsLimits::max_target
    NoRoom,             // the target is larger than BpsLimits::room
    Stopped,            // BpsLimits::stop was set: the target is left partial
};

// A short English description, such as "the patch is damaged".
[[nodiscard]] std::string_view bps_error_text(BpsError error) noexcept;

// Bytes read by offset: a file through pread, or bytes in memory.
struct BpsInput {
    // Reads exactly size bytes from offset into data; false if it cannot.
    bool (*read)(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept = nullptr;
    void* user = nullptr;
    std::uint64_t size = 0;
};

// Bytes in memory as an input. It refers to itself: neither copied nor moved.
class SpanInput {
public:
    explicit SpanInput(std::span<const std::uint8_t> bytes) noexcept
        : bytes_(bytes), input_{&SpanInput::read, this, bytes.size()} {}
    SpanInput(const SpanInput&) = delete;
    SpanInput& operator=(const SpanInput&) = delete;

    [[nodiscard]] const BpsInput& input() const noexcept { return input_; }

private:
    static bool read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

    std::span<const std::uint8_t> bytes_;
    BpsInput input_;
};

// The target being written, front to back.
struct BpsTarget {
    // Writes size bytes at offset, which is where the previous write ended.
    bool (*write)(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept = nullptr;
    // Reads size bytes written before at offset (for a TargetCopy reaching far back).
    bool (*read)(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept = nullptr;
    void* user = nullptr;
};

struct BpsHeader {
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t metadata_size = 0;
    std::uint64_t metadata_offset = 0;  // in the patch
    std::uint64_t actions_offset = 0;   // the first action
    std::uint64_t actions_end = 0;      // where the footer starts
    std::uint32_t source_crc = 0;
    std::uint32_t target_crc = 0;
    std::uint32_t patch_crc = 0;
};

// Reads the header and the footer of a patch; the CRC-32s are not checked here.
[[nodiscard]] BpsError read_bps_header(const BpsInput& patch, BpsHeader& header) noexcept;

// The CRC-32 of input's first `length` bytes, read in pieces of buffer's size;
// false if reading fails or the stop flag (if any) is set.
[[nodiscard]] bool input_crc32(const BpsInput& input, std::uint64_t length, std::span<std::uint8_t> buffer,
                               std::uint32_t& crc, Crc32Function crc32_of = &crc32,
                               const std::atomic<bool>* stop = nullptr) noexcept;

// The header, and the patch's own CRC-32 checked (PatchDamaged if it does not
// match; Stopped if the stop flag, if any, is set on the way).
[[nodiscard]] BpsError check_bps_patch(const BpsInput& patch, std::span<std::uint8_t> buffer, BpsHeader& header,
                                       Crc32Function crc32_of = &crc32,
                                       const std::atomic<bool>* stop = nullptr) noexcept;

// One action, with where it writes and reads.
struct BpsAction {
    BpsKind kind = BpsKind::SourceRead;
    std::uint64_t length = 0;
    std::uint64_t target_at = 0;  // where in the target it writes
    // Where it reads: in the source (SourceRead, SourceCopy), in the patch
    // (TargetRead) or in the target (TargetCopy; before target_at).
    std::uint64_t from = 0;
};

// Walks the actions of a patch whose header read_bps_header read. Every
// action it hands out stays inside the source, the patch and the target:
// lengths and offsets are checked before they are used, without overflow.
class BpsReader {
public:
    BpsReader(const BpsInput& patch, const BpsHeader& header) noexcept
        : patch_(patch), header_(header), at_(header.actions_offset) {}
    BpsReader(const BpsReader&) = delete;
    BpsReader& operator=(const BpsReader&) = delete;

    // The next action; false at the end of the actions or at a fault.
    [[nodiscard]] bool next(BpsAction& action) noexcept;

    // None after the last action if the actions make the whole target;
    // otherwise what is wrong.
    [[nodiscard]] BpsError error() const noexcept { return error_; }

private:
    [[nodiscard]] bool next_byte(std::uint8_t& byte) noexcept;
    [[nodiscard]] bool next_number(std::uint64_t& value) noexcept;
    bool fail(BpsError error) noexcept {
        error_ = error;
        return false;
    }

    const BpsInput& patch_;
    const BpsHeader& header_;
    std::uint64_t at_;  // the next byte of the patch to read
    std::uint64_t output_ = 0;
    std::uint64_t source_cursor_ = 0;
    std::uint64_t target_cursor_ = 0;
    BpsError error_ = BpsError::None;
    bool stopped_ = false;
    // A stretch of the patch from window_at_, so that the numbers are not read a byte at a time.
    std::array<std::uint8_t, 4096> window_{};
    std::uint64_t window_at_ = 0;
    std::size_t window_length_ = 0;
};

// The applier's buffers: the target is written in pieces of this size. The
// CRC-32 function, the fastest this processor runs, is chosen when the work
// area is made, so that the source and the target are checked at about the
// speed they are read.
constexpr std::size_t kBpsChunkBytes = std::size_t{1} << 18;
struct BpsWork {  // NOLINT(cppcoreguidelines-pro-type-member-init): only bytes written are read
    Crc32Function crc32_of = crc32_fastest();
    std::array<std::uint8_t, kBpsChunkBytes> out;
    std::array<std::uint8_t, kBpsChunkBytes> in;
};

// What applying found out, for the messages.
struct BpsApplied {
    BpsHeader header;
    std::uint32_t source_crc = 0;  // of the source given, once read (not read when its size is wrong)
    std::uint32_t target_crc = 0;  // of the target written, once written
};

// What a run of the applier may do. The stop flag is set from outside (a
// signal handler, another thread) and read once for every piece read or
// written and every action: one relaxed load, so that a stop request is
// seen within a piece's time however the patch is made.
struct BpsLimits {
    std::uint64_t max_target = kBpsMaxSize;  // a larger target is refused before anything is read
    std::uint64_t room = kBpsMaxSize;        // the free space where the target goes
    const std::atomic<bool>* stop = nullptr;
};

// True if the limits' stop flag is set.
[[nodiscard]] inline bool stop_requested(const BpsLimits& limits) noexcept {
    return limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed);
}

// Checks the patch's own CRC-32, the source's size, the target's size against
// the limits, the source's CRC-32, writes the target and checks its CRC-32,
// in that order, so that a wrong source or a target too large is refused
// without reading the source. Nothing is written unless the patch and the
// source are the right ones and the target fits; on a later fault or a stop
// the target is left partial, for the caller to remove.
[[nodiscard]] BpsError apply_bps(const BpsInput& patch, const BpsInput& source, const BpsTarget& target, BpsWork& work,
                                 BpsApplied& applied, const BpsLimits& limits = {}) noexcept;

// Where a patch being written goes, a piece at a time.
struct BpsSink {
    bool (*write)(void* user, const std::uint8_t* data, std::size_t size) noexcept = nullptr;
    void* user = nullptr;
};

// Writes a patch front to back: the header, then the actions, then the
// footer; the patch's own CRC-32 is kept on the way. The added bytes are
// given in any pieces: runs of one byte become copies from one byte back,
// the rest TargetRead actions.
class BpsWriter {
public:
    explicit BpsWriter(const BpsSink& sink) noexcept : sink_(sink) {}
    BpsWriter(const BpsWriter&) = delete;
    BpsWriter& operator=(const BpsWriter&) = delete;

    [[nodiscard]] bool header(std::uint64_t source_size, std::uint64_t target_size,
                              std::span<const std::uint8_t> metadata) noexcept;
    // The source's bytes at the target's current position.
    [[nodiscard]] bool source_read(std::uint64_t length) noexcept;
    // New bytes of the target.
    [[nodiscard]] bool add(std::span<const std::uint8_t> bytes) noexcept;
    // What add() holds back, then the three CRC-32s.
    [[nodiscard]] bool finish(std::uint32_t source_crc, std::uint32_t target_crc) noexcept;

    // Runs at least this long become a copy: shorter ones cost less as they are.
    static constexpr std::uint64_t kShortestRun = 12;

private:
    [[nodiscard]] bool put(std::span<const std::uint8_t> bytes) noexcept;
    [[nodiscard]] bool put_number(std::uint64_t value) noexcept;
    [[nodiscard]] bool action(BpsKind kind, std::uint64_t length) noexcept;
    [[nodiscard]] bool flush_literals() noexcept;
    [[nodiscard]] bool literal(std::uint8_t byte, std::uint64_t count) noexcept;
    [[nodiscard]] bool end_run() noexcept;

    BpsSink sink_;
    std::uint32_t crc_ = 0;
    std::uint64_t output_ = 0;         // target bytes the written actions make
    std::uint64_t target_cursor_ = 0;  // the TargetCopy cursor
    std::array<std::uint8_t, 4096> literals_{};
    std::size_t literal_count_ = 0;
    std::uint8_t run_byte_ = 0;
    std::uint64_t run_length_ = 0;
    bool failed_ = false;
};

}  // namespace romskin

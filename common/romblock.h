// Appending one tagged block to the end of a ROM image, all of it or nothing.
//
// A block is an 8-character tag, the payload length N as 4 little-endian bytes,
// the N payload bytes, and 0-3 zero bytes that make N plus their count a
// multiple of four.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "file.h"

namespace romskin {

// Exactly eight characters: only an eight-letter string literal converts to it.
struct RomTag {
    std::array<char, 8> chars{};

    // cppcheck-suppress noExplicitConstructor
    consteval RomTag(const char (&text)[9]) {  // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < 8; ++i) {
            chars[i] = text[i];
        }
    }
};

constexpr std::size_t kRomBlockHeader = 12;  // tag and length

[[nodiscard]] constexpr std::size_t rom_fill_bytes(std::size_t payload) noexcept {
    return (4 - payload % 4) % 4;
}

[[nodiscard]] constexpr std::size_t rom_block_size(std::size_t payload) noexcept {
    return kRomBlockHeader + payload + rom_fill_bytes(payload);
}

// True if the file can be opened for reading; it is closed again at once, and
// a FIFO is never waited on. Kept apart from opening for appending, which
// would create a missing file.
[[nodiscard]] bool rom_exists(const char* path) noexcept;

// A ROM image open for appending. Only a regular file is opened: a FIFO,
// device or socket is refused, so that no run waits on one or writes into one.
struct RomImage {
    Descriptor fd;
};

// How long a run waits for other runs appending to the same ROM image.
constexpr unsigned kRomLockTimeoutMs = 5000;

// Opens an existing ROM image for appending, which never truncates and writes
// only at the end. False if it cannot be opened so.
[[nodiscard]] bool open_rom_for_append(const char* path, RomImage& rom) noexcept;

enum class RomWrite : std::uint8_t { Written, Busy, Failed };

// Writes tag, length, payload and fill bytes into out, which holds
// rom_block_size(payload.size()) bytes; returns that size.
std::size_t frame_rom_block(const RomTag& tag, std::span<const std::uint8_t> payload,
                            std::span<std::uint8_t> out) noexcept;

// Writes a framed block in one go and closes the ROM image, as one critical
// section: under the append lock (waited for up to kRomLockTimeoutMs; Busy if
// it is not had, with nothing written), with SIGINT, SIGTERM and SIGHUP held
// off from then on. The length before the write is learnt under the lock; if
// the write, the flush or the close fails, the open image is cut back to it and
// the result is Failed. The signals stay held off: the caller lets them through
// once the outcome is reported.
[[nodiscard]] RomWrite write_rom_block(RomImage& rom, std::span<const std::uint8_t> block,
                                       RunSignals& signals) noexcept;

// Frames the payload (at most MaxPayload bytes) and writes it as one block.
template <std::size_t MaxPayload>
[[nodiscard]] RomWrite append_rom_block(RomImage& rom, const RomTag& tag,
                                        std::span<const std::uint8_t> payload,
                                        RunSignals& signals) noexcept {
    if (payload.size() > MaxPayload) {
        return RomWrite::Failed;
    }
    // Only the framed bytes are written out, and all of them are set.
    std::array<std::uint8_t, kRomBlockHeader + MaxPayload + 3> block;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    const std::size_t size = frame_rom_block(tag, payload, block);
    return write_rom_block(rom, std::span(block).first(size), signals);
}

}  // namespace romskin

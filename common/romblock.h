// The framing of one tagged block as it is appended to a ROM image.
//
// A block is an 8-character tag, the payload length N as 4 little-endian bytes,
// the N payload bytes, and 0-3 zero bytes that make N plus their count a
// multiple of four.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

[[nodiscard]] constexpr std::size_t rom_fill_bytes(std::size_t payload) noexcept { return (4 - payload % 4) % 4; }

[[nodiscard]] constexpr std::size_t rom_block_size(std::size_t payload) noexcept {
    return kRomBlockHeader + payload + rom_fill_bytes(payload);
}

// The handheld reads at most 32 MiB of cartridge ROM (0x08000000-0x09FFFFFF):
// a block any byte of which, fill bytes included, lies past that is in the
// image but out of the game's reach.
constexpr std::uint64_t kHandheldRomBytes = std::uint64_t{32} << 20;

// True if a block of block_size bytes (rom_block_size() of its payload) at
// offset in the image ends past what the handheld reads.
[[nodiscard]] constexpr bool ends_past_reach(std::uint64_t offset, std::uint64_t block_size) noexcept {
    return block_size > kHandheldRomBytes || offset > kHandheldRomBytes - block_size;
}

// Writes tag, length, payload and fill bytes into out, which holds
// rom_block_size(payload.size()) bytes; returns that size.
std::size_t frame_rom_block(const RomTag& tag, std::span<const std::uint8_t> payload,
                            std::span<std::uint8_t> out) noexcept;

// The same for a payload of `length` bytes that already stands in out at
// kRomBlockHeader: writes the tag, the length and the fill bytes around it.
std::size_t seal_rom_block(const RomTag& tag, std::size_t length, std::span<std::uint8_t> out) noexcept;

}  // namespace romskin

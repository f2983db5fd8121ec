#include "romblock.h"

#include "le_bytes.h"

namespace romskin {

bool rom_exists(const char* path) noexcept {
    File probe = open_file(path, "rb");
    return probe.is_open();
}

bool open_rom_for_append(const char* path, RomImage& rom) noexcept {
    File file = open_file(path, "ab");
    if (!file.is_open() || std::setvbuf(file.get(), nullptr, _IONBF, 0) != 0) {
        return false;
    }
    rom.file = std::move(file);
    rom.path = path;
    return true;
}

std::size_t frame_rom_block(const RomTag& tag, std::span<const std::uint8_t> payload,
                            std::span<std::uint8_t> out) noexcept {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::size_t at = 0;
    for (const char c : tag.chars) {
        out[at++] = static_cast<std::uint8_t>(c);
    }
    store_le(out, at, length, 4);
    at += 4;
    for (const std::uint8_t byte : payload) {
        out[at++] = byte;
    }
    for (std::size_t i = 0; i < rom_fill_bytes(payload.size()); ++i) {
        out[at++] = 0;
    }
    return at;
}

bool write_rom_block(RomImage& rom, std::span<const std::uint8_t> block) noexcept {
    std::uint64_t length_before = 0;
    if (!rom.file.is_open() || !file_length(rom.file.get(), length_before)) {
        return false;  // without the old length a failed write could not be undone
    }
    std::FILE* stream = rom.file.get();
    bool written = std::fwrite(block.data(), 1, block.size(), stream) == block.size();
    written = std::fflush(stream) == 0 && written;
    written = rom.file.close() && written;
    if (!written) {
        (void)truncate_file(rom.path, length_before);  // the failure is reported either way
    }
    return written;
}

}  // namespace romskin

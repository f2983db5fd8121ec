#include "rom_image.h"

#include <cstdio>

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

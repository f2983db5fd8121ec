// Appending one framed block to the end of a ROM image, all of it or nothing.
#pragma once

#include <cstdint>
#include <span>

#include "file.h"

namespace romskin {

// True if the file can be opened for reading; it is closed again at once. Kept
// apart from opening for appending, which would create a missing file.
[[nodiscard]] bool rom_exists(const char* path) noexcept;

// A ROM image open for appending, unbuffered so that a failed write leaves
// nothing behind in a buffer that a later close could still write out.
struct RomImage {
    File file;
    const char* path = nullptr;
};

// Opens an existing ROM image in append mode, which never truncates and writes
// only at the end. False if it cannot be opened so.
[[nodiscard]] bool open_rom_for_append(const char* path, RomImage& rom) noexcept;

// Writes a framed block in one go and closes the ROM image. If the write, the
// flush or the close fails, the image is cut back to its length before the call
// and the result is false.
[[nodiscard]] bool write_rom_block(RomImage& rom, std::span<const std::uint8_t> block) noexcept;

}  // namespace romskin

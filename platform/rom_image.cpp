#include "rom_image.h"

#include <cstdio>

namespace romskin {

// A socket cannot be opened at all, but it is there: it is refused as not
// writable, like a FIFO or a device, rather than reported missing.
bool rom_exists(const char* path) noexcept { return can_open_for_reading(path) || is_socket(path); }

bool open_rom_for_append(const char* path, RomImage& rom) noexcept {
    rom.fd = open_regular_for_append(path);
    rom.path = path;
    rom.for_cut = false;
    return rom.fd.is_open();
}

RomOpen open_rom_for_cut(const char* path, RomImage& rom) noexcept {
    bool missing = false;
    rom.fd = open_regular_for_change(path, missing);
    rom.path = path;
    rom.for_cut = true;
    if (rom.fd.is_open()) {
        return RomOpen::Opened;
    }
    return missing ? RomOpen::Missing : RomOpen::Refused;
}

namespace {

// Opens the name again, as it was opened first.
Descriptor reopen(const RomImage& rom) noexcept {
    bool missing = false;
    return rom.for_cut ? open_regular_for_change(rom.path, missing) : open_regular_for_append(rom.path);
}

// Locks the open ROM image and makes sure that its path still names it: a run
// that waited for the lock while the image was renamed, or replaced by another
// file of the same name, would otherwise act on a file the user no longer
// sees under that name.
RomLock lock_named_rom(RomImage& rom) noexcept {
    if (!rom.fd.is_open()) {
        return RomLock::Busy;
    }
    for (unsigned tries = 0; tries < kRomOpenTries; ++tries) {
        if (tries > 0) {
            rom.fd = reopen(rom);
            if (!rom.fd.is_open()) {
                return RomLock::Replaced;  // the name is gone, or names something else now
            }
        }
        if (!lock_for_append(rom.fd, kRomLockTimeoutMs)) {
            rom.fd.discard();
            return RomLock::Busy;
        }
        if (rom.path == nullptr || names_open_file(rom.path, rom.fd)) {
            return RomLock::Held;
        }
        rom.fd.discard();  // releases the lock on the file that went
    }
    return RomLock::Replaced;
}

}  // namespace

RomWrite write_rom_block(RomImage& rom, std::span<const std::uint8_t> block, RunSignals& signals) noexcept {
    if (lock_named_rom(rom) != RomLock::Held) {
        return RomWrite::Busy;
    }
    // From here on the block is written whole or not at all: a signal waits,
    // and no other run appends until the descriptor is closed.
    signals.hold_off();
    std::uint64_t length_before = 0;
    if (!file_length(rom.fd, length_before)) {
        rom.fd.discard();
        return RomWrite::Failed;  // without the old length a failed write could not be undone
    }
    // The stream is unbuffered, so the write reaches the file at once; closing
    // it would also report anything a buffer still held.
    File stream = append_stream_of(rom.fd);
    bool written = stream.is_open() && std::fwrite(block.data(), 1, block.size(), stream.get()) == block.size();
    written = stream.close() && written;
    if (!written) {
        (void)cut_file(rom.fd, length_before);  // the failure is reported either way
    }
    rom.fd.discard();  // releases the lock
    return written ? RomWrite::Written : RomWrite::Failed;
}

RomLock lock_rom(RomImage& rom) noexcept { return lock_named_rom(rom); }

bool rom_length(const RomImage& rom, std::uint64_t& length) noexcept { return file_length(rom.fd, length); }

// The image is changed through its descriptor: not a const operation.
// cppcheck-suppress constParameter
bool cut_rom(RomImage& rom, std::uint64_t length) noexcept { return cut_file(rom.fd, length); }

}  // namespace romskin

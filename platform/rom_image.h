// Appending one framed block to the end of a ROM image, all of it or nothing,
// also when other runs append to the same image at the same time.
#pragma once

#include <cstdint>
#include <span>

#include "file.h"
#include "signals.h"

namespace romskin {

// True if the file can be opened for reading, or is a socket (which cannot be
// opened, but is there); it is closed again at once, and a FIFO is never waited on. Kept apart from opening for
// appending, which would create a missing file.
[[nodiscard]] bool rom_exists(const char* path) noexcept;

// A ROM image open for appending (deckskin, feltmat) or for reading and
// cutting (unskin). Only a regular file is opened: a FIFO, device or socket is
// refused, so that no run waits on one or writes into one.
struct RomImage {
    Descriptor fd;
    const char* path = nullptr;  // the name it was opened by, opened again if it comes to name another file
    bool for_cut = false;        // opened for reading and cutting, not for appending
};

// How long a run waits for other runs appending to the same ROM image.
constexpr unsigned kRomLockTimeoutMs = 5000;

// How often a ROM image whose name came to name another file while the run
// waited for the lock is opened again by that name.
constexpr unsigned kRomOpenTries = 3;

// Opens an existing ROM image for appending, which never truncates and writes
// only at the end. False if it cannot be opened so.
[[nodiscard]] bool open_rom_for_append(const char* path, RomImage& rom) noexcept;

enum class RomOpen : std::uint8_t { Opened, Missing, Refused };

// Opens an existing ROM image for reading its blocks and cutting them off,
// all through the one descriptor (the image is never opened again for
// reading): Missing if nothing has that name, Refused if it cannot be opened
// so (not a regular file, or not readable and writable).
[[nodiscard]] RomOpen open_rom_for_cut(const char* path, RomImage& rom) noexcept;

// What came of waiting for the lock: Held; Busy when other runs kept it (or it
// cannot be had at all); Replaced when the name no longer names a ROM image
// that opens as it was opened, or kept naming another file each time it was
// opened again.
enum class RomLock : std::uint8_t { Held, Busy, Replaced };

enum class RomWrite : std::uint8_t { Written, Busy, Failed };

// Writes a framed block in one go and closes the ROM image, as one critical
// section: under the append lock (waited for up to kRomLockTimeoutMs; Busy if
// it is not had, with nothing written). Under the lock the path must still
// name the open file: one renamed or replaced meanwhile is let go and the path
// opened and locked again, up to kRomOpenTries times in all (Busy after that,
// or when the path no longer opens, with nothing written). Then, with SIGINT, SIGTERM and SIGHUP held
// off from then on. The length before the write is learnt under the lock; if
// the write, the flush or the close fails, the open image is cut back to it and
// the result is Failed. The signals stay held off: the caller lets them through
// once the outcome is reported.
[[nodiscard]] RomWrite write_rom_block(RomImage& rom, std::span<const std::uint8_t> block,
                                       RunSignals& signals) noexcept;

// Takes the lock write_rom_block takes, waited for up to kRomLockTimeoutMs,
// and as it does makes sure the path still names the open file (opened again
// if not, up to kRomOpenTries times). Anything but Held leaves everything as
// it was, with the image closed. The lock is held until the image is closed;
// the image is then read and cut through rom.fd alone (DescriptorSource,
// cut_rom), so that what is cut is the file that was checked.
[[nodiscard]] RomLock lock_rom(RomImage& rom) noexcept;

// The locked ROM image's length, learnt under the lock.
[[nodiscard]] bool rom_length(const RomImage& rom, std::uint64_t& length) noexcept;

// Cuts the locked ROM image back to length bytes in one step of the system
// (ftruncate; on Windows _chsize_s): interrupted, it is either as it was or cut.
[[nodiscard]] bool cut_rom(RomImage& rom, std::uint64_t length) noexcept;

}  // namespace romskin

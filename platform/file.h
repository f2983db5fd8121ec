// A small owning handle for a <cstdio> stream, and the few file operations
// that differ between platforms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

namespace romskin {

class File {
public:
    File() noexcept = default;
    explicit File(std::FILE* stream) noexcept : stream_(stream) {}
    File(File&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            discard();
            stream_ = std::exchange(other.stream_, nullptr);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { discard(); }

    [[nodiscard]] std::FILE* get() const noexcept { return stream_; }
    [[nodiscard]] bool is_open() const noexcept { return stream_ != nullptr; }

    // Closes the stream and tells whether everything it held reached the file.
    [[nodiscard]] bool close() noexcept {
        return stream_ == nullptr || std::fclose(std::exchange(stream_, nullptr)) == 0;
    }

private:
    // Closing on an error path: there is nothing left to report.
    void discard() noexcept {
        if (stream_ != nullptr) {
            (void)std::fclose(std::exchange(stream_, nullptr));
        }
    }

    std::FILE* stream_ = nullptr;
};

// An owning handle for a file descriptor (a C runtime one on Windows), for
// what <cstdio> cannot do: locking and cutting a file.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            discard();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { discard(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }

    // Closing on an error path, or after everything is settled.
    void discard() noexcept;

    // Closes the descriptor and tells whether that succeeded (a file written
    // through it reports a late write error here).
    [[nodiscard]] bool close() noexcept;

private:
    int fd_ = -1;
};

// Opens a file as raw bytes; mode is "rb" or "ab". The path is UTF-8.
[[nodiscard]] File open_file(const char* path, const char* mode) noexcept;

// Opens a file for reading raw bytes without waiting in the open itself: a
// FIFO opens at once, whether or not a writer has it open, and is then read as
// usual (with no writer it reads as empty).
[[nodiscard]] File open_file_for_reading(const char* path) noexcept;

// True if the file can be opened for reading; it is closed again at once, and
// opening never waits on a FIFO. Kept apart from opening for appending, which
// could create a missing file.
[[nodiscard]] bool can_open_for_reading(const char* path) noexcept;

// True if path names a socket (never on Windows, where none is a file in a
// folder to the C runtime).
[[nodiscard]] bool is_socket(const char* path) noexcept;

// True if path still names the file open as fd: the same device and inode
// (on Windows the same volume and file index). False when the name is gone,
// names another file now, or either cannot be looked at.
[[nodiscard]] bool names_open_file(const char* path, const Descriptor& fd) noexcept;

// Opens an existing regular file for appending, never creating it and never
// waiting on a FIFO or device; anything but a regular file is refused (closed
// again, nothing written).
[[nodiscard]] Descriptor open_regular_for_append(const char* path) noexcept;

// A stream on a second descriptor of the same open file, unbuffered, for
// appending: closing it leaves fd, its lock and its length untouched.
[[nodiscard]] File append_stream_of(const Descriptor& fd) noexcept;

// Takes an exclusive lock on the open file that every run of the tools takes
// before appending, trying again until timeout_ms have passed. It is held until
// fd and the streams made from it are closed. Readers are not held up by it.
[[nodiscard]] bool lock_for_append(const Descriptor& fd, unsigned timeout_ms) noexcept;

// A shared lock on a file being read, the one that keeps out the runs that
// append (lock_for_append): a reader that holds it never sees a block half
// written. Let go when the object goes or release() is called, before the
// stream is closed.
class ReadingLock {
public:
    enum class Result : std::uint8_t { Held, NotNeeded, TimedOut };

    ReadingLock() noexcept = default;
    ~ReadingLock() { release(); }
    ReadingLock(const ReadingLock&) = delete;
    ReadingLock& operator=(const ReadingLock&) = delete;

    // Takes the lock on the file open as stream, trying again until
    // timeout_ms have passed while a run that appends holds it (TimedOut
    // after that). A FIFO, device or anything but a regular file is not
    // locked, nor a file where the file system has no locks: NotNeeded.
    [[nodiscard]] Result take(std::FILE* stream, unsigned timeout_ms) noexcept;
    void release() noexcept;

private:
    std::FILE* stream_ = nullptr;  // the locked stream, while locked
};

// The current length of an open file, without reading it; false if it cannot be told.
[[nodiscard]] bool file_length(const Descriptor& fd, std::uint64_t& length) noexcept;

// Cuts the open file back to length bytes.
[[nodiscard]] bool cut_file(const Descriptor& fd, std::uint64_t length) noexcept;

// Moves a reading stream count bytes on and returns how far it moved. A
// regular file is moved by seeking, at once however far (past its end it reads
// as ended); anything else is read through, up to its end if that comes first.
std::uint64_t skip_in_file(std::FILE* stream, std::uint64_t count) noexcept;

// What became of a new file.
enum class Created : std::uint8_t { Yes, Exists, Failed };

// The longest path a file of the tools is written to, and its temporary
// file's path: the folder of the path, then ".romskin-<process>-<n>.part".
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxTempPathBytes = kMaxPathBytes + 64;

// A new file written under a short temporary name in the folder of the file
// it is to become (".romskin-<process>-<n>.part", whatever the length of that
// file's own name), through a descriptor for writing and reading back by
// offset. publish() puts it on the disk (fsync) and only then gives it its
// name, never replacing a file, so that it appears under it whole or not at
// all, also after a power loss; replace() renames it over an old file
// instead. Until one of them has succeeded, the temporary file is removed when
// the object goes, so that a failed run leaves none; the caller holds signals
// off meanwhile (RunSignals), so that an interrupted one leaves none either.
class TemporaryFile {
public:
    // Creates the temporary file beside path, which must outlive the object;
    // is_open() tells whether it was made.
    explicit TemporaryFile(const char* path) noexcept;
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] bool is_open() const noexcept { return fd_.is_open(); }
    [[nodiscard]] const Descriptor& descriptor() const noexcept { return fd_; }

    // The space free for this user where the file is (its file system; on
    // Windows its folder's volume): what it may still grow by.
    [[nodiscard]] bool free_space(std::uint64_t& bytes) const noexcept;

    // Syncs and closes the file, then gives it the name path unless a file
    // has that name already (Exists: that file is left as it was). The
    // temporary name is gone afterwards either way.
    [[nodiscard]] Created publish() noexcept;

    // Syncs and closes the file, then renames it over path in one step; the
    // caller has made sure that path is missing or a regular file. False (the
    // old file as it was) if any of it fails.
    [[nodiscard]] bool replace() noexcept;

    // Closes the file and removes it, unless it has been given its name.
    void discard() noexcept;

private:
    // Syncs and closes the file; removes it if that fails.
    [[nodiscard]] bool finish() noexcept;

    const char* path_;
    Descriptor fd_;
    std::array<char, kMaxTempPathBytes> temp_{};
    bool present_ = false;  // the temporary file exists under temp_
};

// A buffered stream for writing on a second descriptor of the same open file,
// from its current position; closing it leaves fd open.
[[nodiscard]] File write_stream_of(const Descriptor& fd) noexcept;

// Creates a file that does not exist yet and writes bytes into it; never
// touches an existing one. It is written as a TemporaryFile and published, so
// that it appears under its name whole or not at all, also after a power loss;
// the caller holds signals off meanwhile (RunSignals), so that no temporary
// file is left either.
[[nodiscard]] Created create_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept;

// What became of a file written over an old one.
enum class Replaced : std::uint8_t { Yes, NotRegular, Failed };

// Writes bytes as the file path, replacing a regular file of that name in one
// step: written and put on the disk like create_file_with, then renamed over
// it. Anything else of that name (a folder, a device, a FIFO, a socket, a
// symbolic link) is left alone: NotRegular. On failure the old file is as it was.
[[nodiscard]] Replaced replace_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept;

// Opens an existing regular file for reading by offset (read_at); anything
// else is refused, and a FIFO is never waited on. length is its size.
[[nodiscard]] Descriptor open_regular_for_reading(const char* path, std::uint64_t& length) noexcept;
// The same; missing tells, when it fails, that nothing has that name (or a
// folder on the way is not one).
[[nodiscard]] Descriptor open_regular_for_reading(const char* path, std::uint64_t& length, bool& missing) noexcept;

// Opens an existing regular file for reading by offset and for cutting,
// never creating it and never waiting on a FIFO or device; anything but a
// regular file is refused (closed again, nothing read). missing tells, when
// it fails, that nothing has that name (or a folder on the way is not one).
[[nodiscard]] Descriptor open_regular_for_change(const char* path, bool& missing) noexcept;

// Creates a file that does not exist yet, for writing and reading back by
// offset; never opens an existing one. existed tells why it failed when it did.
[[nodiscard]] Descriptor create_new_descriptor(const char* path, bool& existed) noexcept;

// Reads exactly size bytes at offset; false on an error or the end of the file.
[[nodiscard]] bool read_at(const Descriptor& fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

// Reads up to size bytes at offset and returns how many it read: fewer at the
// end of the file, or when reading fails, which failed then tells. The bytes
// come from the file fd has open, whatever its name names meanwhile.
[[nodiscard]] std::size_t read_up_to_at(const Descriptor& fd, std::uint64_t offset, std::uint8_t* data,
                                        std::size_t size, bool& failed) noexcept;

// Writes exactly size bytes at offset.
[[nodiscard]] bool write_at(const Descriptor& fd, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t size) noexcept;

// Has everything written through fd reach the disk.
[[nodiscard]] bool sync_file(const Descriptor& fd) noexcept;

// True if something (a file, a folder, anything) has this name.
[[nodiscard]] bool path_exists(const char* path) noexcept;

// Removes a file; false if it could not be removed.
bool remove_file(const char* path) noexcept;

// True if path names an existing folder.
[[nodiscard]] bool is_directory(const char* path) noexcept;

// A number that tells this process from the others running now, for
// temporary file names.
[[nodiscard]] unsigned long process_number() noexcept;

}  // namespace romskin

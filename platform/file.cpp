#include "file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <limits>

namespace romskin {

namespace {

// Pauses between attempts to take the append lock.
constexpr unsigned kLockRetryMs = 2;

// How many temporary names are tried when one is taken (a file left by an
// earlier process of the same number, ended by SIGKILL or a power loss).
constexpr unsigned kTempNameTries = 16;

// What is read at a time when a stream cannot seek.
constexpr std::size_t kScrapBytes = 512;

// Reads past count bytes, or up to the end of the stream if it comes first.
std::uint64_t read_past(std::FILE* stream, std::uint64_t count) noexcept {
    std::array<std::uint8_t, kScrapBytes> scrap{};
    std::uint64_t passed = 0;
    while (passed < count) {
        const std::uint64_t left = count - passed;
        const std::size_t want = left < scrap.size() ? static_cast<std::size_t>(left) : scrap.size();
        const std::size_t got = std::fread(scrap.data(), 1, want, stream);
        passed += got;
        if (got != want) {
            break;
        }
    }
    return passed;
}

}  // namespace

#ifdef _WIN32

namespace {

// Paths arrive as UTF-8; Windows file functions take UTF-16.
bool widen(const char* path, wchar_t* out, int capacity) noexcept {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, capacity) > 0;
}

constexpr int kMaxPath = 32768;

HANDLE handle_of(const Descriptor& fd) noexcept {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get()));  // NOLINT(performance-no-int-to-ptr)
}

// The append lock is one byte far past the end of any ROM image. Windows locks
// are enforced on reads and writes of the locked bytes, so locking the file's
// own bytes would stop readers; nobody reads or writes this one.
OVERLAPPED lock_position() noexcept {
    OVERLAPPED where{};
    where.Offset = 0;
    where.OffsetHigh = 0x7FFF0000;
    return where;
}

}  // namespace

void Descriptor::discard() noexcept {
    if (fd_ >= 0) {
        OVERLAPPED where = lock_position();
        (void)UnlockFileEx(handle_of(*this), 0, 1, 0, &where);  // not locked: nothing to undo
        (void)_close(std::exchange(fd_, -1));
    }
}

File open_file(const char* path, const char* mode) noexcept {
    static_assert(sizeof(wchar_t) == 2);
    wchar_t wide_path[kMaxPath];
    wchar_t wide_mode[4] = {};
    if (!widen(path, wide_path, kMaxPath) || !widen(mode, wide_mode, 4)) {
        return File{};
    }
    return File{_wfopen(wide_path, wide_mode)};
}

// Opening never waits on Windows: its pipes are not files in a folder.
File open_file_for_reading(const char* path) noexcept { return open_file(path, "rb"); }

bool can_open_for_reading(const char* path) noexcept { return open_file(path, "rb").is_open(); }

Descriptor open_regular_for_append(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return Descriptor{};
    }
    int fd = -1;
    if (_wsopen_s(&fd, wide_path, _O_WRONLY | _O_APPEND | _O_BINARY, _SH_DENYNO, _S_IWRITE) != 0) {
        return Descriptor{};
    }
    Descriptor opened{fd};
    if (GetFileType(handle_of(opened)) != FILE_TYPE_DISK) {
        return Descriptor{};  // a device such as NUL or a console
    }
    return opened;
}

bool is_socket(const char*) noexcept { return false; }

namespace {

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

bool names_open_file(const char* path, const Descriptor& fd) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return false;
    }
    // Opened for no access at all, only to be asked which file it is; sharing
    // everything, so that it stands in nobody's way.
    const HANDLE named = CreateFileW(wide_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION by_name{};
    BY_HANDLE_FILE_INFORMATION by_fd{};
    const bool known = file_identity(named, by_name) && file_identity(handle_of(fd), by_fd);
    (void)CloseHandle(named);
    return known && by_name.dwVolumeSerialNumber == by_fd.dwVolumeSerialNumber &&
           by_name.nFileIndexHigh == by_fd.nFileIndexHigh && by_name.nFileIndexLow == by_fd.nFileIndexLow;
}

bool lock_for_append(const Descriptor& fd, unsigned timeout_ms) noexcept {
    const ULONGLONG start = GetTickCount64();
    while (true) {
        OVERLAPPED where = lock_position();
        if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() - start >= timeout_ms) {
            return false;
        }
        Sleep(kLockRetryMs);
    }
}

ReadingLock::Result ReadingLock::take(std::FILE* stream, unsigned timeout_ms) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));  // NOLINT(performance-no-int-to-ptr)
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return Result::NotNeeded;
    }
    // Shared, on the byte the runs that append lock exclusively.
    const ULONGLONG start = GetTickCount64();
    while (true) {
        OVERLAPPED where = lock_position();
        if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
            stream_ = stream;
            return Result::Held;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            return Result::NotNeeded;  // a file system without locks
        }
        if (GetTickCount64() - start >= timeout_ms) {
            return Result::TimedOut;
        }
        Sleep(kLockRetryMs);
    }
}

// Windows lets go of a lock some time after its handle is closed: it is let go here first.
void ReadingLock::release() noexcept {
    if (stream_ != nullptr) {
        OVERLAPPED where = lock_position();
        const auto handle = reinterpret_cast<HANDLE>(
            _get_osfhandle(_fileno(std::exchange(stream_, nullptr))));  // NOLINT(performance-no-int-to-ptr)
        (void)UnlockFileEx(handle, 0, 1, 0, &where);
    }
}

bool file_length(const Descriptor& fd, std::uint64_t& length) noexcept {
    const __int64 size = _filelengthi64(fd.get());
    if (size < 0) {
        return false;
    }
    length = static_cast<std::uint64_t>(size);
    return true;
}

bool cut_file(const Descriptor& fd, std::uint64_t length) noexcept {
    return _chsize_s(fd.get(), static_cast<__int64>(length)) == 0;
}

std::uint64_t skip_in_file(std::FILE* stream, std::uint64_t count) noexcept {
    struct _stat64 info {};
    if (_fstat64(_fileno(stream), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG &&
        _fseeki64(stream, static_cast<__int64>(count), SEEK_CUR) == 0) {
        return count;
    }
    return read_past(stream, count);
}

namespace {

int duplicate(int fd) noexcept { return _dup(fd); }

// The space free for this user on the volume of the file at path: its folder's.
bool free_bytes(const Descriptor& /*fd*/, const char* path, std::uint64_t& bytes) noexcept {
    wchar_t wide[kMaxPath];
    if (!widen(path, wide, kMaxPath)) {
        return false;
    }
    // The folder part of the path, separator kept; none is the current folder.
    std::size_t folder = 0;
    for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
        if (wide[i] == L'/' || wide[i] == L'\\' || wide[i] == L':') {
            folder = i + 1;
        }
    }
    wide[folder] = L'\0';
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(folder == 0 ? nullptr : wide, &available, nullptr, nullptr) == 0) {
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

std::FILE* stream_of(int fd, const char* mode) noexcept { return _fdopen(fd, mode); }

void close_descriptor(int fd) noexcept { (void)_close(fd); }

// Gives the finished file at temp the name path, unless a file has that name
// already (never replacing it); afterwards the name temp is gone either way.
// existed tells why it failed when it did.
bool name_new_file(const char* temp, const char* path, bool& existed) noexcept {
    existed = false;
    wchar_t wide_temp[kMaxPath];
    wchar_t wide_path[kMaxPath];
    if (!widen(temp, wide_temp, kMaxPath) || !widen(path, wide_path, kMaxPath)) {
        (void)remove_file(temp);
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails if path exists.
    if (MoveFileExW(wide_temp, wide_path, MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    const DWORD error = GetLastError();
    existed = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    (void)_wremove(wide_temp);
    return false;
}

}  // namespace

bool Descriptor::close() noexcept {
    if (fd_ < 0) {
        return true;
    }
    OVERLAPPED where = lock_position();
    (void)UnlockFileEx(handle_of(*this), 0, 1, 0, &where);
    return _close(std::exchange(fd_, -1)) == 0;
}

namespace {

// Opens an existing file with access (never creating it) and keeps it only if
// it is a regular file on a disk; missing tells that nothing has that name,
// length is the file's size.
Descriptor open_existing_regular(const char* path, int access, bool& missing, std::uint64_t& length) noexcept {
    missing = false;
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return Descriptor{};
    }
    int fd = -1;
    const errno_t error = _wsopen_s(&fd, wide_path, access | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        missing = error == ENOENT;
        return Descriptor{};
    }
    Descriptor opened{fd};
    struct _stat64 info {};
    if (GetFileType(handle_of(opened)) != FILE_TYPE_DISK || _fstat64(fd, &info) != 0 ||
        (info.st_mode & _S_IFMT) != _S_IFREG) {
        return Descriptor{};
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return opened;
}

}  // namespace

Descriptor open_regular_for_reading(const char* path, std::uint64_t& length) noexcept {
    bool missing = false;
    return open_existing_regular(path, _O_RDONLY, missing, length);
}

Descriptor open_regular_for_reading(const char* path, std::uint64_t& length, bool& missing) noexcept {
    return open_existing_regular(path, _O_RDONLY, missing, length);
}

Descriptor open_regular_for_change(const char* path, bool& missing) noexcept {
    std::uint64_t length = 0;
    return open_existing_regular(path, _O_RDWR, missing, length);
}

Descriptor create_new_descriptor(const char* path, bool& existed) noexcept {
    existed = false;
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return Descriptor{};
    }
    int fd = -1;
    const errno_t error =
        _wsopen_s(&fd, wide_path, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    existed = error == EEXIST;
    return error == 0 ? Descriptor{fd} : Descriptor{};
}

// Windows has no pread: a seek, then reads, on a descriptor only this run uses.
std::size_t read_up_to_at(const Descriptor& fd, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                          bool& failed) noexcept {
    failed = false;
    if (size > 0 && _lseeki64(fd.get(), static_cast<__int64>(offset), SEEK_SET) < 0) {
        failed = true;
        return 0;
    }
    std::size_t got = 0;
    while (got < size) {
        const std::size_t left = size - got;
        const unsigned piece = left < (1u << 30) ? static_cast<unsigned>(left) : (1u << 30);
        const int read = _read(fd.get(), data + got, piece);
        if (read <= 0) {
            failed = read < 0;
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return got;
}

bool write_at(const Descriptor& fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    if (_lseeki64(fd.get(), static_cast<__int64>(offset), SEEK_SET) < 0) {
        return false;
    }
    while (size > 0) {
        const unsigned piece = size < (1u << 30) ? static_cast<unsigned>(size) : (1u << 30);
        const int put = _write(fd.get(), data, piece);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool sync_file(const Descriptor& fd) noexcept { return _commit(fd.get()) == 0; }

bool path_exists(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    return widen(path, wide_path, kMaxPath) && GetFileAttributesW(wide_path) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    return widen(path, wide_path, kMaxPath) && _wremove(wide_path) == 0;
}

namespace {

bool is_path_separator(char c) noexcept { return c == '/' || c == '\\' || c == ':'; }

// Missing, or a plain file: not a folder, a device or a link of any kind.
bool may_replace(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool rename_over(const char* temp, const char* path) noexcept {
    wchar_t wide_temp[kMaxPath];
    wchar_t wide_path[kMaxPath];
    return widen(temp, wide_temp, kMaxPath) && widen(path, wide_path, kMaxPath) &&
           MoveFileExW(wide_temp, wide_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

bool is_directory(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

unsigned long process_number() noexcept { return static_cast<unsigned long>(_getpid()); }

#else

namespace {

std::uint64_t now_ms() noexcept {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

void Descriptor::discard() noexcept {
    if (fd_ >= 0) {
        (void)::close(std::exchange(fd_, -1));  // nothing is written through it
    }
}

File open_file(const char* path, const char* mode) noexcept { return File{std::fopen(path, mode)}; }

File open_file_for_reading(const char* path) noexcept {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
    // cleared again so that reading waits for data as usual.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return File{};
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        stream = fdopen(fd, "rb");
    }
    if (stream == nullptr) {
        close(fd);
    }
    return File{stream};
}

bool can_open_for_reading(const char* path) noexcept {
    const Descriptor probe{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    return probe.is_open();
}

Descriptor open_regular_for_append(const char* path) noexcept {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
    Descriptor fd{open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (!fd.is_open() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Descriptor{};
    }
    return fd;
}

bool is_socket(const char* path) noexcept {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool names_open_file(const char* path, const Descriptor& fd) noexcept {
    struct stat by_name {};
    struct stat by_fd {};
    return stat(path, &by_name) == 0 && fstat(fd.get(), &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

namespace {

// Takes a flock lock (LOCK_EX or LOCK_SH), trying again until timeout_ms have
// passed. Polled, because a blocking flock has no time limit; the clock starts
// at the first attempt that finds the lock taken (a free lock, the usual
// case, is taken without reading it). busy tells a lock held by others for
// too long from one that cannot be had at all.
bool poll_flock(int fd, int operation, unsigned timeout_ms, bool& busy) noexcept {
    bool timing = false;
    std::uint64_t start = 0;
    busy = false;
    while (true) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        busy = true;
        if (!timing) {
            start = now_ms();
            timing = true;
        } else if (now_ms() - start >= timeout_ms) {
            return false;
        }
        const timespec pause{0, static_cast<long>(kLockRetryMs) * 1000000L};
        (void)nanosleep(&pause, nullptr);
    }
}

}  // namespace

// flock locks belong to the open file, so the stream's descriptor, made by
// dup, shares it.
bool lock_for_append(const Descriptor& fd, unsigned timeout_ms) noexcept {
    bool busy = false;
    return poll_flock(fd.get(), LOCK_EX, timeout_ms, busy);
}

ReadingLock::Result ReadingLock::take(std::FILE* stream, unsigned timeout_ms) noexcept {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Result::NotNeeded;
    }
    bool busy = false;
    if (!poll_flock(fileno(stream), LOCK_SH, timeout_ms, busy)) {
        return busy ? Result::TimedOut : Result::NotNeeded;  // else a file system without locks
    }
    stream_ = stream;
    return Result::Held;
}

void ReadingLock::release() noexcept {
    if (stream_ != nullptr) {
        (void)flock(fileno(std::exchange(stream_, nullptr)), LOCK_UN);  // closing would let go of it too
    }
}

bool file_length(const Descriptor& fd, std::uint64_t& length) noexcept {
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return false;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool cut_file(const Descriptor& fd, std::uint64_t length) noexcept {
    return ftruncate(fd.get(), static_cast<off_t>(length)) == 0;
}

std::uint64_t skip_in_file(std::FILE* stream, std::uint64_t count) noexcept {
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) &&
        fseeko(stream, static_cast<off_t>(count), SEEK_CUR) == 0) {
        return count;
    }
    return read_past(stream, count);
}

namespace {

int duplicate(int fd) noexcept { return dup(fd); }

// The space free for this user on the file system of the open file.
bool free_bytes(const Descriptor& fd, const char* /*path*/, std::uint64_t& bytes) noexcept {
    struct statvfs info {};
    if (fstatvfs(fd.get(), &info) != 0) {
        return false;
    }
    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto size = static_cast<std::uint64_t>(info.f_frsize);
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    bytes = size != 0 && blocks > kMost / size ? kMost : blocks * size;
    return true;
}

std::FILE* stream_of(int fd, const char* mode) noexcept { return fdopen(fd, mode); }

void close_descriptor(int fd) noexcept { (void)close(fd); }

// Gives the finished file at temp the name path, unless a file has that name
// already (never replacing it); afterwards the name temp is gone either way.
// existed tells why it failed when it did.
bool name_new_file(const char* temp, const char* path, bool& existed) noexcept {
    // A second link fails if path exists, where rename would replace it.
    bool named = link(temp, path) == 0;
    existed = !named && errno == EEXIST;
#ifdef __linux__
    if (!named && (errno == EPERM || errno == EOPNOTSUPP)) {
        // File systems without hard links (FAT, for one) can still rename without replacing.
        named = renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0;
        existed = !named && errno == EEXIST;
        if (named) {
            return true;
        }
    }
#endif
    // After a link both names show the file: the temporary one goes.
    (void)remove_file(temp);
    return named;
}

}  // namespace

bool Descriptor::close() noexcept { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

namespace {

// Opens an existing file with access (never creating it) and keeps it only if
// it is a regular file; missing tells that nothing has that name (or a folder
// on the way is not one), length is the file's size. O_NONBLOCK: a FIFO or
// device opens at once, to be refused as not a regular file.
Descriptor open_existing_regular(const char* path, int access, bool& missing, std::uint64_t& length) noexcept {
    Descriptor fd{open(path, access | O_NONBLOCK | O_CLOEXEC)};
    missing = !fd.is_open() && (errno == ENOENT || errno == ENOTDIR);
    struct stat info {};
    if (!fd.is_open() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Descriptor{};
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

}  // namespace

Descriptor open_regular_for_reading(const char* path, std::uint64_t& length) noexcept {
    bool missing = false;
    return open_existing_regular(path, O_RDONLY, missing, length);
}

Descriptor open_regular_for_reading(const char* path, std::uint64_t& length, bool& missing) noexcept {
    return open_existing_regular(path, O_RDONLY, missing, length);
}

Descriptor open_regular_for_change(const char* path, bool& missing) noexcept {
    std::uint64_t length = 0;
    return open_existing_regular(path, O_RDWR, missing, length);
}

Descriptor create_new_descriptor(const char* path, bool& existed) noexcept {
    Descriptor fd{open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    existed = !fd.is_open() && errno == EEXIST;
    return fd;
}

std::size_t read_up_to_at(const Descriptor& fd, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                          bool& failed) noexcept {
    failed = false;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = pread(fd.get(), data + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            failed = read < 0;
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return got;
}

bool write_at(const Descriptor& fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t put = pwrite(fd.get(), data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool sync_file(const Descriptor& fd) noexcept { return fsync(fd.get()) == 0; }

bool path_exists(const char* path) noexcept {
    struct stat info {};
    return lstat(path, &info) == 0;
}

bool remove_file(const char* path) noexcept { return std::remove(path) == 0; }

namespace {

bool is_path_separator(char c) noexcept { return c == '/'; }

// Missing, or a regular file: not a folder, a device, a FIFO, a socket or a
// symbolic link (which the new file would replace, not follow).
bool may_replace(const char* path) noexcept {
    struct stat info {};
    if (lstat(path, &info) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(info.st_mode);
}

bool rename_over(const char* temp, const char* path) noexcept { return std::rename(temp, path) == 0; }

}  // namespace

bool is_directory(const char* path) noexcept {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

unsigned long process_number() noexcept { return static_cast<unsigned long>(getpid()); }

#endif

bool read_at(const Descriptor& fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    bool failed = false;
    return read_up_to_at(fd, offset, data, size, failed) == size;
}

// A second descriptor is made, and closed again if it gets no stream; the
// stream is unbuffered so that each write goes to the system as it is.
File append_stream_of(const Descriptor& fd) noexcept {
    const int second = duplicate(fd.get());
    if (second < 0) {
        return File{};
    }
    std::FILE* stream = stream_of(second, "ab");
    if (stream == nullptr) {
        close_descriptor(second);
        return File{};
    }
    File file{stream};
    if (std::setvbuf(stream, nullptr, _IONBF, 0) != 0) {
        return File{};
    }
    return file;
}

// A buffered stream, so that the many small writes of a patch go to the
// system in large pieces.
File write_stream_of(const Descriptor& fd) noexcept {
    const int second = duplicate(fd.get());
    if (second < 0) {
        return File{};
    }
    std::FILE* stream = stream_of(second, "wb");
    if (stream == nullptr) {
        close_descriptor(second);
    }
    return File{stream};
}

namespace {

// Makes a file under a temporary name in path's folder that no file has yet,
// and tells its name in temp; an empty Descriptor if none could be made.
Descriptor create_temp_beside(const char* path, std::array<char, kMaxTempPathBytes>& temp) noexcept {
    std::size_t folder = 0;  // the length of the folder part, separator included
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (is_path_separator(path[i])) {
            folder = i + 1;
        }
    }
    if (folder > kMaxPathBytes) {
        return Descriptor{};
    }
    for (unsigned n = 0; n < kTempNameTries; ++n) {
        const int length = std::snprintf(temp.data(), temp.size(), "%.*s.romskin-%lu-%u.part", static_cast<int>(folder),
                                         path, process_number(), n);
        if (length < 0 || static_cast<std::size_t>(length) >= temp.size()) {
            return Descriptor{};
        }
        bool existed = false;
        Descriptor fd = create_new_descriptor(temp.data(), existed);
        if (fd.is_open() || !existed) {
            return fd;
        }
    }
    return Descriptor{};
}

}  // namespace

TemporaryFile::TemporaryFile(const char* path) noexcept : path_(path) {
    fd_ = create_temp_beside(path, temp_);
    present_ = fd_.is_open();
}

void TemporaryFile::discard() noexcept {
    fd_.discard();  // closed first: Windows removes no open file
    if (std::exchange(present_, false)) {
        (void)remove_file(temp_.data());  // a partial file is worse than none
    }
}

// The system puts the bytes on the disk before the file is given its name: a
// power loss afterwards finds the whole file under it, never an empty or
// partial one. A late write error shows in the close.
bool TemporaryFile::finish() noexcept {
    if (!present_) {
        return false;
    }
    const bool synced = sync_file(fd_);
    if (!fd_.close() || !synced) {
        discard();
        return false;
    }
    return true;
}

Created TemporaryFile::publish() noexcept {
    if (!finish()) {
        return Created::Failed;
    }
    present_ = false;  // named or removed by name_new_file
    bool existed = false;
    if (!name_new_file(temp_.data(), path_, existed)) {
        return existed ? Created::Exists : Created::Failed;
    }
    return Created::Yes;
}

bool TemporaryFile::free_space(std::uint64_t& bytes) const noexcept {
    return present_ && free_bytes(fd_, temp_.data(), bytes);
}

bool TemporaryFile::replace() noexcept {
    if (!finish()) {
        return false;
    }
    if (!rename_over(temp_.data(), path_)) {
        discard();
        return false;
    }
    present_ = false;
    return true;
}

namespace {

// Writes bytes into the new file through a stream, checking the write, the
// flush and the close.
bool write_into(const TemporaryFile& file, std::span<const std::uint8_t> bytes) noexcept {
    File stream = write_stream_of(file.descriptor());
    const bool written = stream.is_open() && std::fwrite(bytes.data(), 1, bytes.size(), stream.get()) == bytes.size() &&
                         std::fflush(stream.get()) == 0;
    return stream.close() && written;
}

}  // namespace

Created create_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept {
    TemporaryFile file(path);
    if (!file.is_open() || !write_into(file, bytes)) {
        return Created::Failed;
    }
    return file.publish();
}

// Whoever opens the name sees the old file or the new one, whole.
Replaced replace_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept {
    if (!may_replace(path)) {
        return Replaced::NotRegular;
    }
    TemporaryFile file(path);
    if (!file.is_open() || !write_into(file, bytes)) {
        return Replaced::Failed;
    }
    return file.replace() ? Replaced::Yes : Replaced::Failed;
}

}  // namespace romskin

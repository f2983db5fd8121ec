// Loaded into a tool under test with LD_PRELOAD: makes the Nth file operation
// of the run fail the way a real disk or file system does.
//
//   ROMSKIN_FAULT_AT=N          the Nth call (from 1) of fopen, open, fdopen,
//                               dup, fcntl, flock, fread, fgetc, pread,
//                               fwrite, fflush, fseeko, fclose, close, stat,
//                               fstat, truncate, ftruncate, link, renameat2,
//                               remove or fsync fails
//   ROMSKIN_FAULT_TRUNCATE=fail every truncate and ftruncate fails as well
//   ROMSKIN_FAULT_FSYNC=fail    every fsync fails as well (a disk that cannot
//                               make the data durable)
//   ROMSKIN_FAULT_REPORT=path   at exit, the number of calls made is written there
//   ROMSKIN_SLOW_WRITE=ms       every fwrite or pwrite of more than one byte
//                               writes half, waits ms milliseconds, then writes
//                               the rest, so that a signal can arrive in the
//                               middle (pwrite calls are not counted for
//                               ROMSKIN_FAULT_AT)
//   ROMSKIN_WRITE_MARK=path     with ROMSKIN_SLOW_WRITE, the file path is
//                               created once the first half of a write is
//                               written, before the pause: a test that waits
//                               for it knows the run is in mid-write
//   ROMSKIN_RENAME_AT=N         just before the Nth of those calls is made
//   ROMSKIN_RENAME_FROM=path    (counted as for ROMSKIN_FAULT_AT, which may be
//   ROMSKIN_RENAME_TO=path      left out), the file RENAME_FROM is renamed to
//                               RENAME_TO, over any file of that name, once:
//                               a name taken away, or another file put in its
//                               place, at a chosen moment of the run
//
// A failed fwrite or fread moves half of the bytes first, as a full disk or a
// failing device does, and sets the stream's error indicator as a real
// failure does; a failed fclose still closes the stream. Standard output,
// where the messages go, is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long g_calls = 0;
long g_fail_at = -1;
bool g_truncate_fails = false;
bool g_fsync_fails = false;
long g_slow_write_ms = 0;
const char* g_write_mark = nullptr;
long g_rename_at = -1;
const char* g_rename_from = nullptr;
const char* g_rename_to = nullptr;
bool g_ready = false;

void setup() {
    if (g_ready) {
        return;
    }
    g_ready = true;
    if (const char* at = std::getenv("ROMSKIN_FAULT_AT")) {
        g_fail_at = std::strtol(at, nullptr, 10);
    }
    if (const char* slow = std::getenv("ROMSKIN_SLOW_WRITE")) {
        g_slow_write_ms = std::strtol(slow, nullptr, 10);
    }
    g_write_mark = std::getenv("ROMSKIN_WRITE_MARK");
    if (const char* at = std::getenv("ROMSKIN_RENAME_AT")) {
        g_rename_at = std::strtol(at, nullptr, 10);
    }
    g_rename_from = std::getenv("ROMSKIN_RENAME_FROM");
    g_rename_to = std::getenv("ROMSKIN_RENAME_TO");
    const char* truncate_mode = std::getenv("ROMSKIN_FAULT_TRUNCATE");
    g_truncate_fails = truncate_mode != nullptr && std::strcmp(truncate_mode, "fail") == 0;
    const char* fsync_mode = std::getenv("ROMSKIN_FAULT_FSYNC");
    g_fsync_fails = fsync_mode != nullptr && std::strcmp(fsync_mode, "fail") == 0;
}

// Counts the call, makes the rename asked for before it, and tells whether it
// is the one to fail. rename itself is not one of the counted calls.
bool fails_now() {
    setup();
    ++g_calls;
    if (g_calls == g_rename_at && g_rename_from != nullptr && g_rename_to != nullptr) {
        (void)std::rename(g_rename_from, g_rename_to);
    }
    return g_calls == g_fail_at;
}

// The error indicator that ferror reports (glibc's stream flags).
void set_error(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Creates an empty file at path through the C library's own open and close,
// so that the calls are not counted as the run's.
void create_file(const char* path) {
    using RealOpen = int (*)(const char*, int, ...);
    using RealClose = int (*)(int);
    const int fd = next<RealOpen>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        next<RealClose>("close")(fd);
    }
}

__attribute__((destructor)) void report() {
    const char* path = std::getenv("ROMSKIN_FAULT_REPORT");
    if (path == nullptr) {
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", g_calls);
    using RealOpen = int (*)(const char*, int, ...);
    using RealClose = int (*)(int);
    const int fd = next<RealOpen>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!write(fd, text, static_cast<std::size_t>(length));
        next<RealClose>("close")(fd);
    }
}

using OpenFn = FILE* (*)(const char*, const char*);
using ReadFn = std::size_t (*)(void*, std::size_t, std::size_t, FILE*);
using WriteFn = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
using StreamFn = int (*)(FILE*);
using StatFn = int (*)(int, struct stat*);
using Stat64Fn = int (*)(int, struct stat64*);
using OpenFdFn = int (*)(const char*, int, ...);
using FdFn = int (*)(int);
using FdOpenFn = FILE* (*)(int, const char*);
using FcntlFn = int (*)(int, int, ...);
using FlockFn = int (*)(int, int);
using SeekFn = int (*)(FILE*, off_t, int);
using Seek64Fn = int (*)(FILE*, off64_t, int);
using PreadFn = ssize_t (*)(int, void*, std::size_t, off_t);
using Pread64Fn = ssize_t (*)(int, void*, std::size_t, off64_t);
using FdTruncateFn = int (*)(int, off_t);
using FdTruncate64Fn = int (*)(int, off64_t);
using LinkFn = int (*)(const char*, const char*);
using Rename2Fn = int (*)(int, const char*, int, const char*, unsigned);
using PathFn = int (*)(const char*);
using TruncateFn = int (*)(const char*, off_t);
using Truncate64Fn = int (*)(const char*, off64_t);
using PwriteFn = ssize_t (*)(int, const void*, std::size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, std::size_t, off64_t);

FILE* fail_open(const char* path, const char* mode, const char* name) {
    if (fails_now()) {
        errno = EACCES;
        return nullptr;
    }
    return next<OpenFn>(name)(path, mode);
}

int fail_open_fd(const char* path, int flags, mode_t mode, const char* name) {
    if (fails_now()) {
        errno = EACCES;
        return -1;
    }
    return next<OpenFdFn>(name)(path, flags, mode);
}

// The call fails without being made, with the given error.
bool fails_with(int error) {
    if (fails_now()) {
        errno = error;
        return true;
    }
    return false;
}

void pause_write() {
    if (g_write_mark != nullptr) {
        create_file(g_write_mark);
    }
    const timespec pause{g_slow_write_ms / 1000, g_slow_write_ms % 1000 * 1000000L};
    nanosleep(&pause, nullptr);
}

// A write by offset, slowed as fwrite is: half, the pause, the rest.
template <typename Fn, typename Offset>
ssize_t slow_pwrite(Fn real, int fd, const void* data, std::size_t size, Offset offset) {
    setup();
    if (g_slow_write_ms <= 0 || size < 2) {
        return real(fd, data, size, offset);
    }
    const std::size_t first = size / 2;
    const ssize_t half = real(fd, data, first, offset);
    if (half < 0 || static_cast<std::size_t>(half) != first) {
        return half;
    }
    pause_write();
    const ssize_t rest = real(fd, static_cast<const char*>(data) + first, size - first,
                              offset + static_cast<Offset>(first));
    return rest < 0 ? half : half + rest;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return slow_pwrite(next<PwriteFn>("pwrite"), fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, std::size_t size, off64_t offset) {
    return slow_pwrite(next<Pwrite64Fn>("pwrite64"), fd, data, size, offset);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    return fail_open_fd(path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    return fail_open_fd(path, flags, mode, "open64");
}

FILE* fdopen(int fd, const char* mode) {
    if (fails_with(EMFILE)) {
        return nullptr;
    }
    return next<FdOpenFn>("fdopen")(fd, mode);
}

int dup(int fd) { return fails_with(EMFILE) ? -1 : next<FdFn>("dup")(fd); }

int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return fails_with(EIO) ? -1 : next<FcntlFn>("fcntl")(fd, cmd, arg);
}

int flock(int fd, int operation) { return fails_with(ENOLCK) ? -1 : next<FlockFn>("flock")(fd, operation); }

int fseeko(FILE* stream, off_t offset, int whence) {
    return fails_with(EIO) ? -1 : next<SeekFn>("fseeko")(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence) {
    return fails_with(EIO) ? -1 : next<Seek64Fn>("fseeko64")(stream, offset, whence);
}

// A failed close still closes the descriptor, as on Linux.
int close(int fd) {
    const int result = next<FdFn>("close")(fd);
    return fails_with(EIO) ? -1 : result;
}

ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    return fails_with(EIO) ? -1 : next<PreadFn>("pread")(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, std::size_t size, off64_t offset) {
    return fails_with(EIO) ? -1 : next<Pread64Fn>("pread64")(fd, data, size, offset);
}

int ftruncate(int fd, off_t length) {
    setup();
    if (fails_with(EIO) || g_truncate_fails) {
        errno = EIO;
        return -1;
    }
    return next<FdTruncateFn>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    setup();
    if (fails_with(EIO) || g_truncate_fails) {
        errno = EIO;
        return -1;
    }
    return next<FdTruncate64Fn>("ftruncate64")(fd, length);
}

int link(const char* from, const char* to) { return fails_with(EIO) ? -1 : next<LinkFn>("link")(from, to); }

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    return fails_with(EIO) ? -1 : next<Rename2Fn>("renameat2")(from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
    if (fails_now() || g_fsync_fails) {
        errno = EIO;
        return -1;
    }
    return next<FdFn>("fsync")(fd);
}

int remove(const char* path) { return fails_with(EIO) ? -1 : next<PathFn>("remove")(path); }

int stat(const char* path, struct stat* info) {
    return fails_with(EIO) ? -1 : next<int (*)(const char*, struct stat*)>("stat")(path, info);
}

int stat64(const char* path, struct stat64* info) {
    return fails_with(EIO) ? -1 : next<int (*)(const char*, struct stat64*)>("stat64")(path, info);
}

int fgetc(FILE* stream) {
    if (stream != stdin && fails_now()) {
        set_error(stream);
        errno = EIO;
        return EOF;
    }
    return next<StreamFn>("fgetc")(stream);
}

FILE* fopen(const char* path, const char* mode) { return fail_open(path, mode, "fopen"); }
FILE* fopen64(const char* path, const char* mode) { return fail_open(path, mode, "fopen64"); }

std::size_t fread(void* data, std::size_t size, std::size_t count, FILE* stream) {
    const ReadFn real = next<ReadFn>("fread");
    if (fails_now()) {
        const std::size_t moved = size == 0 ? 0 : real(data, size, count / 2, stream);
        set_error(stream);
        errno = EIO;
        return moved;
    }
    return real(data, size, count, stream);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
    const WriteFn real = next<WriteFn>("fwrite");
    if (stream != stdout && stream != stderr && fails_now()) {
        const std::size_t moved = size == 0 ? 0 : real(data, size, count / 2, stream);
        set_error(stream);
        errno = ENOSPC;
        return moved;
    }
    if (g_slow_write_ms > 0 && stream != stdout && stream != stderr && size == 1 && count > 1) {
        const std::size_t half = real(data, 1, count / 2, stream);
        pause_write();
        if (half != count / 2) {
            return half;
        }
        return half + real(static_cast<const char*>(data) + half, 1, count - half, stream);
    }
    return real(data, size, count, stream);
}

int fflush(FILE* stream) {
    const int result = next<StreamFn>("fflush")(stream);
    if (stream != nullptr && stream != stdout && stream != stderr && fails_now()) {
        errno = EIO;
        return EOF;
    }
    return result;
}

int fclose(FILE* stream) {
    const int result = next<StreamFn>("fclose")(stream);
    if (fails_now()) {
        errno = EIO;
        return EOF;
    }
    return result;
}

int fstat(int fd, struct stat* info) {
    if (fails_now()) {
        errno = EIO;
        return -1;
    }
    return next<StatFn>("fstat")(fd, info);
}

int fstat64(int fd, struct stat64* info) {
    if (fails_now()) {
        errno = EIO;
        return -1;
    }
    return next<Stat64Fn>("fstat64")(fd, info);
}

int truncate(const char* path, off_t length) {
    if (fails_now() || g_truncate_fails) {
        errno = EIO;
        return -1;
    }
    return next<TruncateFn>("truncate")(path, length);
}

int truncate64(const char* path, off64_t length) {
    if (fails_now() || g_truncate_fails) {
        errno = EIO;
        return -1;
    }
    return next<Truncate64Fn>("truncate64")(path, length);
}

}  // extern "C"

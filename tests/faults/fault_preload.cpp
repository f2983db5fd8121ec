// Loaded into a tool under test with LD_PRELOAD: makes the Nth file operation
// of the run fail the way a real disk or file system does.
//
//   ROMSKIN_FAULT_AT=N          the Nth call (from 1) of fopen, open, fdopen,
//                               fread, fgetc, fwrite, fflush, fclose, stat,
//                               fstat, truncate or remove fails
//   ROMSKIN_FAULT_TRUNCATE=fail every truncate fails as well
//   ROMSKIN_FAULT_REPORT=path   at exit, the number of calls made is written there
//
// A failed fwrite or fread moves half of the bytes first, as a full disk or a
// failing device does, and sets the stream's error indicator as a real
// failure does; a failed fclose still closes the stream. Standard output,
// where the messages go, is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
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
bool g_ready = false;

void setup() {
    if (g_ready) {
        return;
    }
    g_ready = true;
    if (const char* at = std::getenv("ROMSKIN_FAULT_AT")) {
        g_fail_at = std::strtol(at, nullptr, 10);
    }
    const char* truncate_mode = std::getenv("ROMSKIN_FAULT_TRUNCATE");
    g_truncate_fails = truncate_mode != nullptr && std::strcmp(truncate_mode, "fail") == 0;
}

// Counts the call and tells whether it is the one to fail.
bool fails_now() {
    setup();
    return ++g_calls == g_fail_at;
}

// The error indicator that ferror reports (glibc's stream flags).
void set_error(FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }

using OpenFdFn = int (*)(const char*, int, ...);

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void report() {
    const char* path = std::getenv("ROMSKIN_FAULT_REPORT");
    if (path == nullptr) {
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", g_calls);
    // The real open: writing the report is not one of the run's operations.
    const int fd = next<OpenFdFn>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!write(fd, text, static_cast<std::size_t>(length));
        close(fd);
    }
}

using OpenFn = FILE* (*)(const char*, const char*);
using FdOpenFn = FILE* (*)(int, const char*);
using PathFn = int (*)(const char*);
using PathStatFn = int (*)(const char*, struct stat*);
using PathStat64Fn = int (*)(const char*, struct stat64*);
using ReadFn = std::size_t (*)(void*, std::size_t, std::size_t, FILE*);
using WriteFn = std::size_t (*)(const void*, std::size_t, std::size_t, FILE*);
using StreamFn = int (*)(FILE*);
using StatFn = int (*)(int, struct stat*);
using Stat64Fn = int (*)(int, struct stat64*);
using TruncateFn = int (*)(const char*, off_t);
using Truncate64Fn = int (*)(const char*, off64_t);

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

// The mode argument is there only when a file may be created.
mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

FILE* fopen(const char* path, const char* mode) { return fail_open(path, mode, "fopen"); }
FILE* fopen64(const char* path, const char* mode) { return fail_open(path, mode, "fopen64"); }

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return fail_open_fd(path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return fail_open_fd(path, flags, mode, "open64");
}

FILE* fdopen(int fd, const char* mode) {
    if (fails_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    return next<FdOpenFn>("fdopen")(fd, mode);
}

int fgetc(FILE* stream) {
    if (stream != stdin && fails_now()) {
        set_error(stream);
        errno = EIO;
        return EOF;
    }
    return next<StreamFn>("fgetc")(stream);
}

int remove(const char* path) {
    if (fails_now()) {
        errno = EIO;
        return -1;
    }
    return next<PathFn>("remove")(path);
}

int stat(const char* path, struct stat* info) {
    if (fails_now()) {
        errno = EIO;
        return -1;
    }
    return next<PathStatFn>("stat")(path, info);
}

int stat64(const char* path, struct stat64* info) {
    if (fails_now()) {
        errno = EIO;
        return -1;
    }
    return next<PathStat64Fn>("stat64")(path, info);
}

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

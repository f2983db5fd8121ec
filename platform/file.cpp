#include "file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace romskin {

#ifdef _WIN32

namespace {

// Paths arrive as UTF-8; Windows file functions take UTF-16.
bool widen(const char* path, wchar_t* out, int capacity) noexcept {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, capacity) > 0;
}

constexpr int kMaxPath = 32768;

}  // namespace

File open_file(const char* path, const char* mode) noexcept {
    static_assert(sizeof(wchar_t) == 2);
    wchar_t wide_path[kMaxPath];
    wchar_t wide_mode[4] = {};
    if (!widen(path, wide_path, kMaxPath) || !widen(mode, wide_mode, 4)) {
        return File{};
    }
    return File{_wfopen(wide_path, wide_mode)};
}

File create_new_file(const char* path, bool& existed) noexcept {
    existed = false;
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return File{};
    }
    int fd = -1;
    const errno_t error = _wsopen_s(&fd, wide_path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        existed = error == EEXIST;
        return File{};
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        (void)_wremove(wide_path);  // made just now, and empty: nothing is left behind
    }
    return File{stream};
}

bool remove_file(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    return widen(path, wide_path, kMaxPath) && _wremove(wide_path) == 0;
}

bool is_directory(const char* path) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool file_length(std::FILE* stream, std::uint64_t& length) noexcept {
    const __int64 size = _filelengthi64(_fileno(stream));
    if (size < 0) {
        return false;
    }
    length = static_cast<std::uint64_t>(size);
    return true;
}

bool truncate_file(const char* path, std::uint64_t length) noexcept {
    wchar_t wide_path[kMaxPath];
    if (!widen(path, wide_path, kMaxPath)) {
        return false;
    }
    int fd = -1;
    if (_wsopen_s(&fd, wide_path, _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IWRITE) != 0) {
        return false;
    }
    const bool cut = _chsize_s(fd, static_cast<__int64>(length)) == 0;
    return (_close(fd) == 0) && cut;
}

#else

File open_file(const char* path, const char* mode) noexcept {
    return File{std::fopen(path, mode)};
}

File create_new_file(const char* path, bool& existed) noexcept {
    existed = false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        existed = errno == EEXIST;
        return File{};
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        (void)std::remove(path);  // made just now, and empty: nothing is left behind
    }
    return File{stream};
}

bool remove_file(const char* path) noexcept {
    return std::remove(path) == 0;
}

bool is_directory(const char* path) noexcept {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool file_length(std::FILE* stream, std::uint64_t& length) noexcept {
    struct stat info {};
    if (fstat(fileno(stream), &info) != 0) {
        return false;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool truncate_file(const char* path, std::uint64_t length) noexcept {
    return truncate(path, static_cast<off_t>(length)) == 0;
}

#endif

Created create_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept {
    bool existed = false;
    File file = create_new_file(path, existed);
    if (!file.is_open()) {
        return existed ? Created::Exists : Created::Failed;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!file.close() || !written) {
        (void)remove_file(path);  // a partial file is worse than none
        return Created::Failed;
    }
    return Created::Yes;
}

}  // namespace romskin

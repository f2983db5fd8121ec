// A small owning handle for a <cstdio> stream, and the few file operations
// that differ between platforms.
#pragma once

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

// Opens a file as raw bytes; mode is "rb" or "ab". The path is UTF-8.
[[nodiscard]] File open_file(const char* path, const char* mode) noexcept;

// Creates a file that does not exist yet, for writing raw bytes; never opens
// an existing one. existed tells why it failed when it did.
[[nodiscard]] File create_new_file(const char* path, bool& existed) noexcept;

// What became of a new file.
enum class Created : std::uint8_t { Yes, Exists, Failed };

// Creates a file that does not exist yet and writes bytes into it; never
// touches an existing one. A file that cannot be written whole is removed.
[[nodiscard]] Created create_file_with(const char* path, std::span<const std::uint8_t> bytes) noexcept;

// Removes a file; false if it could not be removed.
bool remove_file(const char* path) noexcept;

// True if path names an existing folder.
[[nodiscard]] bool is_directory(const char* path) noexcept;

// The current length of an open file, without reading it; false if it cannot be told.
[[nodiscard]] bool file_length(std::FILE* stream, std::uint64_t& length) noexcept;

// Cuts the file at path back to length bytes.
[[nodiscard]] bool truncate_file(const char* path, std::uint64_t length) noexcept;

}  // namespace romskin

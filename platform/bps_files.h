// Files as the BPS applier's inputs and target: read and written by offset
// through their descriptors.
#pragma once

#include <cstdint>

#include "bps.h"
#include "file.h"

namespace romskin {

// A regular file read by offset. It refers to itself: neither copied nor moved.
class FileInput {
public:
    FileInput(const Descriptor& fd, std::uint64_t size) noexcept : fd_(fd), input_{&FileInput::read, this, size} {}
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    [[nodiscard]] const BpsInput& input() const noexcept { return input_; }

private:
    static bool read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

    const Descriptor& fd_;
    BpsInput input_;
};

// A new file written front to back and read back by offset.
class FileTarget {
public:
    explicit FileTarget(const Descriptor& fd) noexcept
        : fd_(fd), target_{&FileTarget::write, &FileTarget::read, this} {}
    FileTarget(const FileTarget&) = delete;
    FileTarget& operator=(const FileTarget&) = delete;

    [[nodiscard]] const BpsTarget& target() const noexcept { return target_; }

private:
    static bool write(void* user, std::uint64_t offset, const std::uint8_t* data, std::size_t size) noexcept;
    static bool read(void* user, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

    const Descriptor& fd_;
    BpsTarget target_;
};

}  // namespace romskin

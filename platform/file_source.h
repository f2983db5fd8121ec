// An open <cstdio> stream, or an open file read by offset, as the core's byte source.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_source.h"
#include "file.h"

namespace romskin {

// Reads the stream from where it stands; it fails once one of its own reads
// or skips meets an error of the stream. It refers to itself, so it is neither
// copied nor moved; the stream must outlive it.
class FileSource {
public:
    explicit FileSource(std::FILE* stream) noexcept : stream_(stream) {}
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    [[nodiscard]] ByteSource& source() noexcept { return source_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept;
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept;
    static bool failed(void* user) noexcept;

    std::FILE* stream_;
    bool failed_ = false;  // a read or skip came up short through an error of the stream
    ByteSource source_{&FileSource::read, &FileSource::skip, &FileSource::failed, this};
};

// Reads the file fd has open, front to back from offset start, by offset
// (read_up_to_at): the bytes are those of the file that was opened and
// checked, whatever its name names meanwhile, and the descriptor's own
// position is not used. Passing over bytes only moves the offset, up to the
// file's end as it is then, and tells how far it went. It fails once one of
// its reads meets an error, or the file's length cannot be learnt for a skip.
// It refers to itself, so it is neither copied nor moved; fd must outlive it.
class DescriptorSource {
public:
    DescriptorSource(const Descriptor& fd, std::uint64_t start) noexcept : fd_(fd), at_(start) {}
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    [[nodiscard]] ByteSource& source() noexcept { return source_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept;
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept;
    static bool failed(void* user) noexcept;

    const Descriptor& fd_;
    std::uint64_t at_;     // where the next read starts
    bool failed_ = false;  // a read came up short through an error, or a skip found no length
    ByteSource source_{&DescriptorSource::read, &DescriptorSource::skip, &DescriptorSource::failed, this};
};

}  // namespace romskin

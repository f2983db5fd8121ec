// An open <cstdio> stream as the core's byte source.
#pragma once

#include <cstdint>
#include <cstdio>

#include "byte_source.h"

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

}  // namespace romskin

#include "file_source.h"

#include "file.h"

namespace romskin {

std::size_t FileSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    return std::fread(data, 1, size, static_cast<FileSource*>(user)->stream_);
}

// A regular file is moved by seeking, so that a pixel offset near 4 GiB is
// judged at once; a pipe is read through.
std::uint64_t FileSource::skip(void* user, std::uint64_t count) noexcept {
    return skip_in_file(static_cast<FileSource*>(user)->stream_, count);
}

bool FileSource::failed(void* user) noexcept {
    return std::ferror(static_cast<FileSource*>(user)->stream_) != 0;
}

}  // namespace romskin

#include "file_source.h"

#include <algorithm>

#include "file.h"

namespace romskin {

// A stream fails only in a read that comes up short, so only such a read asks
// it whether it failed or just ended.
std::size_t FileSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    auto& self = *static_cast<FileSource*>(user);
    const std::size_t got = std::fread(data, 1, size, self.stream_);
    if (got < size && std::ferror(self.stream_) != 0) {
        self.failed_ = true;
    }
    return got;
}

// A regular file is moved by seeking, so that a pixel offset near 4 GiB is
// judged at once; a pipe is read through.
std::uint64_t FileSource::skip(void* user, std::uint64_t count) noexcept {
    auto& self = *static_cast<FileSource*>(user);
    const std::uint64_t passed = skip_in_file(self.stream_, count);
    if (passed < count && std::ferror(self.stream_) != 0) {
        self.failed_ = true;
    }
    return passed;
}

bool FileSource::failed(void* user) noexcept { return static_cast<FileSource*>(user)->failed_; }

std::size_t DescriptorSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    auto& self = *static_cast<DescriptorSource*>(user);
    bool error = false;
    const std::size_t got = read_up_to_at(self.fd_, self.at_, data, size, error);
    self.at_ += got;
    self.failed_ = self.failed_ || error;
    return got;
}

// Moves the offset, up to the file's end as it is now: fewer bytes passed over
// than asked tell the caller that the file ended there, as from any source.
std::uint64_t DescriptorSource::skip(void* user, std::uint64_t count) noexcept {
    auto& self = *static_cast<DescriptorSource*>(user);
    std::uint64_t length = 0;
    if (!file_length(self.fd_, length)) {
        self.failed_ = true;
        return 0;
    }
    const std::uint64_t passed = std::min(count, self.at_ < length ? length - self.at_ : 0);
    self.at_ += passed;
    return passed;
}

bool DescriptorSource::failed(void* user) noexcept { return static_cast<DescriptorSource*>(user)->failed_; }

}  // namespace romskin

#include "file_source.h"

#include <algorithm>
#include <limits>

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

std::uint64_t DescriptorSource::skip(void* user, std::uint64_t count) noexcept {
    auto& self = *static_cast<DescriptorSource*>(user);
    const std::uint64_t passed = std::min(count, std::numeric_limits<std::uint64_t>::max() - self.at_);
    self.at_ += passed;
    return passed;
}

bool DescriptorSource::failed(void* user) noexcept { return static_cast<DescriptorSource*>(user)->failed_; }

}  // namespace romskin

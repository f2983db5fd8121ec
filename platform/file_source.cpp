#include "file_source.h"

#include <algorithm>
#include <array>

namespace romskin {

std::size_t FileSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    return std::fread(data, 1, size, static_cast<FileSource*>(user)->stream_);
}

// Reads through the bytes rather than seeking, so that a pipe works.
std::uint64_t FileSource::skip(void* user, std::uint64_t count) noexcept {
    std::FILE* stream = static_cast<FileSource*>(user)->stream_;
    std::array<std::uint8_t, 512> scrap{};
    std::uint64_t passed = 0;
    while (passed < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - passed, scrap.size()));
        const std::size_t got = std::fread(scrap.data(), 1, want, stream);
        passed += got;
        if (got != want) {
            break;
        }
    }
    return passed;
}

bool FileSource::failed(void* user) noexcept {
    return std::ferror(static_cast<FileSource*>(user)->stream_) != 0;
}

}  // namespace romskin

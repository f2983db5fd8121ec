// Bytes in memory handed out one byte per read, as a slow pipe or a reader
// interrupted at every byte might: a reader must keep asking until a read
// gives nothing. Passing over bytes is exact, as the interface asks.
// Header-only, over the core alone, so that the fuzz checks use it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_source.h"

namespace romskin::test {

class OneByteSource {
public:
    explicit OneByteSource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    OneByteSource(const OneByteSource&) = delete;
    OneByteSource& operator=(const OneByteSource&) = delete;

    [[nodiscard]] ByteSource& source() noexcept { return source_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept {
        auto& self = *static_cast<OneByteSource*>(user);
        if (size == 0 || self.at_ == self.bytes_.size()) {
            return 0;
        }
        data[0] = self.bytes_[self.at_++];
        return 1;
    }
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept {
        auto& self = *static_cast<OneByteSource*>(user);
        const auto passed = static_cast<std::size_t>(std::min<std::uint64_t>(count, self.bytes_.size() - self.at_));
        self.at_ += passed;
        return passed;
    }
    static bool failed(void* /*user*/) noexcept { return false; }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    ByteSource source_{&OneByteSource::read, &OneByteSource::skip, &OneByteSource::failed, this};
};

}  // namespace romskin::test

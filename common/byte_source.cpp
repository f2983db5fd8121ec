/*
 * Serves bytes in memory to ByteSource's callbacks; read and skip advance one shared position.
 */
#include "byte_source.h"

#include <algorithm>

namespace romskin {

std::size_t SpanSource::read(void* user, std::uint8_t* data, std::size_t size) noexcept {
    auto& self = *static_cast<SpanSource*>(user);
    const std::size_t count = std::min(size, self.bytes_.size() - self.at_);
    std::copy_n(self.bytes_.begin() + static_cast<std::ptrdiff_t>(self.at_), count, data);
    self.at_ += count;
    return count;
}

std::uint64_t SpanSource::skip(void* user, std::uint64_t count) noexcept {
    auto& self = *static_cast<SpanSource*>(user);
    // Compared in 64 bits, so that a count beyond size_t's range is clamped to the bytes left
    // before it is narrowed.
    const std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(count, self.bytes_.size() - self.at_));
    self.at_ += passed;
    return passed;
}

bool SpanSource::failed(void* /*user*/) noexcept { return false; }

}  // namespace romskin

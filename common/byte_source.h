// Where the core reads its input from: a small interface of three functions
// and a pointer they share, in the way stb_image's I/O callbacks work, so that
// the same reader takes a file (the platform layer's adapter), a pipe, or bytes
// already in memory (a span, below) without knowing which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace romskin {

struct ByteSource {
    // Reads up to size bytes into data and returns how many it read. Fewer than
    // size means the end of the input or a read error; failed() tells which.
    std::size_t (*read)(void* user, std::uint8_t* data, std::size_t size) noexcept = nullptr;
    // Passes over up to count bytes and returns how many it passed over; fewer
    // than count means the end of the input or a read error.
    std::uint64_t (*skip)(void* user, std::uint64_t count) noexcept = nullptr;
    // True once reading has failed, as opposed to having reached the end.
    bool (*failed)(void* user) noexcept = nullptr;
    void* user = nullptr;
};

// Reads up to out.size() bytes; the count read tells how far the input went.
[[nodiscard]] inline std::size_t read_bytes(ByteSource& source, std::span<std::uint8_t> out) noexcept {
    return out.empty() ? 0 : source.read(source.user, out.data(), out.size());
}

// Passes over count bytes, or up to the end of the input if it comes first.
inline std::uint64_t skip_bytes(ByteSource& source, std::uint64_t count) noexcept {
    return count == 0 ? 0 : source.skip(source.user, count);
}

[[nodiscard]] inline bool source_failed(ByteSource& source) noexcept { return source.failed(source.user); }

// Bytes in memory as a source that never fails. It refers to itself, so it is
// neither copied nor moved; the bytes must outlive it.
class SpanSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    SpanSource(const SpanSource&) = delete;
    SpanSource& operator=(const SpanSource&) = delete;

    [[nodiscard]] ByteSource& source() noexcept { return source_; }
    // How many bytes have been read or passed over so far.
    [[nodiscard]] std::size_t position() const noexcept { return at_; }

private:
    static std::size_t read(void* user, std::uint8_t* data, std::size_t size) noexcept;
    static std::uint64_t skip(void* user, std::uint64_t count) noexcept;
    static bool failed(void* user) noexcept;

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    ByteSource source_{&SpanSource::read, &SpanSource::skip, &SpanSource::failed, this};
};

}  // namespace romskin

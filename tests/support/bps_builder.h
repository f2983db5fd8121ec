// BPS patches put together by hand in tests, action by action, with their own
// number writing and CRC-32 (bit by bit), so that the tools are checked
// against patches they did not write.
#pragma once

#include <cstdint>
#include <string>

#include "files.h"

namespace romskin::test {

// The CRC-32 of bytes (IEEE, reflected), one bit at a time.
inline std::uint32_t reference_crc32(const Bytes& bytes) {
    std::uint32_t r = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        r ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r >> 1) ^ ((r & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~r;
}

class PatchBuilder {
public:
    PatchBuilder(std::uint64_t source_size, std::uint64_t target_size, const std::string& metadata = "") {
        bytes_ = {'B', 'P', 'S', '1'};
        number(source_size);
        number(target_size);
        number(metadata.size());
        bytes_.insert(bytes_.end(), metadata.begin(), metadata.end());
    }

    void number(std::uint64_t value) {
        while (true) {
            const auto x = static_cast<std::uint8_t>(value & 0x7F);
            value >>= 7;
            if (value == 0) {
                bytes_.push_back(static_cast<std::uint8_t>(0x80 | x));
                return;
            }
            bytes_.push_back(x);
            --value;
        }
    }
    void command(unsigned kind, std::uint64_t length) { number(((length - 1) << 2) | kind); }
    void source_read(std::uint64_t length) { command(0, length); }
    void target_read(const Bytes& data) {
        command(1, data.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    // Copies with a relative offset: the cursor moves by `distance` first.
    void source_copy(std::uint64_t length, std::int64_t distance) {
        command(2, length);
        offset(distance);
    }
    void target_copy(std::uint64_t length, std::int64_t distance) {
        command(3, length);
        offset(distance);
    }
    void offset(std::int64_t distance) {
        const std::uint64_t magnitude =
            distance < 0 ? static_cast<std::uint64_t>(-distance) : static_cast<std::uint64_t>(distance);
        number((magnitude << 1) | (distance < 0 ? 1u : 0u));
    }
    void raw(const Bytes& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

    // The footer, with the CRC-32s of source and target given.
    Bytes finish(const Bytes& source, const Bytes& target) const {
        return finish(reference_crc32(source), reference_crc32(target));
    }
    Bytes finish(std::uint32_t source_crc, std::uint32_t target_crc) const {
        Bytes patch = bytes_;
        le32(patch, source_crc);
        le32(patch, target_crc);
        le32(patch, reference_crc32(patch));
        return patch;
    }

private:
    static void le32(Bytes& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    Bytes bytes_;
};

}  // namespace romskin::test

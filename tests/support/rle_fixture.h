// The run-length stream of 19200 equal bytes, which several tests expect.
#pragma once

#include <cstdint>
#include <vector>

namespace romskin::test {

// 00, then 75 times FF v 00, then 4B v 00: 229 bytes.
inline std::vector<std::uint8_t> stream_of_19200(std::uint8_t value) {
    std::vector<std::uint8_t> stream = {0x00};
    for (int i = 0; i < 75; ++i) {
        stream.insert(stream.end(), {0xFF, value, 0x00});
    }
    stream.insert(stream.end(), {0x4B, value, 0x00});
    return stream;
}

}  // namespace romskin::test

// Hands bytes to code that reads a FILE*, through a temporary file or a pipe.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "bmp_builder.h"
#include "bmp16.h"
#include "file.h"

namespace romskin::test {

inline File stream_of(const Bytes& bytes) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr ||
        (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        throw std::runtime_error("tmpfile failed");
    }
    std::rewind(f);
    return File{f};
}

// The bytes come through a pipe, which cannot seek. They must fit the pipe's buffer.
inline File pipe_of(const Bytes& bytes) {
    int fds[2];
    if (pipe(fds) != 0 ||
        write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pipe failed");
    }
    close(fds[1]);
    return File{fdopen(fds[0], "rb")};
}

// A bitmap read from the BMP file of a picture, which must be read without error.
template <typename Bitmap>
Bitmap read_picture(const Palette& palette, const Picture& picture) {
    Bitmap bmp{};
    File file = stream_of(make_bmp(palette, picture));
    EXPECT_EQ(read_bmp16(file.get(), bmp), BmpError::None);
    return bmp;
}

}  // namespace romskin::test

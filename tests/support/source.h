// Hands bytes to the bitmap reader: from memory, through a temporary file, or
// through a pipe, which cannot seek.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <stdexcept>

#include "bmp16.h"
#include "bmp_builder.h"
#include "byte_source.h"
#include "file.h"
#include "file_source.h"

namespace romskin::test {

// The bytes in a temporary file, read from its start.
inline File file_of(const Bytes& bytes) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        throw std::runtime_error("tmpfile failed");
    }
    std::rewind(f);
    return File{f};
}

// The bytes come through a pipe. They must fit the pipe's buffer.
inline File pipe_of(const Bytes& bytes) {
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pipe failed");
    }
    close(fds[1]);
    return File{fdopen(fds[0], "rb")};
}

// Reads a bitmap from bytes in memory.
template <typename Bitmap>
BmpError read_from_memory(const Bytes& bytes, Bitmap& bmp) {
    SpanSource source(bytes);
    return read_bmp16(source.source(), bmp);
}

// Reads a bitmap from an open stream.
template <typename Bitmap>
BmpError read_from_file(const File& file, Bitmap& bmp) {
    FileSource source(file.get());
    return read_bmp16(source.source(), bmp);
}

// A bitmap read from the BMP file of a picture, which must be read without error.
template <typename Bitmap>
Bitmap read_picture(const Palette& palette, const Picture& picture) {
    Bitmap bmp{};
    EXPECT_EQ(read_from_memory(make_bmp(palette, picture), bmp), BmpError::None);
    return bmp;
}

}  // namespace romskin::test

// Hands bytes to code that reads a FILE*, through a temporary file or a pipe.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include "bmp_builder.h"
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

}  // namespace romskin::test

// Temporary folders, whole-file reads and writes, and running a built program
// the way a user does, with its standard output captured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace romskin::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
[[nodiscard]] Bytes read_file(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);

struct RunOptions {
    std::optional<std::uint64_t> file_size_limit;           // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<std::string> stdin_path;                  // standard input from this file
    std::vector<std::pair<std::string, std::string>> env;  // extra environment variables
};

struct RunResult {
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
    int exit_code = -1; // -1 unless the program exited normally
    long peak_kib = 0;  // the program's peak resident memory
};

[[nodiscard]] RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options = {});

// Bytes a + b.
[[nodiscard]] Bytes concat(Bytes a, const Bytes& b);

}  // namespace romskin::test

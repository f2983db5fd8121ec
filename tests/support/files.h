// Temporary folders, whole-file reads and writes, and running a built program
// the way a user does, with its standard output captured.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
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
    std::optional<std::uint64_t> file_size_limit;          // RLIMIT_FSIZE; SIGXFSZ as a shell leaves it
    std::optional<std::uint64_t> memory_limit;             // RLIMIT_AS, as ulimit -v sets it
    std::optional<std::string> stdin_path;                 // standard input from this file
    std::vector<std::pair<std::string, std::string>> env;  // extra environment variables
    std::optional<unsigned> time_limit_seconds;            // SIGALRM ends a run that takes longer
    std::optional<std::uint64_t> stack_limit;              // RLIMIT_STACK, in bytes
    bool stdout_closed = false;                            // standard output a pipe with no reader
};

struct RunResult {
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
    int exit_code = -1;  // -1 unless the program exited normally
    int signal = 0;      // the signal that ended it, if one did
    long peak_kib = 0;   // the program's peak resident memory
};

// A program started and not yet waited for, so that several run at once.
struct StartedRun {
    int pid = -1;
    int out_fd = -1;  // its standard output
    int err_fd = -1;  // its standard error
};

[[nodiscard]] StartedRun start_program(const std::string& program, const std::vector<std::string>& args,
                                       const RunOptions& options = {});
// Reads the output to its end and waits for the program.
[[nodiscard]] RunResult finish_program(const StartedRun& run);

[[nodiscard]] RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                                    const RunOptions& options = {});

// Bytes a + b.
[[nodiscard]] Bytes concat(Bytes a, const Bytes& b);

// The names of everything in a folder.
[[nodiscard]] std::set<std::string> names_in(const std::string& folder);

}  // namespace romskin::test

/*
 * Gives tests scratch folders, whole-file reads and writes, and child processes run under chosen
 * conditions. A run goes from start_program, which forks and sets up the child's streams and
 * limits, to finish_program, which drains its output and collects its end; run_program does both
 * at once. The StartedRun between them carries the process id and the pipes' read ends, so a test
 * can act on the child while it runs. File helpers report failure by throwing, while a child's
 * failure comes back as an exit code or signal.
 */
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace romskin::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "romskin-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are taken into this code and dropped, since an exception leaving a destructor would
    // end the test program.
    std::error_code ignored;
    // Folders a test made read-only must become writable again to be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    // An empty vector's data() may be null, so fwrite is not called for it; the file is still
    // created, with no bytes.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail only when flushed here.
    if (std::fclose(f) != 0 || !ok) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes read_file(const std::string& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + path);
    }
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread gives 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The caller must pass the result to finish_program once, which closes both descriptors and reaps
// the child.
StartedRun start_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    // The arguments and the environment are made before the fork: the child
    // only makes calls that are safe between fork and exec.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    std::transform(args.begin(), args.end(), std::back_inserter(argv),
                   [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
    argv.push_back(nullptr);
    std::vector<std::string> env_lines;
    for (char** line = environ; *line != nullptr; ++line) {
        const std::string_view text(*line);
        // An inherited line is dropped when options.env sets the same name: "LD_PRELOAD=/a.so" is
        // compared as "LD_PRELOAD".
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& variable) {
            return text.substr(0, text.find('=')) == variable.first;
        });
        if (!replaced) {
            env_lines.emplace_back(text);
        }
    }
    for (const auto& [name, value] : options.env) {
        env_lines.push_back(name);
        env_lines.back().append("=").append(value);
    }
    std::vector<char*> envp;
    // Pointers are taken only once env_lines is complete, as its growth could move the strings and
    // leave them dangling.
    std::transform(env_lines.begin(), env_lines.end(), std::back_inserter(envp),
                   [](std::string& line) { return line.data(); });
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (options.stdout_closed) {
            int gone[2];
            if (pipe(gone) != 0) {
                _exit(126);
            }
            // With its only read end closed, the pipe makes the child's first write to standard
            // output raise SIGPIPE.
            close(gone[0]);
            dup2(gone[1], STDOUT_FILENO);
            close(gone[1]);
            if (signal(SIGPIPE, SIG_DFL) == SIG_ERR) {  // as a shell leaves it
                _exit(126);
            }
        } else {
            dup2(out_pipe[1], STDOUT_FILENO);
        }
        close(out_pipe[0]);
        close(out_pipe[1]);
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (options.time_limit_seconds) {
            // A pending alarm survives execve, so a program that leaves SIGALRM alone is killed by
            // it and finish_program reports that signal.
            alarm(*options.time_limit_seconds);
        }
        if (options.stdin_path) {
            const int in = open(options.stdin_path->c_str(), O_RDONLY);
            if (in < 0) {
                _exit(126);
            }
            dup2(in, STDIN_FILENO);
            close(in);
        }
        if (options.file_size_limit) {
            if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR) {  // as a shell leaves it: the tools must cope themselves
                _exit(126);
            }
            // Soft and hard limits are set alike, so an unprivileged program cannot raise its own
            // again.
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.memory_limit) {
            const rlimit limit{*options.memory_limit, *options.memory_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.stack_limit) {
            const rlimit limit{*options.stack_limit, *options.stack_limit};
            setrlimit(RLIMIT_STACK, &limit);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only if execve failed. 127 marks that case, 126 a failed step of the setup
        // above.
        _exit(127);
    }
    // The parent must drop its write ends, or the reads in finish_program would never meet the end
    // of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return StartedRun{pid, out_pipe[0], err_pipe[0]};
}

RunResult finish_program(const StartedRun& run) {
    RunResult result;
    // The programs print a few lines at most, so the two pipes are read in turn.
    for (const auto& [fd, text] : {std::pair{run.out_fd, &result.out}, std::pair{run.err_fd, &result.err}}) {
        char chunk[4096];
        ssize_t got = 0;
        // Reading until the end comes before wait4: a child blocked on a full pipe would never
        // exit.
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            text->append(chunk, static_cast<std::size_t>(got));
        }
        close(fd);
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and gives the resource usage of this one, not a total over all
    // children.
    wait4(run.pid, &status, 0, &usage);
    result.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    return finish_program(start_program(program, args, options));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace romskin::test

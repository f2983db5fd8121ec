// Runs through the preload library of tests/faults/fault_preload.cpp: the
// environment that makes a file operation fail, slows the writes down or marks
// the middle of a write. A test program that includes this defines
// FAULT_PRELOAD_PATH, the library of this build.
#pragma once

#include <string>

#include "files.h"

namespace romskin::test {

// The run loads the preload library (before the sanitizers' runtime, when the
// tools are built with them), which does nothing more until asked.
inline RunOptions through_preload() {
    RunOptions options;
    options.env = {{"LD_PRELOAD", FAULT_PRELOAD_PATH}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return options;
}

// The run's fail_at-th file operation fails (none for 0); at exit the number
// of operations made is written to report. With truncate_fails, every
// truncation fails as well.
inline RunOptions failing_at(long fail_at, const std::string& report, bool truncate_fails = false) {
    RunOptions options = through_preload();
    options.env.emplace_back("ROMSKIN_FAULT_AT", std::to_string(fail_at));
    options.env.emplace_back("ROMSKIN_FAULT_REPORT", report);
    if (truncate_fails) {
        options.env.emplace_back("ROMSKIN_FAULT_TRUNCATE", "fail");
    }
    return options;
}

// Every fsync of the run fails: a disk that cannot make the data durable.
inline RunOptions fsync_failing() {
    RunOptions options = through_preload();
    options.env.emplace_back("ROMSKIN_FAULT_FSYNC", "fail");
    return options;
}

// Every write of more than one byte to a file writes half, waits pause_ms
// milliseconds and writes the rest, so that other runs and signals meet a run
// in mid-write. With a mark, the file of that name is created once the first
// half is written, before the pause: the moment a test can act on.
inline RunOptions slow_writes(long pause_ms, const std::string& mark = {}) {
    RunOptions options = through_preload();
    options.env.emplace_back("ROMSKIN_SLOW_WRITE", std::to_string(pause_ms));
    if (!mark.empty()) {
        options.env.emplace_back("ROMSKIN_WRITE_MARK", mark);
    }
    return options;
}

// Just before the run's call_at-th file operation (counted as failing_at counts
// them; none fails), the file from is renamed to to, over any file of that
// name: a name taken away, or another file put in its place, at that moment.
// At exit the number of operations made is written to report.
inline RunOptions renaming_at(long call_at, const std::string& from, const std::string& to, const std::string& report) {
    RunOptions options = through_preload();
    options.env.emplace_back("ROMSKIN_RENAME_AT", std::to_string(call_at));
    options.env.emplace_back("ROMSKIN_RENAME_FROM", from);
    options.env.emplace_back("ROMSKIN_RENAME_TO", to);
    options.env.emplace_back("ROMSKIN_FAULT_REPORT", report);
    return options;
}

}  // namespace romskin::test

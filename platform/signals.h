// Holding off the signals that would end a run half-way, and catching them
// as a request to stop for a run that can stop cleanly at any moment.
#pragma once

#include <atomic>

#ifndef _WIN32
#include <signal.h>
#endif

namespace romskin {

// The signals of a run. While it lives, SIGPIPE and SIGXFSZ are ignored, so
// that printing to a closed pipe, or writing past the file-size limit, fails
// with an error the run handles instead of ending it. hold_off() holds SIGINT,
// SIGTERM and SIGHUP back (on Windows: Ctrl+C and Ctrl+Break are ignored) until
// let_through() or the end of the object; a signal that came meanwhile then
// acts as it asks.
//
// A run whose long work can stop at any moment and remove what it began
// calls catch_stops() instead: from then on SIGINT, SIGTERM and SIGHUP (on
// Windows Ctrl+C, Ctrl+Break and the console's closing) only set the flag
// that stop_flag() returns, which the work reads between its pieces. A
// signal that the run was started with ignored (nohup) stays ignored.
// hold_off() still holds them back, around a step that must not be cut
// short; once let through they set the flag.
class RunSignals {
public:
    RunSignals() noexcept;
    ~RunSignals() { let_through(); }
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    void hold_off() noexcept;
    void let_through() noexcept;

    void catch_stops() noexcept;
    [[nodiscard]] const std::atomic<bool>* stop_flag() const noexcept;
    [[nodiscard]] bool stop_requested() const noexcept { return stop_flag()->load(std::memory_order_relaxed); }

private:
    bool held_ = false;
#ifndef _WIN32
    sigset_t saved_mask_{};  // the mask in force before hold_off()
#endif
};

}  // namespace romskin

// Holding off the signals that would end a run half-way.
#pragma once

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
class RunSignals {
public:
    RunSignals() noexcept;
    ~RunSignals() { let_through(); }
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    void hold_off() noexcept;
    void let_through() noexcept;

private:
    bool held_ = false;
#ifndef _WIN32
    sigset_t saved_mask_{};  // the mask in force before hold_off()
#endif
};

}  // namespace romskin

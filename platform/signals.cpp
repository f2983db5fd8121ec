#include "signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <csignal>

namespace romskin {

namespace {

// Set by the handler, read by the run. A lock-free atomic may be stored from
// a signal handler, and from the console's handler thread on Windows.
std::atomic<bool> g_stop{false};  // NOLINT: the one process-wide stop request
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

const std::atomic<bool>* RunSignals::stop_flag() const noexcept { return &g_stop; }

#ifdef _WIN32

namespace {

BOOL WINAPI on_console_event(DWORD event) noexcept {
    g_stop.store(true, std::memory_order_relaxed);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;  // the run stops on its own
    }
    // The console is closing: the process is ended once this returns, so
    // the run is given a moment to remove what it began and exit first.
    Sleep(3000);
    return TRUE;
}

}  // namespace

void RunSignals::catch_stops() noexcept { (void)SetConsoleCtrlHandler(&on_console_event, TRUE); }

// Windows has no SIGPIPE or SIGXFSZ; a console's Ctrl+C and Ctrl+Break are
// ignored while held off (they cannot be kept for later there).
RunSignals::RunSignals() noexcept = default;

void RunSignals::hold_off() noexcept {
    if (!held_) {
        held_ = SetConsoleCtrlHandler(nullptr, TRUE) != 0;
    }
}

void RunSignals::let_through() noexcept {
    if (held_) {
        (void)SetConsoleCtrlHandler(nullptr, FALSE);
        held_ = false;
    }
}

#else

namespace {

void on_stop_signal(int /*signal*/) noexcept { g_stop.store(true, std::memory_order_relaxed); }

}  // namespace

void RunSignals::catch_stops() noexcept {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction caught {};
        caught.sa_handler = &on_stop_signal;
        sigemptyset(&caught.sa_mask);
        caught.sa_flags = SA_RESTART;
        (void)sigaction(signal, &caught, nullptr);
    }
}

RunSignals::RunSignals() noexcept {
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

void RunSignals::hold_off() noexcept {
    if (held_) {
        return;
    }
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    held_ = pthread_sigmask(SIG_BLOCK, &stop, &saved_mask_) == 0;
}

void RunSignals::let_through() noexcept {
    if (held_) {
        held_ = false;
        (void)pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);  // a pending signal acts here
    }
}

#endif

}  // namespace romskin

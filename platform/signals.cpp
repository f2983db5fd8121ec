#include "signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <csignal>

namespace romskin {

#ifdef _WIN32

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

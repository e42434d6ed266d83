// Internal: the stop signals held back for a short step, so that no stop
// comes between two of its moves (a file made and noted for removal at a
// stop, a slot of the noted files half written).
#pragma once

#include <csignal>

namespace platform::detail {

// The signals that end a program, and that a stop removes a run's files at.
inline constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds the ending signals back for the life of the object, and then puts
// the signal mask back as it was (whatever holdStopSignals holds meanwhile).
class StopSignalsHeld {
public:
    StopSignalsHeld() noexcept
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : endingSignals)
            sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

}  // namespace platform::detail

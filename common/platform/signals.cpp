#include "signals.h"

#include <csignal>

namespace platform {

namespace {

sigset_t savedMask;
bool holding = false;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void holdStopSignals() noexcept
{
    if (holding)
        return;
    sigset_t set = stopSignals();
    holding = sigprocmask(SIG_BLOCK, &set, &savedMask) == 0;
}

bool stopSignalPending() noexcept
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

void releaseStopSignals() noexcept
{
    if (!holding)
        return;
    holding = false;
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}

}  // namespace platform

#include "signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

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
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGQUIT);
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

// A held signal that the program ignores (a background job's Ctrl+C, nohup's
// SIGHUP) waits too, but is dropped on release: it counts as no stop.
bool stopSignalPending() noexcept
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        struct sigaction current {};
        if (sigismember(&pending, sig) == 1 && ::sigaction(sig, nullptr, &current) == 0 &&
            current.sa_handler != SIG_IGN)
            return true;
    }
    return false;
}

void releaseStopSignals() noexcept
{
    if (!holding)
        return;
    holding = false;
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}

// ---- Caught stop signals ------------------------------------------------------------

namespace {

struct Release {
    void (*release)() noexcept;
    void (*retake)() noexcept;
};
constexpr int maxReleases = 4;
Release releases[maxReleases];
volatile sig_atomic_t releaseCount = 0;

volatile sig_atomic_t catching = 0;
volatile sig_atomic_t firstStop = 0;
bool installed = false;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void releaseTerminal() noexcept
{
    for (int i = releaseCount - 1; i >= 0; --i)
        releases[i].release();
}

// Ends the program by sig as if it had never been caught.
[[noreturn]] void endBySignal(int sig) noexcept
{
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void onEndingSignal(int sig)
{
    int savedErrno = errno;
    // A reader of standard output that went away: an orderly end, however
    // often the end's own output meets the closed pipe again.
    if (catching && (sig == SIGPIPE || (sig != SIGQUIT && firstStop == 0))) {
        if (firstStop == 0)
            firstStop = sig;
        errno = savedErrno;
        return;
    }
    releaseTerminal();
    endBySignal(sig);
}

void setHandler(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : endingSignals)
        sigaddset(&action.sa_mask, other);
    sigaddset(&action.sa_mask, SIGTSTP);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
}

// Ctrl+Z: the terminal is given back for the time of the stop and taken
// again when the program goes on.
void onStopKey(int sig)
{
    int savedErrno = errno;
    releaseTerminal();
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);  // stops here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    setHandler(sig, onStopKey);
    for (int i = 0; i < releaseCount; ++i)
        if (releases[i].retake)
            releases[i].retake();
    errno = savedErrno;
}

bool ignoredAtStart(int sig)
{
    struct sigaction current {};
    return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void installHandlers()
{
    if (installed)
        return;
    installed = true;
    for (int sig : endingSignals)
        if (!ignoredAtStart(sig))
            setHandler(sig, onEndingSignal);
}

}  // namespace

void catchStopSignals() noexcept
{
    installHandlers();
    if (!ignoredAtStart(SIGPIPE))
        setHandler(SIGPIPE, onEndingSignal);
    catching = 1;
}

bool stopRequested() noexcept
{
    return firstStop != 0;
}

int stopSignal() noexcept
{
    return firstStop;
}

namespace {

// The time from now until the deadline, zero once it has passed.
struct timespec timeLeft(const struct timespec& deadline)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0)
        left = {0, 0};
    return left;
}

}  // namespace

// The stop signals are blocked from the look at the flag until the wait has
// begun: ppoll lets them through (with the mask the caller had) only while it
// waits, so one that arrives after the look is not missed until the wait's
// end; its handler runs and ends the wait. Other signals end the wait too,
// and it goes on for the time that is left.
bool sleepUnlessStopped(std::uint32_t ms) noexcept
{
    struct timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigset_t before;
    if (::sigprocmask(SIG_BLOCK, &stops, &before) != 0) {
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR && !stopRequested()) {
        }
        return !stopRequested();
    }
    for (;;) {
        if (stopRequested())
            break;
        struct timespec left = timeLeft(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0)
            break;
        (void)::ppoll(nullptr, 0, &left, &before);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return !stopRequested();
}

namespace detail {

void onTerminalRelease(void (*release)() noexcept, void (*retake)() noexcept) noexcept
{
    installHandlers();
    if (releaseCount < maxReleases) {
        releases[releaseCount] = {release, retake};
        releaseCount = releaseCount + 1;
    }
    static bool stopKeyHandled = false;
    if (!stopKeyHandled && !ignoredAtStart(SIGTSTP)) {
        stopKeyHandled = true;
        setHandler(SIGTSTP, onStopKey);
    }
}

}  // namespace detail

}  // namespace platform

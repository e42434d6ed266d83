#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/stat.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "heldsignals.h"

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

namespace {

sigset_t savedStopKeyMask;
bool holdingStopKey = false;

}  // namespace

void holdStopKey() noexcept
{
    if (holdingStopKey)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    holdingStopKey = sigprocmask(SIG_BLOCK, &set, &savedStopKeyMask) == 0;
}

void releaseStopKey() noexcept
{
    if (!holdingStopKey)
        return;
    holdingStopKey = false;
    // Only SIGTSTP goes back as it was; other signals held meanwhile stay so.
    if (sigismember(&savedStopKeyMask, SIGTSTP) != 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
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
// Written to by the handler at a stop, so that a sleep that waits on its
// reading end ends then (and every later one at once); -1 until the program
// catches the stop signals.
int stopPipe[2] = {-1, -1};
bool installed = false;

using detail::endingSignals;

void releaseTerminal() noexcept
{
    for (int i = releaseCount - 1; i >= 0; --i)
        releases[i].release();
}

// The run's own files that a stop removes; a slot whose path is empty is free.
struct RunFile {
    char path[4096];
    std::uint64_t device;
    std::uint64_t inode;
};
constexpr int maxRunFiles = 4;
RunFile runFiles[maxRunFiles];

// Only async-signal-safe calls: the name is removed while it still holds
// the very file that the run made.
void removeRunFiles() noexcept
{
    for (RunFile& file : runFiles) {
        if (file.path[0] == '\0')
            continue;
        struct stat st {};
        if (::fstatat(AT_FDCWD, file.path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(st.st_dev) == file.device && static_cast<std::uint64_t>(st.st_ino) == file.inode)
            (void)::unlink(file.path);
        file.path[0] = '\0';
    }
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
        if (stopPipe[1] >= 0)
            (void)!::write(stopPipe[1], "", 1);
        errno = savedErrno;
        return;
    }
    removeRunFiles();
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
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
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

// The wait is on the reading end of the pipe that the handler writes to at a
// stop, so that a stop that comes after the look at the flag ends it too.
// Other signals end the wait early; it goes on for the time that is left.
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
    if (stopPipe[0] < 0) {
        // Not caught, a stop signal ends the program by itself.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR && !stopRequested()) {
        }
        return !stopRequested();
    }
    while (!stopRequested()) {
        struct timespec left = timeLeft(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0)
            break;
        struct pollfd stop {stopPipe[0], POLLIN, 0};
        if (::ppoll(&stop, 1, &left, nullptr) > 0)
            break;
    }
    return !stopRequested();
}

// The slots are changed with the stop signals held, so that the handler
// never finds one half written.
using detail::StopSignalsHeld;

void removeAtStop(std::string_view path, std::uint64_t device, std::uint64_t inode) noexcept
{
    if (path.empty() || path.size() >= sizeof runFiles[0].path)
        return;
    installHandlers();
    StopSignalsHeld held;
    for (RunFile& file : runFiles) {
        if (file.path[0] != '\0')
            continue;
        std::memcpy(file.path, path.data(), path.size());
        file.path[path.size()] = '\0';
        file.device = device;
        file.inode = inode;
        return;
    }
}

void keepAtStop(std::string_view path) noexcept
{
    StopSignalsHeld held;
    for (RunFile& file : runFiles)
        if (file.path[0] != '\0' && std::string_view(file.path) == path)
            file.path[0] = '\0';
}

// ---- Descriptors to wait on -----------------------------------------------------------

int stopRequestDescriptor() noexcept
{
    return stopPipe[0];
}

// A signalfd for the held signals that are not ignored now: one that is
// ignored stays pending without making the descriptor readable, and is
// dropped on release as before.
int heldStopDescriptor() noexcept
{
    static int descriptor = -2;
    if (descriptor == -2) {
        sigset_t all = stopSignals();
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
            if (sigismember(&all, sig) == 1 && !ignoredAtStart(sig))
                sigaddset(&set, sig);
        descriptor = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (descriptor < 0)
            descriptor = -1;
    }
    return descriptor;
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

namespace {

void (*resizeRoutine)() noexcept = nullptr;

void onResize(int)
{
    int savedErrno = errno;
    if (resizeRoutine)
        resizeRoutine();
    errno = savedErrno;
}

}  // namespace

void onTerminalResize(void (*resized)() noexcept) noexcept
{
    resizeRoutine = resized;
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace detail

}  // namespace platform

#include "signals.h"
#include "files.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

struct SignalRow {
    const char* name;
    int signal;
};

constexpr SignalRow stopSignalRows[] = {
    {"SIGINT", SIGINT},
    {"SIGTERM", SIGTERM},
    {"SIGHUP", SIGHUP},
};

// In a child, with the signal's usual action: a held signal waits, and ends
// the child only when released. The exit code tells where the child got to.
TEST(StopSignals, HeldSignalTakesItsUsualEffectOnRelease)
{
    for (const SignalRow& row : stopSignalRows) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(row.signal, SIG_DFL);
            platform::holdStopSignals();
            if (platform::stopSignalPending())
                _exit(10);
            raise(row.signal);
            if (!platform::stopSignalPending())
                _exit(11);
            platform::releaseStopSignals();
            _exit(12);  // not reached: the signal ended the child
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << row.name << ": exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), row.signal) << row.name;
    }
}

// A signal that the program ignores (as a background job ignores SIGINT) is
// no stop: a held one is not reported as waiting, and is dropped on release.
TEST(StopSignals, IgnoredSignalIsNotReportedAsPending)
{
    for (const SignalRow& row : stopSignalRows) {
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(sigaction(row.signal, &ignore, &previous), 0);
        platform::holdStopSignals();
        raise(row.signal);
        EXPECT_FALSE(platform::stopSignalPending()) << row.name;
        platform::releaseStopSignals();
        EXPECT_FALSE(platform::stopSignalPending()) << row.name;
        sigaction(row.signal, &previous, nullptr);
    }
}

volatile sig_atomic_t hangups = 0;
void countHangup(int) { hangups = hangups + 1; }

TEST(StopSignals, HandlerRunsOnlyAfterRelease)
{
    struct sigaction action {}, previous {};
    action.sa_handler = countHangup;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &action, &previous), 0);
    hangups = 0;

    platform::holdStopSignals();
    raise(SIGHUP);
    EXPECT_EQ(hangups, 0);
    EXPECT_TRUE(platform::stopSignalPending());
    platform::releaseStopSignals();
    EXPECT_EQ(hangups, 1);
    EXPECT_FALSE(platform::stopSignalPending());

    // Released, a signal is handled at once again.
    raise(SIGHUP);
    EXPECT_EQ(hangups, 2);
    sigaction(SIGHUP, &previous, nullptr);
}

// Ctrl+Z while held stops nothing; on release it stops the child (which the
// test sees stopped, then lets go on to its end).
TEST(StopKey, HeldStopKeyStopsTheProgramOnlyOnRelease)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own, which the test keeps from being orphaned (where
        // Ctrl+Z would stop nothing), whatever group the test runs in.
        setpgid(0, 0);
        std::signal(SIGTSTP, SIG_DFL);
        platform::holdStopKey();
        raise(SIGTSTP);
        sigset_t pending;
        if (sigpending(&pending) != 0 || sigismember(&pending, SIGTSTP) != 1)
            _exit(10);
        platform::releaseStopKey();  // stops here until SIGCONT
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12);
}

// ---- A sleep that a stop signal cuts short -----------------------------------------

// The child's exit code once it has ended (-1 when a signal ended it), or
// -2 when it has not ended within the bound (it is killed then).
int exitCodeWithin(pid_t child, int limitMs)
{
    int status = 0;
    bool ended = testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limitMs);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child catches the stop signals, tells the parent through the pipe that
// it is about to sleep for a minute, and exits with 0 when the sleep ended
// early for a stop, 1 when it reported the whole time slept. The bound of
// the wait is far below the minute.
constexpr std::uint32_t aMinute = 60000;
constexpr int bound = 10000;

volatile sig_atomic_t otherSignals = 0;
int toParent = -1;
void countOther(int)
{
    otherSignals = otherSignals + 1;
    (void)!::write(toParent, "u", 1);
}

pid_t sleepingChild(int (&pipeEnds)[2], bool stopFirst)
{
    EXPECT_EQ(::pipe(pipeEnds), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        toParent = pipeEnds[1];
        struct sigaction other {};
        other.sa_handler = countOther;
        sigemptyset(&other.sa_mask);
        ::sigaction(SIGUSR1, &other, nullptr);
        platform::catchStopSignals();
        if (stopFirst)
            ::raise(SIGTERM);
        (void)!::write(pipeEnds[1], "r", 1);
        bool slept = platform::sleepUnlessStopped(aMinute);
        _exit(slept ? 1 : 0);
    }
    ::close(pipeEnds[1]);
    return child;
}

char nextByte(int fd)
{
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : '\0';
}

TEST(SleepUnlessStopped, AStopSignalEndsALongSleepAtOnce)
{
    for (const SignalRow& row : stopSignalRows) {
        int ends[2];
        pid_t child = sleepingChild(ends, false);
        ASSERT_GE(child, 0);
        ASSERT_EQ(nextByte(ends[0]), 'r') << row.name;
        ::kill(child, row.signal);
        EXPECT_EQ(exitCodeWithin(child, bound), 0) << row.name;
        ::close(ends[0]);
    }
}

TEST(SleepUnlessStopped, AStopThatCameBeforeEndsItAtOnce)
{
    int ends[2];
    pid_t child = sleepingChild(ends, true);
    ASSERT_GE(child, 0);
    ASSERT_EQ(nextByte(ends[0]), 'r');
    EXPECT_EQ(exitCodeWithin(child, bound), 0);
    ::close(ends[0]);
}

// Another signal is handled and the sleep goes on: only the stop after it
// ends the sleep, which then reports the stop.
TEST(SleepUnlessStopped, AnotherSignalDoesNotEndIt)
{
    int ends[2];
    pid_t child = sleepingChild(ends, false);
    ASSERT_GE(child, 0);
    ASSERT_EQ(nextByte(ends[0]), 'r');
    ::kill(child, SIGUSR1);
    ASSERT_EQ(nextByte(ends[0]), 'u');
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
    ::kill(child, SIGTERM);
    EXPECT_EQ(exitCodeWithin(child, bound), 0);
    ::close(ends[0]);
}

TEST(SleepUnlessStopped, WithoutAStopTheWholeTimeIsSlept)
{
    EXPECT_TRUE(platform::sleepUnlessStopped(0));
    EXPECT_TRUE(platform::sleepUnlessStopped(1));
}

}  // namespace

namespace {

// A run file is removed by a stop signal, which then ends the program by
// that very signal; a name that has come to hold another file meanwhile is
// left alone, and so is a file that the run let go.
TEST(RunFiles, AStopRemovesThemAndEndsTheRunByItsSignal)
{
    struct Row {
        const char* name;
        int signal;
        int after;  // 0: nothing; 1: the name now holds another file; 2: let go
        bool removed;
    } rows[] = {
        {"SIGTERM", SIGTERM, 0, true},
        {"SIGINT", SIGINT, 0, true},
        {"SIGHUP", SIGHUP, 0, true},
        {"another file under the name", SIGTERM, 1, false},
        {"let go", SIGTERM, 2, false},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        pid_t child = ::fork();
        if (child == 0) {
            platform::PrivateFile made = platform::createRunFile(dir.path(), "run.tmp");
            if (!made.ok())
                ::_exit(3);
            if (row.after == 1) {
                ::unlink(made.path.c_str());
                testsupport::writeFile(made.path, "another");
            } else if (row.after == 2) {
                platform::releaseRunFile(made.path);
            }
            ::raise(row.signal);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << row.name << ": " << status;
        EXPECT_EQ(WTERMSIG(status), row.signal) << row.name;
        EXPECT_EQ(testsupport::exists(dir / "run.tmp"), !row.removed) << row.name;
    }
}

}  // namespace

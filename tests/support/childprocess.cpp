/*
 * Runs a program on three pipes and lets a test talk to it while it is alive. The constructor
 * makes both read ends non-blocking, so collect() can take what has arrived and return; the output
 * getters and the polling waits go through it to fill the two text buffers. running() alone reaps
 * the child and sets ended_, after which signal() sends nothing, since the pid may by then belong
 * to another process.
 */
#include "childprocess.h"
#include "execline.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace testsupport {

ChildProcess::ChildProcess(const std::string& program, const RunOptions& options)
{
    PipedChild child = startPiped(program, options);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    err_ = child.err;
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    if (!options.input.empty())
        send(options.input);
}

ChildProcess::~ChildProcess()
{
    // The negative pid reaches the whole process group; the plain one covers the moment before the
    // child has made that group.
    if (running()) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)wait(5000);
    }
    closeInput();
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

// The pipe is blocking, so this returns once everything is written or a write fails. SIGPIPE is
// ignored meanwhile, because a child that has closed its input would otherwise end the test; the
// remaining bytes are then dropped.
void ChildProcess::send(std::string_view bytes)
{
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (in_ >= 0 && done < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::signal(SIGPIPE, old);
}

void ChildProcess::closeInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

int ChildProcess::unreadInput() const
{
    // The count belongs to the pipe as a whole, so the write end can be asked for it.
    int count = 0;
    if (in_ < 0 || ::ioctl(in_, FIONREAD, &count) != 0)
        return 0;
    return count;
}

void ChildProcess::collect()
{
    char buffer[65536];
    for (int* fd : {&out_, &err_}) {
        while (*fd >= 0) {
            ssize_t n = ::read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd == &out_ ? outText_ : errText_).append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means end of output: the -1 set here is what wait() looks for. Other errors,
            // such as EAGAIN, leave the pipe open for the next call.
            if (n == 0) {
                ::close(*fd);
                *fd = -1;
            }
            break;
        }
    }
}

const std::string& ChildProcess::out()
{
    collect();
    return outText_;
}

const std::string& ChildProcess::err()
{
    collect();
    return errText_;
}

bool ChildProcess::waitForOutput(std::string_view text, int limitMs)
{
    return waitUntil([&] { return out().find(text) != std::string::npos; }, limitMs);
}

int ChildProcess::countInOutput(std::string_view text)
{
    const std::string& all = out();
    int count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa". An empty text counts 0, as it would
    // otherwise match at the same place forever.
    for (std::size_t at = all.find(text); !text.empty() && at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

void ChildProcess::signal(int number)
{
    if (!ended_)
        ::kill(pid_, number);
}

bool ChildProcess::running()
{
    if (ended_ || pid_ <= 0)
        return false;
    pid_t w = ::waitpid(pid_, &status_, WNOHANG);
    if (w == pid_)
        ended_ = true;
    return !ended_;
}

RunResult ChildProcess::wait(int limitMs)
{
    RunResult result;
    // Collecting on each poll keeps the child from blocking on a full pipe and so never ending.
    if (!waitUntil([&] { collect(); return !running(); }, limitMs)) {
        result.timedOut = true;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)waitUntil([&] { return !running(); }, 5000);
    }
    // What the child wrote last, up to the end of its output.
    (void)waitUntil([&] { collect(); return out_ < 0 && err_ < 0; }, 2000);
    result.out = outText_;
    result.err = errText_;
    if (ended_ && WIFEXITED(status_))
        result.exitCode = WEXITSTATUS(status_);
    else if (ended_ && WIFSIGNALED(status_))
        result.signal = WTERMSIG(status_);
    return result;
}

}  // namespace testsupport

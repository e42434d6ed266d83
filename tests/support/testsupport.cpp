/*
 * Gives tests a scratch directory to work in, whole-file helpers and a runner that collects a
 * child's output. A run goes from startPiped through a poll loop, which feeds standard input while
 * draining both outputs so that a full pipe cannot stall the child, and then to a waitpid loop
 * that fills in the exit code or signal. Both loops measure against one monotonic start time. The
 * working directory and the SIGPIPE disposition belong to the whole process, so a TempDir or a
 * run() affects other threads too.
 */
#include "testsupport.h"
#include "execline.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>

namespace testsupport {

TempDir::TempDir()
{
    char cwd[4096];
    // When getcwd fails, previous_ stays empty and the destructor does not change directory.
    if (::getcwd(cwd, sizeof cwd))
        previous_ = cwd;
    char name[] = "/tmp/songsuite-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so name has to be a writable array.
    if (!::mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
    if (::chdir(path_.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

TempDir::~TempDir()
{
    // Step out before the tree goes, so that the test is not left in a deleted directory. Nested
    // TempDirs must end in reverse order for this to lead back correctly.
    if (!previous_.empty())
        (void)::chdir(previous_.c_str());
    removeTree(path_);
}

std::string TempDir::operator/(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

void writeFile(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write may take only part of the bytes, so each round continues from done.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("write failed: " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::optional<std::string> readFile(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is missing still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

void makeDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir failed: " + path);
}

namespace {
int removeOne(const char* path, const struct stat*, int, struct FTW*)
{
    // Make directories writable again so that a test's read-only ones go too.
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
        ::chmod(path, 0700);
    ::remove(path);
    // Zero keeps nftw walking, so one entry that cannot be removed does not stop the rest.
    return 0;
}
int unlockOne(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_D || type == FTW_DNR || (st && S_ISDIR(st->st_mode)))
        ::chmod(path, 0700);
    return 0;
}
}  // namespace

void removeTree(const std::string& path)
{
    // Two passes follow: the first goes top-down and unlocks directories, the second goes
    // bottom-up because a directory must be empty to be removed. FTW_PHYS keeps both from
    // following links out of the tree.
    if (path.empty() || path == "/")
        return;
    ::nftw(path.c_str(), unlockOne, 32, FTW_PHYS);
    ::nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    // Unlike exists(), this follows links. A missing file gives 0, the same as an empty one.
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

void setMode(const std::string& path, unsigned mode)
{
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod failed: " + path);
}

std::string escaped(std::string_view bytes)
{
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive for the range test and for %02X: 0xC3
    // becomes \xC3. A backslash is doubled, so a real newline and the two characters \n print
    // differently.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

void pauseMs(int ms)
{
    // 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in ts, so the next call sleeps just the
    // rest.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

RunResult run(const std::string& program, std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return run(program, options);
}

RunResult run(const std::string& program, const RunOptions& options)
{
    PipedChild child = startPiped(program, options);
    pid_t pid = child.pid;

    RunResult result;
    std::size_t written = 0;
    int inFd = child.in;
    // With no input the pipe is closed at once and the child reads end of file. Otherwise it is
    // made non-blocking, so that input larger than the pipe's free room gives a short write
    // instead of blocking the loop.
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = child.out, errFd = child.err;
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsedMs = [&] {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    // A child that exits without reading its input would otherwise kill the test with SIGPIPE;
    // ignored, the write fails and inFd is closed.
    void (*oldPipe)(int) = ::signal(SIGPIPE, SIG_IGN);
    // The loop lasts until both outputs are closed; input still unsent then is dropped.
    while (outFd >= 0 || errFd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        long left = options.timeoutMs - elapsedMs();
        if (left <= 0) {
            // The negative pid addresses the child's process group, so that its own children,
            // which may hold the pipes open, are killed as well.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        // When a signal interrupts poll, revents keep their initial 0 and the round does nothing.
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min(left, 100L)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                ssize_t w = ::write(inFd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                if (w < 0 || written == options.input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(fd, buf, sizeof buf);
            std::string& sink = fd == outFd ? result.out : result.err;
            // A hang-up also arrives here, as a read of 0 that closes the stream. EINTR leaves it
            // open for the next round.
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(fd);
                (fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    ::signal(SIGPIPE, oldPipe);
    if (inFd >= 0)
        ::close(inFd);
    if (outFd >= 0)
        ::close(outFd);
    if (errFd >= 0)
        ::close(errFd);
    int status = 0;
    // Output closed: wait for the exit, still bounded by the time limit.
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        // A child can close its outputs and run on, so the limit holds here too. After a timeout
        // the kill is repeated each round until the child is reaped.
        if (elapsedMs() > options.timeoutMs) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
        }
        pauseMs(5);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::optional<std::string> corpusDir(std::string_view sub)
{
#ifdef SUITE_CORPUS_DIR
    std::string dir = std::string(SUITE_CORPUS_DIR) + "/" + std::string(sub);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
#endif
    (void)sub;
    return std::nullopt;
}

}  // namespace testsupport

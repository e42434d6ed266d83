#include "otheruser.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TestUser::TestUser(const std::string& name) : name_(name)
{
    if (::geteuid() != 0) {
        why_ = "a second user needs root to make and to take its rights";
        return;
    }
    if (::getpwnam(name.c_str()) == nullptr) {
        RunOptions options;
        options.args = {"--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name};
        RunResult made = run("/usr/sbin/useradd", options);
        // Another test may have made it meanwhile.
        if (made.exitCode != 0 && ::getpwnam(name.c_str()) == nullptr) {
            why_ = "useradd " + name + " failed: " + made.err;
            return;
        }
    }
    struct passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        why_ = "no user " + name;
        return;
    }
    if (::access(setprivPath.c_str(), X_OK) != 0) {
        why_ = "setpriv is not installed (util-linux)";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    available_ = true;
}

void TestUser::own(const std::string& path) const
{
    std::error_code error;
    (void)::lchown(path.c_str(), uid_, gid_);
    if (std::filesystem::is_directory(path, error) && !std::filesystem::is_symlink(path, error))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
            (void)::lchown(entry.path().c_str(), uid_, gid_);
}

RunOptions asUser(const TestUser& user, const std::string& program, const RunOptions& options)
{
    RunOptions wrapped = options;
    wrapped.args = {"--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()),
                    "--clear-groups", "--", program};
    wrapped.args.insert(wrapped.args.end(), options.args.begin(), options.args.end());
    return wrapped;
}

RunResult runAs(const TestUser& user, const std::string& program, const RunOptions& options)
{
    return run(setprivPath, asUser(user, program, options));
}

Attacker::Attacker(const TestUser& user, std::function<void()> round)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_IGN);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0)
            ::_exit(1);
        for (;;) {
            round();
            (void)!::write(fds[1], "r", 1);
        }
    }
    ::close(fds[1]);
    counter_ = fds[0];
    ::fcntl(counter_, F_SETFL, O_NONBLOCK);
}

Attacker::~Attacker()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (counter_ >= 0)
        ::close(counter_);
}

bool Attacker::waitForRounds(int rounds, int limitMs)
{
    return waitUntil(
        [&] {
            char buffer[256];
            ssize_t n;
            while ((n = ::read(counter_, buffer, sizeof buffer)) > 0)
                seen_ += static_cast<int>(n);
            return seen_ >= rounds;
        },
        limitMs);
}

}  // namespace testsupport

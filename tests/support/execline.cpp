/*
 * Builds the argument and environment arrays for execve and starts a program on three pipes.
 * ExecLine owns both the strings and the pointers into them, so it must live until execve is
 * called. startPiped makes it before the fork, which leaves the child only system calls to do.
 */
#include "execline.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace testsupport {

ExecLine::ExecLine(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::vector<std::string>& unset,
                   const std::map<std::string, std::string>& defaults)
{
    // Later steps win: the test's own environment, defaults, unset, then env, so a name in both
    // unset and env ends up set. An empty default removes the variable, while an empty value in
    // env sets it to nothing.
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : defaults) {
        if (value.empty())
            envMap.erase(name);
        else
            envMap[name] = value;
    }
    for (const auto& name : unset)
        envMap.erase(name);
    for (const auto& [name, value] : env)
        envMap[name] = value;
    for (const auto& [name, value] : envMap)
        envStrings_.push_back(name + "=" + value);
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings.
    for (auto& s : envStrings_)
        envp_.push_back(s.data());
    envp_.push_back(nullptr);

    argStrings_.push_back(program);
    argStrings_.insert(argStrings_.end(), args.begin(), args.end());
    for (auto& s : argStrings_)
        argv_.push_back(s.data());
    argv_.push_back(nullptr);
}

PipedChild startPiped(const std::string& program, const RunOptions& options)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ExecLine line(program, options.args, options.env, options.unset);

    PipedChild child;
    child.pid = ::fork();
    if (child.pid < 0)
        throw std::runtime_error("fork failed");
    // The copies made by dup2 lose O_CLOEXEC and so survive execve. A failed chdir shows up as
    // exit code 126, a failed execve as 127.
    if (child.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setpgid(0, 0);
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0)
            ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), line.argv(), line.envp());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

}  // namespace testsupport

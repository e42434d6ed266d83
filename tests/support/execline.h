// The argument and environment vectors of a program that a test starts: the
// test's own environment, less the removed names, plus the given ones.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testsupport.h"

namespace testsupport {

class ExecLine {
public:
    ExecLine(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::vector<std::string>& unset,
             const std::map<std::string, std::string>& defaults = {});
    char** argv() { return argv_.data(); }
    char** envp() { return envp_.data(); }

private:
    std::vector<std::string> argStrings_, envStrings_;
    std::vector<char*> argv_, envp_;
};

// A program started in a process group of its own, with pipes on its standard
// input, output and error: the test's ends are returned.
struct PipedChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};
PipedChild startPiped(const std::string& program, const RunOptions& options);

}  // namespace testsupport

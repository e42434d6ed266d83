// The argument and environment vectors of a program that a test starts: the
// test's own environment, less the removed names, plus the given ones.
#pragma once

#include <map>
#include <string>
#include <vector>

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

}  // namespace testsupport

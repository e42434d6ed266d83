#include "execline.h"

extern char** environ;

namespace testsupport {

ExecLine::ExecLine(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::vector<std::string>& unset,
                   const std::map<std::string, std::string>& defaults)
{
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
    for (auto& s : envStrings_)
        envp_.push_back(s.data());
    envp_.push_back(nullptr);

    argStrings_.push_back(program);
    argStrings_.insert(argStrings_.end(), args.begin(), args.end());
    for (auto& s : argStrings_)
        argv_.push_back(s.data());
    argv_.push_back(nullptr);
}

}  // namespace testsupport

/*
 * Builds paths and copies out environment values and arguments, so a later change of the
 * environment does not reach a result already given. Some results are whole std::strings, others
 * ShortTexts that keep only their first bytes. A cut does not show in the ShortText itself, so the
 * two TooLong functions measure the uncut source.
 */
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace platform {

std::string joinPath(std::string_view dir, std::string_view name)
{
    std::string path(dir);
    // An empty dir gets the separator too: joinPath("", "a") is "/a", not "a".
    if (path.empty() || path.back() != separator)
        path += separator;
    path += name;
    return path;
}

std::string tmpDirectory()
{
    const char* value = std::getenv("TMP");
    return value ? std::string(value) : std::string();
}

ShortText tmpPath(std::string_view name)
{
    ShortText path(tmpDirectory());
    path.push_back(separator);
    path.append(name);
    return path;
}

bool tmpPathTooLong(std::string_view name)
{
    return tmpDirectory().size() + 1 + name.size() > ShortText::capacity;
}

std::string environmentValue(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
}

std::string currentDirectory()
{
    std::string dir(256, '\0');
    for (;;) {
        if (::getcwd(dir.data(), dir.size())) {
            // Cuts the buffer at the NUL that getcwd wrote.
            dir.resize(std::string_view(dir.c_str()).size());
            return dir;
        }
        // ERANGE means the buffer was too small. It doubles from 256 bytes, and the last try is
        // made with 2 MiB.
        if (errno != ERANGE || dir.size() > (1u << 20))
            return std::string();
        dir.resize(dir.size() * 2);
    }
}

std::vector<ShortText> programArguments(int argc, char** argv)
{
    std::vector<ShortText> args;
    // argv[1] becomes args[0], so argumentTooLong takes an index one higher than the one used
    // here.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(std::string_view(argv[i]));
    return args;
}

bool argumentTooLong(int argc, char** argv, int i) noexcept
{
    if (i < 1 || i >= argc || !argv[i])
        return false;
    return std::string_view(argv[i]).size() > ShortText::capacity;
}

}  // namespace platform

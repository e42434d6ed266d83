// Paths, the environment and the program's arguments. '/' alone separates
// directories; '\' and ':' are ordinary bytes. Files in the TMP directory are
// named TMP + '/' + name, and '/' + name when TMP is unset or empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shorttext.h"

namespace platform {

inline constexpr char separator = '/';
inline constexpr std::string_view rootDirectory = "/";

[[nodiscard]] constexpr bool isSeparator(char c) noexcept { return c == separator; }

// The directory part of a path: up to and including its last separator;
// empty when it has none (the current directory is then meant).
[[nodiscard]] constexpr std::string_view directoryPart(std::string_view path) noexcept
{
    std::size_t slash = path.rfind(separator);
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// dir + '/' + name, with no second separator when dir already ends in one.
[[nodiscard]] std::string joinPath(std::string_view dir, std::string_view name);

// The value of TMP; empty when unset.
[[nodiscard]] std::string tmpDirectory();
// TMP + '/' + name (always one separator inserted); '/' + name without TMP.
[[nodiscard]] ShortText tmpPath(std::string_view name);
// True when TMP + '/' + name is longer than 255 bytes, so that tmpPath keeps
// only a cut of it, which may name another file.
[[nodiscard]] bool tmpPathTooLong(std::string_view name);

// The value of the environment variable name; empty when it is unset.
[[nodiscard]] std::string environmentValue(std::string_view name);

// The current directory, as an absolute path ("/" at the root); empty when
// it cannot be learnt.
[[nodiscard]] std::string currentDirectory();

// The program's arguments (without the program's name), each keeping its
// first 255 bytes.
[[nodiscard]] std::vector<ShortText> programArguments(int argc, char** argv);

// True when argument i (1 = the first after the program's name) is longer
// than 255 bytes, so that programArguments keeps only a cut of it: a cut path
// may name another file, and a tool treats such a name as one it cannot open.
// False when i is outside 1..argc-1.
[[nodiscard]] bool argumentTooLong(int argc, char** argv, int i) noexcept;

}  // namespace platform

// The options that every program of the suite answers alike, before it reads
// arguments of its own: "--help" writes the program's usage text, a sentence on
// what it does and "see man NAME" to standard output, and "--version" its name
// and the suite's version; the program then
// ends with exit code 0. "--" ends the options: it is taken out of the
// arguments, and every argument after it is the program's own, so a file
// named --help can still be given ("listmend -- --help"). The first of
// "--help" and "--version" before any "--" is answered. Every other argument
// ("-h", "--x", "/?") is left to the program as it stands.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// The suite's version, as the build gives it ("1.0.0").
[[nodiscard]] std::string_view suiteVersion() noexcept;

// True when argv held "--help" or "--version" before any "--" and the answer
// has been written: the usage lines, the line about, and "see man NAME" (or
// "name version"), each ended by lineEnd (CR LF, as every line the tools
// write, by default); the caller then ends with exit code 0. Otherwise the
// first "--", if any, is taken out of argv (argc is one less, argv[argc]
// stays a null pointer) and the rest of argv is left as it was.
[[nodiscard]] bool answerStandardOptions(int& argc, char** argv, std::string_view name,
                                         std::span<const std::string_view> usageLines, std::string_view about,
                                         std::string_view lineEnd = "\r\n");
// The same for a usage text of one line.
[[nodiscard]] bool answerStandardOptions(int& argc, char** argv, std::string_view name, std::string_view usageLine,
                                         std::string_view about, std::string_view lineEnd = "\r\n");

}  // namespace platform

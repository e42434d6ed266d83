/*
 * Scans the arguments once from the left and stops at the first "--help", "--version" or "--". An
 * answer is built whole in one string and then written, with argc and argv untouched; a "--" is
 * instead closed over by moving the later arguments down. The one-line overload passes its line on
 * as a span of one, so both share this scan.
 */
#include "options.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#ifndef SUITE_VERSION
#error "SUITE_VERSION is given by the build (the project's version)"
#endif

namespace platform {

namespace {

// write() may take only part of the text, so the loop drops what was taken and goes on. An
// interrupted call is repeated; any other failure ends the output silently, and the caller still
// reports an answer.
void writeOut(std::string_view text) noexcept
{
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string_view suiteVersion() noexcept
{
    return SUITE_VERSION;
}

bool answerStandardOptions(int& argc, char** argv, std::string_view name, std::span<const std::string_view> usageLines,
                           std::string_view about, std::string_view lineEnd)
{
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty view, which matches no option and is passed over.
        std::string_view arg = argv[i] ? std::string_view(argv[i]) : std::string_view();
        if (arg == "--help" || arg == "--version") {
            std::string text;
            if (arg == "--help") {
                for (std::string_view line : usageLines) {
                    text += line;
                    text += lineEnd;
                }
                text += about;
                text += lineEnd;
                text += "see man ";
                text += name;
                text += lineEnd;
            } else {
                text += name;
                text += ' ';
                text += suiteVersion();
                text += lineEnd;
            }
            writeOut(text);
            return true;
        }
        if (arg == "--") {
            // With {"prog", "a", "--", "b", null} and argc 4, i is 2: "b" moves to 2, the null to
            // 3, and argc becomes 3.
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];  // argv[argc] is the null pointer
            --argc;
            return false;
        }
    }
    return false;
}

bool answerStandardOptions(int& argc, char** argv, std::string_view name, std::string_view usageLine,
                           std::string_view about, std::string_view lineEnd)
{
    return answerStandardOptions(argc, argv, name, std::span<const std::string_view>(&usageLine, 1), about, lineEnd);
}

}  // namespace platform

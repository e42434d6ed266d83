// listforge turns a file manager's list of names, relative to the current
// directory, into playlist lines: every line of the source list is prefixed
// with the current directory and appended, ended by CR LF, to the target
// playlist, which is created when it does not exist yet. The source is never
// changed, and the target is only added to (after the cut at a 0x1A mark),
// at its end whoever else appends, under the tools' lock, so that no other
// run that changes or appends to it comes between; the new lines go in with
// one write, all or none. A current directory that cannot be named is a
// source that cannot be reached: nothing is written.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shorttext.h"
#include "platform.h"

namespace {

struct Settings {
    ShortText currentDir;  // "/home/u/music", or "/" at the root
    ShortText sourceName;
    ShortText targetName;
};
Settings settings;

constexpr std::string_view usage = "usage: listforge RJ9ListName TargetListName";
constexpr std::string_view insufficientParameters = "insufficient parameters";
constexpr std::string_view errorAccessing = "error accessing";
constexpr std::string_view errorCreating = "error creating";
constexpr std::string_view errorWriting = "error writing";

// The current directory, then '/' unless it ends with one, then the line as it is.
ShortText outputLine(const ShortText& line)
{
    ShortText out = settings.currentDir;
    if (out.empty() || !platform::isSeparator(out.back()))
        out.push_back(platform::separator);
    out.append(line);
    return out;
}

// The target for appending, under the lock; created only when it does not
// exist, so that a playlist that cannot be opened for another reason is
// never emptied. A read-only target is refused, by root as well.
[[nodiscard]] platform::OpenResult openTarget()
{
    return platform::openForAppend(settings.targetName, {.createWhenMissing = true});
}

// Every line of the source, at least one, as playlist lines in one block, so
// that the target gets all of them in one write or none. False when the
// source could not be read whole.
[[nodiscard]] bool readLines(platform::TextReader& source, std::string& lines)
{
    do {
        lines.append(outputLine(source.readLine()).view());
        lines.append("\r\n");
    } while (!source.atEnd());
    return source.status() == platform::FileStatus::Ok && source.close() == platform::FileStatus::Ok;
}

// Appends the block at the target's end. A write that fails part of the way
// is taken back, so the target keeps the text it had when it was opened.
[[nodiscard]] bool appendLines(platform::File& target, std::string_view lines)
{
    bool written = platform::appendWhole(target, lines) == platform::FileStatus::Ok;
    return target.close() == platform::FileStatus::Ok && written;
}

// The one way out, after a failure as after success: exit code 0.
[[noreturn]] void endRun()
{
    std::fflush(stdout);
    std::exit(0);
}

// Prints the message, followed directly by the whole name if there is one, as
// one line.
[[noreturn]] void stopWithMessage(std::string_view message, std::string_view name = {})
{
    std::fwrite(message.data(), 1, message.size(), stdout);
    if (!name.empty())
        std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputs("\r\n", stdout);
    endRun();
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "listforge", usage,
                                        "Turns a file-manager list of names into an M3U playlist of absolute paths."))
        return 0;
    std::vector<ShortText> args = platform::programArguments(argc, argv);
    if (args.empty())
        stopWithMessage(usage);
    if (args.size() == 1)
        stopWithMessage(insufficientParameters);
    settings.currentDir = platform::currentDirectory();
    settings.sourceName = args[0];
    settings.targetName = args[1];
    // A current directory that was deleted has no name to put before a line.
    if (settings.currentDir.empty())
        stopWithMessage(errorAccessing, settings.sourceName);

    // A name longer than 255 bytes is kept cut, and the cut may name another
    // file: such a name can be neither opened nor created.
    platform::TextReader source;
    if (platform::argumentTooLong(argc, argv, 1) || source.open(settings.sourceName) != platform::FileStatus::Ok)
        stopWithMessage(errorAccessing, settings.sourceName);
    // A target that is the source would be read on into its own new lines
    // without end.
    if (platform::argumentTooLong(argc, argv, 2) || platform::isSameFile(settings.sourceName, settings.targetName))
        stopWithMessage(errorCreating, settings.targetName);
    platform::OpenResult opened = openTarget();
    if (!opened.ok())
        stopWithMessage(errorCreating, settings.targetName);

    std::string lines;
    if (!readLines(source, lines))
        stopWithMessage(errorAccessing, settings.sourceName);
    if (!appendLines(opened.file, lines))
        stopWithMessage(errorWriting, settings.targetName);
    endRun();
}

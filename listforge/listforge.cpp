// listforge turns a file manager's list of names, relative to the current
// directory, into playlist lines: every line of the source list is prefixed
// with the current directory and appended, ended by CR LF, to the target
// playlist, which is created when it does not exist yet. The source is never
// changed, and the target is only added to (after the cut at a 0x1A mark),
// at its end whoever else appends, under the tools' lock, so that no other
// run that changes or appends to it comes between. The new lines go in whole
// or not at all: they are written in pieces of whole lines, a failure takes
// the target back to the size it had, and Ctrl+C or SIGTERM wait until the
// last piece is in. A current directory that cannot be named, or whose name
// is longer than a line holds, is a source that cannot be reached: nothing
// is written.

#include <cstdint>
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
platform::TextWriter output{platform::standardOutput};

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

enum class Appended : std::uint8_t { Whole, SourceUnread, TargetUnwritten };

// Every line of the source, at least one, as playlist lines at the target's
// end, in pieces of whole lines of about pieceBytes each, so that memory does
// not grow with the source. When a read or a write fails part of the way, the
// target is taken back to the size it had, so it keeps the text it had when
// it was opened. Caught signals are held meanwhile: a Ctrl+C or SIGTERM takes
// effect once the lines are in, or taken back.
[[nodiscard]] Appended appendLines(platform::TextReader& source, platform::File& target)
{
    constexpr std::size_t pieceBytes = 1 << 20;
    platform::holdStopSignals();
    platform::SizeResult before = platform::fileSize(target);
    Appended result = before.status == platform::FileStatus::Ok ? Appended::Whole : Appended::TargetUnwritten;
    std::string piece;
    ShortText line;
    while (result == Appended::Whole) {
        source.readLine(line);
        piece.append(outputLine(line).view());
        piece.append("\r\n");
        const bool last = source.atEnd();
        if (!last && piece.size() < pieceBytes)
            continue;
        if (last && (source.status() != platform::FileStatus::Ok || source.close() != platform::FileStatus::Ok))
            result = Appended::SourceUnread;
        else if (platform::write(target, piece) != platform::FileStatus::Ok)
            result = Appended::TargetUnwritten;
        else if (last)
            break;
        piece.clear();
    }
    if (result != Appended::Whole)
        (void)platform::setFileSize(target, before.size);
    if (target.close() != platform::FileStatus::Ok && result == Appended::Whole)
        result = Appended::TargetUnwritten;
    platform::releaseStopSignals();
    return result;
}

// The one way out, after a failure as after success: exit code 0.
[[noreturn]] void endRun()
{
    (void)output.close();
    std::exit(0);
}

// Prints the message, followed directly by the whole name if there is one, as
// one line (on a terminal with its controls shown, never acted on).
[[noreturn]] void stopWithMessage(std::string_view message, std::string_view name = {})
{
    output.writeBytes(message);
    output.writeLine(name);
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
    const std::string currentDir = platform::currentDirectory();
    settings.currentDir = currentDir;
    settings.sourceName = args[0];
    settings.targetName = args[1];
    // A current directory that was deleted has no name to put before a line,
    // and one longer than a line holds would be cut to a name of another.
    if (currentDir.empty() || currentDir.size() > ShortText::capacity)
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

    switch (appendLines(source, opened.file)) {
    case Appended::Whole: break;
    case Appended::SourceUnread: stopWithMessage(errorAccessing, settings.sourceName);
    case Appended::TargetUnwritten: stopWithMessage(errorWriting, settings.targetName);
    }
    endRun();
}

// listmend rewrites a playlist in place. It keeps the entries that were not
// played in the monitor's most recent logged run (the lines after the last
// date line of the play log "sg.log" in TMP) and that still name something
// that exists; blank and comment lines go with the missing files. The played
// tracks are copied to "~listmend.tmp" and the surviving entries written to
// "$listmend.tmp", both in TMP.
//
// The new list then takes the list's name in one step, so that the name holds
// the old list or the new one at every moment, a kill included: it is renamed
// over the list, or, from a TMP on another file system, first copied into the
// list's own directory and that copy renamed over it. The new list keeps the
// old one's permission bits. A read-only list is not replaced; its new form
// stays in TMP as "$listmend.tmp".

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shorttext.h"
#include "platform.h"
#include "dateline.h"

namespace {

struct Paths {
    ShortText list;        // as it stood on the command line
    ShortText playLog;     // TMP/sg.log
    ShortText playedList;  // TMP/~listmend.tmp: the lines of the last run
    ShortText newList;     // TMP/$listmend.tmp: the surviving entries
};
Paths paths;

enum class ErrorCode { Usage, OpeningList, NoPlayLog, TempFile };

constexpr std::array<std::string_view, 4> errorMessages = {
    "usage: listmend listname",
    "error opening listfile",
    "sg.log not found",
    "unable to create temp file",
};

constexpr std::string_view playLogName = "sg.log";
constexpr std::string_view playedListName = "~listmend.tmp";
constexpr std::string_view newListName = "$listmend.tmp";

using platform::FileStatus;

// A temporary file in TMP, created anew, replacing any file of that name; not
// when its name would be cut to 255 bytes, nor when it is the list itself
// (creating it would empty the list).
[[nodiscard]] platform::OpenResult createTempFile(std::string_view name, const ShortText& path)
{
    if (platform::tmpPathTooLong(name) || platform::isSameFile(paths.list, path))
        return {FileStatus::AccessDenied, platform::File()};
    return platform::openForCreate(path);
}

// First pass over the log: the number of its last date line (counting its
// lines from 1), or 0 when it has none.
[[nodiscard]] std::int64_t findLastDateLine(platform::TextReader& log)
{
    std::int64_t counter = 0;
    std::int64_t lastDateLine = 0;
    do {
        ShortText line = log.readLine();
        ++counter;
        if (listmend::isDateLine(line))
            lastDateLine = counter;
    } while (!log.atEnd());
    return lastDateLine;
}

// Second pass: every line after the last date line goes to the played list,
// at least one. True when the log was read and the played list written
// whole: a played list cut short would keep played tracks in the list.
[[nodiscard]] bool copyLastRun(std::int64_t lastDateLine, platform::TextWriter& played)
{
    platform::TextReader log;
    bool opened = log.open(paths.playLog) == FileStatus::Ok;
    for (std::int64_t counter = 0; counter < lastDateLine; ++counter)
        (void)log.readLine();
    do
        played.writeLine(log.readLine());
    while (!log.atEnd());
    bool logRead = opened && log.status() == FileStatus::Ok;
    (void)log.close();
    return played.close() == FileStatus::Ok && logRead;
}

// Reads the played list from its start until a line equals the entry, byte
// for byte.
[[nodiscard]] bool wasPlayed(platform::TextReader& played, const ShortText& entry)
{
    if (played.rewind() != FileStatus::Ok)
        return false;
    ShortText line;
    do {
        played.readLine(line);
        if (line == entry)
            return true;
    } while (!played.atEnd());
    return false;
}

// Writes every entry of the list, in order, that was not played and names
// something that exists (wildcards match as a pattern). True when the whole
// list was read and the whole new list written.
[[nodiscard]] bool writeSurvivors(platform::TextWriter& newList)
{
    platform::TextReader list;
    platform::TextReader played;
    if (list.open(paths.list) != FileStatus::Ok) {
        (void)newList.close();
        return false;
    }
    (void)played.open(paths.playedList);
    do {
        ShortText entry = list.readLine();
        if (!wasPlayed(played, entry) && platform::anyEntryExists(entry))
            newList.writeLine(entry);
    } while (!list.atEnd());
    (void)played.close();
    bool listRead = list.status() == FileStatus::Ok && list.close() == FileStatus::Ok;
    return newList.close() == FileStatus::Ok && listRead;
}

// A byte-for-byte copy in blocks of 1024 bytes.
[[nodiscard]] FileStatus copyFile(std::string_view from, std::string_view to)
{
    platform::OpenResult source = platform::openForReading(from);
    if (!source.ok())
        return source.status;
    platform::OpenResult target = platform::openForCreate(to);
    if (!target.ok())
        return target.status;
    std::array<char, 1024> block;
    for (;;) {
        platform::ReadResult got = platform::read(source.file, block);
        if (got.status != FileStatus::Ok)
            return got.status;
        if (got.count == 0)
            break;
        if (FileStatus written = platform::write(target.file, std::string_view(block.data(), got.count));
            written != FileStatus::Ok)
            return written;
    }
    return target.file.close();
}

// The new list takes the list's name, and its permission bits, in one step.
// A list with the read-only attribute stays as it is, and so does the new
// list in TMP.
[[nodiscard]] bool putNewListInPlace()
{
    platform::AttributeResult found = platform::fileAttributes(paths.list);
    if (found.status != FileStatus::Ok || (found.attributes & platform::attr::readOnly))
        return false;
    // The new list is as open to others as the old one, no more.
    if (platform::copyPermissions(paths.list, paths.newList) != FileStatus::Ok)
        return false;
    FileStatus moved = platform::replaceFile(paths.newList, paths.list);
    if (moved != FileStatus::CrossDevice)
        return moved == FileStatus::Ok;
    // TMP lies on another file system: a copy beside the list can be renamed.
    std::string beside = std::string(platform::directoryPart(paths.list)) + std::string(newListName);
    if (beside == paths.list.view() || platform::isSameFile(beside, paths.list))
        return false;
    if (copyFile(paths.newList, beside) != FileStatus::Ok ||
        platform::copyPermissions(paths.list, beside) != FileStatus::Ok ||
        platform::replaceFile(beside, paths.list) != FileStatus::Ok) {
        (void)platform::deleteFile(beside);
        return false;
    }
    (void)platform::deleteFile(paths.newList);
    return true;
}

// The one way out, after a failure as after success: exit code 0.
[[noreturn]] void endRun()
{
    std::fflush(stdout);
    std::exit(0);
}

[[noreturn]] void stopWithError(ErrorCode code)
{
    std::string_view message = errorMessages[static_cast<std::size_t>(code)];
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputs("\r\n", stdout);
    endRun();
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "listmend", errorMessages[0]))
        return 0;
    std::vector<ShortText> args = platform::programArguments(argc, argv);
    if (args.empty())
        stopWithError(ErrorCode::Usage);
    paths = {args[0], platform::tmpPath(playLogName), platform::tmpPath(playedListName),
             platform::tmpPath(newListName)};

    // A name in TMP longer than 255 bytes would be cut to another file's name.
    platform::TextReader log;
    if (platform::tmpPathTooLong(playLogName) || log.open(paths.playLog) != FileStatus::Ok)
        stopWithError(ErrorCode::NoPlayLog);
    {
        // A name longer than 255 bytes would be cut to another file's name.
        platform::TextReader list;
        if (platform::argumentTooLong(argc, argv, 1) || list.open(paths.list) != FileStatus::Ok)
            stopWithError(ErrorCode::OpeningList);
        (void)list.close();
    }
    std::int64_t lastDateLine = findLastDateLine(log);
    (void)log.close();
    if (lastDateLine == 0)
        endRun();

    platform::OpenResult newList = createTempFile(newListName, paths.newList);
    if (!newList.ok())
        stopWithError(ErrorCode::TempFile);
    platform::OpenResult played = createTempFile(playedListName, paths.playedList);
    if (!played.ok())
        stopWithError(ErrorCode::TempFile);
    bool lastRunCopied = false;
    {
        platform::TextWriter playedWriter(std::move(played.file));
        lastRunCopied = copyLastRun(lastDateLine, playedWriter);
    }

    platform::TextWriter newListWriter(std::move(newList.file));
    if (lastRunCopied && writeSurvivors(newListWriter))
        (void)putNewListInPlace();
    (void)platform::deleteFile(paths.playedList);
    endRun();
}

// listmend rewrites a playlist in place. It keeps the entries that were not
// played in the monitor's most recent logged run (the lines after the last
// date line of the play log "sg.log" in TMP) and that still name something
// that exists; blank and comment lines go with the missing files. An entry
// longer than a line holds (255 bytes) cannot be tested and is kept, whole.
// The played tracks are copied to "~listmend.tmp" and read back once into a
// table; the surviving entries are written to "$listmend.tmp", both in TMP,
// each created new and private to the run (under another name of the run's
// own when that one is taken). The play log and the played list are used
// only when they are the caller's own files and no links.
//
// The list is held under the tools' lock from the first look at it until it
// has been replaced, so that no other run of a tool that changes or appends
// to it comes between. The new list then takes the list's name in one step,
// so that the name holds the old list or the new one at every moment, a kill
// included: it is renamed over the list, or, from a TMP on another file
// system, first copied into the list's own directory and that copy renamed
// over it. The new list takes the old one's permission bits, owner and group
// just before. A read-only list is not replaced; its new form stays in TMP.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shorttext.h"
#include "platform.h"
#include "dateline.h"

namespace {

struct Paths {
    ShortText list;          // as it stood on the command line
    ShortText playLog;       // TMP/sg.log
    std::string tmp;         // the directory of the temporary files
    std::string playedList;  // TMP/~listmend.tmp (or its run's own name): the lines of the last run
    std::string newList;     // TMP/$listmend.tmp (or its run's own name): the surviving entries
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
using platform::Trust;

// The tracks of the last run, looked up by their bytes.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using PlayedTracks = std::unordered_set<std::string, ViewHash, std::equal_to<>>;

// A temporary file in TMP, new and private to the run; not when its name
// would be longer than 255 bytes (a cut would name another file).
[[nodiscard]] platform::PrivateFile createTempFile(std::string_view name)
{
    if (platform::tmpPathTooLong(name))
        return {FileStatus::AccessDenied, platform::File(), {}};
    return platform::createPrivateFile(paths.tmp, name);
}

// First pass over the log: the number of its last date line (counting its
// lines from 1), or 0 when it has none.
[[nodiscard]] std::int64_t findLastDateLine(platform::TextReader& log)
{
    std::int64_t counter = 0;
    std::int64_t lastDateLine = 0;
    ShortText line;
    do {
        log.readLine(line);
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
    bool opened = log.open(paths.playLog, Trust::OwnFile) == FileStatus::Ok;
    ShortText line;
    for (std::int64_t counter = 0; counter < lastDateLine; ++counter)
        log.readLine(line);
    do {
        log.readLine(line);
        played.writeLine(line);
    } while (!log.atEnd());
    bool logRead = opened && log.status() == FileStatus::Ok;
    (void)log.close();
    return played.close() == FileStatus::Ok && logRead;
}

// Reads the played list back, once, into the table. False when it cannot be
// read whole: the list is then left as it was.
[[nodiscard]] bool readPlayedTracks(PlayedTracks& played)
{
    platform::TextReader reader;
    if (reader.open(paths.playedList, Trust::OwnFile) != FileStatus::Ok)
        return false;
    ShortText line;
    do {
        reader.readLine(line);
        played.emplace(line.view());
    } while (!reader.atEnd());
    return reader.status() == FileStatus::Ok;
}

// Writes every entry of the list, in order, that was not played and names
// something that exists (wildcards match as a pattern); an entry too long to
// be tested is written whole. True when the whole list was read and the new
// list written so far without a failure.
[[nodiscard]] bool writeSurvivors(platform::TextReader& list, const PlayedTracks& played,
                                  platform::TextWriter& newList)
{
    list.keepWholeLines();
    ShortText entry;
    do {
        list.readLine(entry);
        if (list.lineCut())
            newList.writeLine(list.wholeLine());
        else if (!played.contains(entry.view()) && platform::anyEntryExists(entry))
            newList.writeLine(entry);
    } while (!list.atEnd());
    return list.status() == FileStatus::Ok && newList.flush() == FileStatus::Ok;
}

// A byte-for-byte copy of the new list into a file of its own.
[[nodiscard]] FileStatus copyNewList(platform::File& target)
{
    platform::OpenResult source = platform::openForReading(paths.newList, Trust::OwnFile);
    if (!source.ok())
        return source.status;
    std::array<char, 65536> block;
    for (;;) {
        platform::ReadResult moved = platform::copyBytes(source.file, target, block);
        if (moved.status != FileStatus::Ok || moved.count == 0)
            return moved.status;
    }
}

// From a TMP on another file system: a copy beside the list, with the list's
// attributes, is renamed over it; a copy that fails is deleted.
[[nodiscard]] bool replaceThroughACopyBeside(const platform::FileInfo& model)
{
    platform::PrivateFile beside = platform::createPrivateFile(platform::directoryPart(paths.list), newListName,
                                                               platform::longestHostPath);
    if (!beside.ok())
        return false;
    bool copied = copyNewList(beside.file) == FileStatus::Ok &&
                  platform::adoptAttributes(beside.file, model, false).status == FileStatus::Ok;
    if (beside.file.close() != FileStatus::Ok || !copied ||
        platform::replaceFile(beside.path, paths.list) != FileStatus::Ok) {
        (void)platform::deleteFile(beside.path);
        return false;
    }
    (void)platform::deleteFile(paths.newList);
    return true;
}

// The new list takes the list's permission bits, owner and group, then its
// name, in one step. A list with the read-only attribute stays as it is, and
// so does the new list in TMP, still private.
[[nodiscard]] bool putNewListInPlace(platform::TextWriter& newList, const platform::FileInfo& model)
{
    platform::AttributeResult found = platform::fileAttributes(paths.list);
    if (found.status != FileStatus::Ok || (found.attributes & platform::attr::readOnly)) {
        (void)newList.close();
        return false;
    }
    bool adopted = platform::adoptAttributes(newList.file(), model, false).status == FileStatus::Ok;
    if (newList.close() != FileStatus::Ok || !adopted)
        return false;
    FileStatus moved = platform::replaceFile(paths.newList, paths.list);
    if (moved != FileStatus::CrossDevice)
        return moved == FileStatus::Ok;
    return replaceThroughACopyBeside(model);
}

// The one way out, after a failure as after success: exit code 0. The
// list's lock goes with the program.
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
    if (platform::answerStandardOptions(argc, argv, "listmend", errorMessages[0],
                                        "Drops from a playlist the tracks of the monitor's last logged run and the "
                                        "files that are gone."))
        return 0;
    std::vector<ShortText> args = platform::programArguments(argc, argv);
    if (args.empty())
        stopWithError(ErrorCode::Usage);
    std::string tmp = platform::tmpDirectory();
    paths.list = args[0];
    paths.playLog = platform::tmpPath(playLogName);
    paths.tmp = tmp.empty() ? std::string(platform::rootDirectory) : tmp;

    // A name in TMP longer than 255 bytes would be cut to another file's name.
    platform::TextReader log;
    if (platform::tmpPathTooLong(playLogName) || log.open(paths.playLog, Trust::OwnFile) != FileStatus::Ok)
        stopWithError(ErrorCode::NoPlayLog);
    // A name longer than 255 bytes would be cut to another file's name. The
    // lock is held to the end.
    platform::OpenResult held;
    if (!platform::argumentTooLong(argc, argv, 1))
        held = platform::openForReadingLocked(paths.list);
    if (!held.ok())
        stopWithError(ErrorCode::OpeningList);
    platform::FileInfo listInfo = platform::fileInfo(held.file);
    platform::TextReader list;
    list.attach(std::move(held.file));

    std::int64_t lastDateLine = findLastDateLine(log);
    (void)log.close();
    if (lastDateLine == 0)
        endRun();

    platform::PrivateFile newList = createTempFile(newListName);
    if (!newList.ok())
        stopWithError(ErrorCode::TempFile);
    paths.newList = newList.path;
    platform::PrivateFile played = createTempFile(playedListName);
    if (!played.ok())
        stopWithError(ErrorCode::TempFile);
    paths.playedList = played.path;
    bool lastRunCopied = false;
    {
        platform::TextWriter playedWriter(std::move(played.file));
        lastRunCopied = copyLastRun(lastDateLine, playedWriter);
    }

    PlayedTracks playedTracks;
    platform::TextWriter newListWriter(std::move(newList.file));
    if (lastRunCopied && listInfo.ok() && readPlayedTracks(playedTracks) &&
        writeSurvivors(list, playedTracks, newListWriter)) {
        (void)putNewListInPlace(newListWriter, listInfo);
    } else {
        // A new list that could not be made whole is of no use to anybody.
        (void)newListWriter.close();
        (void)platform::deleteFile(paths.newList);
    }
    (void)newListWriter.close();
    (void)platform::deleteFile(paths.playedList);
    endRun();
}

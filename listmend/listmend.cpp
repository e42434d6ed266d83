// listmend rewrites a playlist in place. It keeps the entries that were not
// played in the monitor's most recent logged run (the lines after the last
// date line of the play log "sg.log" in TMP) and that still name something
// that exists; blank and comment lines go with the missing files. A relative
// entry is looked for from the current folder and from the list's own
// folder, and counts as played when the log names it by either absolute
// form; a file URL names its decoded path. An entry longer than a line holds
// (255 bytes), a URL of another kind and an entry holding a NUL byte cannot
// be tested and are kept, whole. In an extended list (first line "#EXTM3U")
// the '#' lines are no entries and stay, but an entry's own "#EXT" lines go
// with it. A list none of whose entries names anything that exists is left
// as it was, with a message: it was most likely read from the wrong folder.
// The played tracks are copied to "~listmend.tmp" and read back once into a
// table; the surviving entries are written to "$listmend.tmp", both in TMP,
// each created new and private to the run (under the name followed by "."
// and a random part when that one is taken). The play log is used only when
// it is the caller's own file and no link, and the played list only while its
// name still holds the file the run wrote; a list that is the play log is
// refused. A stop signal removes the run's temporary files before it ends.
//
// The list is held under the tools' lock from the first look at it until it
// has been replaced, so that no other run of a tool that changes or appends
// to it comes between. The new list then takes the list's name in one step,
// so that the name holds the old list or the new one at every moment, a kill
// included. It never goes there by its name in TMP, where somebody else could
// have put a file of their own under that name: its name in TMP is removed,
// and the file the run wrote is linked into the list's own folder through its
// descriptor and renamed over the list; from a TMP on another file system (or
// when somebody else holds a name of it) its bytes are copied into a file
// without a name in the list's folder, which is installed so. The new list
// takes the old one's permission bits, owner and group just before. A list
// given as a symbolic link is replaced where the link leads, and the link
// stays. A read-only list is not replaced; its new form stays in TMP.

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
    std::string currentFolder;  // where the tool runs, for relative entries
    std::string listFolder;     // the list's own folder, the other place relative entries are found
};
Paths paths;
// Where the entry at hand is looked for; its room is used again for every entry.
platform::EntryPlaces entryAtHand;

enum class ErrorCode { Usage, OpeningList, NoPlayLog, TempFile };

constexpr std::array<std::string_view, 4> errorMessages = {
    "usage: listmend listname",
    "error opening listfile",
    "sg.log not found",
    "unable to create temp file",
};

constexpr std::string_view nothingExistsText =
    "list left as it was: none of its entries names a file that exists here or in the list's folder";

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

// A temporary file in TMP, new and private to the run, that a stop signal
// removes; not when its name would be longer than 255 bytes (a cut would
// name another file).
[[nodiscard]] platform::PrivateFile createTempFile(std::string_view name)
{
    if (platform::tmpPathTooLong(name))
        return {FileStatus::AccessDenied, platform::File(), {}};
    return platform::createRunFile(paths.tmp, name);
}

// Removes a temporary file's name, while it still holds the run's own file.
void removeTempName(const std::string& path, const platform::File& file)
{
    if (platform::namesOpenFile(path, file))
        (void)platform::deleteFile(path);
    platform::releaseRunFile(path);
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

// What became of a step that writes a temporary file.
enum class Step { Done, Failed, TempFileFailed };

// Second pass: every line after the last date line goes to the played list,
// at least one. Done when the log was read and the played list written
// whole: a played list cut short would keep played tracks in the list.
// TempFileFailed when the played list could not be written (TMP full).
[[nodiscard]] Step copyLastRun(std::int64_t lastDateLine, platform::TextWriter& played)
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
    if (played.flush() != FileStatus::Ok)
        return Step::TempFileFailed;
    return logRead ? Step::Done : Step::Failed;
}

// Reads the played list back, once, into the table: by its name, or, when
// somebody else has put another file under that name, through the file the
// run wrote itself. False when it cannot be read whole: the list is then
// left as it was.
[[nodiscard]] bool readPlayedTracks(platform::File& written, PlayedTracks& played)
{
    platform::OpenResult opened = platform::openForReading(paths.playedList, Trust::OwnFile);
    platform::FileInfo reached = opened.ok() ? platform::fileInfo(opened.file) : platform::FileInfo();
    platform::FileInfo own = platform::fileInfo(written);
    bool sameFile = reached.ok() && own.ok() && reached.device == own.device && reached.inode == own.inode;
    if (!sameFile) {
        if (platform::namesOpenFile(paths.playedList, written))
            return false;
        opened = platform::reopenFile(written, false);
    }
    if (!opened.ok())
        return false;
    platform::TextReader reader;
    reader.attach(std::move(opened.file));
    ShortText line;
    do {
        reader.readLine(line);
        played.emplace(line.view());
    } while (!reader.atEnd());
    return reader.status() == FileStatus::Ok;
}

// What the pass over the list saw: how many entries it holds (empty lines
// aside) and how many of them name something that exists or cannot be
// tested. None of many means the list was read from the wrong folder.
struct ListSurvey {
    std::int64_t entries = 0;
    std::int64_t present = 0;
};

// True when the log names the entry's file: by the entry's text, or by the
// absolute form of a relative name (from the current folder or the list's)
// or of a file URL.
[[nodiscard]] bool wasPlayed(std::string_view entry, const platform::EntryPlaces& places, const PlayedTracks& played)
{
    if (played.contains(entry))
        return true;
    if (places.form == platform::EntryForm::FileUrl)
        return played.contains(places.here);
    if (!places.fromCurrentFolder.empty() && played.contains(places.fromCurrentFolder))
        return true;
    return !places.inListFolder.empty() && places.inListFolder != places.fromCurrentFolder &&
           played.contains(places.inListFolder);
}

// Whether one entry stays: one too long to be tested stays whole, and so
// does one that names nothing testable here (a stream URL, a NUL byte);
// otherwise it stays when it was not played and names something that exists.
[[nodiscard]] bool keepEntry(std::string_view entry, bool cut, const PlayedTracks& played, ListSurvey& survey)
{
    if (!entry.empty())
        ++survey.entries;
    if (cut) {
        ++survey.present;
        return true;
    }
    const platform::EntryPlaces& places = entryAtHand;
    platform::entryPlaces(entry, paths.currentFolder, paths.listFolder, entryAtHand);
    if (places.form == platform::EntryForm::Untestable) {
        ++survey.present;
        return !played.contains(entry);
    }
    bool playedEntry = wasPlayed(entry, places, played);
    // A played entry is looked at only while nothing of the list was found.
    if (playedEntry && survey.present > 0)
        return false;
    bool exists = platform::entryExists(places);
    if (exists)
        ++survey.present;
    return exists && !playedEntry;
}

// Writes the #EXT lines that waited for an entry, and forgets them.
void writeOwnLines(std::vector<std::string>& ownLines, platform::TextWriter& newList)
{
    for (const std::string& own : ownLines)
        newList.writeLine(own);
    ownLines.clear();
}

// Writes every entry of the list, in order, that keepEntry keeps. In an
// extended list the header and every other '#' line stay where they stand,
// except an entry's own run of "#EXT" lines just before it, which goes where
// the entry goes. Done when the whole list was read and the new list written
// without a failure; TempFileFailed when the new list could not be written
// (TMP full).
[[nodiscard]] Step writeSurvivors(platform::TextReader& list, const PlayedTracks& played,
                                  platform::TextWriter& newList, ListSurvey& survey)
{
    list.keepWholeLines();
    ShortText line;
    bool firstLine = true;
    bool extended = false;
    std::vector<std::string> ownLines;  // the #EXT lines that wait for their entry
    do {
        list.readLine(line);
        std::string_view text = list.lineCut() ? list.wholeLine() : line.view();
        if (firstLine) {
            text = platform::withoutByteOrderMark(text);
            extended = platform::isExtendedHeader(text);
            firstLine = false;
        }
        if (extended && platform::isListComment(text)) {
            if (platform::isEntryOwnLine(text)) {
                ownLines.emplace_back(text);
                continue;
            }
            writeOwnLines(ownLines, newList);
            newList.writeLine(text);
        } else if (keepEntry(text, list.lineCut(), played, survey)) {
            writeOwnLines(ownLines, newList);
            newList.writeLine(text);
        } else {
            ownLines.clear();
        }
    } while (!list.atEnd());
    writeOwnLines(ownLines, newList);
    if (newList.flush() != FileStatus::Ok)
        return Step::TempFileFailed;
    return list.status() == FileStatus::Ok ? Step::Done : Step::Failed;
}

// True when a list with entries has none that names anything that exists:
// replacing it would empty it by mistake.
[[nodiscard]] bool namesNothingThatExists(const ListSurvey& survey)
{
    return survey.entries > 0 && survey.present == 0;
}

// A byte-for-byte copy of the new list, from its start, into a file of its own.
[[nodiscard]] FileStatus copyNewList(platform::File& source, platform::File& target)
{
    if (FileStatus rewound = platform::seek(source, 0); rewound != FileStatus::Ok)
        return rewound;
    std::array<char, 65536> block;
    for (;;) {
        platform::ReadResult moved = platform::copyBytes(source, target, block);
        if (moved.status != FileStatus::Ok || moved.count == 0)
            return moved.status;
    }
}

// A copy in the list's own folder, made without a name (or under one that
// the run removes), with the list's attributes, takes the list's place.
[[nodiscard]] bool replaceThroughACopyBeside(platform::File& newList, const std::string& target,
                                             const platform::FileInfo& model)
{
    platform::PrivateFile beside = platform::createUnnamedFile(platform::directoryPart(target), newListName);
    if (!beside.ok())
        return false;
    bool copied = copyNewList(newList, beside.file) == FileStatus::Ok &&
                  platform::syncFile(beside.file) == FileStatus::Ok &&
                  platform::adoptAttributes(beside.file, model, false).status == FileStatus::Ok;
    FileStatus installed = FileStatus::Other;
    if (copied)
        installed = beside.path.empty() ? platform::installFile(beside.file, target, newListName)
                                        : platform::replaceFile(beside.file, beside.path, target);
    if (!beside.path.empty()) {
        if (installed != FileStatus::Ok)
            removeTempName(beside.path, beside.file);
        platform::releaseRunFile(beside.path);
    }
    return installed == FileStatus::Ok && beside.file.close() == FileStatus::Ok;
}

// The new list takes the list's permission bits, owner and group, then its
// name, in one step. A list with the read-only attribute stays as it is, and
// so does the new list in TMP, still private; so does one that cannot be
// flushed to the disk. The new list is linked into the list's folder through
// the run's descriptor and its name in TMP goes; a file of which somebody
// else holds a name then (taken away from TMP meanwhile) is never given the
// list's bits, but copied.
[[nodiscard]] bool putNewListInPlace(platform::TextWriter& newList, const platform::FileInfo& model)
{
    platform::AttributeResult found = platform::fileAttributes(paths.list);
    platform::PathResult target = platform::resolvePath(paths.list);
    if (found.status != FileStatus::Ok || (found.attributes & platform::attr::readOnly) || !target.ok() ||
        platform::syncFile(newList.file()) != FileStatus::Ok) {
        platform::releaseRunFile(paths.newList);
        return false;
    }
    platform::PathResult beside =
        platform::linkOpenFile(newList.file(), platform::directoryPart(target.path), newListName);
    removeTempName(paths.newList, newList.file());
    if (!beside.ok())
        return beside.status == FileStatus::CrossDevice &&
               replaceThroughACopyBeside(newList.file(), target.path, model);
    platform::FileInfo now = platform::fileInfo(newList.file());
    bool replaced = false;
    if (now.ok() && now.links == 1) {
        replaced = platform::adoptAttributes(newList.file(), model, false).status == FileStatus::Ok &&
                   platform::replaceFile(newList.file(), beside.path, target.path) == FileStatus::Ok;
        if (!replaced)
            removeTempName(beside.path, newList.file());
    } else {
        removeTempName(beside.path, newList.file());
        replaced = replaceThroughACopyBeside(newList.file(), target.path, model);
    }
    platform::releaseRunFile(beside.path);
    return replaced;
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
    paths.currentFolder = platform::currentDirectory();
    paths.listFolder = platform::listFolder(paths.currentFolder, paths.list);

    // A name in TMP longer than 255 bytes would be cut to another file's name.
    platform::TextReader log;
    if (platform::tmpPathTooLong(playLogName) || log.open(paths.playLog, Trust::OwnFile) != FileStatus::Ok)
        stopWithError(ErrorCode::NoPlayLog);
    // A name longer than 255 bytes would be cut to another file's name, and
    // the play log is no list: rewritten as one, it would lose its runs. The
    // lock is held to the end.
    platform::OpenResult held;
    if (!platform::argumentTooLong(argc, argv, 1) && !platform::isSameFile(paths.list, paths.playLog))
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
    platform::TextWriter playedWriter(std::move(played.file));
    platform::TextWriter newListWriter(std::move(newList.file));
    Step step = copyLastRun(lastDateLine, playedWriter);

    PlayedTracks playedTracks;
    ListSurvey survey;
    if (step == Step::Done && (!listInfo.ok() || !readPlayedTracks(playedWriter.file(), playedTracks)))
        step = Step::Failed;
    if (step == Step::Done)
        step = writeSurvivors(list, playedTracks, newListWriter, survey);
    if (step == Step::Done && namesNothingThatExists(survey)) {
        // Read from the wrong folder, most likely: the list is kept.
        std::fwrite(nothingExistsText.data(), 1, nothingExistsText.size(), stdout);
        std::fputs("\r\n", stdout);
        removeTempName(paths.newList, newListWriter.file());
    } else if (step == Step::Done) {
        (void)putNewListInPlace(newListWriter, listInfo);
    } else {
        // A new list that could not be made whole is of no use to anybody.
        removeTempName(paths.newList, newListWriter.file());
    }
    (void)newListWriter.close();
    removeTempName(paths.playedList, playedWriter.file());
    (void)playedWriter.close();
    if (step == Step::TempFileFailed)
        stopWithError(ErrorCode::TempFile);
    endRun();
}

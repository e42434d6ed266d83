// trackjump makes the player skip the track that it is playing. It takes the
// track's path from the first line of sgprobe.txt in TMP, keeps a side copy of
// the track in the track's directory, empties the track in place so that the
// player runs into its end and moves on, waits until sgprobe.txt names another
// track (about five seconds at most), and gives the track its bytes back; the
// side copy is gone afterwards. A second run on a track that one run is
// skipping leaves it alone. Once the track is locked, the track and its side
// copy are used through the descriptors of their first opens, so that a name
// that somebody swaps in a shared folder never leads the skip to another
// file. While the track is empty, a note in TMP says which side copy holds
// it, so that the track of a run killed then is restored by the next run.
// The side copy is private (0600) until it is complete and takes the track's
// mode, owner and times; the track comes back with its own. From the start
// of the copy to the end of the restore, Ctrl+C, SIGTERM and SIGHUP are held
// back, and from the emptying on Ctrl+Z too, so an interrupt never leaves the
// track empty, nor a copy of it behind.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "shorttext.h"

#include "platform.h"
#include "screenbox.h"

namespace {

using platform::FileStatus;
using platform::Trust;

// ---- Settings ----------------------------------------------------------------

constexpr std::string_view currentTrackFileName = "sgprobe.txt";
constexpr std::string_view activityMarkerName = "sgworks.000";
constexpr std::string_view writeProbeName = "t$stf$le.5$4";
constexpr std::string_view sideCopyName = "$#%@#sg.mp$";
// The note in TMP that ties a side copy to its track while the track is
// empty; one per run, each under its own name beginning so.
constexpr std::string_view noteName = "sgsidecopy.txt";
constexpr std::string_view noteHeader = "trackjump side copy";

// The copy moves blocks this large; the box counts 1024-byte blocks all the
// same (see screenbox::CopyBox).
constexpr std::size_t copyBlockSize = 64 * 1024;

// The wait gives up after this many polls plus one, a pause apart, about five
// seconds in all when nothing changes.
constexpr int pollLimit = 1000;
constexpr std::uint32_t pollPauseMs = 5;

constexpr int boxWidth = 30;
constexpr int boxForeground = 15;  // white
constexpr int boxBackground = 3;   // cyan
constexpr int boxStyle = screenbox::doubleLine;
constexpr std::string_view boxCaption = "Skipping...";

ShortText currentTrackPath;  // TMP + '/' + sgprobe.txt
ShortText activityMarkerPath;
ShortText trackPath;         // the first line of the current-track file
platform::File trackLock;    // the tools' lock on the track, held to the end
platform::File track;        // the track itself, for reading and writing
platform::FileInfo trackInfo;  // the track's mode, owner and times before the skip
platform::PrivateFile sideCopy;  // its path is the name the side copy got
platform::PrivateFile note;  // the note in TMP, locked while this run lives
// The side copy has the track's mode, owner, group and times, so that it can
// take the track's place.
bool sideCopyLikeTrack = false;

// ---- Messages ----------------------------------------------------------------

constexpr std::string_view usageText = "usage: trackjump";
constexpr std::string_view noTmpMessage = "Unable to skip: TMP environment variable is undefined";
constexpr std::string_view noCurrentTrackMessage = "SG Probe file not found";
constexpr std::string_view emptyCurrentTrackMessage = "SG Probe file is empty or access denied";
constexpr std::string_view readonlyDriveMessage = "Unable to skip: readonly drive";
constexpr std::string_view attemptingMessage = "Attempting to skip ";
constexpr std::string_view attemptingEnd = "...";
constexpr std::string_view readonlyTrackMessage = " is readonly, unable to skip";
constexpr std::string_view copyFailedMessage = "Skip failed for some reason";
constexpr std::string_view emptyingFailedMessage = "error rewriting";
constexpr std::string_view restoreFailedMessage = " restore failed; you may restore it manually from ";

// ---- Procedures ----------------------------------------------------------------

// Writes one console line made of the parts.
void writeMessage(std::initializer_list<std::string_view> parts)
{
    for (std::string_view part : parts)
        platform::console::write(part);
    platform::console::writeLine("");
}

// Writes one console line made of the parts and ends the program.
[[noreturn]] void stopWithMessage(std::initializer_list<std::string_view> parts)
{
    writeMessage(parts);
    platform::console::flush();
    std::exit(0);
}

// The copy itself, in large blocks, with the box as a copy in 1024-byte
// blocks shows it, and the destination synced to the disk at the end. True
// when the copy did not complete (whatever the destination holds by then
// stays), and, with stopOnSignal, when a held stop signal has arrived.
[[nodiscard]] bool copyBlocks(platform::File& from, platform::File& to, bool stopOnSignal)
{
    platform::SizeResult size = platform::fileSize(from);
    if (size.status != FileStatus::Ok)
        return true;
    std::array<char, copyBlockSize> buffer;
    screenbox::CopyBox box{boxWidth, boxForeground, boxBackground, boxCaption, boxStyle, false, size.size};
    std::uint64_t copied = 0;
    for (;;) {
        if (stopOnSignal && platform::stopSignalPending())
            return true;
        platform::ReadResult moved = platform::copyBytes(from, to, buffer);
        if (moved.status != FileStatus::Ok)
            return true;
        if (moved.count == 0)
            break;
        copied += moved.count;
        screenbox::showCopied(box, copied);
    }
    screenbox::showCopyEnd(box, copied);
    // The copy is on the disk before anything relies on it (the track is
    // emptied next); a stop signal that arrived meanwhile still counts.
    bool synced = platform::syncFile(to) == FileStatus::Ok;
    return !synced || (stopOnSignal && platform::stopSignalPending());
}

// Copies from over to with the progress box, the cursor hidden meanwhile.
// The console cursor is put back where it was, so that a line written next
// comes below the lines before the box. True when the copy did not complete.
[[nodiscard]] bool copyFileWithProgress(platform::File& from, platform::File& to, bool stopOnSignal)
{
    platform::console::Position cursor = platform::console::cursor();
    screenbox::hideCursor();
    bool failed = copyBlocks(from, to, stopOnSignal);
    screenbox::showCursor();
    platform::console::setCursor(cursor.column, cursor.row);
    return failed;
}

// Rewrites to from the first byte of from, in place: to is emptied first and
// then holds from's bytes. True when that is done.
[[nodiscard]] bool copyInPlace(platform::File& from, platform::File& to)
{
    return platform::seek(from, 0) == FileStatus::Ok && platform::seek(to, 0) == FileStatus::Ok &&
           platform::setFileSize(to, 0) == FileStatus::Ok && !copyFileWithProgress(from, to, false);
}

// The TMP directory's two files. Stops when TMP is unset or empty; a TMP too
// long for the names holds no such files.
void findTmpFiles()
{
    if (platform::tmpDirectory().empty())
        stopWithMessage({noTmpMessage});
    if (platform::tmpPathTooLong(currentTrackFileName) || platform::tmpPathTooLong(activityMarkerName))
        stopWithMessage({noCurrentTrackMessage});
    currentTrackPath = platform::tmpPath(currentTrackFileName);
    activityMarkerPath = platform::tmpPath(activityMarkerName);
}

// ---- Notes of side copies ------------------------------------------------------
//
// Before a run empties its track it writes a note in TMP, of the caller's own:
// the track's and the side copy's names (absolute) and which files they are
// (device and inode), and the side copy's size, which it has in full by then.
// Once the track is empty, the note gets the track's change time as well: a
// file that has changed since (or a new file that took the inode's number)
// is never mistaken for the emptied track.
// The run holds the note's lock for its whole life and removes the note once
// the track has its bytes again. A note that nobody holds is that of a run
// that ended without its restore (a kill, or a restore that failed): a later
// run settles it before its own skip.

// What a note says.
struct Note {
    std::string track;
    std::string sideCopy;
    platform::FileIdentity trackFile;
    platform::FileIdentity sideCopyFile;
    std::uint64_t size = 0;
    bool emptiedKnown = false;  // the track's change time once it was emptied
    platform::FileTime emptied;
};

std::string absolutePath(std::string_view path)
{
    if (!path.empty() && path[0] == platform::separator)
        return std::string(path);
    std::string here = platform::currentDirectory();
    return here.empty() ? std::string(path) : platform::joinPath(here, path);
}

std::string identityText(const platform::FileIdentity& identity)
{
    return std::to_string(identity.device) + " " + std::to_string(identity.inode);
}

std::string timeText(const platform::FileTime& time)
{
    return std::to_string(time.seconds) + " " + std::to_string(time.nanoseconds);
}

// Reads the decimal numbers of a line into values; true when the line holds
// exactly that many, one blank apart.
bool readNumbers(std::string_view line, std::span<std::uint64_t> values)
{
    const char* at = line.data();
    const char* end = line.data() + line.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && (at == end || *at++ != ' '))
            return false;
        auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc() || next == at)
            return false;
        at = next;
    }
    return at == end;
}

// The next line of the note, whole however long.
std::string wholeLine(platform::TextReader& reader)
{
    ShortText line = reader.readLine();
    return reader.lineCut() ? std::string(reader.wholeLine()) : std::string(line.view());
}

// Reads the note from its open file; false when it is not a whole note.
[[nodiscard]] bool readNote(platform::File& file, Note& note)
{
    platform::OpenResult opened = platform::reopenFile(file, false);
    if (!opened.ok())
        return false;
    platform::TextReader reader;
    reader.keepWholeLines();
    reader.attach(std::move(opened.file));
    if (wholeLine(reader) != noteHeader)
        return false;
    note.track = wholeLine(reader);
    note.sideCopy = wholeLine(reader);
    std::array<std::uint64_t, 2> track{};
    std::array<std::uint64_t, 3> copy{};
    if (!readNumbers(wholeLine(reader), track) || !readNumbers(wholeLine(reader), copy))
        return false;
    note.trackFile = {true, track[0], track[1]};
    note.sideCopyFile = {true, copy[0], copy[1]};
    note.size = copy[2];
    if (!reader.atEnd()) {
        std::array<std::uint64_t, 2> emptied{};
        if (!readNumbers(wholeLine(reader), emptied))
            return false;
        note.emptiedKnown = true;
        note.emptied = {static_cast<std::int64_t>(emptied[0]), static_cast<std::int64_t>(emptied[1])};
    }
    return reader.status() == FileStatus::Ok && reader.atEnd() && !note.track.empty() && !note.sideCopy.empty();
}

// Names the side copy for the user to restore the track from, as a restore
// that failed does; the run goes on.
void nameSideCopy(const Note& note)
{
    writeMessage({note.track, restoreFailedMessage, note.sideCopy});
}

// Restores the track of a note from its side copy where that is still plain:
// the side copy is the very file written, whole; the track is the very file
// emptied, still empty and unchanged since, or its name is free (a run killed
// between the delete and the new name). Where the track is whole already, or
// the side copy has its name, only the side copy's name goes. Where the name
// holds another file, or a file changed since the emptying (a copy back cut
// short, say), or the restore fails, the side copy is named and stays. True
// when the note is settled; false while it still stands (a run is skipping
// the track now, or the side copy was named).
[[nodiscard]] bool settleNote(const Note& note)
{
    platform::OpenResult copy = platform::openForReading(note.sideCopy);
    if (!copy.ok() || !platform::namesOpenFile(note.sideCopy, copy.file) ||
        platform::fileIdentity(copy.file) != note.sideCopyFile)
        return true;  // no side copy left to restore from
    platform::SizeResult copySize = platform::fileSize(copy.file);
    if (copySize.status != FileStatus::Ok || copySize.size != note.size)
        return true;  // not the side copy that was written
    platform::OpenResult locked = platform::lockPath(note.track, platform::LockWait::DontWait);
    if (locked.status == FileStatus::Busy)
        return false;
    if (locked.status == FileStatus::NotFound) {
        if (platform::linkName(copy.file, note.track) != FileStatus::Ok) {
            nameSideCopy(note);
            return false;
        }
        (void)platform::deleteName(note.sideCopy, copy.file);
        return true;
    }
    platform::FileIdentity atTrack = locked.ok() ? platform::fileIdentity(locked.file) : platform::FileIdentity{};
    if (atTrack.known && atTrack == note.sideCopyFile) {
        (void)platform::deleteName(note.sideCopy, copy.file);
        return true;
    }
    platform::SizeResult trackSize = locked.ok() ? platform::fileSize(locked.file) : platform::SizeResult{};
    if (!atTrack.known || atTrack != note.trackFile || trackSize.status != FileStatus::Ok ||
        trackSize.size > note.size) {
        nameSideCopy(note);
        return false;
    }
    if (trackSize.size < note.size) {
        platform::FileTime changed = platform::fileInfo(locked.file).changed;
        if (trackSize.size != 0 || !note.emptiedKnown || changed.seconds != note.emptied.seconds ||
            changed.nanoseconds != note.emptied.nanoseconds) {
            nameSideCopy(note);
            return false;
        }
        platform::OpenResult to = platform::reopenFile(locked.file, true);
        platform::FileInfo copied = platform::fileInfo(copy.file);  // it has the track's times
        bool restored = to.ok() && copied.ok() && copyInPlace(copy.file, to.file);
        if (restored) {
            platform::FileInfo model = platform::fileInfo(to.file);
            model.accessed = copied.accessed;
            model.modified = copied.modified;
            (void)platform::adoptAttributes(to.file, model, true);
            restored = to.file.close() == FileStatus::Ok;
        }
        if (!restored) {
            nameSideCopy(note);
            return false;
        }
    }
    (void)platform::deleteName(note.sideCopy, copy.file);
    return true;
}

// Settles the note at path when no run holds it, and removes it when it is
// settled or is no whole note (a run that is only writing its note finds it
// gone and writes it again).
void settleNoteFile(const std::string& path)
{
    platform::OpenResult opened = platform::openForReading(path, Trust::OwnFile);
    if (!opened.ok() || platform::lockFile(opened.file, platform::LockWait::DontWait) != FileStatus::Ok ||
        !platform::namesOpenFile(path, opened.file))
        return;
    Note note;
    if (!readNote(opened.file, note) || settleNote(note))
        (void)platform::deleteName(path, opened.file);
}

// Settles the notes of earlier runs in TMP, the stop signals held meanwhile.
void settleEarlierRuns()
{
    std::string tmp = platform::tmpDirectory();
    std::string pattern = platform::joinPath(tmp, noteName) + "*";
    platform::DirSearch search;
    platform::FoundEntry entry;
    if (search.first(pattern, 0, entry) != FileStatus::Ok)
        return;
    platform::holdStopSignals();
    do
        settleNoteFile(platform::joinPath(tmp, entry.name.view()));
    while (search.next(entry));
    search.close();
    platform::console::flush();
    platform::releaseStopSignals();
}

// ---- The skip ------------------------------------------------------------------

// trackPath: the whole first line of the current-track file, unchanged. Only
// the caller's own file counts, never one reached through a link.
void readTrackPath()
{
    platform::TextReader reader;
    if (reader.open(currentTrackPath, Trust::OwnFile) != FileStatus::Ok)
        stopWithMessage({noCurrentTrackMessage});
    trackPath = reader.readLine();
    // A line cut at 255 bytes names another file than the playing one.
    bool unreadable = reader.status() != FileStatus::Ok || trackPath.empty() || reader.lineCut();
    (void)reader.close();
    if (unreadable)
        stopWithMessage({emptyCurrentTrackMessage});
}

// A track directory so deep that the probe's name would pass 255 bytes
// cannot hold the skip's files under their names: nothing is touched.
void refuseDeepDirectory(std::string_view directory)
{
    if (directory.size() + writeProbeName.size() > ShortText::capacity)
        stopWithMessage({copyFailedMessage});
}

// Creates and removes an empty probe file in the track's directory; stops
// when files cannot be created there. The probe is a new file of its own,
// so no file already there (a link, a track of that name) is touched; its
// name is removed only while it holds the probe.
void probeTrackDirectory(std::string_view directory)
{
    platform::PrivateFile probe = platform::createPrivateFile(directory, writeProbeName, platform::longestHostPath);
    if (!probe.ok())
        stopWithMessage({readonlyDriveMessage});
    (void)platform::deleteName(probe.path, probe.file);
    (void)probe.file.close();
}

// A track that cannot be examined counts as writable.
void refuseReadonlyTrack()
{
    platform::AttributeResult found = platform::fileAttributes(trackPath);
    if (found.status == FileStatus::Ok && (found.attributes & platform::attr::readOnly))
        stopWithMessage({trackPath, readonlyTrackMessage});
}

// Takes the tools' lock on the track for the rest of the run. Another run
// that holds it is skipping this very track: this one stops, the track left
// alone, as does a run that cannot lock it (a missing track, say). The track
// is then opened once more through the lock's descriptor, not by its name,
// for reading and writing (for reading alone where the caller may not write
// it: its emptying then fails), so that the skip works on the very file
// locked, whatever its name holds later.
void lockTrack()
{
    platform::OpenResult locked = platform::lockPath(trackPath, platform::LockWait::DontWait);
    if (!locked.ok())
        stopWithMessage({copyFailedMessage});
    trackLock = std::move(locked.file);
    platform::OpenResult opened = platform::reopenFile(trackLock, true);
    if (opened.status == FileStatus::AccessDenied)
        opened = platform::reopenFile(trackLock, false);
    if (!opened.ok())
        stopWithMessage({copyFailedMessage});
    track = std::move(opened.file);
}

// Removes this run's note, while its name holds it.
void dropNote()
{
    if (!note.file.isOpen())
        return;
    (void)platform::deleteName(note.path, note.file);
    (void)note.file.close();
}

// Stops with the message after removing the side copy: the track is intact.
[[noreturn]] void stopWithoutSideCopy(std::string_view message)
{
    (void)platform::deleteName(sideCopy.path, sideCopy.file);
    (void)sideCopy.file.close();
    dropNote();
    platform::releaseStopSignals();  // one that arrived ends the program here
    stopWithMessage({message});
}

// The side copy: a new private file beside the track (never one that is
// there already, such as the side copy of an earlier run that could not
// restore its track), complete and on the disk, then with the track's mode,
// owner, group and times. A copy that fails or is interrupted is removed.
// It stays open: the restore reads it through its descriptor.
void makeSideCopy(std::string_view directory)
{
    trackInfo = platform::fileInfo(track);
    if (!trackInfo.ok())
        stopWithMessage({copyFailedMessage});
    sideCopy = platform::createPrivateFile(directory, sideCopyName);
    if (!sideCopy.ok())
        stopWithMessage({copyFailedMessage});
    if (copyFileWithProgress(track, sideCopy.file, true))
        stopWithoutSideCopy(copyFailedMessage);
    platform::AdoptResult adopted = platform::adoptAttributes(sideCopy.file, trackInfo, true);
    sideCopyLikeTrack = adopted.status == FileStatus::Ok && adopted.ownerKept;
}

// Writes this run's note, locked, whole and on the disk, before the track
// is emptied. A skip that cannot be noted is not begun.
void writeNote()
{
    platform::SizeResult size = platform::fileSize(sideCopy.file);
    if (size.status != FileStatus::Ok)
        stopWithoutSideCopy(copyFailedMessage);
    std::string text = std::string(noteHeader) + "\r\n" + absolutePath(trackPath.view()) + "\r\n" +
                       absolutePath(sideCopy.path) + "\r\n" + identityText(platform::fileIdentity(track)) + "\r\n" +
                       identityText(platform::fileIdentity(sideCopy.file)) + " " + std::to_string(size.size) +
                       "\r\n";
    // A run that settles notes may have taken this one for an unfinished
    // note and removed it before the lock was taken: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        note = platform::createPrivateFile(platform::tmpDirectory(), noteName, platform::longestHostPath);
        if (!note.ok())
            break;
        if (platform::lockFile(note.file, platform::LockWait::Wait) != FileStatus::Ok ||
            platform::write(note.file, text) != FileStatus::Ok || platform::syncFile(note.file) != FileStatus::Ok) {
            dropNote();
            break;
        }
        if (platform::namesOpenFile(note.path, note.file))
            return;
        (void)note.file.close();
    }
    (void)note.file.close();
    stopWithoutSideCopy(copyFailedMessage);
}

// Truncates the track to zero length in place: the player, which holds it
// open, runs into its end. A track that cannot be emptied is intact. The
// note then gets the emptied track's change time; where that fails, a later
// run names the side copy instead of restoring from it.
void emptyTrack()
{
    if (platform::setFileSize(track, 0) != FileStatus::Ok)
        stopWithoutSideCopy(emptyingFailedMessage);
    platform::FileTime emptied = platform::fileInfo(track).changed;
    (void)(platform::write(note.file, timeText(emptied) + "\r\n") == FileStatus::Ok &&
           platform::syncFile(note.file) == FileStatus::Ok);
}

// How the wait ended.
enum class WaitEnd : std::uint8_t {
    NextTrack,      // another track named, or the current-track file could not be read
    MarkerAbsent,
    PollLimit,      // the player never moved on
    StopSignal,
};

// Polls the current-track file, a pause apart, until it names another track,
// cannot be read, the activity marker is gone, the polls run out, or a held
// stop signal asks for the end. Only the caller's own files count, never
// links.
[[nodiscard]] WaitEnd waitForNextTrack()
{
    platform::TextReader reader;
    ShortText lastSeen;
    int polls = 0;
    for (;;) {
        ++polls;
        bool opened = reader.open(currentTrackPath, Trust::OwnFile) == FileStatus::Ok;
        bool markerAbsent = !platform::entryExists(activityMarkerPath, Trust::OwnFile);
        bool failed = false;
        if (opened) {
            if (!markerAbsent) {
                lastSeen = reader.readLine();
                failed = reader.status() != FileStatus::Ok;
            }
            failed = reader.close() != FileStatus::Ok || failed;
        }
        if (markerAbsent)
            return WaitEnd::MarkerAbsent;
        if (lastSeen.view() != trackPath.view() || failed)
            return WaitEnd::NextTrack;
        if (polls > pollLimit)
            return WaitEnd::PollLimit;
        if (platform::stopSignalPending())
            return WaitEnd::StopSignal;
        platform::sleepMs(pollPauseMs);
    }
}

// Stops, naming the side copy, when the restore failed.
[[noreturn]] void stopRestoreFailed()
{
    stopWithMessage({trackPath, restoreFailedMessage, sideCopy.path});
}

// Copies the side copy back over the track in place (the track's own file,
// mode and owner stay), gives the track its times back where the caller may,
// and deletes the side copy's name.
void copyBack()
{
    platform::OpenResult from = platform::reopenFile(sideCopy.file, false);
    if (!from.ok() || !copyInPlace(from.file, track))
        stopRestoreFailed();
    (void)platform::adoptAttributes(track, trackInfo, true);
    (void)platform::deleteName(sideCopy.path, sideCopy.file);
}

// The track's name is free, and the side copy could not take it (a file
// system without hard links, or a file that took the name meanwhile): a new
// file under the name, never one that is there, gets the side copy's bytes
// and the track's mode, owner and times.
void copyToNewTrack()
{
    platform::OpenResult from = platform::reopenFile(sideCopy.file, false);
    platform::OpenResult to;
    if (from.ok())
        to = platform::createNewFile(trackPath);
    if (!to.ok() || copyFileWithProgress(from.file, to.file, false) ||
        platform::adoptAttributes(to.file, trackInfo, true).status != FileStatus::Ok ||
        to.file.close() != FileStatus::Ok)
        stopRestoreFailed();
    (void)platform::deleteName(sideCopy.path, sideCopy.file);
}

// Puts the side copy back under the track's name, when it is like the track
// in mode, owner and times and the track has no other names that would stay
// on the emptied file (more hard links). The track's name is deleted only
// while it holds the track itself; the side copy's name is moved there while
// it holds the side copy itself, and otherwise the side copy's own file takes
// the name (whatever its name holds by now). Otherwise (a track that cannot
// be deleted, a name that is a symbolic link or holds another file by now,
// another user's track whose owner the side copy could not take) the side
// copy is copied back into the track's own file.
void restoreTrack()
{
    if (sideCopyLikeTrack && platform::fileInfo(track).links == 1 &&
        platform::deleteName(trackPath, track) == FileStatus::Ok) {
        if (platform::namesOpenFile(sideCopy.path, sideCopy.file) &&
            platform::moveFile(sideCopy.path, trackPath) == FileStatus::Ok)
            return;
        if (platform::linkName(sideCopy.file, trackPath) == FileStatus::Ok)
            (void)platform::deleteName(sideCopy.path, sideCopy.file);
        else
            copyToNewTrack();
        return;
    }
    copyBack();
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "trackjump", usageText,
                                        "Makes the player skip the track it is playing, and puts the file back."))
        return 0;
    screenbox::initVideoBuffer();
    findTmpFiles();
    settleEarlierRuns();
    readTrackPath();
    std::string_view trackDirectory = platform::directoryPart(trackPath);
    refuseDeepDirectory(trackDirectory);
    probeTrackDirectory(trackDirectory);
    writeMessage({attemptingMessage, trackPath, attemptingEnd});
    refuseReadonlyTrack();
    lockTrack();

    platform::holdStopSignals();
    makeSideCopy(trackDirectory);
    writeNote();
    platform::holdStopKey();
    emptyTrack();
    WaitEnd end = waitForNextTrack();
    restoreTrack();
    dropNote();
    // The player never moved on: the skip did not happen.
    if (end == WaitEnd::PollLimit)
        writeMessage({copyFailedMessage});
    platform::console::flush();
    platform::releaseStopSignals();
    platform::releaseStopKey();

    if (end == WaitEnd::MarkerAbsent && platform::entryExists(currentTrackPath, Trust::OwnFile))
        (void)platform::deleteFile(currentTrackPath);
    platform::console::flush();
    return 0;
}

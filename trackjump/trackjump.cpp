// trackjump makes the player skip the track that it is playing. It takes the
// track's path from the first line of sgprobe.txt in TMP, keeps a side copy of
// the track in the track's directory, empties the track in place so that the
// player runs into its end and moves on, waits until sgprobe.txt names another
// track (about five seconds at most), and gives the track its bytes back; the
// side copy is gone afterwards. A second run on a track that one run is
// skipping leaves it alone. The side copy is private (0600) until it is
// complete and takes the track's mode, owner and times; the track comes back
// with its own. From the start of the copy to the end of the restore, Ctrl+C,
// SIGTERM and SIGHUP are held back, and from the emptying on Ctrl+Z too, so
// an interrupt never leaves the track empty, nor a copy of it behind.

#include <array>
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
platform::FileInfo trackInfo;  // the track's mode, owner and times before the skip
platform::PrivateFile sideCopy;  // its path is the name the side copy got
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

// Creates and removes an empty probe file in the track's directory; stops
// when files cannot be created there. The probe is a new file of its own,
// so no file already there (a link, a track of that name) is touched.
void probeTrackDirectory(std::string_view directory)
{
    platform::PrivateFile probe = platform::createPrivateFile(directory, writeProbeName);
    if (!probe.ok())
        stopWithMessage({readonlyDriveMessage});
    (void)probe.file.close();
    (void)platform::deleteFile(probe.path);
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
// alone, as does a run that cannot lock it (a missing track, say).
void lockTrack()
{
    platform::OpenResult locked = platform::lockPath(trackPath, platform::LockWait::DontWait);
    if (!locked.ok())
        stopWithMessage({copyFailedMessage});
    trackLock = std::move(locked.file);
}

// Stops with the message after removing the side copy: the track is intact.
[[noreturn]] void stopWithoutSideCopy(std::string_view message)
{
    (void)sideCopy.file.close();
    (void)platform::deleteFile(sideCopy.path);
    platform::releaseStopSignals();  // one that arrived ends the program here
    stopWithMessage({message});
}

// The side copy: a new private file beside the track (never one that is
// there already, such as the side copy of an earlier run that could not
// restore its track), complete and on the disk, then with the track's mode,
// owner, group and times. A copy that fails or is interrupted is removed.
void makeSideCopy(std::string_view directory)
{
    platform::OpenResult from = platform::openForReading(trackPath);
    if (!from.ok())
        stopWithMessage({copyFailedMessage});
    trackInfo = platform::fileInfo(from.file);
    if (!trackInfo.ok())
        stopWithMessage({copyFailedMessage});
    sideCopy = platform::createPrivateFile(directory, sideCopyName);
    if (!sideCopy.ok())
        stopWithMessage({copyFailedMessage});
    if (copyFileWithProgress(from.file, sideCopy.file, true))
        stopWithoutSideCopy(copyFailedMessage);
    platform::AdoptResult adopted = platform::adoptAttributes(sideCopy.file, trackInfo, true);
    sideCopyLikeTrack = adopted.status == FileStatus::Ok && adopted.ownerKept;
    if (sideCopy.file.close() != FileStatus::Ok)
        stopWithoutSideCopy(copyFailedMessage);
}

// Truncates the track to zero length in place: the player, which holds it
// open, runs into its end. A track that cannot be emptied is intact.
void emptyTrack()
{
    platform::OpenResult emptied = platform::openForCreate(trackPath);
    if (!emptied.ok())
        stopWithoutSideCopy(emptyingFailedMessage);
    (void)emptied.file.close();
}

// Polls the current-track file, a pause apart, until it names another track,
// cannot be read, the activity marker is gone, the polls run out, or a held
// stop signal asks for the end. True when the marker was absent at the last
// poll. Only the caller's own files count, never links.
[[nodiscard]] bool waitForNextTrack()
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
        if (lastSeen.view() != trackPath.view() || failed || polls > pollLimit || markerAbsent)
            return markerAbsent;
        if (platform::stopSignalPending())
            return false;
        platform::sleepMs(pollPauseMs);
    }
}

// Copies the side copy back over the track in place (the track's own file,
// mode and owner stay), gives the track its times back where the caller may,
// and deletes the side copy. Stops, naming the side copy, when that fails.
void copyBack()
{
    platform::OpenResult from = platform::openForReading(sideCopy.path);
    platform::OpenResult to;
    if (from.ok())
        to = platform::openForCreate(trackPath);
    bool failed = !from.ok() || !to.ok() || copyFileWithProgress(from.file, to.file, false);
    if (!failed) {
        (void)platform::adoptAttributes(to.file, trackInfo, true);
        failed = to.file.close() != FileStatus::Ok;
    }
    if (failed)
        stopWithMessage({trackPath, restoreFailedMessage, sideCopy.path});
    (void)platform::deleteFile(sideCopy.path);
}

// Puts the side copy back under the track's name, when it is like the track
// in mode, owner and times. When that cannot be done (the move never
// replaces, so a track that cannot be deleted makes it fail too), when the
// track has other names that the move would leave on the emptied file (a
// symbolic link, more hard links), or when the side copy could not be made
// like the track (another user's track), the side copy is copied back.
void restoreTrack()
{
    if (sideCopyLikeTrack && !platform::hasOtherNames(trackPath)) {
        (void)platform::deleteFile(trackPath);
        if (platform::moveFile(sideCopy.path, trackPath) == FileStatus::Ok)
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
    readTrackPath();
    std::string_view trackDirectory = platform::directoryPart(trackPath);
    probeTrackDirectory(trackDirectory);
    writeMessage({attemptingMessage, trackPath, attemptingEnd});
    refuseReadonlyTrack();
    lockTrack();

    platform::holdStopSignals();
    makeSideCopy(trackDirectory);
    platform::holdStopKey();
    emptyTrack();
    bool markerAbsent = waitForNextTrack();
    restoreTrack();
    platform::console::flush();
    platform::releaseStopSignals();
    platform::releaseStopKey();

    if (markerAbsent && platform::entryExists(currentTrackPath, Trust::OwnFile))
        (void)platform::deleteFile(currentTrackPath);
    platform::console::flush();
    return 0;
}

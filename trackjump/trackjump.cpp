// trackjump makes the player skip the track that it is playing. It takes the
// track's path from the first line of sgprobe.txt in TMP, keeps a side copy of
// the track in the track's directory, empties the track in place so that the
// player runs into its end and moves on, waits until sgprobe.txt names another
// track (about five seconds at most), and gives the track its bytes back; the
// side copy is gone afterwards. From the emptying to the end of the restore,
// Ctrl+C, SIGTERM and SIGHUP are held back, so an interrupt never leaves the
// track empty.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string_view>

#include "shorttext.h"

#include "platform.h"
#include "screenbox.h"

namespace {

using platform::FileStatus;

// ---- Settings ----------------------------------------------------------------

constexpr std::string_view currentTrackFileName = "sgprobe.txt";
constexpr std::string_view activityMarkerName = "sgworks.000";
constexpr std::string_view writeProbeName = "t$stf$le.5$4";
constexpr std::string_view sideCopyName = "$#%@#sg.mp$";

constexpr std::size_t blockSize = 1024;
constexpr unsigned progressEveryBlocks = 10;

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
ShortText sideCopyPath;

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

// The box counts bytes in signed 32 bits; a larger file is counted in
// coarser units, so that the bar still shows the same share.
void showProgress(std::uint64_t done, std::uint64_t total, std::uint8_t& lastPosition)
{
    constexpr std::uint64_t boxLimit = 0x7FFFFFFF;
    while (done > boxLimit || total > boxLimit) {
        done >>= 1;
        total >>= 1;
    }
    screenbox::showProgressBox(static_cast<std::int32_t>(done), static_cast<std::int32_t>(total), boxWidth,
                               boxForeground, boxBackground, boxCaption, boxStyle, false, lastPosition);
}

// The copy itself, in 1024-byte blocks, with the box every tenth block and
// once more at the end. True when the copy did not complete; whatever the
// destination holds by then stays.
[[nodiscard]] bool copyBlocks(std::string_view source, std::string_view destination)
{
    platform::OpenResult from = platform::openForReading(source);
    if (!from.ok())
        return true;
    platform::SizeResult size = platform::fileSize(from.file);
    if (size.status != FileStatus::Ok)
        return true;
    // Creating the destination empties it: a copy onto the source itself
    // would lose the source's bytes.
    if (platform::isSameFile(source, destination))
        return true;
    platform::OpenResult to = platform::openForCreate(destination);
    if (!to.ok())
        return true;

    std::array<char, blockSize> buffer;
    std::uint8_t blocks = 0;  // wraps from 255 to 0
    std::uint8_t lastPosition = screenbox::noPosition;
    std::uint64_t written = 0;
    for (;;) {
        // A block is filled up to the end of the file, so a short read of the
        // host never ends the copy early.
        platform::ReadResult got = platform::readAt(from.file, written, buffer);
        if (got.status != FileStatus::Ok)
            return true;
        if (platform::write(to.file, std::string_view(buffer.data(), got.count)) != FileStatus::Ok)
            return true;
        written += got.count;
        ++blocks;
        if (blocks % progressEveryBlocks == 0)
            showProgress(written, size.size, lastPosition);
        if (got.count < blockSize)
            break;
    }
    showProgress(written, size.size, lastPosition);

    // The copy is on the disk before anything relies on it (the track is
    // emptied next); a destination that cannot be synced or closed cleanly
    // may not hold every byte.
    (void)from.file.close();
    bool synced = platform::syncFile(to.file) == FileStatus::Ok;
    return to.file.close() != FileStatus::Ok || !synced;
}

// Copies source over destination (replacing it in place) with the progress
// box, the cursor hidden meanwhile. True when the copy did not complete.
[[nodiscard]] bool copyFileWithProgress(std::string_view source, std::string_view destination)
{
    screenbox::hideCursor();
    bool failed = copyBlocks(source, destination);
    screenbox::showCursor();
    return failed;
}

// The TMP directory's two files. Stops when TMP is unset or empty.
void findTmpFiles()
{
    if (platform::tmpDirectory().empty())
        stopWithMessage({noTmpMessage});
    currentTrackPath = platform::tmpPath(currentTrackFileName);
    activityMarkerPath = platform::tmpPath(activityMarkerName);
}

// trackPath: the whole first line of the current-track file, unchanged.
void readTrackPath()
{
    platform::TextReader reader;
    if (reader.open(currentTrackPath) != FileStatus::Ok)
        stopWithMessage({noCurrentTrackMessage});
    trackPath = reader.readLine();
    // A line cut at 255 bytes names another file than the playing one.
    bool unreadable = reader.status() != FileStatus::Ok || trackPath.empty() || reader.lineCut();
    (void)reader.close();
    if (unreadable)
        stopWithMessage({emptyCurrentTrackMessage});
}

// Creates and removes an empty probe file in the track's directory; stops
// when files cannot be created there.
void probeTrackDirectory(std::string_view directory)
{
    ShortText probePath(directory);
    probePath += writeProbeName;
    platform::OpenResult probe = platform::openForCreate(probePath);
    if (!probe.ok())
        stopWithMessage({readonlyDriveMessage});
    (void)probe.file.close();
    (void)platform::deleteFile(probePath);
}

// A track that cannot be examined counts as writable.
void refuseReadonlyTrack()
{
    platform::AttributeResult found = platform::fileAttributes(trackPath);
    if (found.status == FileStatus::Ok && (found.attributes & platform::attr::readOnly))
        stopWithMessage({trackPath, readonlyTrackMessage});
}

// Truncates the track to zero length in place: the player, which holds it
// open, runs into its end.
void emptyTrack()
{
    platform::OpenResult emptied = platform::openForCreate(trackPath);
    if (!emptied.ok())
        stopWithMessage({emptyingFailedMessage});
    (void)emptied.file.close();
}

// Polls the current-track file, a pause apart, until it names another track,
// cannot be read, the activity marker is gone, the polls run out, or a held
// stop signal asks for the end. True when the marker was absent at the last
// poll.
[[nodiscard]] bool waitForNextTrack()
{
    platform::TextReader reader;
    ShortText lastSeen;
    int polls = 0;
    for (;;) {
        ++polls;
        bool opened = reader.open(currentTrackPath) == FileStatus::Ok;
        bool markerAbsent = !platform::anyEntryExists(activityMarkerPath);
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

// Puts the side copy back under the track's name. When that cannot be done
// (the move never replaces, so a track that cannot be deleted makes it fail
// too), or when the track has other names that the move would leave on the
// emptied file (a symbolic link, more hard links), the side copy is copied
// back over the track in place and then deleted.
void restoreTrack()
{
    if (!platform::hasOtherNames(trackPath)) {
        (void)platform::deleteFile(trackPath);
        if (platform::moveFile(sideCopyPath, trackPath) == FileStatus::Ok)
            return;
    }
    if (copyFileWithProgress(sideCopyPath, trackPath))
        stopWithMessage({trackPath, restoreFailedMessage, sideCopyPath});
    (void)platform::deleteFile(sideCopyPath);
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "trackjump", usageText))
        return 0;
    screenbox::initVideoBuffer();
    findTmpFiles();
    readTrackPath();
    std::string_view trackDirectory = platform::directoryPart(trackPath);
    probeTrackDirectory(trackDirectory);
    sideCopyPath = trackDirectory;
    sideCopyPath += sideCopyName;
    writeMessage({attemptingMessage, trackPath, attemptingEnd});
    refuseReadonlyTrack();
    if (copyFileWithProgress(trackPath, sideCopyPath))
        stopWithMessage({copyFailedMessage});

    platform::holdStopSignals();
    emptyTrack();
    bool markerAbsent = waitForNextTrack();
    restoreTrack();
    platform::console::flush();
    platform::releaseStopSignals();

    if (markerAbsent)
        (void)platform::deleteFile(currentTrackPath);
    platform::console::flush();
    return 0;
}

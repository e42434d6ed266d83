// songwatch shows what the KTUN player is playing. It waits for the player's
// pipe (Esc gives up), then asks the player for its current file twice a
// second; at every change of track it reads the file's tag, builds the
// now-playing line from the template and shows it on the screen, in the
// terminal's title and in the output file ("/O:"), and with "/L:" appends the
// track that has just ended to the play log sg.log in TMP. The line reaches
// them in the host's UTF-8 letters. It ends once the player has failed to
// answer often enough, or on Ctrl+C, SIGTERM or SIGHUP, always leaving the
// output file empty and the terminal as it was.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitorparts.h"
#include "textutil.h"
#include "tagread.h"
#include "platform.h"

namespace {

// ---- Settings and state ------------------------------------------------------------

MonitorSettings settings;
bool outputPathCut = false;    // the "/O:" argument was longer than 255 bytes
bool templateCut = false;      // the "/S:" argument was longer than 255 bytes
Letters templateLetters = Letters::Cp866;

struct MonitorState {
    std::uint32_t lastResult = 0;
    ShortText currentPath;       // the latest reply with result code 0
    ShortText previousPath;      // the path handled at the latest track change
    std::int32_t failureCount = 0;
    bool outputInUse = false;    // the output file was created at start-up
    int lastKey = -1;            // first character of the latest key; -1: none yet
    TrackInfo currentFields;
    NowPlayingLine currentLine;
};

MonitorState state;
ShortText pendingRunHeader;  // the play log's empty line and date line, until they are in the log

constexpr std::uint32_t waitPauseMs = 100;
constexpr std::uint32_t waitTimeoutMs = 3000;
constexpr std::uint32_t pollPauseMs = 500;
constexpr std::uint32_t pollTimeoutMs = 500;
constexpr std::uint32_t afterTagPauseMs = 100;
constexpr std::size_t titleLength = 62;
constexpr std::uint32_t playerAbsent = platform::pipe::notFound;  // keeps the monitor waiting
constexpr std::uint32_t pipeBusy = platform::pipe::timedOut;      // not a failed poll

constexpr std::string_view pipeName = "\\PIPE\\KTUN";
constexpr std::string_view statusRequest = "*status file";
constexpr std::string_view logName = "sg.log";
constexpr std::string_view lineEnd = "\r\n";

// ---- Messages ----------------------------------------------------------------------

constexpr std::string_view waitingMessage = "Waiting for KTUN pipe... Press Esc to quit.";
constexpr std::string_view logWarning = "Warning: unable to create log file";
constexpr std::string_view createWarning = "warning: unable to create specified file";
constexpr std::string_view rewriteWarning = "Warning: unable to rewrite output file";
constexpr std::string_view missingBefore = "Warning: ";
constexpr std::string_view missingAfter = " doesn't exist";

constexpr std::string_view usageLines[] = {
    "",
    "Usage: songwatch </l:> </p:> <[/o:path_to_output_file]> <[/s:output_string]>",
    "/l: - keep log, /p: - display paths",
    "use \"~\" symbol in output string to denote a space, \"`\" for quote symbol (\"),",
    "\"+\" to separate keywords",
    "",
    "output string format example:",
    "  now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#",
};

// ---- Files ----------------------------------------------------------------------------

// Opens the output file for writing, emptied, writes the line (if any) and
// closes it; false when it cannot be opened. Later failures are ignored. It
// is emptied and written under the tools' lock, so that two monitors with one
// output file never leave a mix of their lines in it.
[[nodiscard]] bool rewriteOutputFile(const std::string* line)
{
    platform::OpenResult output = platform::openForRewrite(settings.outputPath.view());
    if (!output.ok())
        return false;
    // The line and its CR LF go out in one write, so no reader or failure
    // ever finds the line without its end.
    platform::TextWriter writer(std::move(output.file));
    if (line)
        writer.writeLine(*line);
    (void)writer.close();
    return true;
}

// The play log's name in TMP; empty when it does not fit in 255 bytes, since
// its first 255 bytes would name another file.
ShortText logPath()
{
    if (platform::tmpDirectory().size() + 1 + logName.size() > ShortText::capacity)
        return {};
    return platform::tmpPath(logName);
}

// The log in TMP, where others may write too, is used only when it is the
// user's own file and not a link; a missing one is made only at start-up.
// The 0x1A cut and the write happen under the tools' lock, at the end of the
// file whoever else appends.
[[nodiscard]] platform::OpenResult openLog(bool createWhenMissing)
{
    ShortText name = logPath();
    if (name.empty())
        return {platform::FileStatus::AccessDenied, platform::File()};
    return platform::openForAppend(name.view(), {.createWhenMissing = createWhenMissing,
                                                 .trust = platform::Trust::OwnFile});
}

// Writes the run header of the play log: an empty line and the date line.
// When it cannot be written, it goes in with the run's first entry, so that
// no entry of this run is ever found under an earlier run's date line.
void openLogRun()
{
    platform::OpenResult log = openLog(true);
    if (!log.ok()) {
        platform::console::writeLine(logWarning);
        settings.keepLog = false;
        return;
    }
    ShortText date = dateLine(platform::localDate());
    platform::console::writeLine(date.view());
    pendingRunHeader = lineEnd;
    pendingRunHeader += date;
    pendingRunHeader += lineEnd;
    if (platform::appendWhole(log.file, pendingRunHeader.view()) == platform::FileStatus::Ok)
        pendingRunHeader.clear();
    (void)log.file.close();
}

// A path that holds a line end would be read back as more than one line (a
// false date line among them), and a 0x1A would end the log there for its
// readers and be cut off with what follows it at the next append.
[[nodiscard]] bool fitsOneLogLine(const ShortText& path)
{
    return path.view().find_first_of("\r\n\x1a") == std::string_view::npos;
}

// Appends the track that has just ended, whole or not at all; any failure
// loses the entry silently.
void logFinishedTrack(const ShortText& path)
{
    if (!fitsOneLogLine(path))
        return;
    platform::OpenResult log = openLog(false);
    if (!log.ok())
        return;
    std::string entry(pendingRunHeader.view());
    entry += path.view();
    entry += lineEnd;
    if (platform::appendWhole(log.file, entry) == platform::FileStatus::Ok)
        pendingRunHeader.clear();
    (void)log.file.close();
}

// ---- Screen, title, pauses and the player ----------------------------------------------

// The title takes the line's first 62 bytes of host text, never part of a letter.
void setSwitchTitle(std::string_view text)
{
    platform::console::setTitle(cutHostText(text, titleLength));
}

// Sleeps in one wait, which a stop signal ends the moment it arrives; false
// once a stop signal has arrived.
[[nodiscard]] bool pause(std::uint32_t ms)
{
    return platform::sleepUnlessStopped(ms);
}

struct StatusResult {
    std::uint32_t resultCode = 0;
    ShortText reply;  // 0 to 255 bytes; meaningful when resultCode is 0
};

StatusResult queryPlayerStatus(std::uint32_t timeoutMs)
{
    platform::pipe::CallResult call = platform::pipe::call(pipeName, statusRequest, timeoutMs);
    return StatusResult{call.code, call.reply};
}

// ---- The way out ---------------------------------------------------------------------------

// The one end of every run: the output file emptied when in use, the
// keyboard and the terminal put back, exit code 0.
[[noreturn]] void endMonitor()
{
    if (state.outputInUse)
        (void)rewriteOutputFile(nullptr);
    platform::keyboard::endSession();
    platform::console::flush();
    std::exit(0);
}

[[noreturn]] void showUsage()
{
    for (std::string_view line : usageLines)
        platform::console::writeLine(line);
    endMonitor();
}

// ---- The monitor's steps ---------------------------------------------------------------------

// Waits for the player's pipe; a key is read now and then, Esc gives up.
void waitForPlayer()
{
    // The keyboard is taken before the message shows, so that no key pressed
    // as soon as it appears is echoed onto the screen.
    platform::keyboard::beginSession();
    platform::console::writeLine(waitingMessage);
    platform::console::writeLine("");
    do {
        if (!pause(waitPauseMs))
            endMonitor();
        state.lastResult = queryPlayerStatus(waitTimeoutMs).resultCode;
        if (platform::keyboard::keyWaiting())
            state.lastKey = platform::keyboard::readKey().first;
    } while (state.lastResult == playerAbsent && state.lastKey != platform::keyboard::escape);
    if (state.lastKey == platform::keyboard::escape)
        endMonitor();
}

void startMonitoring()
{
    platform::console::clearWindow();
    if (settings.keepLog)
        openLogRun();
    prepareTemplate(settings.outputTemplate);
    // A template typed in UTF-8 is host text already (its last letter may
    // have been cut with the argument: it goes); any other is code page 866.
    if (templateCut) {
        const ShortText whole(cutHostText(settings.outputTemplate, ShortText::capacity));
        if (lettersOf(whole) == Letters::Utf8)
            settings.outputTemplate = whole;
    }
    templateLetters = lettersOf(settings.outputTemplate);
    if (!settings.outputPath.empty()) {
        // A cut path names another file: it is treated as one that cannot be created.
        if (!outputPathCut && rewriteOutputFile(nullptr))
            state.outputInUse = true;
        else
            platform::console::writeLine(createWarning);
    }
    state.previousPath.clear();
}

// A new current file: its line goes to the output file, the screen and the
// title, and the track before it to the play log.
void announceTrack()
{
    TagReadResult tags = getTrackInfo(state.currentPath, TagVariant::Display);
    (void)pause(afterTagPauseMs);
    if (tags.openFailed) {
        platform::console::write(missingBefore);
        platform::console::write(state.currentPath.view());
        platform::console::writeLine(missingAfter);
        return;
    }
    // The letter replacements reach every code-page-866 byte of the line;
    // then the line becomes host text, the output file's without the fields'
    // control bytes (the screen and the title show them as pictures).
    state.currentFields = tags.info;
    state.currentLine = expandTemplate(settings.outputTemplate, templateLetters, state.currentFields);
    patchLine(state.currentLine);
    const std::string shown = screenText(state.currentLine);
    const std::string published = outputText(state.currentLine);
    if (state.outputInUse && !rewriteOutputFile(&published))
        platform::console::writeLine(rewriteWarning);
    platform::console::writeLine(shown);
    setSwitchTitle(shown);
    if (settings.showPaths) {
        platform::console::write("[");
        platform::console::write(state.currentPath.view());
        platform::console::writeLine("]");
    }
    if (settings.keepLog && !state.previousPath.empty())
        logFinishedTrack(state.previousPath);
}

// Polls the player until it has failed often enough (or a stop signal).
void monitor()
{
    while (pause(pollPauseMs)) {
        StatusResult status = queryPlayerStatus(pollTimeoutMs);
        state.lastResult = status.resultCode;
        if (state.lastResult == platform::pipe::ok) {
            state.currentPath = status.reply;
            if (!state.currentPath.empty() && state.currentPath != state.previousPath) {
                announceTrack();
                state.previousPath = state.currentPath;
            }
        }
        if (state.currentPath.empty() && !state.previousPath.empty()) {
            if (state.outputInUse)
                (void)rewriteOutputFile(nullptr);
            state.previousPath.clear();
        }
        // The count stops at its top rather than wrap (it can, with "/T:" at
        // its largest, after decades).
        if (state.lastResult != platform::pipe::ok && state.lastResult != pipeBusy &&
            state.failureCount < std::numeric_limits<std::int32_t>::max())
            ++state.failureCount;
        if (state.failureCount / 2 > settings.timeout)
            return;
    }
}

// Whether the option's argument that counts (the leftmost) was cut to 255 bytes.
[[nodiscard]] bool optionArgumentCut(int argc, char** argv, std::span<const ShortText> arguments,
                                     std::string_view option)
{
    for (std::size_t n = 0; n < arguments.size(); ++n)
        if (upperCase(arguments[n].substr(0, 3)) == option)
            return platform::argumentTooLong(argc, argv, static_cast<int>(n) + 1);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "songwatch", usageLines,
                                        "Shows what the player is playing, keeps it in an output file and in the "
                                        "terminal's title, and logs every finished track to the play log."))
        return 0;
    platform::catchStopSignals();
    std::vector<ShortText> arguments = platform::programArguments(argc, argv);
    if (parseCommandLine(arguments, settings) == CommandLine::ShowUsage)
        showUsage();
    outputPathCut = optionArgumentCut(argc, argv, arguments, "/O:");
    templateCut = optionArgumentCut(argc, argv, arguments, "/S:");
    waitForPlayer();
    startMonitoring();
    monitor();
    endMonitor();
}

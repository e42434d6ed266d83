// listclock: totals the playing time of a playlist. It reads the list named
// by its first argument, one MP3 file name per line, measures every named file
// by walking its frames, and prints for each the line itself, then the exact
// duration, the highest bitrate and the running total; at the end it prints
// the overall total. Output goes to standard output in CR LF lines; nothing
// is written anywhere else, and the exit code is 0 on every path.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shorttext.h"
#include "durationtext.h"
#include "framescan.h"
#include "platform.h"

namespace {

// ---- State -------------------------------------------------------------------

constexpr int standardOutput = 1;
platform::TextWriter output{platform::File(standardOutput)};
Duration runningTotal;

// ---- Messages ------------------------------------------------------------------

constexpr std::string_view accessErrorText = "error accessing file ";
constexpr std::string_view usageText = "usage: listclock listname";
constexpr std::string_view exactDurationText = "Exact duration is ";
constexpr std::string_view separatorText = "; ";
constexpr std::string_view maxBitrateText = "Max bitrate: ";
constexpr std::string_view bitrateUnitText = " kbit/sec; ";
constexpr std::string_view totalSoFarText = "Total duration still ";
constexpr std::string_view overallText = "Overall duration is ";

enum class ErrorCode { Access = 1, Usage = 2 };

// ---- Procedures ------------------------------------------------------------------

// The one way out: what is buffered reaches standard output, exit code 0.
[[noreturn]] void stop()
{
    (void)output.close();
    std::exit(0);
}

// Access: the message followed directly by the name; the run goes on.
// Usage: the usage line, and the run ends.
void reportError(ErrorCode code, std::string_view name)
{
    if (code == ErrorCode::Usage) {
        output.writeLine(usageText);
        stop();
    }
    output.writeBytes(accessErrorText);
    output.writeLine(name);
}

// One list line: the line, then the file's report and an empty line, or the
// access error line when the file cannot be opened. An empty line names no
// file, and a line that was longer than 255 bytes is known only by a cut that
// may name another file: neither is opened.
void measure(const ShortText& line, bool cut)
{
    output.writeLine(line);
    ScanResult scanned = cut ? ScanResult{} : scanMp3File(line);
    if (!scanned.opened) {
        reportError(ErrorCode::Access, line);
    } else {
        runningTotal += scanned.duration;
        ShortText report(exactDurationText);
        report += formatDuration(scanned.duration);
        report += separatorText;
        report += maxBitrateText;
        report += decimalText(scanned.maxBitrate);
        report += bitrateUnitText;
        report += totalSoFarText;
        report += formatDuration(runningTotal);
        output.writeLine(report);
        output.writeLine("");
    }
    (void)output.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "listclock", usageText,
                                        "Shows the exact playing time of a playlist, from every file's MPEG audio "
                                        "frames."))
        return 0;
    std::vector<ShortText> args = platform::programArguments(argc, argv);
    if (args.empty())
        reportError(ErrorCode::Usage, {});
    const ShortText& listName = args[0];

    // A name longer than 255 bytes keeps only a cut, which may name another
    // file: it is a list that cannot be opened.
    platform::TextReader list;
    if (platform::argumentTooLong(argc, argv, 1) || list.open(listName) != platform::FileStatus::Ok) {
        reportError(ErrorCode::Access, listName);
        stop();
    }
    ShortText line;
    do {
        list.readLine(line);
        measure(line, list.lineCut());
    } while (!list.atEnd());
    (void)list.close();

    output.writeLine(ShortText(overallText) + formatDuration(runningTotal));
    stop();
}

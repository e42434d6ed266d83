// listclock: totals the playing time of a playlist. It reads the list named
// by its first argument, one MP3 file name per line, measures every named file
// by walking its frames, and prints for each the line itself, then the exact
// duration, the highest bitrate and the running total; at the end it prints
// the overall total. A relative name is opened from the current folder, or
// else from the list's folder; a file URL names its decoded path. In an
// extended list (first line "#EXTM3U") the '#' lines are skipped unprinted.
// Output goes to standard output in CR LF lines; nothing is written anywhere
// else, and the exit code is 0 on every path.
//
// The files are measured ahead of the report by a few threads (as many as
// LISTCLOCK_THREADS says, 1 for one file at a time), while the report itself
// is printed in list order, each entry as soon as its file is measured. The
// list is read a bounded window of lines ahead of the report, whatever its
// length.

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shorttext.h"
#include "durationtext.h"
#include "framescan.h"
#include "platform.h"

namespace {

// ---- State -------------------------------------------------------------------

platform::TextWriter output{platform::standardOutput};
Duration runningTotal;
std::string listFolder;     // where a relative name is looked for when the current folder lacks it
bool extendedList = false;  // the first line is "#EXTM3U": '#' lines are no entries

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

// ---- Measuring ahead -------------------------------------------------------------

// How many files are measured at once: LISTCLOCK_THREADS, a whole number
// from 1 (one file at a time) up; above mostThreads it counts as mostThreads,
// and without a valid number it is defaultThreads. Four readers at once read
// the virtual disk of a cloud machine two to three times faster than one,
// although that disk calls itself rotational, and more gain little; on a
// spinning disk several readers may be slower than one.
constexpr std::string_view threadsVariable = "LISTCLOCK_THREADS";
constexpr unsigned defaultThreads = 4;
constexpr unsigned mostThreads = 64;

// How many list lines are held ahead of the report, at most.
constexpr std::size_t linesAhead = 64;

// One list line on its way to the report: the line as it is printed, the
// file that is measured for it (none when named is false), and the result
// once measured is set.
struct Entry {
    ShortText line;
    bool named = false;
    ShortText path;
    bool measured = false;
    ScanResult scanned;
};

// The lines ahead, a ring: entry n of the list is held in ahead[n %
// linesAhead] from the moment it is read until it is printed. Entries
// [firstEntry, endEntry) are held; those from nextToMeasure on are not yet
// taken by a measuring thread. endEntry, nextToMeasure, listEnded and every
// held entry's measured and scanned are guarded by aheadLock.
std::array<Entry, linesAhead> ahead;
std::uint64_t firstEntry = 0;
std::uint64_t endEntry = 0;
std::uint64_t nextToMeasure = 0;
bool listEnded = false;
std::mutex aheadLock;
std::condition_variable entryAdded;     // the measuring threads wait on it
std::condition_variable entryMeasured;  // the report waits on it
std::vector<std::thread> measurers;     // none: the report measures each file itself

Entry& heldEntry(std::uint64_t n)
{
    return ahead[static_cast<std::size_t>(n % linesAhead)];
}

unsigned threadsWanted()
{
    std::string value = platform::environmentValue(threadsVariable);
    unsigned threads = 0;
    const char* end = value.data() + value.size();
    auto [stop, failure] = std::from_chars(value.data(), end, threads);
    if (failure == std::errc::result_out_of_range && stop == end)
        return mostThreads;
    if (failure != std::errc() || stop != end || threads == 0)
        return defaultThreads;
    return threads < mostThreads ? threads : mostThreads;
}

// The file that a list line names: the name from the current folder, or a
// relative name from the list's folder when it cannot be opened there; a
// file URL's decoded path. A stream URL or a line holding a NUL byte names
// nothing that can be opened, and neither does a path of the list's folder
// that a line cannot hold.
[[nodiscard]] ScanResult scanListEntry(const ShortText& line)
{
    platform::EntryPlaces places = platform::entryPlaces(line, {}, listFolder);
    if (places.form == platform::EntryForm::Untestable)
        return {};
    ScanResult scanned = scanMp3File(ShortText(places.here));
    if (scanned.opened || places.inListFolder.empty() || places.inListFolder.size() > ShortText::capacity)
        return scanned;
    return scanMp3File(ShortText(places.inListFolder));
}

// What a measuring thread does: takes the next entry in list order that is
// not yet taken, measures its file and hands the result to the report, until
// the list has ended and every entry is taken.
void measureAhead()
{
    std::unique_lock lock(aheadLock);
    for (;;) {
        entryAdded.wait(lock, [] { return nextToMeasure < endEntry || listEnded; });
        if (nextToMeasure == endEntry)
            return;
        Entry& entry = heldEntry(nextToMeasure++);
        if (entry.measured)
            continue;
        lock.unlock();
        ScanResult scanned = scanListEntry(entry.path);
        lock.lock();
        entry.scanned = scanned;
        entry.measured = true;
        entryMeasured.notify_one();
    }
}

// Starts up to threads measuring threads, no more than there are files to
// measure when the whole list is held; with fewer than two, the report
// measures each file itself, one at a time. A thread that cannot be started
// leaves the pool smaller.
void startMeasuring(unsigned threads, bool wholeListHeld)
{
    if (wholeListHeld) {
        unsigned files = 0;
        for (std::uint64_t n = firstEntry; n < endEntry; ++n)
            files += heldEntry(n).named ? 1 : 0;
        threads = files < threads ? files : threads;
    }
    if (threads < 2)
        return;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            measurers.emplace_back(measureAhead);
        } catch (const std::system_error&) {
            break;
        }
    }
}

// Once the report has printed every entry: the measuring threads end.
void stopMeasuring()
{
    {
        std::lock_guard lock(aheadLock);
        listEnded = true;
    }
    entryAdded.notify_all();
    for (std::thread& measurer : measurers)
        measurer.join();
    measurers.clear();
}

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

// Which file a list line names. An empty line names none, and a line that
// was longer than 255 bytes is known only by a cut that may name another
// file: neither is opened.
void nameEntry(Entry& entry, const ShortText& line, bool cut)
{
    entry.line = line;
    entry.named = !cut && !line.empty();
    entry.path = line;
}

// Reads the next list line into the window, for the measuring threads. The
// first line loses a byte-order mark and tells whether the list is an
// extended one, whose '#' lines are no entries and are left out.
void readEntry(platform::TextReader& list, ShortText& line, bool firstLine)
{
    list.readLine(line);
    if (firstLine) {
        line = ShortText(platform::withoutByteOrderMark(line));
        extendedList = platform::isExtendedHeader(line);
    }
    if (extendedList && platform::isListComment(line))
        return;
    Entry& entry = heldEntry(endEntry);
    nameEntry(entry, line, list.lineCut());
    entry.measured = !entry.named;
    entry.scanned = ScanResult{};
    {
        std::lock_guard lock(aheadLock);
        ++endEntry;
    }
    entryAdded.notify_one();
}

// The first entry not yet printed, once its file is measured: measured here
// when no thread measures ahead. What is printed so far is shown before the
// report waits for a file.
const Entry& nextMeasured()
{
    Entry& entry = heldEntry(firstEntry);
    if (measurers.empty()) {
        if (!entry.measured) {
            (void)output.flush();
            entry.scanned = scanListEntry(entry.path);
            entry.measured = true;
        }
        return entry;
    }
    std::unique_lock lock(aheadLock);
    if (!entry.measured) {
        lock.unlock();
        (void)output.flush();
        lock.lock();
        entryMeasured.wait(lock, [&] { return entry.measured; });
    }
    return entry;
}

// One list line: the line, then the file's report and an empty line, or the
// access error line when the file cannot be opened.
void report(const Entry& entry)
{
    output.writeLine(entry.line);
    const ScanResult& scanned = entry.scanned;
    if (!scanned.opened) {
        reportError(ErrorCode::Access, entry.line);
        return;
    }
    runningTotal += scanned.duration;
    ShortText text(exactDurationText);
    text += formatDuration(scanned.duration);
    text += separatorText;
    text += maxBitrateText;
    text += decimalText(scanned.maxBitrate);
    text += bitrateUnitText;
    text += totalSoFarText;
    text += formatDuration(runningTotal);
    output.writeLine(text);
    output.writeLine("");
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
    // Every line is read (at least one, for an empty list), a window ahead
    // of the report, and reported in list order.
    listFolder = platform::listFolder(platform::currentDirectory(), listName);
    ShortText line;
    bool linesLeft = true;
    bool firstLine = true;
    bool started = false;
    while (linesLeft || firstEntry < endEntry) {
        while (linesLeft && endEntry - firstEntry < linesAhead) {
            readEntry(list, line, firstLine);
            firstLine = false;
            linesLeft = !list.atEnd();
        }
        if (!started) {
            startMeasuring(threadsWanted(), !linesLeft);
            started = true;
        }
        if (firstEntry == endEntry)
            continue;  // only '#' lines so far
        report(nextMeasured());
        ++firstEntry;
    }
    stopMeasuring();
    (void)list.close();

    output.writeLine(ShortText(overallText) + formatDuration(runningTotal));
    stop();
}

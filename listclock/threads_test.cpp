// The built listclock measuring on several threads against one file at a
// time (LISTCLOCK_THREADS=1), over lists made at random from a seed: the
// same bytes, and both those of a model of the report written from its
// rules. LISTCLOCK_TEST_SEED picks another seed; a failure names the seed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mpegframes.h"
#include "testsupport.h"

using namespace testsupport;
namespace mpeg = testsupport::mpeg;

namespace {

constexpr std::uint64_t unitsPerSecond = 1'441'440'000;

// One file that a list line may name, and what listclock must make of it.
struct Track {
    std::string name;
    bool opens = false;      // false: "error accessing file"
    std::uint64_t units = 0;  // the exact duration, in 1 / 1,441,440,000 s
    int maxKbps = 0;
};

// Frames and their share of the duration, from the standard's formulas.
std::uint64_t unitsOf(const mpeg::Frame& frame, std::size_t count)
{
    return count * (mpeg::frameLength(frame) * 8 * unitsPerSecond / (static_cast<std::uint64_t>(frame.kbps) * 1000));
}

std::string minutesAndSeconds(std::uint64_t units)
{
    std::uint64_t seconds = units / unitsPerSecond;
    std::string text = std::to_string(seconds / 60) + ":";
    if (seconds % 60 < 10)
        text += "0";
    return text + std::to_string(seconds % 60);
}

// The report for a list of names (each line as it stands, no line cut).
std::string modelReport(const std::vector<std::string>& lines, const std::vector<Track>& tracks)
{
    std::string out;
    std::uint64_t total = 0;
    for (const std::string& line : lines) {
        out += line.substr(0, 255) + "\r\n";
        const Track* track = nullptr;
        for (const Track& t : tracks)
            if (t.name == line && line.size() <= 255)
                track = &t;
        if (!track || !track->opens) {
            out += "error accessing file " + line.substr(0, 255) + "\r\n";
            continue;
        }
        total += track->units;
        out += "Exact duration is " + minutesAndSeconds(track->units) + "; Max bitrate: " +
               std::to_string(track->maxKbps) + " kbit/sec; Total duration still " + minutesAndSeconds(total) +
               "\r\n\r\n";
    }
    return out + "Overall duration is " + minutesAndSeconds(total) + "\r\n";
}

// The tracks of every list, made in the current directory: files of one and
// of mixed kinds, one longer than the scanner's read-ahead window, an empty
// one, one without frames, a folder, a FIFO, one that its mode makes
// unreadable (for any user but root), and names of nothing, a name too
// long among them.
std::vector<Track> makeTracks()
{
    const mpeg::Frame small{mpeg::Version::Mpeg2, 3, 8, 24000};    // 24 bytes, 0.024 s
    const mpeg::Frame wide{mpeg::Version::Mpeg1, 3, 320, 48000};   // 960 bytes, 0.024 s
    const mpeg::Frame mid{mpeg::Version::Mpeg1, 2, 192, 44100, true};
    const mpeg::Frame slow{mpeg::Version::Mpeg25, 3, 8, 8000};     // 72 bytes, 0.072 s
    std::vector<Track> tracks;
    writeFile("short.mp3", mpeg::frames(small, 1275));
    tracks.push_back({"short.mp3", true, unitsOf(small, 1275), 8});
    writeFile("long.mp3", mpeg::frames(slow, 9000));
    tracks.push_back({"long.mp3", true, unitsOf(slow, 9000), 8});
    writeFile("big.mp3", mpeg::frames(wide, 900) + mpeg::frames(mid, 300) + mpeg::frames(small, 50));
    tracks.push_back({"big.mp3", true, unitsOf(wide, 900) + unitsOf(mid, 300) + unitsOf(small, 50), 320});
    writeFile("mixed.mp3", mpeg::frames(mid, 10) + mpeg::frames(small, 3) + mpeg::frames(wide, 7) + "TAG" +
                               std::string(125, '\xFF'));
    tracks.push_back({"mixed.mp3", true, unitsOf(mid, 10) + unitsOf(small, 3) + unitsOf(wide, 7), 320});
    writeFile("empty.mp3", "");
    tracks.push_back({"empty.mp3", true, 0, 0});
    writeFile("junk.mp3", std::string(3000, 'x'));
    tracks.push_back({"junk.mp3", true, 0, 0});
    makeDir("folder");
    tracks.push_back({"folder", false, 0, 0});
    EXPECT_EQ(::mkfifo("fifo", 0644), 0);
    tracks.push_back({"fifo", false, 0, 0});
    writeFile("locked.mp3", mpeg::frames(small, 2500));
    setMode("locked.mp3", 0);
    // Root reads it all the same.
    tracks.push_back({"locked.mp3", ::geteuid() == 0, unitsOf(small, 2500), 8});
    tracks.push_back({"missing.mp3", false, 0, 0});
    tracks.push_back({"", false, 0, 0});
    tracks.push_back({" short.mp3", false, 0, 0});
    tracks.push_back({"folder/", false, 0, 0});
    tracks.push_back({"/dev/null", false, 0, 0});
    // Shown by its first 255 bytes and never opened.
    tracks.push_back({std::string(300, 'x'), false, 0, 0});
    return tracks;
}

std::string runWith(const std::string& threads)
{
    RunOptions options{{"list.m3u"}, {}, {}, {}, {}, 60000};
    if (threads.empty())
        options.unset.push_back("LISTCLOCK_THREADS");
    else
        options.env["LISTCLOCK_THREADS"] = threads;
    RunResult r = run(LISTCLOCK_PATH, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("", r.err);
    return r.out;
}

TEST(ListclockThreads, SameBytesAsOneFileAtATime)
{
    std::uint32_t seed = 20270102;
    if (const char* given = std::getenv("LISTCLOCK_TEST_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    TempDir dir;
    const std::vector<Track> tracks = makeTracks();
    std::mt19937 random(seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 30; ++round) {
        const std::uint32_t listSeed = static_cast<std::uint32_t>(random());
        SCOPED_TRACE("LISTCLOCK_TEST_SEED=" + std::to_string(seed) + ", list " + std::to_string(round) +
                     " (seed " + std::to_string(listSeed) + ")");
        std::mt19937 listRandom(listSeed);
        // Short lists, and lists longer than the window of lines held ahead.
        std::size_t count = below(3) == 0 ? 60 + listRandom() % 200 : 1 + listRandom() % 20;
        std::vector<std::string> lines;
        std::string list;
        for (std::size_t i = 0; i < count; ++i) {
            // Mostly files that open, so that many are measured at once;
            // repeats come by themselves.
            std::size_t pick = listRandom() % (tracks.size() + 6);
            lines.push_back(tracks[pick < tracks.size() ? pick : pick % 4].name);
            list += lines.back() + (listRandom() % 5 == 0 ? "\r\n" : "\n");
        }
        writeFile("list.m3u", list);
        const std::string one = runWith("1");
        EXPECT_BYTES(modelReport(lines, tracks), one);
        EXPECT_BYTES(one, runWith(""));
        EXPECT_BYTES(one, runWith(std::to_string(2 + below(15))));
    }
}

// Whatever the variable holds, the report is the same; a list of one file
// and a list of two alike.
TEST(ListclockThreads, AnyValueOfTheVariable)
{
    TempDir dir;
    const std::vector<Track> tracks = makeTracks();
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{"big.mp3"}, std::vector<std::string>{"big.mp3", "short.mp3"}}) {
        std::string list;
        for (const std::string& line : lines)
            list += line + "\n";
        writeFile("list.m3u", list);
        for (const char* value : {"", "1", "2", "4", "64", "65", "0", "x", "-3", " 4", "4 ",
                                  "99999999999999999999999"}) {
            SCOPED_TRACE(std::string("LISTCLOCK_THREADS=") + value + ", " + std::to_string(lines.size()) + " files");
            EXPECT_BYTES(modelReport(lines, tracks), runWith(value));
        }
    }
}

// How many threads a run starts, counted by strace: none for one file at a
// time and for a list of one file; otherwise as many as the variable says
// (4 by default), no more than the list has files.
TEST(ListclockThreads, ThreadsStarted)
{
    const std::string strace = "/usr/bin/strace";
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    TempDir dir;
    const std::vector<Track> tracks = makeTracks();
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += (i % 2 == 0 ? "short.mp3\n" : "missing.mp3\n");
    const struct Row {
        const char* name;
        std::string list;
        const char* threads;  // "": unset
        int started;
    } rows[] = {
        {"one file", "big.mp3\n", "", 0},
        {"one file, 8 asked for", "big.mp3\n", "8", 0},
        {"one file among lines that name none", "\nbig.mp3\n" + std::string(300, 'x') + "\n", "", 0},
        {"two files", "big.mp3\nshort.mp3\n", "", 2},
        {"ten files", ten, "", 4},
        {"ten files, one at a time", ten, "1", 0},
        {"ten files, 3 asked for", ten, "3", 3},
        {"ten files, 64 asked for", ten, "64", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile("list.m3u", row.list);
        RunOptions options{{"-f", "-qq", "-e", "trace=clone,clone3", "-o", "calls.txt", LISTCLOCK_PATH, "list.m3u"},
                           {}, {}, {}, {}, 60000};
        if (*row.threads == '\0')
            options.unset.push_back("LISTCLOCK_THREADS");
        else
            options.env["LISTCLOCK_THREADS"] = row.threads;
        // The leak check of a sanitizer build cannot run under strace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        RunResult r = run(strace, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string calls = readFile("calls.txt").value_or("");
        int started = 0;
        for (std::size_t at = calls.find("CLONE_THREAD"); at != std::string::npos; at = calls.find("CLONE_THREAD", at + 1))
            ++started;
        EXPECT_EQ(started, row.started) << calls;
        std::vector<std::string> lines;
        for (std::size_t from = 0; from < row.list.size();) {
            std::size_t end = row.list.find('\n', from);
            lines.push_back(row.list.substr(from, end - from));
            from = end + 1;
        }
        EXPECT_BYTES(modelReport(lines, tracks), r.out);
    }
}

}  // namespace

// Bad names and special files, given to the built tools: FIFOs, /dev/zero,
// directories, sockets and symbolic link loops where a file is expected;
// names with control bytes, blanks at their ends, non-UTF-8 bytes, 255 and
// 256 bytes; a directory of 10,000 files for the renamer. Nothing may block
// (every run has a bound), nothing may crash, and every tool keeps its own
// messages and exit codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "testsupport.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// Special files in the current directory: fifo, dir, sock, loop (a link to
// itself), and the device /dev/zero by its own name.
void makeSpecialFiles()
{
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    testsupport::makeDir("dir");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "sock");
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    ASSERT_EQ(::symlink("loop", "loop"), 0);
}

const std::vector<std::string> specialNames = {"fifo", "/dev/zero", "dir", "sock", "loop"};

// Names that are hard on a tool: control bytes, blanks at the ends,
// non-UTF-8 bytes, a percent sign and the longest name a directory holds.
const std::vector<std::string> oddNames = {
    std::string("tab\there\x01\x7f.mp3"), " blank at both ends.mp3 ", "\xff\xfe\xc0\xaf latin1 \xe9.mp3",
    "100% - done.mp3", std::string(251, 'n') + ".mp3"};

RunResult runBounded(const std::string& program, std::vector<std::string> args, std::string input = {})
{
    RunOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    options.env = {{"TMP", std::filesystem::current_path().string()}};
    options.timeoutMs = 20000;
    return testsupport::run(program, options);
}

// A little audio and an ID3v1 tag.
std::string tagged(const std::string& title, const std::string& artist)
{
    std::string tag = "TAG" + title;
    tag.resize(33, '\0');
    tag += artist;
    tag.resize(128, '\0');
    return std::string(64, 'x') + tag;
}

void expectPlainEnd(const RunResult& r, int exitCode, const std::string& what)
{
    EXPECT_FALSE(r.timedOut) << what << " blocked";
    EXPECT_EQ(r.signal, 0) << what << " crashed";
    EXPECT_EQ(r.exitCode, exitCode) << what << "\n" << testsupport::escaped(r.out + r.err);
}

}  // namespace

#ifdef LISTCLOCK_PATH
// Every special name is a file that cannot be opened; an odd name that
// exists is measured like any other.
TEST(BadNames, ListclockReportsSpecialFilesAsUnreadable)
{
    TempDir dir;
    makeSpecialFiles();
    std::string list, expected;
    for (const std::string& name : specialNames) {
        list += name + "\n";
        expected += name + "\r\nerror accessing file " + name + "\r\n";
    }
    for (const std::string& name : oddNames) {
        testsupport::writeFile(name, "no frames here");
        list += name + "\n";
        std::string shown = name;
        expected += shown + "\r\nExact duration is 0:00; Max bitrate: 0 kbit/sec; Total duration still 0:00\r\n\r\n";
    }
    // A line of 256 bytes keeps 255, which name the file above; a cut name
    // is never measured.
    const std::string longest = oddNames.back();
    list += longest + "x\n";
    expected += longest + "\r\nerror accessing file " + longest + "\r\n";
    testsupport::writeFile("list.m3u", list);
    RunResult r = runBounded(LISTCLOCK_PATH, {"list.m3u"});
    expectPlainEnd(r, 0, "listclock");
    EXPECT_BYTES(expected + "Overall duration is 0:00\r\n", r.out);

    for (const std::string& name : specialNames) {
        RunResult asList = runBounded(LISTCLOCK_PATH, {name});
        expectPlainEnd(asList, 0, "listclock " + name);
        EXPECT_EQ(asList.out.find("Overall duration"), std::string::npos) << name;
    }
}
#endif

#ifdef MARKSTRIP_PATH
// A special file is no text file to rebuild: access denied (5), and nothing
// is created beside it.
TEST(BadNames, MarkstripRefusesSpecialFiles)
{
    TempDir dir;
    makeSpecialFiles();
    for (const std::string& name : {std::string("fifo"), std::string("dir"), std::string("sock"), std::string("loop")}) {
        RunResult r = runBounded(MARKSTRIP_PATH, {dir.path() + "/" + name});
        expectPlainEnd(r, 5, "markstrip " + name);
        EXPECT_BYTES("Runtime error 5\r\n", r.err) << name;
        EXPECT_FALSE(testsupport::exists("$$mstemp.tmp")) << name;
    }
    for (const std::string& name : oddNames) {
        // By the name alone: an argument keeps its first 255 bytes.
        testsupport::writeFile(name, "a \"quoted\" word");
        RunResult r = runBounded(MARKSTRIP_PATH, {name});
        expectPlainEnd(r, 0, "markstrip " + testsupport::escaped(name));
        EXPECT_BYTES("a quoted word\r\n", testsupport::readFile(name).value_or("(gone)"));
    }
}
#endif

#ifdef LISTFORGE_PATH
// A special source cannot be read; a target that is a directory or a loop
// cannot be appended to or created. The source is never changed.
TEST(BadNames, ListforgeRefusesSpecialSourcesAndTargets)
{
    TempDir dir;
    makeSpecialFiles();
    testsupport::writeFile("rj9.lst", "a.mp3\r\n");
    for (const std::string& name : specialNames) {
        RunResult r = runBounded(LISTFORGE_PATH, {name, "out.m3u"});
        expectPlainEnd(r, 0, "listforge " + name);
        EXPECT_BYTES("error accessing" + name + "\r\n", r.out);
        EXPECT_FALSE(testsupport::exists("out.m3u"));
    }
    for (const std::string& name : {std::string("dir"), std::string("loop")}) {
        RunResult r = runBounded(LISTFORGE_PATH, {"rj9.lst", name});
        expectPlainEnd(r, 0, "listforge to " + name);
        EXPECT_BYTES("error creating" + name + "\r\n", r.out);
    }
    for (const std::string& name : oddNames) {
        RunResult r = runBounded(LISTFORGE_PATH, {"rj9.lst", name});
        expectPlainEnd(r, 0, "listforge to " + testsupport::escaped(name));
        EXPECT_BYTES(dir.path() + "/a.mp3\r\n", testsupport::readFile(name).value_or("(none)"));
    }
    EXPECT_BYTES("a.mp3\r\n", *testsupport::readFile("rj9.lst"));
}
#endif

#ifdef LISTMEND_PATH
// Entries that name special files exist and stay; a list or a play log
// that is no regular file is reported as it would be when missing.
TEST(BadNames, ListmendKeepsSpecialEntriesAndRefusesSpecialLists)
{
    TempDir dir;
    makeSpecialFiles();
    testsupport::writeFile("sg.log", "\r\n1.1.2000\r\nplayed.mp3\r\n");
    std::string list, kept;
    for (const std::string& name : {std::string("fifo"), std::string("/dev/zero"), std::string("dir"),
                                    std::string("sock"), std::string("played.mp3")}) {
        list += name + "\r\n";
        if (name != "played.mp3")
            kept += name + "\r\n";
    }
    for (const std::string& name : oddNames) {
        testsupport::writeFile(name, "x");
        list += name + "\r\n";
        kept += name + "\r\n";
    }
    testsupport::writeFile("list.m3u", list);
    RunResult r = runBounded(LISTMEND_PATH, {"list.m3u"});
    expectPlainEnd(r, 0, "listmend");
    EXPECT_BYTES("", r.out);
    EXPECT_BYTES(kept, *testsupport::readFile("list.m3u"));

    for (const std::string& name : {std::string("fifo"), std::string("dir"), std::string("loop")}) {
        RunResult asList = runBounded(LISTMEND_PATH, {name});
        expectPlainEnd(asList, 0, "listmend " + name);
        EXPECT_BYTES("error opening listfile\r\n", asList.out) << name;
    }
    ASSERT_EQ(::unlink("sg.log"), 0);
    ASSERT_EQ(::mkfifo("sg.log", 0644), 0);
    RunResult fifoLog = runBounded(LISTMEND_PATH, {"list.m3u"});
    expectPlainEnd(fifoLog, 0, "listmend with a FIFO play log");
    EXPECT_BYTES("sg.log not found\r\n", fifoLog.out);
}
#endif

#ifdef TRACKJUMP_PATH
// A playing "track" that is a FIFO, a directory or a loop cannot be copied:
// the skip fails with its message and leaves nothing behind; a current-
// track file that is a FIFO is not found.
TEST(BadNames, TrackjumpRefusesSpecialTracks)
{
    TempDir dir;
    makeSpecialFiles();
    for (const std::string& name : {std::string("fifo"), std::string("dir"), std::string("loop")}) {
        const std::string track = dir.path() + "/" + name;
        testsupport::writeFile("sgprobe.txt", track + "\r\n");
        RunResult r = runBounded(TRACKJUMP_PATH, {});
        expectPlainEnd(r, 0, "trackjump " + name);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\nSkip failed for some reason\r\n", r.out) << name;
        EXPECT_FALSE(testsupport::exists("$#%@#sg.mp$")) << name;
        EXPECT_FALSE(testsupport::exists("t$stf$le.5$4")) << name;
    }
    ASSERT_EQ(::unlink("sgprobe.txt"), 0);
    ASSERT_EQ(::mkfifo("sgprobe.txt", 0644), 0);
    RunResult r = runBounded(TRACKJUMP_PATH, {});
    expectPlainEnd(r, 0, "trackjump with a FIFO current-track file");
    EXPECT_BYTES("SG Probe file not found\r\n", r.out);
}

// Special files at the write probe's and the side copy's names are never
// opened: the probe and the side copy take names of their own beside them,
// and the skip goes on.
TEST(BadNames, TrackjumpGoesOnBesideSpecialFilesAtItsOwnNames)
{
    TempDir dir;
    struct Row {
        const char* name;
        const char* probe;     // what stands at the probe's name
        const char* sideCopy;  // and at the side copy's
    };
    for (const Row& row : {Row{"FIFO and directory", "fifo", "dir"}, Row{"directory and FIFO", "dir", "fifo"},
                           Row{"loops", "loop", "loop"}}) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir.path() + "/music");
        testsupport::makeDir(dir.path() + "/music");
        auto make = [](const std::string& kind, const std::string& path) {
            if (kind == "fifo")
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            else if (kind == "dir")
                testsupport::makeDir(path);
            else
                ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
        };
        make(row.probe, dir.path() + "/music/t$stf$le.5$4");
        make(row.sideCopy, dir.path() + "/music/$#%@#sg.mp$");
        const std::string track = dir.path() + "/music/a.mp3";
        testsupport::writeFile(track, std::string(5000, 'a'));
        testsupport::writeFile("sgprobe.txt", track + "\r\n");
        RunResult r = runBounded(TRACKJUMP_PATH, {});
        expectPlainEnd(r, 0, std::string("trackjump beside ") + row.name);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", r.out);
        EXPECT_BYTES(std::string(5000, 'a'), testsupport::readFile(track).value_or("(gone)"));
        EXPECT_EQ(testsupport::listDir(dir.path() + "/music"),
                  (std::vector<std::string>{"$#%@#sg.mp$", "a.mp3", "t$stf$le.5$4"}));
    }
}
#endif

#ifdef TAGMOVER_PATH
// 10,000 tagged files in one directory, renamed while the search goes on
// through it: every one is renamed once, none is lost or renamed twice;
// FIFOs, directories, sockets and loops beside them are left alone.
TEST(BadNames, TagmoverRenamesTenThousandFilesAndLeavesSpecialFilesAlone)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo("fifo.mp3", 0644), 0);
    testsupport::makeDir("dir.mp3");
    ASSERT_EQ(::symlink("loop.mp3", "loop.mp3"), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 10000; ++i) {
        std::string n = std::to_string(i);
        testsupport::writeFile("x" + n + ".mp3", tagged("Song " + n, "Kora"));
        expected.push_back("Kora - Song " + n + ".mp3");
    }
    // Control bytes and non-UTF-8 bytes in the tag: the control bytes go.
    // Windows-1251 letters come out as UTF-8 letters (0xFF я, 0xE9 й).
    testsupport::writeFile("odd.mp3", tagged(std::string("Tab\tand \xe9\x01"), "\xff Lumo"));
    expected.push_back("\u044F Lumo - Taband \u0439.mp3");
    expected.push_back("dir.mp3");
    expected.push_back("fifo.mp3");
    expected.push_back("loop.mp3");
    std::sort(expected.begin(), expected.end());

    RunOptions options;
    options.args = {dir.path() + "/*.mp3"};
    options.timeoutMs = 120000;
    RunResult r = testsupport::run(TAGMOVER_PATH, options);
    expectPlainEnd(r, 0, "tagmover");
    EXPECT_BYTES("", r.out);
    std::vector<std::string> names = testsupport::listDir(dir.path());
    EXPECT_EQ(names.size(), expected.size());
    EXPECT_TRUE(names == expected);
    EXPECT_BYTES(tagged("Song 9999", "Kora"), testsupport::readFile("Kora - Song 9999.mp3").value_or(""));
}
#endif

#if defined(SONGWATCH_PATH) && defined(KTUNSIM_PATH)
// The player reports special files, a link loop, a name with control and
// non-UTF-8 bytes and a path of exactly 255 bytes: the monitor warns about
// each file it cannot open without blocking on any, announces the others,
// and logs each path at the next change to a file that opens.
TEST(BadNames, SongwatchWarnsAboutSpecialFilesAndGoesOn)
{
    TempDir dir;
    makeSpecialFiles();
    testsupport::makeDir("tmp");
    testsupport::makeDir("run");
    testsupport::setMode("run", 0700);
    const std::string odd = dir.path() + "/tab\there \x01\xff\xe9.mp3";
    testsupport::writeFile(odd, tagged("Blue Rain", "Kora"));
    std::string longest = dir.path() + "/";
    longest += std::string(255 - longest.size() - 4, 'n') + ".mp3";
    ASSERT_EQ(longest.size(), 255u);
    testsupport::writeFile(longest, tagged("Red Sky", "Lumo"));

    RunOptions options;
    options.env = {{"TMP", dir.path() + "/tmp"}, {"XDG_RUNTIME_DIR", dir.path() + "/run"}, {"TERM", "dumb"}};
    options.args = {"-c", "-v"};
    testsupport::ChildProcess player(KTUNSIM_PATH, options);
    ASSERT_TRUE(player.waitForOutput("ready\n"));
    options.args = {"/L:", "/T:0"};
    testsupport::ChildProcess monitor(SONGWATCH_PATH, options);

    std::vector<std::string> paths;
    for (const std::string& name : specialNames)
        paths.push_back(name[0] == '/' ? name : dir.path() + "/" + name);
    paths.push_back(odd);
    paths.push_back(longest);
    std::string expected;
    for (const std::string& path : paths) {
        int before = player.countInOutput("query " + path + "\n");
        player.send("play " + path + "\n");
        ASSERT_TRUE(testsupport::waitUntil([&] { return player.countInOutput("query " + path + "\n") >= before + 2; }))
            << "the monitor stopped asking at " << testsupport::escaped(path);
        expected += path == odd ? "sg: Kora \"Blue Rain\"\r\n"
                    : path == longest ? "sg: Lumo \"Red Sky\"\r\n"
                                      : "Warning: " + path + " doesn't exist\r\n";
    }
    player.send("quit\n");
    RunResult r = monitor.wait(20000);
    expectPlainEnd(r, 0, "songwatch");
    std::string log = testsupport::readFile(dir.path() + "/tmp/sg.log").value_or("");
    std::size_t dateEnd = log.find("\r\n", 2);
    ASSERT_NE(dateEnd, std::string::npos) << testsupport::escaped(log);
    const std::string date = log.substr(2, dateEnd - 2);
    EXPECT_BYTES("Waiting for KTUN pipe... Press Esc to quit.\r\n\r\n" + date + "\r\n" + expected, r.out);
    EXPECT_BYTES("\r\n" + date + "\r\n" + dir.path() + "/loop\r\n" + odd + "\r\n", log);
}
#endif

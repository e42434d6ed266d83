// listforge, run as the built program on real files in a fresh directory.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "pty.h"
#include "testsupport.h"
#include "tmpfsmount.h"

using namespace testsupport;

namespace {

using Names = std::vector<std::string>;

RunResult listforge(std::vector<std::string> args, const std::string& workDir = "")
{
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TMP", "/nonexistent-tmp"}, {"LC_ALL", "C"}};
    options.workDir = workDir;
    return run(LISTFORGE_PATH, options);
}

void expectCleanRun(const RunResult& result, const std::string& name)
{
    EXPECT_BYTES("", result.out) << name;
    EXPECT_BYTES("", result.err) << name;
    EXPECT_EQ(result.exitCode, 0) << name;
}

// The directory as the program learns it (symbolic links resolved).
std::string realDir(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

TEST(Listforge, PrefixesEveryLineWithTheCurrentDirectory)
{
    std::string long300(300, 'n');
    struct Row {
        const char* name;
        std::string source;
        std::string expected;  // "@" stands for the current directory
    } rows[] = {
        {"one name", "song one.mp3\r\n", "@/song one.mp3\r\n"},
        {"last line without a line end, the same", "a.mp3\r\nb.mp3", "@/a.mp3\r\n@/b.mp3\r\n"},
        {"LF line ends", "a.mp3\nb.mp3\n", "@/a.mp3\r\n@/b.mp3\r\n"},
        {"empty source: one line of the directory", "", "@/\r\n"},
        {"an absolute name is prefixed all the same", "/abs/x.mp3\r\n", "@//abs/x.mp3\r\n"},
        {"lines are not trimmed, empty ones not skipped", " a \r\n\r\nb\r\n", "@/ a \r\n@/\r\n@/b\r\n"},
        {"bytes after 0x1A are not read", "a\r\n\x1A" "b\r\n", "@/a\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir("music");
        makeDir("music/new");
        writeFile("music/new/rj9.lst", row.source);
        expectCleanRun(listforge({"rj9.lst", dir / "list.m3u"}, dir / "music/new"), row.name);
        std::string expected = row.expected;
        std::string cwd = realDir(dir / "music/new");
        for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + cwd.size()))
            expected.replace(at, 1, cwd);
        EXPECT_BYTES(expected, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_BYTES(row.source, readFile("music/new/rj9.lst").value_or("<missing>")) << row.name;
    }
}

TEST(Listforge, AtTheRootTheDirectoryIsASlashAlone)
{
    TempDir dir;
    writeFile("rj9.lst", "song one.mp3\r\n");
    writeFile("empty.lst", "");
    expectCleanRun(listforge({dir / "rj9.lst", dir / "list.m3u"}, "/"), "root");
    expectCleanRun(listforge({dir / "empty.lst", dir / "list.m3u"}, "/"), "root, empty source");
    EXPECT_BYTES("/song one.mp3\r\n/\r\n", readFile("list.m3u").value_or("<missing>"));
}

TEST(Listforge, LinesAreCutTo255Bytes)
{
    TempDir dir;
    std::string cwd = realDir(dir.path());
    writeFile("rj9.lst", std::string(300, 'n') + "\r\nnext\r\n");
    expectCleanRun(listforge({"rj9.lst", "list.m3u"}), "long line");
    std::string first = (cwd + "/" + std::string(300, 'n')).substr(0, 255);
    EXPECT_BYTES(first + "\r\n" + cwd + "/next\r\n", readFile("list.m3u").value_or("<missing>"));
}

TEST(Listforge, AppendsToTheTarget)
{
    struct Row {
        const char* name;
        std::string target, expected;  // "@" stands for the current directory
    } rows[] = {
        {"appended after what is there", "old\r\n", "old\r\n@/a.mp3\r\n"},
        {"no final line end: joined to the last line", "old", "old@/a.mp3\r\n"},
        {"cut before a 0x1A in the last 128 bytes", "old\r\n\x1A" "junk", "old\r\n@/a.mp3\r\n"},
        {"a 0x1A further back stays", "x\x1A" + std::string(128, 'y'), "x\x1A" + std::string(128, 'y') + "@/a.mp3\r\n"},
        {"an empty target", "", "@/a.mp3\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        std::string cwd = realDir(dir.path());
        writeFile("rj9.lst", "a.mp3\r\n");
        writeFile("list.m3u", row.target);
        expectCleanRun(listforge({"rj9.lst", "list.m3u"}), row.name);
        std::string expected = row.expected;
        expected.replace(expected.find('@'), 1, cwd);
        EXPECT_BYTES(expected, readFile("list.m3u").value_or("<missing>")) << row.name;
    }
}

TEST(Listforge, RunningTwiceListsEveryEntryTwice)
{
    TempDir dir;
    std::string cwd = realDir(dir.path());
    writeFile("rj9.lst", "a.mp3\r\nb.mp3\r\n");
    expectCleanRun(listforge({"rj9.lst", "list.m3u"}), "first run creates");
    expectCleanRun(listforge({"rj9.lst", "list.m3u", "ignored"}), "second run appends");
    std::string once = cwd + "/a.mp3\r\n" + cwd + "/b.mp3\r\n";
    EXPECT_BYTES(once + once, readFile("list.m3u").value_or("<missing>"));
}

TEST(Listforge, Messages)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"no argument", {}, "usage: listforge RJ9ListName TargetListName\r\n"},
        {"one argument", {"rj9.lst"}, "insufficient parameters\r\n"},
        {"missing source", {"gone.lst", "list.m3u"}, "error accessing" "gone.lst\r\n"},
        {"a directory as source", {"folder", "list.m3u"}, "error accessingfolder\r\n"},
        {"a directory as target", {"rj9.lst", "folder"}, "error creatingfolder\r\n"},
        {"target in a missing directory", {"rj9.lst", "nodir/new.m3u"}, "error creatingnodir/new.m3u\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir("folder");
        writeFile("rj9.lst", "a.mp3\r\n");
        // The mark would be cut by opening the target: it shows whether it was opened.
        writeFile("list.m3u", "old\r\n\x1A");
        RunResult result = listforge(row.args);
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES("old\r\n\x1A", readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir(dir.path()), (Names{"folder", "list.m3u", "rj9.lst"})) << row.name;
    }
}

// An argument longer than 255 bytes is kept only cut, and the cut may name
// another file: the message names the cut, and that file is neither read nor
// changed.
TEST(Listforge, AnOverlongNameCanBeNeitherOpenedNorCreated)
{
    const std::string folder(200, 'd');
    const std::string cut = folder + "/" + std::string(54, 'c');  // 255 bytes
    ASSERT_EQ(cut.size(), 255u);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"source", {cut + ".lst", "list.m3u"}, "error accessing" + cut + "\r\n"},
        {"target", {"rj9.lst", cut + ".m3u"}, "error creating" + cut + "\r\n"},
        {"target, whose cut does not exist yet", {"rj9.lst", folder + "/" + std::string(60, 'x')},
         "error creating" + folder + "/" + std::string(54, 'x') + "\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir(folder);
        writeFile("rj9.lst", "a.mp3\r\n");
        writeFile(cut, "old\r\n\x1A");
        RunResult result = listforge(row.args);
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES("old\r\n\x1A", readFile(cut).value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir(folder), Names{std::string(54, 'c')}) << row.name;
        EXPECT_EQ(listDir(dir.path()), (Names{folder, "rj9.lst"})) << row.name;
    }
}

// A target that is the source itself, under its own or another name, would
// be read on into its own new lines without end; it is not touched.
TEST(Listforge, ATargetThatIsTheSourceIsRefused)
{
    std::string source;
    for (int i = 0; i < 8000; ++i)
        source += "track " + std::to_string(i) + ".mp3\r\n";  // more than a read buffer
    for (const char* target : {"rj9.lst", "./rj9.lst", "link.lst"}) {
        TempDir dir;
        // A small file system, where one is to be had, bounds what a run
        // without end would write.
        TmpfsMount small(dir / "small", "size=2m");
        std::string work = small.mounted() ? dir / "small" : dir.path();
        writeFile(work + "/rj9.lst", source);
        std::filesystem::create_symlink("rj9.lst", work + "/link.lst");
        RunOptions options;
        options.args = {"rj9.lst", target};
        options.workDir = work;
        options.timeoutMs = 10000;
        RunResult result = run(LISTFORGE_PATH, options);
        EXPECT_FALSE(result.timedOut) << target;
        EXPECT_BYTES("error creating" + std::string(target) + "\r\n", result.out) << target;
        EXPECT_EQ(result.exitCode, 0) << target;
        EXPECT_TRUE(readFile(work + "/rj9.lst").value_or("") == source) << target;
    }
}

// A FIFO that nobody reads cannot be appended to (it would hold the run up
// for ever), and it is not created anew either.
TEST(Listforge, AFifoWithoutAReaderIsATargetThatCannotBeOpened)
{
    TempDir dir;
    std::string source;
    for (int i = 0; i < 8000; ++i)
        source += "track " + std::to_string(i) + ".mp3\r\n";  // more than a pipe holds
    writeFile("rj9.lst", source);
    ASSERT_EQ(std::system("mkfifo fifo"), 0);
    RunOptions options;
    options.args = {"rj9.lst", "fifo"};
    options.timeoutMs = 10000;
    RunResult result = run(LISTFORGE_PATH, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_BYTES("error creatingfifo\r\n", result.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(std::filesystem::status("fifo").type(), std::filesystem::file_type::fifo);
}

TEST(Listforge, AFailedWriteIsReported)
{
    TempDir dir;
    writeFile("rj9.lst", "a.mp3\r\n");
    RunResult result = listforge({"rj9.lst", "/dev/full"});
    EXPECT_BYTES("error writing/dev/full\r\n", result.out);
    EXPECT_EQ(result.exitCode, 0);
}

// A write cut short by the file size limit fails part of the way: the
// playlist keeps exactly the text it had.
TEST(Listforge, AWriteThatFailsPartOfTheWayLeavesTheTargetAsItWas)
{
    TempDir dir;
    std::string source;
    for (int i = 0; i < 300; ++i)
        source += "song " + std::to_string(i) + ".mp3\r\n";
    writeFile("rj9.lst", source);
    writeFile("play.m3u", "/old/first.mp3\r\n");
    RunResult result = testsupport::run(
        "/bin/bash", {"-c", std::string("ulimit -f 4; trap '' XFSZ; exec '") + LISTFORGE_PATH + "' rj9.lst play.m3u"});
    EXPECT_BYTES("error writingplay.m3u\r\n", result.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_BYTES("/old/first.mp3\r\n", *readFile("play.m3u"));
}

// The owner's write bit clear is the read-only attribute, which holds for
// root too (who could write the file anyway): the target is refused.
TEST(Listforge, AReadOnlyTargetIsRefusedByRootToo)
{
    TempDir dir;
    writeFile("rj9.lst", "a.mp3\r\n");
    writeFile("list.m3u", "old\r\n\x1A");
    setMode("list.m3u", 0444);
    RunResult result = listforge({"rj9.lst", "list.m3u"});
    EXPECT_BYTES("error creatinglist.m3u\r\n", result.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_BYTES("old\r\n\x1A", readFile("list.m3u").value_or("<missing>"));
    if (::geteuid() != 0)
        std::printf("run as another user than root: the refusal comes from the permissions too\n");
}

// A current directory that was deleted has no name: the source cannot be
// reached through it, and nothing is written.
TEST(Listforge, ADeletedCurrentDirectoryWritesNothing)
{
    TempDir dir;
    writeFile("rj9.lst", "song.mp3\r\n");
    writeFile("list.m3u", "old\r\n");
    makeDir("gone");
    RunOptions options;
    options.args = {"-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\"", LISTFORGE_PATH, dir / "rj9.lst",
                    dir / "list.m3u"};
    RunResult result = run("/bin/sh", options);
    EXPECT_BYTES("error accessing" + dir / "rj9.lst" + "\r\n", result.out);
    EXPECT_BYTES("", result.err);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_BYTES("old\r\n", readFile("list.m3u").value_or("<missing>"));
    EXPECT_FALSE(exists("gone"));
}

// Two runs appending to one playlist, started together, many times: both
// runs' lines are there, each exactly once and in one piece, after the old
// text; none is lost.
TEST(Listforge, TwoRunsAppendingToOnePlaylistKeepEveryLineOnce)
{
    TempDir dir;
    std::string cwd = realDir(dir.path());
    std::string a, b, aLines, bLines;
    for (int i = 0; i < 2000; ++i) {
        a += "a " + std::to_string(i) + ".mp3\r\n";
        b += "b " + std::to_string(i) + ".mp3\r\n";
        aLines += cwd + "/a " + std::to_string(i) + ".mp3\r\n";
        bLines += cwd + "/b " + std::to_string(i) + ".mp3\r\n";
    }
    writeFile("a.lst", a);
    writeFile("b.lst", b);
    const std::string old = "/old/first.mp3\r\n";
    for (int pair = 0; pair < 50; ++pair) {
        // Every other pair creates the playlist.
        (void)std::remove("list.m3u");
        std::string start = pair % 2 == 0 ? old : "";
        if (pair % 2 == 0)
            writeFile("list.m3u", old);
        RunOptions first, second;
        first.args = {"a.lst", "list.m3u"};
        second.args = {"b.lst", "list.m3u"};
        ChildProcess one(LISTFORGE_PATH, first);
        ChildProcess two(LISTFORGE_PATH, second);
        for (ChildProcess* run : {&one, &two})
            expectCleanRun(run->wait(), "pair " + std::to_string(pair));
        std::string got = readFile("list.m3u").value_or("<missing>");
        ASSERT_TRUE(got == start + aLines + bLines || got == start + bLines + aLines)
            << "pair " << pair << ": " << got.size() << " bytes, " << escaped(got.substr(0, 300));
    }
}

// ---- Names on a terminal ---------------------------------------------------------

// A name's control bytes show on a terminal and never act on it (title,
// clearing); to a pipe they go unchanged.
TEST(Listforge, ANameInAMessageNeverActsOnATerminal)
{
    TempDir dir;
    writeFile("rj9.lst", "a.mp3\r\n");
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string screen;  // on the terminal
        std::string piped;   // to a pipe
    } rows[] = {
        {"source", {"\x1b]2;pwned\a\x1b[2J", "list.m3u"}, "error accessing←]2;pwned•←[2J\n",
         "error accessing\x1b]2;pwned\a\x1b[2J\r\n"},
        {"target", {"rj9.lst", "no/\x1b]52;c;ZXZpbA==\a\xC2\x9B"}, "error creatingno/←]52;c;ZXZpbA==•?\n",
         "error creatingno/\x1b]52;c;ZXZpbA==\a\xC2\x9B\r\n"},
    };
    for (const Row& row : rows) {
        PtyOptions options;
        options.args = row.args;
        options.env = {{"TMP", dir.path()}};
        PtyProgram p(LISTFORGE_PATH, options);
        ASSERT_TRUE(p.waitForExit()) << row.name;
        EXPECT_EQ(p.exitCode(), 0) << row.name;
        EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << row.name << ": " << escaped(p.output());
        EXPECT_TRUE(p.titles().empty()) << row.name;
        EXPECT_EQ(p.screenText(), row.screen) << row.name;
        RunResult piped = listforge(row.args);
        EXPECT_BYTES(row.piped, piped.out) << row.name;
    }
    EXPECT_FALSE(exists("list.m3u"));
}

// ---- A deep current directory ------------------------------------------------------

// A directory below the test's own whose real path is exactly length bytes.
std::string deepDir(const std::string& base, std::size_t length)
{
    std::string path = realDir(base);
    while (path.size() < length) {
        std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
        if (length - path.size() - 1 - part == 1)  // leave room for "/" and one byte
            --part;
        path += "/" + std::string(part, 'd');
        makeDir(path);
    }
    return path;
}

// A current directory of 255 bytes is the longest that a line holds; a longer
// one would be cut to the name of another directory, so it is refused as one
// that cannot be named, and nothing is written.
TEST(Listforge, ACurrentDirectoryLongerThanALineHoldsIsRefused)
{
    TempDir dir;
    writeFile("rj9.lst", "a.mp3\r\n");
    const std::string longest = deepDir(dir.path(), 255);
    ASSERT_EQ(longest.size(), 255u);
    expectCleanRun(listforge({dir / "rj9.lst", dir / "list.m3u"}, longest), "255 bytes");
    EXPECT_BYTES(longest + "\r\n", readFile("list.m3u").value_or("<missing>"));

    for (std::size_t length : {256u, 300u, 600u}) {
        writeFile("list.m3u", "old\r\n");
        const std::string deep = deepDir(dir.path(), length);
        ASSERT_EQ(deep.size(), length);
        RunResult result = listforge({dir / "rj9.lst", dir / "list.m3u"}, deep);
        EXPECT_BYTES("error accessing" + dir / "rj9.lst" + "\r\n", result.out) << length;
        EXPECT_EQ(result.exitCode, 0) << length;
        EXPECT_BYTES("old\r\n", readFile("list.m3u").value_or("<missing>")) << length;
    }
}

// The new lines need not fit in memory at once: a source of empty lines in a
// deep directory makes a block many times its size, written under an
// address-space limit that the whole block would not fit in.
TEST(Listforge, ABlockLargerThanMemoryIsWrittenWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#else
    TempDir dir;
    const std::string deep = deepDir(dir.path(), 250);
    constexpr int lines = 192 * 1024;  // 48 MB of playlist lines
    writeFile("rj9.lst", std::string(lines, '\n'));
    writeFile("list.m3u", "old\r\n");
    RunOptions options;
    options.args = {"-c", "ulimit -v 32768 && exec \"$0\" \"$@\"", LISTFORGE_PATH, dir / "rj9.lst",
                    dir / "list.m3u"};
    options.workDir = deep;
    RunResult result = run("/bin/sh", options);
    expectCleanRun(result, "under the limit");
    std::string expected = "old\r\n";
    expected.reserve(expected.size() + lines * (deep.size() + 3));
    for (int i = 0; i < lines; ++i)
        expected += deep + "/\r\n";
    const std::string got = readFile("list.m3u").value_or("<missing>");
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << escaped(got.substr(0, 300));
#endif
}

// ---- Signals during the append -------------------------------------------------------

// Bytes from a FIFO's read end until every writer has gone, in a bounded
// wait; the first wait ends at the first byte.
bool readFifo(int fd, std::string& got, bool untilEnd, int limitMs = 120000)
{
    char buffer[65536];
    for (int waited = 0; waited < limitMs;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            if (!untilEnd)
                return true;
            continue;
        }
        if (n == 0 && untilEnd)
            return true;  // the writer closed it
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 10);
        waited += 10;
    }
    return false;
}

// Ctrl+C or SIGTERM in the middle of an append waits until the last line is
// in, and then ends the run: the target never keeps a block cut inside a line.
// A FIFO as the target holds the run inside its append, blocked, until the
// test reads on.
TEST(Listforge, AStopSignalDuringTheAppendWaitsForTheLastLine)
{
    TempDir dir;
    const std::string cwd = realDir(dir.path());
    std::string source, expected;
    for (int i = 0; i < 400000; ++i) {
        const std::string name = "song " + std::to_string(i) + ".mp3";
        source += name + "\r\n";
        expected += cwd + "/" + name + "\r\n";
    }
    writeFile("rj9.lst", source);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        ASSERT_EQ(::mkfifo("play.m3u", 0600), 0);
        const int fd = ::open("play.m3u", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        RunOptions options;
        options.args = {"rj9.lst", "play.m3u"};
        ChildProcess run(LISTFORGE_PATH, options);
        std::string got;
        ASSERT_TRUE(readFifo(fd, got, false));
        ASSERT_LT(got.size(), expected.size());  // the run is inside its append
        run.signal(sig);
        EXPECT_TRUE(readFifo(fd, got, true));
        ::close(fd);
        RunResult r = run.wait();
        EXPECT_EQ(r.signal, sig);  // held, then taken
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << escaped(got.substr(got.size() > 200 ? got.size() - 200 : 0));
        ASSERT_EQ(std::remove("play.m3u"), 0);
    }
}

}  // namespace

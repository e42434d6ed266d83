// End-to-end tests of trackjump: the built program runs in a fresh directory
// with its own TMP, on real files; sgprobe.txt and sgworks.000 are written by
// the test or kept by the player stand-in. Cases that need a read-only file
// system or a track that cannot be deleted use mounts, in a mount namespace of
// the test process alone (root only; skipped otherwise).

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pty.h"
#include "testsupport.h"

namespace {

using testsupport::escaped;
using testsupport::exists;
using testsupport::fileSize;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::waitUntil;
using testsupport::writeFile;

using Names = std::vector<std::string>;

// Bytes that differ from block to block, so a block lost, doubled or moved shows.
std::string trackBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 1024 * 13 + 1) & 0xFF);
    return bytes;
}

// ---- Mounts ------------------------------------------------------------------

// True when this process has a mount namespace of its own, so that its mounts
// stay invisible outside and end with it.
bool privateMounts()
{
    static int state = -1;
    if (state < 0)
        state = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return state == 1;
}

// Mounts made by one test, taken down (newest first) when it ends.
class Mounts {
public:
    Mounts() = default;
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;
    ~Mounts()
    {
        for (auto point = points_.rbegin(); point != points_.rend(); ++point)
            ::umount2(point->c_str(), MNT_DETACH);
    }

    // The file or directory from, seen also at to; read-only there if asked.
    bool bind(const std::string& from, const std::string& to, bool readOnly = false)
    {
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        points_.push_back(to);
        return !readOnly ||
               ::mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }

    // A fresh tmpfs at dir, with the given options ("size=...").
    bool tmpfs(const std::string& dir, const std::string& options)
    {
        if (::mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        points_.push_back(dir);
        return true;
    }

private:
    std::vector<std::string> points_;
};

#define REQUIRE_PRIVATE_MOUNTS()                                                                        \
    do {                                                                                                \
        if (!privateMounts())                                                                           \
            GTEST_SKIP() << "needs root: mounts in a mount namespace of the test (" << strerror(errno) \
                         << ")";                                                                        \
    } while (0)

// ---- Watching the current-track file -----------------------------------------------

// Counts the reads of sgprobe.txt, as closes of the file opened read-only (a
// writer's closes are not counted). trackjump reads it once to learn the track
// and once at every poll of its wait, so reads - 1 is the number of polls.
class ReadCounter {
public:
    explicit ReadCounter(const std::string& path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens and closes alternate, so no two queued events are alike and
        // none is merged with another.
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~ReadCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadCounter(const ReadCounter&) = delete;
    ReadCounter& operator=(const ReadCounter&) = delete;

    int reads()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return reads_;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_CLOSE_NOWRITE)
                    ++reads_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
    int reads_ = 0;
};

// ---- A run in the background ---------------------------------------------------------

// A program started without waiting for it, its standard output going to
// the descriptor out (or to a file at outPath).
class Running {
public:
    Running(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int out)
    {
        start(program, args, env, out);
    }
    Running(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& outPath)
        : outPath_(outPath)
    {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            start(program, args, env, out);
            ::close(out);
        }
    }
    ~Running()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) { ::kill(pid_, number); }
    // Waits (bounded) for the end; false when it did not come.
    bool finish(int limitMs = 30000)
    {
        ended_ = waitUntil([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, limitMs);
        return ended_;
    }
    // True once the program has ended (does not wait).
    bool hasEnded()
    {
        if (!ended_)
            ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return ended_;
    }
    bool exitedWith(int code) { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }
    bool killedBy(int number) const { return ended_ && WIFSIGNALED(status_) && WTERMSIG(status_) == number; }
    std::string out() const { return readFile(outPath_).value_or("<no output file>"); }

private:
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, int out)
    {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A group of its own, which its parent, the test, keeps from
            // being orphaned (where Ctrl+Z would stop nothing), whatever
            // group the test runs in.
            ::setpgid(0, 0);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            int in = ::open("/dev/null", O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
                _exit(126);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string outPath_;
};

// ---- The fixture -------------------------------------------------------------------------

class Trackjump : public ::testing::Test {
public:
    void SetUp() override
    {
        makeDir(tmp);
        makeDir(music);
    }

    void writeCurrentTrack(std::string_view bytes) { writeFile(currentTrackFile, bytes); }
    void writeMarker() { writeFile(tmp + "/sgworks.000", ""); }

    RunResult skip(RunOptions options = {})
    {
        bool unsetTmp = std::find(options.unset.begin(), options.unset.end(), "TMP") != options.unset.end();
        if (!unsetTmp && !options.env.count("TMP"))
            options.env["TMP"] = tmp;
        options.env["TERM"] = "dumb";
        return testsupport::run(TRACKJUMP_PATH, options);
    }

    std::unique_ptr<Running> startSkip()
    {
        return std::make_unique<Running>(TRACKJUMP_PATH, std::vector<std::string>{},
                                         std::map<std::string, std::string>{{"TMP", tmp}}, temp / "trackjump.out");
    }

    TempDir temp;
    std::string tmp = temp / "tmp";
    std::string music = temp / "music";
    std::string currentTrackFile = tmp + "/sgprobe.txt";
    std::string track = music + "/a.mp3";
    Mounts mounts;  // after temp: taken down before the directory is removed
};

// True when the file exists and is empty.
bool isEmptyFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size == 0;
}

void expectCleanEnd(const RunResult& result)
{
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_BYTES("", result.err);
}

// ---- With the player stand-in ----------------------------------------------------------------

// The player plays a.mp3 and holds it open; emptied under it, it goes on to
// b.mp3, SG Probe's file names b.mp3, and a.mp3 gets its bytes back.
TEST_F(Trackjump, SkipMakesThePlayerGoOnAndRestoresTheTrack)
{
    const std::string run = temp / "run";
    makeDir(run);
    const std::string content = trackBytes(300 * 1024 + 99);
    const std::string next = music + "/b.mp3";
    writeFile(track, content);
    writeFile(next, trackBytes(4096));
    Running player(KTUNSIM_PATH, {"-p", "-s", "60", track, next}, {{"TMP", tmp}, {"XDG_RUNTIME_DIR", run}},
                   temp / "ktunsim.out");
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(waitUntil([&] {
        return readFile(currentTrackFile) == track + "\r\n" && exists(tmp + "/sgworks.000");
    })) << escaped(player.out());

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
    EXPECT_TRUE(waitUntil([&] { return player.out().find("play " + next + "\n") != std::string::npos; }));
    EXPECT_EQ(readFile(currentTrackFile), next + "\r\n");
    EXPECT_EQ(fileSize(track), content.size());
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_EQ(listDir(music), (Names{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(exists(currentTrackFile));

    player.signal(SIGTERM);
    ASSERT_TRUE(player.finish());
    EXPECT_BYTES("ready\nplay " + track + "\nempty " + track + "\nplay " + next + "\nend\n", player.out());
}

// ---- Stops before the track is touched ------------------------------------------------------

TEST_F(Trackjump, StopsWithItsMessageAndChangesNothing)
{
    struct Row {
        const char* name;
        std::function<void(Trackjump&, RunOptions&)> prepare;
        std::string expected;
    };
    const std::string content = trackBytes(5000);
    const Row rows[] = {
        {"TMP unset", [](Trackjump& t, RunOptions& o) {
             t.writeCurrentTrack(t.track + "\r\n");
             o.env.erase("TMP");
             o.unset.push_back("TMP");
         },
         "Unable to skip: TMP environment variable is undefined\r\n"},
        {"TMP empty", [](Trackjump& t, RunOptions& o) {
             t.writeCurrentTrack(t.track + "\r\n");
             o.env["TMP"] = "";
         },
         "Unable to skip: TMP environment variable is undefined\r\n"},
        {"no current-track file", [](Trackjump&, RunOptions&) {}, "SG Probe file not found\r\n"},
        {"current-track file is a directory", [](Trackjump& t, RunOptions&) { makeDir(t.currentTrackFile); },
         "SG Probe file not found\r\n"},
        {"empty current-track file", [](Trackjump& t, RunOptions&) { t.writeCurrentTrack(""); },
         "SG Probe file is empty or access denied\r\n"},
        // Only the first line counts, even when a later one names the track.
        {"empty first line, track on the second",
         [](Trackjump& t, RunOptions&) { t.writeCurrentTrack("\r\n" + t.track + "\r\n"); },
         "SG Probe file is empty or access denied\r\n"},
        {"Ctrl-Z before the first line",
         [](Trackjump& t, RunOptions&) { t.writeCurrentTrack("\x1A" + t.track + "\r\n"); },
         "SG Probe file is empty or access denied\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::removeTree(tmp);
        makeDir(tmp);
        writeFile(track, content);
        writeMarker();
        RunOptions options;
        options.env["TMP"] = tmp;
        row.prepare(*this, options);
        std::optional<std::string> before = readFile(currentTrackFile);

        RunResult result = skip(options);

        expectCleanEnd(result);
        EXPECT_BYTES(row.expected, result.out);
        EXPECT_EQ(readFile(track), content);
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_EQ(readFile(currentTrackFile), before);
    }
}

TEST_F(Trackjump, StopsAfterTheAttemptLine)
{
    const std::string content = trackBytes(3000);
    struct Row {
        const char* name;
        bool trackExists;
        unsigned mode;
        std::string expected;
        Names left;
    };
    const Row rows[] = {
        // Read-only is the owner's write bit, for root too.
        {"read-only track", true, 0444,
         "Attempting to skip " + track + "...\r\n" + track + " is readonly, unable to skip\r\n", {"a.mp3"}},
        // A missing track passes the read-only test; its copy cannot be made.
        {"missing track", false, 0644,
         "Attempting to skip " + track + "...\r\nSkip failed for some reason\r\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::removeTree(music);
        makeDir(music);
        if (row.trackExists) {
            writeFile(track, content);
            testsupport::setMode(track, row.mode);
        }
        writeCurrentTrack(track + "\r\n");
        writeMarker();

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES(row.expected, result.out);
        EXPECT_EQ(listDir(music), row.left);
        if (row.trackExists) {
            EXPECT_EQ(readFile(track), content);
        }
        EXPECT_TRUE(exists(currentTrackFile));
    }
}

TEST_F(Trackjump, ReadonlyDriveStopsBeforeTheAttemptLine)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string content = trackBytes(2048);
    writeFile(track, content);
    ASSERT_TRUE(mounts.bind(music, music, true)) << strerror(errno);
    writeCurrentTrack(track + "\r\n");
    writeMarker();

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Unable to skip: readonly drive\r\n", result.out);
    EXPECT_EQ(readFile(track), content);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// A NUL byte in the current-track file's first line names no file: the host
// would read the path only up to it, so the write probe would land on (and be
// deleted as) the track a.mp3 itself. Nothing is created there, nothing lost.
TEST_F(Trackjump, PathHoldingANulByteTouchesNoFile)
{
    const std::string content = trackBytes(3000);
    writeFile(track, content);
    writeCurrentTrack(track + std::string("\0/b.mp3\r\n", 9));
    writeMarker();

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Unable to skip: readonly drive\r\n", result.out);
    EXPECT_EQ(readFile(track), content);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
    EXPECT_TRUE(exists(currentTrackFile));
}

// A track on a read-only mount of its own, in a writable directory: it can be
// copied but not emptied. The track is intact, so its side copy is removed:
// nothing of the track is left beside it.
TEST_F(Trackjump, TrackThatCannotBeEmptiedLeavesNoSideCopy)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string content = trackBytes(4097);
    writeFile(track, content);
    ASSERT_TRUE(mounts.bind(track, track, true)) << strerror(errno);
    writeCurrentTrack(track + "\r\n");
    writeMarker();

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\nerror rewriting\r\n", result.out);
    EXPECT_EQ(readFile(track), content);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// On a terminal, a message after the box goes on a line of its own, below
// the "Attempting to skip" line.
TEST_F(Trackjump, MessageAfterTheBoxGoesOnALineOfItsOwn)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string content = trackBytes(40 * 1024 + 1);
    writeFile(track, content);
    ASSERT_TRUE(mounts.bind(track, track, true)) << strerror(errno);
    writeCurrentTrack(track + "\r\n");
    writeMarker();
    testsupport::PtyOptions options;
    options.env["TMP"] = tmp;

    testsupport::PtyProgram program(TRACKJUMP_PATH, options);
    ASSERT_TRUE(program.waitForExit());

    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.rowText(1), "Attempting to skip " + track + "...");
    EXPECT_EQ(program.rowText(2), "error rewriting");
    EXPECT_EQ(program.text(25, 12, 31), "║ Skipping...                 ║");
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// ---- Whole skips without a player -------------------------------------------------------------

// Without the activity marker the wait ends after one poll, the track gets its
// bytes back by the move, and the current-track file is deleted.
TEST_F(Trackjump, WithoutTheMarkerOnePollRestoresAndDeletesTheCurrentTrackFile)
{
    struct Row {
        const char* name;
        std::size_t size;
    };
    const Row rows[] = {
        {"empty track", 0},
        {"one byte", 1},
        {"one byte short of a block", 1023},
        {"exactly one block", 1024},
        {"exactly ten blocks: the box at the last full block", 10240},
        {"a block and a byte", 1025},
        {"past the wrap of the block counter", 300 * 1024 + 17},
        {"exactly 256 blocks", 256 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string content = trackBytes(row.size);
        writeFile(track, content);
        writeCurrentTrack(track + "\r\nlater line\r\n");
        ReadCounter counter(currentTrackFile);

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
        EXPECT_EQ(fileSize(track), row.size);
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_FALSE(exists(currentTrackFile));
        EXPECT_EQ(counter.reads(), 2) << "one read of the track's name, one poll";
    }
}

// A name without '/' is a file of the current directory, where the write
// probe and the side copy are made too; a trailing blank belongs to the name.
TEST_F(Trackjump, TrackPathIsUsedExactlyAsWritten)
{
    struct Row {
        const char* name;
        std::string line;   // first line of the current-track file
        std::string file;   // the file that it names, in music/
    };
    const Row rows[] = {
        {"plain name in the current directory", "a.mp3", "a.mp3"},
        {"trailing blank kept", "a.mp3 ", "a.mp3 "},
        {"dot-slash", "./a.mp3", "a.mp3"},
        {"backslash and colon are ordinary bytes", "C:\\a.mp3", "C:\\a.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::removeTree(music);
        makeDir(music);
        const std::string named = trackBytes(3333);
        const std::string other = trackBytes(77);
        writeFile(music + "/" + row.file, named);
        if (row.file != "a.mp3")
            writeFile(music + "/a.mp3", other);
        writeCurrentTrack(row.line + "\n");
        RunOptions options;
        options.workDir = music;

        RunResult result = skip(options);

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + row.line + "...\r\n", result.out);
        EXPECT_TRUE(readFile(music + "/" + row.file) == named);
        Names expected{row.file};
        if (row.file != "a.mp3") {
            EXPECT_TRUE(readFile(music + "/a.mp3") == other);
            expected.push_back("a.mp3");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listDir(music), expected);
        EXPECT_EQ(listDir(temp.path()), (Names{"music", "tmp"}));
    }
}

// With the marker there and the current-track file unchanged, the wait ends
// after exactly 1001 polls, and the track is restored all the same.
TEST_F(Trackjump, UnchangedCurrentTrackEndsTheWaitAfter1001Polls)
{
    const std::string content = trackBytes(12345);
    writeFile(track, content);
    writeCurrentTrack(track + "\r\n");
    writeMarker();
    ReadCounter counter(currentTrackFile);

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
    EXPECT_TRUE(readFile(track) == content);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
    EXPECT_TRUE(exists(currentTrackFile));
    EXPECT_TRUE(exists(tmp + "/sgworks.000"));
    EXPECT_EQ(counter.reads(), 1 + 1001);
}

// SG Probe may already name the next track when the wait begins (the player
// went on during the copy): the wait ends after its first poll. A full pipe
// on standard output holds the program at its first line while the test
// rewrites the current-track file.
TEST_F(Trackjump, AnotherTrackAtTheFirstPollEndsTheWaitAtOnce)
{
    const std::string content = trackBytes(7000);
    writeFile(track, content);
    writeCurrentTrack(track + "\r\n");
    writeMarker();
    ReadCounter counter(currentTrackFile);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::size_t filler = 0;
    for (std::size_t chunk : {4096, 1})
        for (std::string bytes(chunk, '#'); ::write(ends[1], bytes.data(), chunk) > 0;)
            filler += chunk;
    ::fcntl(ends[1], F_SETFL, 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    Running running(TRACKJUMP_PATH, {}, {{"TMP", tmp}, {"TERM", "dumb"}}, ends[1]);
    ::close(ends[1]);
    ASSERT_TRUE(running.started());

    ASSERT_TRUE(waitUntil([&] { return counter.reads() >= 1; })) << "the current-track file was never read";
    writeCurrentTrack(music + "/b.mp3\r\n");
    std::string out;
    auto drain = [&] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(got));
    };
    EXPECT_TRUE(waitUntil([&] {
        drain();
        return running.hasEnded();
    }));
    drain();
    ::close(ends[0]);

    EXPECT_TRUE(running.exitedWith(0));
    ASSERT_GE(out.size(), filler);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", out.substr(filler));
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
    EXPECT_EQ(counter.reads(), 2) << "one read of the track's name, one poll";
    EXPECT_EQ(readFile(currentTrackFile), music + "/b.mp3\r\n");
}

// ---- The restore by copying back -------------------------------------------------------------------

// The track is a mount point of its own (the real file lives elsewhere), so
// it can be emptied and rewritten but neither deleted nor replaced by a move:
// the side copy is copied back over it in place and then deleted.
TEST_F(Trackjump, TrackThatCannotBeMovedBackIsCopiedBack)
{
    REQUIRE_PRIVATE_MOUNTS();
    struct Row {
        const char* name;
        std::size_t size;
    };
    const Row rows[] = {{"odd size", 5 * 1024 * 1024 + 3}, {"multiple of 1024", 64 * 1024}, {"empty", 0}};
    const std::string store = temp / "store";
    makeDir(store);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string content = trackBytes(row.size);
        writeFile(store + "/real.mp3", content);
        writeFile(track, "");
        Mounts bound;
        ASSERT_TRUE(bound.bind(store + "/real.mp3", track)) << strerror(errno);
        writeCurrentTrack(track + "\r\n");

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
        EXPECT_EQ(fileSize(store + "/real.mp3"), row.size);
        EXPECT_TRUE(readFile(store + "/real.mp3") == content) << "the track's bytes differ";
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_FALSE(exists(currentTrackFile));
    }
}

// A track reached under other names too (a symbolic link, a second hard
// link) is copied back in place, so every name holds its bytes again and the
// link stays a link.
TEST_F(Trackjump, TrackWithOtherNamesIsCopiedBackInPlace)
{
    const std::string store = temp / "store";
    makeDir(store);
    const std::string content = trackBytes(50 * 1024 + 5);
    struct Row {
        const char* name;
        bool symbolic;
    };
    for (const Row& row : {Row{"symbolic link", true}, Row{"second hard link", false}}) {
        SCOPED_TRACE(row.name);
        testsupport::removeTree(music);
        testsupport::removeTree(store);
        makeDir(music);
        makeDir(store);
        const std::string other = store + "/real.mp3";
        writeFile(other, content);
        if (row.symbolic)
            ASSERT_EQ(::symlink(other.c_str(), track.c_str()), 0);
        else
            ASSERT_EQ(::link(other.c_str(), track.c_str()), 0);
        writeCurrentTrack(track + "\r\n");

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
        EXPECT_TRUE(readFile(other) == content) << "the other name lost the track's bytes";
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
        struct stat atTrack {}, atOther {};
        ASSERT_EQ(::lstat(track.c_str(), &atTrack), 0);
        ASSERT_EQ(::lstat(other.c_str(), &atOther), 0);
        if (row.symbolic)
            EXPECT_TRUE(S_ISLNK(atTrack.st_mode));
        else
            EXPECT_EQ(atTrack.st_ino, atOther.st_ino);
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
    }
}

// When the copy back fails too (here the track's file system fills up during
// the wait), the message names the side copy by the name it got, and it
// stays complete; the current-track file stays although the marker is gone.
// An earlier side copy at the usual name is left as it was.
TEST_F(Trackjump, FailedCopyBackNamesTheSideCopy)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string store = temp / "store";
    const std::string usual = music + "/$#%@#sg.mp$";
    const std::string content = trackBytes(256 * 1024);
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier side copy at the usual name" : "the usual name free");
        testsupport::removeTree(music);
        makeDir(music);
        makeDir(store);
        Mounts bound;
        ASSERT_TRUE(bound.tmpfs(store, "size=1m")) << strerror(errno);
        writeFile(store + "/real.mp3", content);
        writeFile(track, "");
        ASSERT_TRUE(bound.bind(store + "/real.mp3", track)) << strerror(errno);
        if (earlier)
            writeFile(usual, "an earlier run's copy");
        writeCurrentTrack(track + "\r\n");
        writeMarker();

        auto running = startSkip();
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(waitUntil([&] { return isEmptyFile(track); })) << "the track was never emptied";
        running->signal(SIGSTOP);
        {
            // Fill the store, then let the wait end by the marker's absence.
            int fd = ::open((store + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            const std::string chunk(4096, 'x');
            while (::write(fd, chunk.data(), chunk.size()) > 0) {
            }
            ::close(fd);
        }
        ASSERT_EQ(::unlink((tmp + "/sgworks.000").c_str()), 0);
        running->signal(SIGCONT);
        ASSERT_TRUE(running->finish());

        EXPECT_TRUE(running->exitedWith(0));
        // With the usual name taken: that name, "." and six random letters and digits.
        std::string sideCopy = usual;
        if (earlier)
            for (const std::string& name : listDir(music))
                if (name.size() == std::string("$#%@#sg.mp$.").size() + 6 && name.rfind("$#%@#sg.mp$.", 0) == 0)
                    sideCopy = music + "/" + name;
        EXPECT_TRUE(!earlier || sideCopy != usual) << "no side copy under a name of its own";
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n" + track +
                         " restore failed; you may restore it manually from " + sideCopy + "\r\n",
                     running->out());
        EXPECT_TRUE(readFile(sideCopy) == content) << "the side copy is not complete";
        if (earlier) {
            EXPECT_BYTES("an earlier run's copy", *readFile(usual));
        }
        EXPECT_LT(fileSize(track), content.size());
        EXPECT_TRUE(exists(currentTrackFile));
    }
}

// ---- Interrupts ------------------------------------------------------------------------------------

// A stop signal while the track is empty is held back until the track has its
// bytes again; then it ends the program as usual.
TEST_F(Trackjump, StopSignalDuringTheWaitLeavesTheTrackRestored)
{
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        const std::string content = trackBytes(200 * 1024 + 1);
        writeFile(track, content);
        writeCurrentTrack(track + "\r\n");
        writeMarker();

        auto running = startSkip();
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(waitUntil([&] { return isEmptyFile(track); })) << "the track was never emptied";
        running->signal(number);
        ASSERT_TRUE(running->finish());

        EXPECT_TRUE(running->killedBy(number));
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", running->out());
    }
}

// A track named like the write probe or the side copy is skipped like any
// other: the probe and the side copy take names of their own beside it, and
// it is never copied onto itself.
TEST_F(Trackjump, TrackNamedLikeTheSideCopyIsNeverCopiedOntoItself)
{
    const std::string content = trackBytes(5000);
    for (const char* name : {"$#%@#sg.mp$", "t$stf$le.5$4"}) {
        SCOPED_TRACE(name);
        testsupport::removeTree(music);
        makeDir(music);
        const std::string odd = music + "/" + name;
        writeFile(odd, content);
        writeCurrentTrack(odd + "\r\n");

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + odd + "...\r\n", result.out);
        EXPECT_TRUE(readFile(odd) == content) << "the track's bytes differ";
        EXPECT_EQ(listDir(music), Names{name});
    }
}

TEST_F(Trackjump, FirstLineLongerThan255BytesIsNeverUsedCut)
{
    // The first 255 bytes of the line name a real file, which must stay untouched.
    const std::string cutPath = music + "/" + std::string(255 - music.size() - 1, 'c');
    ASSERT_EQ(cutPath.size(), 255u);
    const std::string content = trackBytes(3000);
    writeFile(cutPath, content);
    writeCurrentTrack(cutPath + "d.mp3\r\n");
    writeMarker();

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("SG Probe file is empty or access denied\r\n", result.out);
    EXPECT_EQ(readFile(cutPath), content);
}

// ---- Files that somebody else controls ------------------------------------------------------

// A user that is not the caller, for files that belong to somebody else;
// only root can make them.
constexpr uid_t otherUser = 65534;

#define REQUIRE_ROOT()                                                                   \
    do {                                                                                 \
        if (::geteuid() != 0)                                                            \
            GTEST_SKIP() << "needs root: files that belong to another user (uid 65534)"; \
    } while (0)

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string linkTarget(const std::string& path)
{
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Links planted at the probe's and the side copy's names, and another user's
// file at the side copy's: the skip goes on beside them, under names of its
// own, and the files they lead to are never changed.
TEST_F(Trackjump, PlantedLinksAndOtherUsersFilesBesideTheTrackAreNeverChanged)
{
    const std::string content = trackBytes(20 * 1024 + 3);
    const std::string victim = temp / "victim";
    struct Row {
        const char* name;
        bool probeLink, sideCopyLink, foreignSideCopy;
    };
    const Row rows[] = {
        {"link at the probe's name", true, false, false},
        {"link at the side copy's name", false, true, false},
        {"both links", true, true, false},
        {"another user's file at the side copy's name", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.foreignSideCopy && ::geteuid() != 0) {
            std::printf("skipped: %s (needs root)\n", row.name);
            continue;
        }
        testsupport::removeTree(music);
        makeDir(music);
        writeFile(track, content);
        writeFile(victim, "the victim's own bytes");
        Names expected{"a.mp3"};
        if (row.probeLink) {
            ASSERT_EQ(::symlink(victim.c_str(), (music + "/t$stf$le.5$4").c_str()), 0);
            expected.push_back("t$stf$le.5$4");
        }
        if (row.sideCopyLink || row.foreignSideCopy) {
            if (row.sideCopyLink) {
                ASSERT_EQ(::symlink(victim.c_str(), (music + "/$#%@#sg.mp$").c_str()), 0);
            } else {
                writeFile(music + "/$#%@#sg.mp$", "somebody's file");
                ASSERT_EQ(::chown((music + "/$#%@#sg.mp$").c_str(), otherUser, otherUser), 0);
            }
            expected.push_back("$#%@#sg.mp$");
        }
        std::sort(expected.begin(), expected.end());
        writeCurrentTrack(track + "\r\n");

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
        EXPECT_BYTES("the victim's own bytes", *readFile(victim));
        EXPECT_EQ(listDir(music), expected);
        if (row.probeLink) {
            EXPECT_EQ(linkTarget(music + "/t$stf$le.5$4"), victim);
        }
        if (row.sideCopyLink) {
            EXPECT_EQ(linkTarget(music + "/$#%@#sg.mp$"), victim);
        }
        if (row.foreignSideCopy) {
            EXPECT_BYTES("somebody's file", *readFile(music + "/$#%@#sg.mp$"));
            EXPECT_EQ(statOf(music + "/$#%@#sg.mp$").st_uid, otherUser);
        }
    }
}

// The current-track file and the marker count only when they are the
// caller's own and no link: a planted current-track file naming somebody's
// track is not believed (it cannot be opened), a planted marker is absent.
TEST_F(Trackjump, FilesInTmpThatAreNotTheCallersOwnAreNotBelieved)
{
    const std::string content = trackBytes(3000);
    const std::string planted = temp / "planted.txt";
    struct Row {
        const char* name;
        bool foreign;  // another user's file; else a link to the caller's
    };
    for (const Row& row : {Row{"link", false}, Row{"another user's file", true}}) {
        SCOPED_TRACE(row.name);
        if (row.foreign && ::geteuid() != 0) {
            std::printf("skipped: %s (needs root)\n", row.name);
            continue;
        }
        testsupport::removeTree(tmp);
        makeDir(tmp);
        writeFile(track, content);
        writeFile(planted, track + "\r\n");
        if (row.foreign) {
            writeCurrentTrack(track + "\r\n");
            ASSERT_EQ(::chown(currentTrackFile.c_str(), otherUser, otherUser), 0);
        } else {
            ASSERT_EQ(::symlink(planted.c_str(), currentTrackFile.c_str()), 0);
        }
        writeMarker();

        RunResult result = skip();

        expectCleanEnd(result);
        EXPECT_BYTES("SG Probe file not found\r\n", result.out);
        EXPECT_TRUE(readFile(track) == content);
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_TRUE(exists(currentTrackFile));

        // The caller's own current-track file, and the marker planted: the
        // marker counts as absent, so the wait ends at its first poll.
        ASSERT_EQ(::unlink(currentTrackFile.c_str()), 0);
        ASSERT_EQ(::unlink((tmp + "/sgworks.000").c_str()), 0);
        writeCurrentTrack(track + "\r\n");
        const std::string marker = tmp + "/sgworks.000";
        if (row.foreign) {
            writeMarker();
            ASSERT_EQ(::chown(marker.c_str(), otherUser, otherUser), 0);
        } else {
            ASSERT_EQ(::symlink(planted.c_str(), marker.c_str()), 0);
        }
        ReadCounter counter(currentTrackFile);

        RunResult second = skip();

        expectCleanEnd(second);
        EXPECT_BYTES("Attempting to skip " + track + "...\r\n", second.out);
        EXPECT_TRUE(readFile(track) == content);
        EXPECT_EQ(counter.reads(), 2) << "one read of the track's name, one poll";
        EXPECT_BYTES(track + "\r\n", *readFile(planted));
    }
}

// A TMP so long that TMP/sgprobe.txt passes 255 bytes names no such file:
// the cut names (TMP/sgpr, TMP/sgwo) are neither read nor deleted.
TEST_F(Trackjump, TmpTooLongForTheNamesHoldsNoSuchFiles)
{
    std::string longTmp = temp.path();
    while (longTmp.size() < 250) {
        std::size_t part = std::min<std::size_t>(100, 250 - longTmp.size() - 1);
        longTmp += "/" + std::string(part, 'd');
        if (longTmp.size() > 250)
            longTmp.resize(250);
        makeDir(longTmp);
    }
    ASSERT_EQ(longTmp.size(), 250u);
    const std::string content = trackBytes(3000);
    writeFile(track, content);
    writeFile(longTmp + "/sgpr", track + "\r\n");
    writeFile(longTmp + "/sgwo", "");
    RunOptions options;
    options.env["TMP"] = longTmp;

    RunResult result = skip(options);

    expectCleanEnd(result);
    EXPECT_BYTES("SG Probe file not found\r\n", result.out);
    EXPECT_TRUE(readFile(track) == content);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
    EXPECT_EQ(readFile(longTmp + "/sgpr"), track + "\r\n");
    EXPECT_TRUE(exists(longTmp + "/sgwo"));
}

// ---- Side copies of earlier runs -------------------------------------------------------------------

// The side copy of a run whose restore failed (the message told the user to
// restore from it), and that of a run killed in its wait (the track left
// empty): a later skip makes a side copy of its own and never touches them.
TEST_F(Trackjump, SideCopyOfAnEarlierRunIsNeverOverwritten)
{
    const std::string leftover = music + "/$#%@#sg.mp$";
    const std::string content = trackBytes(30 * 1024 + 1);
    const std::string earlier = trackBytes(7 * 1024);
    writeFile(track, content);
    writeFile(leftover, earlier);
    writeCurrentTrack(track + "\r\n");

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_TRUE(readFile(leftover) == earlier) << "the earlier side copy was overwritten";
    EXPECT_EQ(listDir(music), (Names{"$#%@#sg.mp$", "a.mp3"}));

    // A run killed in its wait leaves the track empty and its side copy.
    ASSERT_EQ(::unlink(leftover.c_str()), 0);
    writeCurrentTrack(track + "\r\n");
    writeMarker();
    auto killed = startSkip();
    ASSERT_TRUE(killed->started());
    ASSERT_TRUE(waitUntil([&] { return isEmptyFile(track); })) << "the track was never emptied";
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->finish());
    ASSERT_TRUE(readFile(leftover) == content) << "no complete side copy to begin with";
    ASSERT_EQ(::unlink((tmp + "/sgworks.000").c_str()), 0);

    RunResult next = skip();

    expectCleanEnd(next);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", next.out);
    EXPECT_TRUE(readFile(leftover) == content) << "the killed run's side copy was overwritten";
    EXPECT_EQ(listDir(music), (Names{"$#%@#sg.mp$", "a.mp3"}));
}

// ---- Mode, owner and times ---------------------------------------------------------------------------

// Another user's track, 0640, dated long ago: while the track is empty its
// side copy has the same mode, owner, group and times, and the restored
// track has them too, whether moved back or copied back in place (a track
// with a second hard link).
TEST_F(Trackjump, RestoredTrackKeepsItsModeOwnerAndTimes)
{
    REQUIRE_ROOT();
    const std::string content = trackBytes(50 * 1024 + 9);
    const std::string next = music + "/b.mp3";
    for (bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "copied back in place" : "moved back");
        testsupport::removeTree(music);
        makeDir(music);
        writeFile(track, content);
        ASSERT_EQ(::chown(track.c_str(), otherUser, otherUser), 0);
        ASSERT_EQ(::chmod(track.c_str(), 0640), 0);
        struct timespec times[2] = {{1000000000, 5000}, {1100000000, 7000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, track.c_str(), times, 0), 0);
        if (secondName) {
            ASSERT_EQ(::link(track.c_str(), (temp / "other-name").c_str()), 0);
        }
        writeCurrentTrack(track + "\r\n");
        writeMarker();

        auto running = startSkip();
        ASSERT_TRUE(running->started());
        ASSERT_TRUE(waitUntil([&] { return isEmptyFile(track); })) << "the track was never emptied";
        Names during = listDir(music);
        ASSERT_EQ(during.size(), 2u);
        const std::string sideCopy = music + "/" + (during[0] == "a.mp3" ? during[1] : during[0]);
        struct stat copy = statOf(sideCopy);
        EXPECT_EQ(copy.st_mode & 07777, 0640u);
        EXPECT_EQ(copy.st_uid, otherUser);
        EXPECT_EQ(copy.st_gid, otherUser);
        EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(copy.st_mtim.tv_nsec, 7000);
        EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
        writeCurrentTrack(next + "\r\n");
        ASSERT_TRUE(running->finish());

        EXPECT_TRUE(running->exitedWith(0));
        struct stat back = statOf(track);  // before a read moves the access time
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
        EXPECT_EQ(listDir(music), Names{"a.mp3"});
        EXPECT_EQ(back.st_mode & 07777, 0640u);
        EXPECT_EQ(back.st_uid, otherUser);
        EXPECT_EQ(back.st_gid, otherUser);
        EXPECT_EQ(back.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(back.st_mtim.tv_nsec, 7000);
        EXPECT_EQ(back.st_atim.tv_sec, 1000000000);
        if (secondName) {
            EXPECT_EQ(back.st_nlink, 2u);
            EXPECT_TRUE(readFile(temp / "other-name") == content);
            ASSERT_EQ(::unlink((temp / "other-name").c_str()), 0);
        }
    }
}

// A user skipping another user's track in a shared folder cannot give the
// side copy the track's owner: the track is copied back in place, so that it
// stays the other user's, with its mode.
TEST_F(Trackjump, TrackOfAnotherUserIsCopiedBackAndStaysTheirs)
{
    REQUIRE_ROOT();
    if (!exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed (util-linux)";
    const uid_t caller = otherUser, owner = 1234;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(tmp.c_str(), caller, caller), 0);
    ASSERT_EQ(::chmod(music.c_str(), 0777), 0);
    const std::string content = trackBytes(20 * 1024 + 5);
    writeFile(track, content);
    ASSERT_EQ(::chown(track.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(track.c_str(), 0666), 0);
    writeCurrentTrack(track + "\r\n");
    ASSERT_EQ(::chown(currentTrackFile.c_str(), caller, caller), 0);
    RunOptions options;
    options.env["TMP"] = tmp;
    options.env["TERM"] = "dumb";
    options.args = {"--reuid=" + std::to_string(caller), "--regid=" + std::to_string(caller), "--clear-groups",
                    TRACKJUMP_PATH};

    RunResult result = testsupport::run("/usr/bin/setpriv", options);

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", result.out);
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
    struct stat back = statOf(track);
    EXPECT_EQ(back.st_uid, owner);
    EXPECT_EQ(back.st_gid, owner);
    EXPECT_EQ(back.st_mode & 07777, 0666u);
}

// ---- Under strace: a moment held open -------------------------------------------------------

// The process that strace runs: its first child.
pid_t tracee(pid_t strace)
{
    std::string children =
        readFile("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children").value_or("");
    return static_cast<pid_t>(std::atoi(children.c_str()));
}

// trackjump under strace, its first fsync (the side copy's, the copy done)
// held up for a while: a moment inside the first copy.
std::unique_ptr<Running> startSkipWithSlowSync(Trackjump& t)
{
    return std::make_unique<Running>(
        "/usr/bin/strace",
        std::vector<std::string>{"-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                 "inject=fsync:delay_enter=3000000:when=1", TRACKJUMP_PATH},
        // LeakSanitizer cannot work in a traced process.
        std::map<std::string, std::string>{{"TMP", t.tmp}, {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}},
        t.temp / "trackjump.out");
}

// The side copy is 0600 and the caller's until it is complete; then it
// takes the track's mode.
TEST_F(Trackjump, SideCopyIsPrivateUntilComplete)
{
    if (!exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    const std::string content = trackBytes(100 * 1024);
    writeFile(track, content);
    ASSERT_EQ(::chmod(track.c_str(), 0644), 0);
    writeCurrentTrack(track + "\r\n");
    const std::string sideCopy = music + "/$#%@#sg.mp$";

    auto running = startSkipWithSlowSync(*this);
    ASSERT_TRUE(running->started());
    ASSERT_TRUE(waitUntil([&] { return exists(sideCopy) && fileSize(sideCopy) == content.size(); }))
        << "no complete side copy";
    struct stat copy = statOf(sideCopy);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(copy.st_uid, ::geteuid());
    ASSERT_TRUE(running->finish());

    EXPECT_TRUE(running->exitedWith(0));
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", running->out());
    EXPECT_TRUE(readFile(track) == content);
    EXPECT_EQ(statOf(track).st_mode & 07777, 0644u);
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// Ctrl+C during the first copy ends the program before the track is
// touched, and the side copy is removed: nothing of the track is left
// beside it.
TEST_F(Trackjump, InterruptDuringTheFirstCopyLeavesNoSideCopy)
{
    if (!exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    const std::string content = trackBytes(100 * 1024 + 1);
    writeFile(track, content);
    writeCurrentTrack(track + "\r\n");
    writeMarker();
    const std::string sideCopy = music + "/$#%@#sg.mp$";

    auto running = startSkipWithSlowSync(*this);
    ASSERT_TRUE(running->started());
    ASSERT_TRUE(waitUntil([&] { return exists(sideCopy) && fileSize(sideCopy) == content.size(); }))
        << "no complete side copy";
    pid_t program = tracee(running->pid());
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, SIGINT), 0);
    ASSERT_TRUE(running->finish());

    EXPECT_TRUE(running->killedBy(SIGINT));
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", running->out());
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// ---- Ctrl+Z --------------------------------------------------------------------------------------------

char processState(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Ctrl+Z while the track is empty is held back: the skip goes on to the
// restore, and only then does the program stop (and go on when continued).
TEST_F(Trackjump, StopKeyWhileTheTrackIsEmptyStopsOnlyAfterTheRestore)
{
    const std::string content = trackBytes(64 * 1024 + 3);
    writeFile(track, content);
    writeCurrentTrack(track + "\r\n");
    writeMarker();

    auto running = startSkip();
    ASSERT_TRUE(running->started());
    ASSERT_TRUE(waitUntil([&] { return isEmptyFile(track); })) << "the track was never emptied";
    running->signal(SIGTSTP);
    writeCurrentTrack(music + "/b.mp3\r\n");
    EXPECT_TRUE(waitUntil([&] { return fileSize(track) == content.size(); })) << "the track was not restored";
    EXPECT_TRUE(waitUntil([&] { return processState(running->pid()) == 'T'; })) << "the program never stopped";
    running->signal(SIGCONT);
    ASSERT_TRUE(running->finish());

    EXPECT_TRUE(running->exitedWith(0));
    EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    EXPECT_EQ(listDir(music), Names{"a.mp3"});
}

// ---- Two runs at once --------------------------------------------------------------------------------------

// Two skips started 0 to 80 ms apart against the player stand-in, many
// times: a run that finds the other at work on the same track stops with
// "Skip failed for some reason" and leaves the track alone; any other run
// skips the track it read from the current-track file. Afterwards every
// track holds its bytes and no side copy is left.
TEST_F(Trackjump, TwoRunsAtOnceNeverLoseATrack)
{
    const std::string run = temp / "run";
    makeDir(run);
    const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3", "d.mp3"};
    std::map<std::string, std::string> contents;
    int refused = 0;
    for (int pair = 0; pair < 21; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        testsupport::removeTree(music);
        testsupport::removeTree(tmp);
        makeDir(music);
        makeDir(tmp);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < names.size(); ++i) {
            paths.push_back(music + "/" + names[i]);
            contents[paths.back()] = trackBytes(200 * 1024 + 11 * i);
            writeFile(paths.back(), contents[paths.back()]);
        }
        std::vector<std::string> args = {"-p", "-s", "60"};
        args.insert(args.end(), paths.begin(), paths.end());
        Running player(KTUNSIM_PATH, args, {{"TMP", tmp}, {"XDG_RUNTIME_DIR", run}}, temp / "ktunsim.out");
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(waitUntil([&] {
            return readFile(currentTrackFile) == paths[0] + "\r\n" && exists(tmp + "/sgworks.000");
        })) << escaped(player.out());

        Running first(TRACKJUMP_PATH, {}, {{"TMP", tmp}}, temp / "first.out");
        testsupport::pauseMs(pair * 4);
        Running second(TRACKJUMP_PATH, {}, {{"TMP", tmp}}, temp / "second.out");
        ASSERT_TRUE(first.finish());
        ASSERT_TRUE(second.finish());

        EXPECT_TRUE(first.exitedWith(0));
        EXPECT_TRUE(second.exitedWith(0));
        for (const std::string& out : {first.out(), second.out()}) {
            bool known = false;
            for (const std::string& path : paths) {
                std::string attempt = "Attempting to skip " + path + "...\r\n";
                known = known || out == attempt || out == attempt + "Skip failed for some reason\r\n";
            }
            EXPECT_TRUE(known) << escaped(out);
            refused += out.find("Skip failed") != std::string::npos;
        }
        // Both may skip one track, when the second took the lock only after
        // the first had ended: then that track was no longer playing, and the
        // second's wait ended at its first poll.
        for (const std::string& path : paths)
            EXPECT_TRUE(readFile(path) == contents[path]) << path << ": the track's bytes differ";
        EXPECT_EQ(listDir(music), Names(names.begin(), names.end()));
        player.signal(SIGTERM);
        ASSERT_TRUE(player.finish());
    }
    EXPECT_GT(refused, 0) << "no run ever met the other at work";
}

}  // namespace

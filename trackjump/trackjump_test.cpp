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
// copied but not emptied, and the complete side copy stays.
TEST_F(Trackjump, TrackThatCannotBeEmptiedKeepsItsSideCopy)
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
    EXPECT_EQ(listDir(music), (Names{"$#%@#sg.mp$", "a.mp3"}));
    EXPECT_EQ(readFile(music + "/$#%@#sg.mp$"), content);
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
// the wait), the message names the side copy, which stays complete, and the
// current-track file stays although the marker is gone.
TEST_F(Trackjump, FailedCopyBackNamesTheSideCopy)
{
    REQUIRE_PRIVATE_MOUNTS();
    const std::string store = temp / "store";
    makeDir(store);
    ASSERT_TRUE(mounts.tmpfs(store, "size=1m")) << strerror(errno);
    const std::string content = trackBytes(256 * 1024);
    writeFile(store + "/real.mp3", content);
    writeFile(track, "");
    ASSERT_TRUE(mounts.bind(store + "/real.mp3", track)) << strerror(errno);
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
    const std::string sideCopy = music + "/$#%@#sg.mp$";
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n" + track +
                     " restore failed; you may restore it manually from " + sideCopy + "\r\n",
                 running->out());
    EXPECT_TRUE(readFile(sideCopy) == content) << "the side copy is not complete";
    EXPECT_LT(fileSize(track), content.size());
    EXPECT_TRUE(exists(currentTrackFile));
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

TEST_F(Trackjump, TrackNamedLikeTheSideCopyIsNeverCopiedOntoItself)
{
    const std::string content = trackBytes(5000);
    const std::string odd = music + "/$#%@#sg.mp$";
    writeFile(odd, content);
    writeCurrentTrack(odd + "\r\n");
    writeMarker();

    RunResult result = skip();

    expectCleanEnd(result);
    EXPECT_BYTES("Attempting to skip " + odd + "...\r\nSkip failed for some reason\r\n", result.out);
    EXPECT_EQ(readFile(odd), content);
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

}  // namespace

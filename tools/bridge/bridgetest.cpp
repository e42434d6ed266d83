/*
 * Drives a player bridge and the tools that read from it as real child processes, and checks what
 * they leave on disk and on the screen. A tagged tone is encoded as a track, startBridge launches
 * the bridge and polls until it answers on its pipe, and songwatch or trackjump then runs against
 * it. For songwatch the order is startSongwatch, showsTrack for a track, then expectSongwatchEnd,
 * which reads the files once the process has been waited for. Bytes are compared exactly, CR LF
 * included. askStatus changes XDG_RUNTIME_DIR for the whole test process, so later children
 * inherit it unless their options override it.
 */
#include "bridgetest.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "pipe.h"

using namespace testsupport;

namespace bridgetest {

// ---- The tracks -----------------------------------------------------------------------

::testing::AssertionResult encodeTrack(const std::string& lamePath, const Track& track, const std::string& target,
                                       const std::string& scratch)
{
    constexpr int rate = 44100;
    std::string pcm;
    pcm.reserve(static_cast<std::size_t>(rate) * trackSeconds * 2);
    for (int n = 0; n < rate * trackSeconds; ++n) {
        auto sample = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * track.hertz * n / rate));
        // Low byte first, as --little-endian below tells lame: 6000 is 0x1770 and goes out as 70
        // 17.
        pcm += static_cast<char>(sample & 0xFF);
        pcm += static_cast<char>((sample >> 8) & 0xFF);
    }
    writeFile(scratch, pcm);
    // Raw input has no header, so rate, width, sign, byte order and mono must repeat what the loop
    // above wrote; a change to one side alone gives a wrong track without an error.
    RunResult lame = run(lamePath, {"-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m", "m",
                                    "-b", "128", "--silent", "--id3v1-only", "--ta", track.artist, "--tt", track.title,
                                    scratch, target});
    if (lame.exitCode != 0)
        return ::testing::AssertionFailure() << "lame failed on " << track.file << ": " << escaped(lame.err);
    return ::testing::AssertionSuccess();
}

// ---- The bridge --------------------------------------------------------------------------

namespace {

// True once the pipe's socket takes a connection: its name appears a moment
// before the bridge listens on it. The connection is closed at once, as a
// caller that gives up before asking.
bool takesConnections(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for the final NUL, which comes from the
    // zeroed struct since copy() adds none.
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    socketPath.copy(address.sun_path, socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
}

}  // namespace

std::unique_ptr<ChildProcess> startBridge(const std::string& program, const RunOptions& options,
                                          const std::string& socketPath, int limitMs)
{
    auto bridge = std::make_unique<ChildProcess>(program, options);
    // The socket is there a moment before it listens, and the bridge answers
    // only once it has made its files: an answer tells that it has started
    // (a socket of another kind: that it takes a connection).
    constexpr std::string_view pipeInDirectory = "/pipe/KTUN";
    auto started = [&] {
        if (!socketPath.ends_with(pipeInDirectory))
            return takesConnections(socketPath);
        // For /x/run/pipe/KTUN this asks with /x/run as the runtime directory. An empty answer
        // counts as started too: it is the reply while nothing plays.
        std::string answer = askStatus(socketPath.substr(0, socketPath.size() - pipeInDirectory.size()));
        return !answer.starts_with("(code ");
    };
    // A bridge that exits early ends the wait at once, and the next check reports it. The limit
    // counts the pauses between polls, not the time a status query takes.
    EXPECT_TRUE(waitUntil([&] { return !bridge->running() || started(); }, limitMs)) << escaped(bridge->err());
    EXPECT_TRUE(bridge->running()) << escaped(bridge->err());
    return bridge;
}

// Returns the reply, or the code as text, such as "(code 3)" when nobody listens; startBridge
// relies on that prefix. The variable stays set after the call.
std::string askStatus(const std::string& runtimeDir)
{
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    platform::pipe::CallResult r = platform::pipe::call("\\PIPE\\KTUN", "*status file", 2000);
    return r.code == platform::pipe::ok ? r.reply.str() : "(code " + std::to_string(r.code) + ")";
}

void expectRefusals(const std::string& program, RunOptions options, std::span<const Refusal> rows,
                    const std::string& socketPath, const std::string& noTmpMessage)
{
    for (const Refusal& row : rows) {
        options.args = row.args;
        RunResult r = run(program, options);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
        EXPECT_TRUE(r.err.starts_with(row.firstErrorLine)) << row.name << ": " << escaped(r.err);
        // A refused start must not have left a pipe socket behind.
        EXPECT_FALSE(exists(socketPath)) << row.name;
    }

    options.args = {"--probe"};
    options.env.erase("TMP");
    // Erasing the entry from env only drops the override; the child would still inherit a TMP set
    // in the test itself, so it is unset as well.
    options.unset.push_back("TMP");
    RunResult noTmp = run(program, options);
    EXPECT_EQ(noTmp.exitCode, 2);
    EXPECT_BYTES(noTmpMessage, noTmp.err);
}

// Returns a connected stream socket that the caller closes, or -1 on failure.
int connectToSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ends a recv after 10 seconds, so that readLine cannot hang on a silent peer. With a failed
    // socket the call merely fails, and the check below skips the connect.
    timeval limit{10, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Reads a byte at a time so that nothing after the line feed is taken from the socket and the next
// call starts on the next line. A result without a line feed means that the peer closed, the time
// ran out or recv failed.
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

bool fileHolds(const std::string& path, const std::string& bytes, int limitMs)
{
    // A missing file is nullopt, which equals no string, so waiting for empty bytes still requires
    // the file to exist.
    return waitUntil([&] { return readFile(path) == bytes; }, limitMs);
}

// ---- songwatch through the bridge ------------------------------------------------------------

std::unique_ptr<ChildProcess> startSongwatch(const std::string& program, RunOptions options, const std::string& output)
{
    options.args = {"/O:" + output, "/L:", "/P:"};
    return std::make_unique<ChildProcess>(program, options);
}

::testing::AssertionResult showsTrack(ChildProcess& songwatch, const std::string& output, const Track& track,
                                      const std::string& path, int limitMs)
{
    std::string line = std::string("sg: ") + track.artist + " \"" + track.title + "\"\r\n";
    // The screen shows the path in brackets below the title line; the output file holds the title
    // line alone. Each wait has the full limit to itself.
    if (!songwatch.waitForOutput(line + "[" + path + "]\r\n", limitMs))
        return ::testing::AssertionFailure() << "not on the screen: " << escaped(line) << "; screen: "
                                             << escaped(songwatch.out());
    if (!fileHolds(output, line, limitMs))
        return ::testing::AssertionFailure() << "the output file does not hold " << escaped(line) << " but "
                                             << escaped(readFile(output).value_or("(missing)"));
    return ::testing::AssertionSuccess();
}

namespace {

// The date line of the play log: day.month.year, without leading zeros.
std::string todaysDateLine()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900: month 2 and year 124 on the 5th give 5.3.2024.
    return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
           std::to_string(local.tm_year + 1900);
}

}  // namespace

void expectSongwatchEnd(ChildProcess& songwatch, const std::string& output, const std::string& playLog,
                        const std::vector<std::string>& logged, int limitMs)
{
    RunResult end = songwatch.wait(limitMs);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_FALSE(end.timedOut);
    // The output file must still exist at the end, but emptied.
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    std::string log = "\r\n" + todaysDateLine() + "\r\n";
    for (const std::string& path : logged)
        log += path + "\r\n";
    // The whole log is compared, so it must hold this one run only: a blank line, the date, then
    // the paths in order.
    EXPECT_BYTES(log, readFile(playLog).value_or("(missing)"));
}

// ---- trackjump through the bridge --------------------------------------------------------------

void expectTrackjumpSkips(const std::string& program, const RunOptions& options, const std::string& tmp,
                          const std::string& track, const std::string& next)
{
    std::string original = readFile(track).value_or("");
    // Keeps a missing or stub track from passing the comparison below as empty against empty.
    ASSERT_GT(original.size(), 100000u);
    std::string folder = track.substr(0, track.rfind('/'));
    std::vector<std::string> names = listDir(folder);

    RunResult jump = run(program, options);
    EXPECT_EQ(jump.exitCode, 0);
    EXPECT_BYTES("Attempting to skip " + track + "...\r\n", jump.out);
    EXPECT_BYTES("", jump.err);

    // Read once without waiting: the bridge must have moved on to the next track by the time
    // trackjump exits.
    EXPECT_BYTES(next + "\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    std::string restored = readFile(track).value_or("");
    EXPECT_EQ(restored.size(), original.size());
    // A plain truth check, so that a failure does not print two whole tracks.
    EXPECT_TRUE(restored == original) << "the track is not back byte for byte";
    EXPECT_EQ(listDir(folder), names) << "no side copy or probe file is left";
}

}  // namespace bridgetest

// ktun-mpd against a real mpd: each test starts an mpd of its own (a Unix
// socket only, a null audio output, a small music directory of lame-made
// files), drives it with mpd's own commands over its socket, and runs the
// built songwatch and trackjump through the bridge.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "childprocess.h"
#include "pipe.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// ---- mpd's protocol, spoken by hand ----------------------------------------------

class MpdClient {
public:
    explicit MpdClient(const std::string& socketPath)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path)
            return;
        socketPath.copy(address.sun_path, socketPath.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{10, 0};  // a stuck mpd fails the test instead of hanging it
        (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        welcome_ = readLine();
    }
    ~MpdClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MpdClient(const MpdClient&) = delete;
    MpdClient& operator=(const MpdClient&) = delete;

    bool connected() const { return fd_ >= 0 && welcome_.starts_with("OK MPD "); }

    // Sends one command; returns its whole response, up to its OK or ACK line.
    std::string command(std::string_view line)
    {
        std::string request(line);
        request += '\n';
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "ACK not connected\n";
        std::string response;
        for (;;) {
            std::string got = readLine();
            response += got;
            if (got.empty() || got == "OK\n" || got.starts_with("ACK "))
                return response;
        }
    }

private:
    std::string readLine()
    {
        std::string line;
        char c = 0;
        while (::recv(fd_, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }

    int fd_ = -1;
    std::string welcome_;
};

// The value of the first "name: value" line of a response, or empty.
std::string field(const std::string& response, std::string_view name)
{
    std::string key(1, '\n');
    key.append(name).append(": ");
    std::string text(1, '\n');
    text.append(response);
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    std::size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

// ---- The fixture ---------------------------------------------------------------------

struct Song {
    const char* file;
    const char* artist;
    const char* title;
    int hertz;
};

constexpr Song songs[] = {
    {"Kora - Blue Rain.mp3", "Kora", "Blue Rain", 220},
    {"Lumo - Red Sky.mp3", "Lumo", "Red Sky", 330},
    {"Saba - Green Hill.mp3", "Saba", "Green Hill", 440},
};

constexpr int songSeconds = 30;

std::string todaysDateLine()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
           std::to_string(local.tm_year + 1900);
}

class WithMpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string_view(MPD_PATH).empty() || std::string_view(LAME_PATH).empty())
            GTEST_SKIP() << "mpd or lame is not installed (Debian packages mpd, lame)";
        for (const std::string& d : {music, mpdDir, tmp, runtime})
            makeDir(d);
        setMode(runtime, 0700);
        for (const Song& song : songs)
            encode(song);
        writeFile(mpdDir + "/mpd.conf", config());
        mpd = std::make_unique<ChildProcess>(MPD_PATH, options({"--no-daemon", mpdDir + "/mpd.conf"}));
        ASSERT_TRUE(waitUntil([&] { return MpdClient(mpdSocket()).connected(); }, 20000))
            << "mpd did not start: " << escaped(mpd->err()) << escaped(readFile(mpdDir + "/log").value_or(""));
        MpdClient client(mpdSocket());
        (void)client.command("update");
        ASSERT_TRUE(waitUntil([&] {
            std::string all = client.command("listall");
            return all.find("file: Saba - Green Hill.mp3\n") != std::string::npos;
        })) << "mpd did not read its music directory";
    }

    void TearDown() override
    {
        if (mpd && mpd->running()) {
            mpd->signal(SIGTERM);
            (void)mpd->wait();
        }
    }

    RunOptions options(std::vector<std::string> args)
    {
        RunOptions o;
        o.args = std::move(args);
        o.env = {{"TMP", tmp},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"TERM", "dumb"},
                 {"LC_ALL", "C.UTF-8"},
                 {"MPD_HOST", mpdSocket()}};
        o.unset = {"MPD_PORT"};
        return o;
    }

    std::string mpdSocket() const { return mpdDir + "/socket"; }
    std::string songPath(int i) const { return music + "/" + songs[i].file; }

    // A tone of songSeconds, mono, 128 kbit/s, with an ID3v1 tag.
    void encode(const Song& song)
    {
        constexpr int rate = 44100;
        std::string pcm;
        pcm.reserve(static_cast<std::size_t>(rate) * songSeconds * 2);
        for (int n = 0; n < rate * songSeconds; ++n) {
            auto sample = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * song.hertz * n / rate));
            pcm += static_cast<char>(sample & 0xFF);
            pcm += static_cast<char>((sample >> 8) & 0xFF);
        }
        std::string raw = root / "tone.raw";
        writeFile(raw, pcm);
        RunResult lame = run(LAME_PATH, {"-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-m",
                                         "m", "-b", "128", "--silent", "--id3v1-only", "--ta", song.artist, "--tt",
                                         song.title, raw, music + "/" + song.file});
        ASSERT_EQ(lame.exitCode, 0) << escaped(lame.err);
    }

    std::string config() const
    {
        return "music_directory \"" + music + "\"\n"
               "db_file \"" + mpdDir + "/db\"\n"
               "state_file \"" + mpdDir + "/state\"\n"
               "log_file \"" + mpdDir + "/log\"\n"
               "bind_to_address \"" + mpdSocket() + "\"\n"
               "auto_update \"no\"\n"
               "zeroconf_enabled \"no\"\n"
               // Small, so that mpd reaches the end of an emptied file soon.
               "audio_buffer_size \"128\"\n"
               // mpg123 notices an emptied file as soon as the buffer has played.
               "decoder {\n  plugin \"mad\"\n  enabled \"no\"\n}\n"
               "audio_output {\n  type \"null\"\n  name \"silence\"\n}\n";
    }

    // Queues every song and plays the first.
    void playAll()
    {
        MpdClient client(mpdSocket());
        ASSERT_TRUE(client.connected());
        for (const Song& song : songs)
            ASSERT_EQ(client.command(std::string("add \"") + song.file + "\""), "OK\n");
        ASSERT_EQ(client.command("play 0"), "OK\n");
    }

    std::string mpdCommand(std::string_view line) { return MpdClient(mpdSocket()).command(line); }

    std::unique_ptr<ChildProcess> startBridge(std::vector<std::string> args = {})
    {
        auto bridge = std::make_unique<ChildProcess>(KTUN_MPD_PATH, options(std::move(args)));
        EXPECT_TRUE(waitUntil([&] { return exists(runtime + "/pipe/KTUN") || !bridge->running(); }))
            << escaped(bridge->err());
        EXPECT_TRUE(bridge->running()) << escaped(bridge->err());
        return bridge;
    }

    bool holds(const std::string& path, const std::string& bytes, int limitMs = 10000)
    {
        return waitUntil([&] { return readFile(path) == bytes; }, limitMs);
    }

    TempDir root;
    std::string music = root / "music";
    std::string mpdDir = root / "mpd";
    std::string tmp = root / "tmp";
    std::string runtime = root / "run";
    std::unique_ptr<ChildProcess> mpd;
};

// ---- The bridge's answers ------------------------------------------------------------------

class BridgeAnswers : public WithMpd {
protected:
    std::uint32_t lastCode = 0;
    std::string ask()
    {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        platform::pipe::CallResult r = platform::pipe::call("\\PIPE\\KTUN", "*status file", 2000);
        lastCode = r.code;
        return r.code == platform::pipe::ok ? r.reply.str() : "(code " + std::to_string(r.code) + ")";
    }
};

TEST_F(BridgeAnswers, TheAbsolutePathWhilePlayingOrPausedAndNothingWhenStopped)
{
    auto bridge = startBridge();
    EXPECT_BYTES("", ask()) << "mpd has not played yet";
    playAll();
    EXPECT_TRUE(waitUntil([&] { return ask() == songPath(0); })) << escaped(ask());
    ASSERT_EQ(mpdCommand("pause 1"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return field(mpdCommand("status"), "state") == "pause"; }));
    EXPECT_BYTES(songPath(0), ask()) << "paused: the song is still current";
    ASSERT_EQ(mpdCommand("play 1"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return ask() == songPath(1); })) << escaped(ask());
    ASSERT_EQ(mpdCommand("stop"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return ask().empty() && lastCode == platform::pipe::ok; })) << escaped(ask());
}

TEST_F(BridgeAnswers, TakesTheMusicDirectoryFromItsArgument)
{
    auto bridge = startBridge({"--music-dir", "/elsewhere/music/"});
    playAll();
    EXPECT_TRUE(waitUntil([&] { return ask() == "/elsewhere/music/Kora - Blue Rain.mp3"; })) << escaped(ask());
}

TEST_F(BridgeAnswers, EndsWhenMpdGoesAwayAndRemovesWhatItKept)
{
    auto bridge = startBridge({"--probe"});
    playAll();
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    EXPECT_TRUE(exists(tmp + "/sgworks.000"));
    mpd->signal(SIGTERM);
    (void)mpd->wait();
    RunResult end = bridge->wait();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("ktun-mpd: mpd has gone away\n", end.err);
    EXPECT_FALSE(exists(tmp + "/sgworks.000"));
    EXPECT_FALSE(exists(tmp + "/sgprobe.txt"));
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

TEST_F(BridgeAnswers, AStopSignalEndsItTheSameWay)
{
    auto bridge = startBridge({"-p"});
    EXPECT_TRUE(waitUntil([&] { return exists(tmp + "/sgworks.000"); }));
    bridge->signal(SIGTERM);
    RunResult end = bridge->wait();
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("", end.err);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
}

// ---- songwatch through the bridge -------------------------------------------------------------

TEST_F(WithMpd, SongwatchShowsAndLogsMpdsTrackChanges)
{
    std::string output = root / "now.txt";
    auto bridge = startBridge();
    playAll();
    ChildProcess monitor(SONGWATCH_PATH, options({"/O:" + output, "/L:", "/P:"}));

    std::string first = "sg: Kora \"Blue Rain\"\r\n[" + songPath(0) + "]\r\n";
    EXPECT_TRUE(monitor.waitForOutput(first)) << escaped(monitor.out());
    EXPECT_TRUE(holds(output, "sg: Kora \"Blue Rain\"\r\n"));

    ASSERT_EQ(mpdCommand("next"), "OK\n");
    std::string second = "sg: Lumo \"Red Sky\"\r\n[" + songPath(1) + "]\r\n";
    EXPECT_TRUE(monitor.waitForOutput(second)) << escaped(monitor.out());
    EXPECT_TRUE(holds(output, "sg: Lumo \"Red Sky\"\r\n"));

    ASSERT_EQ(mpdCommand("stop"), "OK\n");
    EXPECT_TRUE(holds(output, "")) << "a stop empties the output file";

    ASSERT_EQ(mpdCommand("play 2"), "OK\n");
    EXPECT_TRUE(monitor.waitForOutput("sg: Saba \"Green Hill\"\r\n")) << escaped(monitor.out());

    // mpd goes away, the bridge with it, and the monitor ends by itself.
    mpd->signal(SIGTERM);
    (void)mpd->wait();
    RunResult bridgeEnd = bridge->wait();
    EXPECT_EQ(bridgeEnd.exitCode, 0);
    RunResult monitorEnd = monitor.wait(30000);
    EXPECT_EQ(monitorEnd.exitCode, 0);
    EXPECT_FALSE(monitorEnd.timedOut);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    // The stop forgot Red Sky, so only Blue Rain was followed by another track.
    EXPECT_BYTES("\r\n" + todaysDateLine() + "\r\n" + songPath(0) + "\r\n",
                 readFile(tmp + "/sg.log").value_or("(missing)"));
}

// ---- trackjump through the bridge ---------------------------------------------------------------

TEST_F(WithMpd, TrackjumpMakesMpdLeaveThePlayingTrackAndPutsItBack)
{
    auto bridge = startBridge({"--probe"});
    std::string original = readFile(songPath(0)).value_or("");
    ASSERT_GT(original.size(), 100000u);
    playAll();
    ASSERT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    ASSERT_TRUE(exists(tmp + "/sgworks.000"));
    // Let mpd's decoder get well into the file first.
    ASSERT_TRUE(waitUntil([&] { return std::atof(field(mpdCommand("status"), "elapsed").c_str()) >= 1.0; }));

    RunResult jump = run(TRACKJUMP_PATH, options({}));
    EXPECT_EQ(jump.exitCode, 0);
    EXPECT_BYTES("Attempting to skip " + songPath(0) + "...\r\n", jump.out);
    EXPECT_BYTES("", jump.err);

    EXPECT_BYTES("Lumo - Red Sky.mp3", field(mpdCommand("currentsong"), "file"));
    EXPECT_BYTES(songPath(1) + "\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    std::string restored = readFile(songPath(0)).value_or("");
    EXPECT_EQ(restored.size(), original.size());
    EXPECT_TRUE(restored == original) << "the track is not back byte for byte";
    std::vector<std::string> names;
    for (const Song& song : songs)
        names.emplace_back(song.file);
    EXPECT_EQ(listDir(music), names) << "no side copy or probe file is left";
}

// ---- Without mpd ----------------------------------------------------------------------------------

TEST(KtunMpd, CommandLineAndAMissingMpd)
{
    TempDir dir;
    makeDir("run");
    setMode(dir / "run", 0700);
    RunOptions o;
    o.env = {{"XDG_RUNTIME_DIR", dir / "run"}, {"TMP", dir.path()}, {"MPD_HOST", dir / "no-such-socket"}};

    o.args = {"--help"};
    RunResult help = run(KTUN_MPD_PATH, o);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: ktun-mpd [-p] [-m DIR] [-H HOST] [-P PORT]\n")) << escaped(help.out);

    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string firstErrorLine;
        int exitCode;
    } rows[] = {
        {"unknown argument", {"--bogus"}, "ktun-mpd: unknown argument: --bogus\n", 2},
        {"value missing", {"-m"}, "ktun-mpd: a value is missing after -m\n", 2},
        {"bad port", {"-P", "70000"}, "ktun-mpd: not a port number: 70000\n", 2},
        {"no mpd", {}, "ktun-mpd: cannot connect to mpd: ", 1},
    };
    for (const Row& row : rows) {
        o.args = row.args;
        RunResult r = run(KTUN_MPD_PATH, o);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
        EXPECT_TRUE(r.err.starts_with(row.firstErrorLine)) << row.name << ": " << escaped(r.err);
        EXPECT_FALSE(exists(dir / "run/pipe/KTUN")) << row.name;
    }

    o.args = {"--probe"};
    o.env.erase("TMP");
    o.unset = {"TMP"};
    RunResult noTmp = run(KTUN_MPD_PATH, o);
    EXPECT_EQ(noTmp.exitCode, 2);
    EXPECT_BYTES("ktun-mpd: --probe needs TMP, the directory of sgprobe.txt and sgworks.000\n", noTmp.err);
}

}  // namespace

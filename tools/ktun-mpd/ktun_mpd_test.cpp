// ktun-mpd against a real mpd: each test starts an mpd of its own (a Unix
// socket only, a null audio output, a small music directory of lame-made
// files), drives it with mpd's own commands over its socket, and runs the
// built songwatch and trackjump through the bridge.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridgetest.h"
#include "childprocess.h"
#include "pipe.h"
#include "testsupport.h"

using namespace testsupport;
using bridgetest::fileHolds;
using bridgetest::tracks;

namespace {

// ---- mpd's protocol, spoken by hand ----------------------------------------------

class MpdClient {
public:
    // mpd greets each new connection with a line of its own before any command. It is read here so
    // that command() does not hand it out as the start of its first response.
    explicit MpdClient(const std::string& socketPath) : fd_(bridgetest::connectToSocket(socketPath))
    {
        if (fd_ >= 0)
            welcome_ = bridgetest::readLine(fd_);
    }
    ~MpdClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The destructor closes fd_, so a copied client would close the same descriptor twice.
    MpdClient(const MpdClient&) = delete;
    MpdClient& operator=(const MpdClient&) = delete;

    // Needs the greeting as well as a connection, since SetUp polls this to learn when mpd is
    // ready to talk. A failed connect leaves welcome_ empty.
    bool connected() const { return fd_ >= 0 && welcome_.starts_with("OK MPD "); }

    // Sends one command; returns its whole response, up to its OK or ACK line.
    std::string command(std::string_view line)
    {
        std::string request(line);
        request += '\n';
        // MSG_NOSIGNAL turns a write to an mpd that has ended into an error here, where SIGPIPE
        // would kill the whole test program. A partial send counts as a failure too.
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "ACK not connected\n";
        std::string response;
        for (;;) {
            // The comparisons below need the line feed kept at the end of the line. An empty read
            // ends the loop as well, so a response may come back without its OK or ACK line.
            std::string got = bridgetest::readLine(fd_);
            response += got;
            if (got.empty() || got == "OK\n" || got.starts_with("ACK "))
                return response;
        }
    }

private:
    int fd_ = -1;
    std::string welcome_;
};

// The value of the first "name: value" line of a response, or empty.
std::string field(const std::string& response, std::string_view name)
{
    // Key and text both get a leading line feed, so a name matches at the start of a line alone:
    // "rate" finds "\nrate: " but not the tail of "bitrate: 128".
    std::string key(1, '\n');
    key.append(name).append(": ");
    std::string text(1, '\n');
    text.append(response);
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    std::size_t start = at + key.size();
    // Without a closing line feed find gives npos, and the huge count that results makes substr
    // take the rest of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// ---- The fixture ---------------------------------------------------------------------

class WithMpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string_view(MPD_PATH).empty() || std::string_view(LAME_PATH).empty())
            GTEST_SKIP() << "mpd or lame is not installed (Debian packages mpd, lame)";
        for (const std::string& d : {music, mpdDir, tmp, runtime})
            makeDir(d);
        setMode(runtime, 0700);
        for (const bridgetest::Track& track : tracks)
            ASSERT_TRUE(bridgetest::encodeTrack(LAME_PATH, track, music + "/" + track.file, root / "tone.raw"));
        writeFile(mpdDir + "/mpd.conf", config());
        mpd = std::make_unique<ChildProcess>(MPD_PATH, options({"--no-daemon", mpdDir + "/mpd.conf"}));
        ASSERT_TRUE(waitUntil([&] { return MpdClient(mpdSocket()).connected(); }, 20000))
            << "mpd did not start: " << escaped(mpd->err()) << escaped(readFile(mpdDir + "/log").value_or(""));
        MpdClient client(mpdSocket());
        (void)client.command("update");
        // mpd lists each song as soon as its scan reaches it, in the
        // directory's order: the wait is for every one of them.
        ASSERT_TRUE(waitUntil([&] {
            std::string all = client.command("listall");
            for (const bridgetest::Track& track : tracks)
                if (all.find("file: " + std::string(track.file) + "\n") == std::string::npos)
                    return false;
            return true;
        })) << "mpd did not read its music directory: " << escaped(client.command("listall"));
    }

    void TearDown() override
    {
        // mpd is null after a skip or an early failure in SetUp, and no longer running in the
        // tests that end it themselves. Waiting for it here lets it finish before root is
        // destroyed.
        if (mpd && mpd->running()) {
            mpd->signal(SIGTERM);
            (void)mpd->wait();
        }
    }

    RunOptions options(std::vector<std::string> args)
    {
        RunOptions o;
        o.args = std::move(args);
        // One environment serves mpd, the bridge, songwatch and trackjump, so they agree on TMP
        // and the runtime directory. An absolute path in MPD_HOST means a Unix socket to mpd's
        // clients.
        o.env = {{"TMP", tmp},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"TERM", "dumb"},
                 {"LC_ALL", "C.UTF-8"},
                 {"MPD_HOST", mpdSocket()}};
        o.unset = {"MPD_PORT"};
        return o;
    }

    std::string mpdSocket() const { return mpdDir + "/socket"; }
    std::string songPath(int i) const { return music + "/" + tracks[i].file; }

    std::string config() const
    {
        // The paths go between the quotes unescaped, so they must hold no quote or backslash. As
        // auto_update is off, a test that adds music files has to send "update" itself.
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
        // Songs are added in the order of tracks, so queue position i is songPath(i), which "play
        // 1" and the like rely on. A failed ASSERT leaves this helper but not the test that called
        // it.
        MpdClient client(mpdSocket());
        ASSERT_TRUE(client.connected());
        for (const bridgetest::Track& track : tracks)
            ASSERT_EQ(client.command(std::string("add \"") + track.file + "\""), "OK\n");
        ASSERT_EQ(client.command("play 0"), "OK\n");
    }

    // Each call uses a connection of its own. Queue and playback belong to mpd, not to the
    // connection, so they last from one call to the next.
    std::string mpdCommand(std::string_view line) { return MpdClient(mpdSocket()).command(line); }

    std::unique_ptr<ChildProcess> startBridge(std::vector<std::string> args = {})
    {
        return bridgetest::startBridge(KTUN_MPD_PATH, options(std::move(args)), runtime + "/pipe/KTUN", 10000);
    }

    bool holds(const std::string& path, const std::string& bytes) { return fileHolds(path, bytes, 10000); }

    // Declared first because the paths below are built from it, and because members are destroyed
    // in reverse order: the mpd process object goes before the directory it works in.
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
    // The reply, or "(code N)" for a failure.
    std::string ask() { return bridgetest::askStatus(runtime); }
};

TEST_F(BridgeAnswers, TheAbsolutePathWhilePlayingOrPausedAndNothingWhenStopped)
{
    auto bridge = startBridge();
    EXPECT_BYTES("", ask()) << "mpd has not played yet";
    playAll();
    // The bridge hears of a change some time after mpd has made it, so the answer is polled.
    EXPECT_TRUE(waitUntil([&] { return ask() == songPath(0); })) << escaped(ask());
    ASSERT_EQ(mpdCommand("pause 1"), "OK\n");
    // mpd must report the pause before the bridge is asked. Otherwise the single check below might
    // get the answer for a song still playing.
    EXPECT_TRUE(waitUntil([&] { return field(mpdCommand("status"), "state") == "pause"; }));
    EXPECT_BYTES(songPath(0), ask()) << "paused: the song is still current";
    ASSERT_EQ(mpdCommand("play 1"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return ask() == songPath(1); })) << escaped(ask());
    ASSERT_EQ(mpdCommand("stop"), "OK\n");
    // A failed request would read "(code N)", so an empty string here is a real, empty reply.
    EXPECT_TRUE(waitUntil([&] { return ask().empty(); })) << escaped(ask());
}

TEST_F(BridgeAnswers, TakesTheMusicDirectoryFromItsArgument)
{
    // The directory need not exist: mpd plays from its own, and the bridge just puts this one
    // before the song's name. The trailing slash must not be doubled in the answer.
    auto bridge = startBridge({"--music-dir", "/elsewhere/music/"});
    playAll();
    EXPECT_TRUE(waitUntil([&] { return ask() == "/elsewhere/music/Kora - Blue Rain.mp3"; })) << escaped(ask());
}

// Names that one line cannot hold (a carriage return, a Ctrl-Z in them;
// mpd's protocol carries no line feed): the pipe gives them whole, but
// sgprobe.txt stays empty, for trackjump would read music/Kora alone,
// another file, and empty it.
TEST_F(BridgeAnswers, ANameThatALineCannotHoldLeavesSgProbeEmpty)
{
    const std::string broken[] = {"Kora\r - Blue Rain.mp3", "Kora\x1A - Blue Rain.mp3"};
    // The copies hold real audio, so that mpd can play them and make them its current song.
    for (const std::string& name : broken)
        writeFile(music + "/" + name, readFile(songPath(0)).value_or(""));
    writeFile(music + "/Kora", "not the track");
    MpdClient client(mpdSocket());
    // The response names the update job before its OK line, so only its end is compared.
    ASSERT_TRUE(client.command("update").ends_with("OK\n"));
    ASSERT_TRUE(waitUntil([&] {
        std::string all = client.command("listall");
        return all.find("file: " + broken[0] + "\n") != std::string::npos &&
               all.find("file: " + broken[1] + "\n") != std::string::npos;
    })) << "mpd did not read the new files: " << escaped(client.command("listall"));
    // Between the two, a track that sgprobe.txt names, so that each empty
    // sgprobe.txt is one written for its own track.
    for (const std::string& file : {broken[0], std::string(tracks[1].file), broken[1]})
        ASSERT_EQ(client.command("add \"" + file + "\""), "OK\n") << escaped(file);

    auto bridge = startBridge({"--probe"});
    // Queue positions are 0 for the carriage return, 1 for the ordinary track and 2 for the
    // Ctrl-Z.
    ASSERT_EQ(client.command("play 0"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return ask() == music + "/" + broken[0]; })) << escaped(ask());
    // The "(missing)" fallback tells an absent sgprobe.txt from an empty one, which is what is
    // expected.
    EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)")) << "written before the answer";
    ASSERT_EQ(client.command("play 1"), "OK\n");
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", songPath(1) + "\r\n"));
    ASSERT_EQ(client.command("play 2"), "OK\n");
    EXPECT_TRUE(waitUntil([&] { return ask() == music + "/" + broken[1]; })) << escaped(ask());
    EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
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
    // The loss of mpd is a normal end for the bridge: it gives a message but exits with 0.
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("ktun-mpd: mpd has gone away\n", end.err);
    EXPECT_FALSE(exists(tmp + "/sgworks.000"));
    EXPECT_FALSE(exists(tmp + "/sgprobe.txt"));
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
    // An empty listing also catches leftovers under names the checks above do not mention.
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

TEST_F(BridgeAnswers, AStopSignalEndsItTheSameWay)
{
    // Nothing is played in this test, so the marker has to appear without a current track.
    auto bridge = startBridge({"-p"});
    EXPECT_TRUE(waitUntil([&] { return exists(tmp + "/sgworks.000"); }));
    bridge->signal(SIGTERM);
    RunResult end = bridge->wait();
    EXPECT_EQ(end.exitCode, 0);
    // mpd is still running here, so the message about its going away must not appear.
    EXPECT_BYTES("", end.err);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
}

// The bridge sleeps on its descriptors (mpd's, the pipe's, the stop's)
// with no timer: it answers request after request, and each stop signal
// still ends it at once, the same way.
TEST_F(BridgeAnswers, EachStopSignalEndsItWhileItSleepsAndItAnswersUntilThen)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto bridge = startBridge({"-p"});
        for (int i = 0; i < 3; ++i)
            EXPECT_BYTES("", ask()) << sig << ", request " << i;
        EXPECT_TRUE(exists(tmp + "/sgworks.000")) << sig;
        bridge->signal(sig);
        RunResult end = bridge->wait();
        EXPECT_FALSE(end.timedOut) << sig;
        EXPECT_EQ(end.exitCode, 0) << sig;
        EXPECT_BYTES("", end.err) << sig;
        EXPECT_EQ(listDir(tmp), std::vector<std::string>{}) << sig;
        EXPECT_FALSE(exists(runtime + "/pipe/KTUN")) << sig;
    }
}

// ---- songwatch through the bridge -------------------------------------------------------------

TEST_F(WithMpd, SongwatchShowsAndLogsMpdsTrackChanges)
{
    std::string output = root / "now.txt";
    auto bridge = startBridge();
    playAll();
    // Started after playback, so songwatch has to pick up a track already under way.
    auto monitor = bridgetest::startSongwatch(SONGWATCH_PATH, options({}), output);
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[0], songPath(0), 10000));

    ASSERT_EQ(mpdCommand("next"), "OK\n");
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[1], songPath(1), 10000));

    ASSERT_EQ(mpdCommand("stop"), "OK\n");
    EXPECT_TRUE(holds(output, "")) << "a stop empties the output file";

    // No track follows this one before mpd ends, so it is missing from the log expected below,
    // just like the one that was stopped.
    ASSERT_EQ(mpdCommand("play 2"), "OK\n");
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[2], songPath(2), 10000));

    // mpd goes away, the bridge with it, and the monitor ends by itself.
    mpd->signal(SIGTERM);
    (void)mpd->wait();
    RunResult bridgeEnd = bridge->wait();
    EXPECT_EQ(bridgeEnd.exitCode, 0);
    // The stop forgot Red Sky, so only Blue Rain was followed by another track.
    bridgetest::expectSongwatchEnd(*monitor, output, tmp + "/sg.log", {songPath(0)}, 30000);
}

// ---- trackjump through the bridge ---------------------------------------------------------------

TEST_F(WithMpd, TrackjumpMakesMpdLeaveThePlayingTrackAndPutsItBack)
{
    auto bridge = startBridge({"--probe"});
    playAll();
    // trackjump takes the file to work on from sgprobe.txt, so the path must be there before it
    // runs.
    ASSERT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    ASSERT_TRUE(exists(tmp + "/sgworks.000"));
    // Let mpd's decoder get well into the file first.
    ASSERT_TRUE(waitUntil([&] { return std::atof(field(mpdCommand("status"), "elapsed").c_str()) >= 1.0; }));

    bridgetest::expectTrackjumpSkips(TRACKJUMP_PATH, options({}), tmp, songPath(0), songPath(1));
    // Asks mpd itself, independently of the bridge. Its "file" is relative to the music directory,
    // hence no path in front.
    EXPECT_BYTES("Lumo - Red Sky.mp3", field(mpdCommand("currentsong"), "file"));
}

// ---- Without mpd ----------------------------------------------------------------------------------

TEST(KtunMpd, CommandLineAndAMissingMpd)
{
    TempDir dir;
    makeDir("run");
    setMode(dir / "run", 0700);
    RunOptions o;
    // No socket exists at this path, so the "no mpd" row fails even on a machine where an mpd
    // runs.
    o.env = {{"XDG_RUNTIME_DIR", dir / "run"}, {"TMP", dir.path()}, {"MPD_HOST", dir / "no-such-socket"}};

    o.args = {"--help"};
    RunResult help = run(KTUN_MPD_PATH, o);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: ktun-mpd [-p] [-m DIR] [-H HOST] [-P PORT]\n")) << escaped(help.out);

    // Exit code 2 stands for a bad command line, 1 for a failed connection. 70000 is refused
    // because ports end at 65535.
    const bridgetest::Refusal rows[] = {
        {"unknown argument", {"--bogus"}, "ktun-mpd: unknown argument: --bogus\n", 2},
        {"value missing", {"-m"}, "ktun-mpd: a value is missing after -m\n", 2},
        {"bad port", {"-P", "70000"}, "ktun-mpd: not a port number: 70000\n", 2},
        {"no mpd", {}, "ktun-mpd: cannot connect to mpd: ", 1},
    };
    bridgetest::expectRefusals(KTUN_MPD_PATH, o, rows, dir / "run/pipe/KTUN",
                               "ktun-mpd: --probe needs TMP, the directory of sgprobe.txt and sgworks.000\n");
}

}  // namespace

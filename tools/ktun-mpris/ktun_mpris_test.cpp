// ktun-mpris against a real player: each test starts a session bus of its own
// (dbus-daemon with a configuration of the test's) and mpv with the mpv-mpris
// plugin, no video, a null audio output and no configuration files, on a few
// lame-made files; it drives mpv over mpv's own socket, reads what mpv tells
// the bus, and runs the built songwatch and trackjump through the bridge.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridgetest.h"
#include "childprocess.h"
#include "testsupport.h"

using namespace testsupport;
using bridgetest::tracks;

namespace {

constexpr int startLimitMs = 30000;  // a loaded machine starts mpv slowly
constexpr int changeLimitMs = 20000;

// ---- mpv's own socket ----------------------------------------------------------------

// A JSON string for mpv's commands.
std::string jsonString(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// mpv's JSON IPC: one command a line, each answered by a line with its
// request_id; event lines in between are passed over.
class MpvControl {
public:
    explicit MpvControl(const std::string& socketPath) : fd_(bridgetest::connectToSocket(socketPath)) {}
    ~MpvControl()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MpvControl(const MpvControl&) = delete;
    MpvControl& operator=(const MpvControl&) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends a command (a JSON array) and returns mpv's answer line.
    std::string command(std::string_view arguments)
    {
        std::string id = std::to_string(++lastId_);
        std::string request = "{\"command\":" + std::string(arguments) + ",\"request_id\":" + id + "}\n";
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "(not connected)";
        std::string key = "\"request_id\":" + id + ",";
        std::string key2 = "\"request_id\":" + id + "}";
        for (;;) {
            std::string line = bridgetest::readLine(fd_);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (line.empty() || line.find(key) != std::string::npos || line.find(key2) != std::string::npos)
                return line;
        }
    }

    // A property's value as JSON text: "\"/m/a.mp3\"", "1.5", "false";
    // empty when mpv has none.
    std::string property(std::string_view name)
    {
        std::string line = command("[\"get_property\"," + jsonString(name) + "]");
        std::size_t at = line.find("\"data\":");
        if (at == std::string::npos)
            return {};
        at += 7;
        std::size_t end = at;
        if (end < line.size() && line[end] == '"') {
            for (++end; end < line.size() && line[end] != '"'; ++end)
                if (line[end] == '\\')
                    ++end;
            ++end;
        } else {
            end = line.find_first_of(",}", at);
        }
        std::string value = line.substr(at, end - at);
        return value == "null" ? std::string() : value;
    }

    bool set(std::string_view name, std::string_view jsonValue)
    {
        return command("[\"set_property\"," + jsonString(name) + "," + std::string(jsonValue) + "]")
                   .find("\"error\":\"success\"") != std::string::npos;
    }

private:
    int fd_ = -1;
    int lastId_ = 0;
};

// ---- The test's bus, as a client sees it ---------------------------------------------------

// One connection to the bus at address for the length of one question.
class BusClient {
public:
    explicit BusClient(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0)
            return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            bus_ = sd_bus_flush_close_unref(bus_);
    }
    ~BusClient()
    {
        if (bus_)
            sd_bus_flush_close_unref(bus_);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The names on the bus that begin with prefix.
    std::vector<std::string> names(std::string_view prefix)
    {
        std::vector<std::string> found;
        sd_bus_message* reply = nullptr;
        if (bus_ && sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "ListNames", nullptr, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "s") > 0) {
            const char* name = nullptr;
            while (sd_bus_message_read(reply, "s", &name) > 0)
                if (std::string_view(name).starts_with(prefix))
                    found.emplace_back(name);
        }
        sd_bus_message_unref(reply);
        return found;
    }

    // A player's PlaybackStatus, as any client of the bus reads it.
    std::string playbackStatus(const std::string& player)
    {
        std::string status = "(no answer)";
        sd_bus_message* reply = nullptr;
        const char* value = nullptr;
        if (bus_ &&
            sd_bus_call_method(bus_, player.c_str(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                               "Get", nullptr, &reply, "ss", "org.mpris.MediaPlayer2.Player", "PlaybackStatus") >= 0 &&
            sd_bus_message_read(reply, "v", "s", &value) > 0)
            status = value;
        sd_bus_message_unref(reply);
        return status;
    }

private:
    sd_bus* bus_ = nullptr;
};

// ---- A radio station on the loopback address ---------------------------------------------------

// Serves one body as an endless-looking MP3 stream (HTTP/1.0, no length) to
// every client until it is destroyed.
class StreamServer {
public:
    explicit StreamServer(std::string body) : body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamServer()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/radio%20one/live.mp3"; }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            timeval limit{5, 0};
            (void)::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            (void)::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body_;
            for (std::size_t done = 0; done < reply.size() && !stopping_;) {
                ssize_t n = ::send(client, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// ---- The fixture ----------------------------------------------------------------------------

// One mpv on the test's bus: its process, its socket and its bus name.
struct Mpv {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<MpvControl> control;
    std::string busName;  // org.mpris.MediaPlayer2.mpv, or .mpv.instance<pid> for a second one
};

class WithMpv : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string_view(DBUS_DAEMON_PATH).empty() || std::string_view(MPV_PATH).empty() ||
            std::string_view(MPV_MPRIS_PLUGIN).empty() || std::string_view(LAME_PATH).empty())
            GTEST_SKIP() << "dbus-daemon, mpv, the mpv-mpris plugin or lame is not installed "
                            "(Debian packages dbus-daemon, mpv, mpv-mpris, lame)";
        for (const std::string& d : {music, tmp, runtime, home})
            makeDir(d);
        setMode(runtime, 0700);
        for (const bridgetest::Track& track : tracks)
            ASSERT_TRUE(bridgetest::encodeTrack(LAME_PATH, track, music + "/" + track.file, root / "tone.raw"));
        writeFile(root / "bus.conf", busConfig());
        RunOptions o;
        o.args = {"--nofork", "--print-address=1", "--config-file=" + root / "bus.conf"};
        bus = std::make_unique<ChildProcess>(DBUS_DAEMON_PATH, o);
        // It prints its address, with the bus's id, once it takes connections.
        ASSERT_TRUE(bus->waitForOutput("\n", startLimitMs) && bus->out().starts_with(busAddress() + ","))
            << "dbus-daemon did not start: " << escaped(bus->out()) << escaped(bus->err());
    }

    std::string busAddress() const { return "unix:path=" + root / "bus"; }

    // Only this test's user, on a socket in its directory.
    std::string busConfig() const
    {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>" + busAddress() + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }

    RunOptions options(std::vector<std::string> args, const std::string& runtimeDir = {})
    {
        RunOptions o;
        o.args = std::move(args);
        o.env = {{"TMP", tmp},
                 {"XDG_RUNTIME_DIR", runtimeDir.empty() ? runtime : runtimeDir},
                 {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
                 {"HOME", home},
                 {"TERM", "dumb"},
                 {"LC_ALL", "C.UTF-8"}};
        o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS"};
        return o;
    }

    std::string songPath(int i) const { return music + "/" + tracks[i].file; }

    // An idle mpv on the test's bus, with the read-ahead that the manual page
    // recommends for trackjump. Returns once mpv answers on its socket and
    // its player is on the bus.
    Mpv& startMpv()
    {
        std::vector<std::string> before = BusClient(busAddress()).names("org.mpris.MediaPlayer2.");
        std::string socket = root / ("mpv" + std::to_string(mpvs.size()) + ".socket");
        Mpv& mpv = mpvs.emplace_back();
        mpv.process = std::make_unique<ChildProcess>(
            MPV_PATH, options({"--no-config", "--no-video", "--ao=null", "--idle", "--really-quiet",
                               "--log-file=" + socket + ".log", std::string("--script=") + MPV_MPRIS_PLUGIN,
                               "--input-ipc-server=" + socket, "--stream-buffer-size=4KiB",
                               "--demuxer-readahead-secs=0", "--demuxer-lavf-buffersize=4096"}));
        // Its socket's name appears a moment before mpv listens on it, so
        // the wait is for a connection, not for the name.
        EXPECT_TRUE(waitUntil(
            [&] {
                mpv.control = std::make_unique<MpvControl>(socket);
                return mpv.control->connected() || !mpv.process->running();
            },
            startLimitMs));
        EXPECT_TRUE(mpv.control->connected()) << "mpv did not start: " << escaped(mpv.process->err());
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const std::string& name : BusClient(busAddress()).names("org.mpris.MediaPlayer2."))
                    if (std::find(before.begin(), before.end(), name) == before.end())
                        mpv.busName = name;
                return !mpv.busName.empty();
            },
            startLimitMs))
            << "mpv's player did not come on the bus";
        return mpv;
    }

    // Plays files[0] at once and queues the rest. Debian's mpv-mpris 0.7.1
    // reports a file loaded into an idle mpv as Stopped until pause has been
    // toggled, so once mpv plays, pause is set and cleared, each step waited
    // for on the bus.
    void play(Mpv& mpv, const std::vector<std::string>& files)
    {
        MpvControl& c = *mpv.control;
        for (std::size_t i = 0; i < files.size(); ++i)
            ASSERT_NE(c.command("[\"loadfile\"," + jsonString(files[i]) + (i == 0 ? ",\"replace\"]" : ",\"append\"]"))
                          .find("\"error\":\"success\""),
                      std::string::npos);
        ASSERT_TRUE(waitUntil([&] { return c.property("idle-active") == "false" && !c.property("time-pos").empty(); },
                              changeLimitMs))
            << "mpv does not play " << files[0];
        ASSERT_TRUE(c.set("pause", "true"));
        BusClient client(busAddress());
        ASSERT_TRUE(waitUntil([&] { return client.playbackStatus(mpv.busName) == "Paused"; }, changeLimitMs));
        ASSERT_TRUE(c.set("pause", "false"));
        ASSERT_TRUE(waitUntil([&] { return client.playbackStatus(mpv.busName) == "Playing"; }, changeLimitMs));
    }

    void quit(Mpv& mpv)
    {
        (void)mpv.control->command("[\"quit\"]");
        RunResult end = mpv.process->wait(startLimitMs);
        EXPECT_FALSE(end.timedOut) << "mpv did not quit";
    }

    std::unique_ptr<ChildProcess> startBridge(std::vector<std::string> args = {}, const std::string& runtimeDir = {})
    {
        std::string socket = (runtimeDir.empty() ? runtime : runtimeDir) + "/pipe/KTUN";
        return bridgetest::startBridge(KTUN_MPRIS_PATH, options(std::move(args), runtimeDir), socket, startLimitMs);
    }

    // The bridge's answer to "*status file", or the failure's code.
    std::string ask(const std::string& runtimeDir = {})
    {
        return bridgetest::askStatus(runtimeDir.empty() ? runtime : runtimeDir);
    }

    bool answers(const std::string& expected, const std::string& runtimeDir = {})
    {
        return waitUntil([&] { return ask(runtimeDir) == expected; }, changeLimitMs);
    }

    bool holds(const std::string& path, const std::string& bytes)
    {
        return bridgetest::fileHolds(path, bytes, changeLimitMs);
    }

    TempDir root;
    std::string music = root / "music";
    std::string tmp = root / "tmp";
    std::string runtime = root / "run";
    std::string home = root / "home";
    std::unique_ptr<ChildProcess> bus;
    std::deque<Mpv> mpvs;
};

// ---- The bridge's answers -------------------------------------------------------------------

TEST_F(WithMpv, TheAbsolutePathWhilePlayingOrPausedAndNothingWhenStopped)
{
    auto bridge = startBridge();
    Mpv& mpv = startMpv();
    EXPECT_BYTES("", ask()) << "mpv has not played yet";
    play(mpv, {songPath(0), songPath(1)});
    EXPECT_TRUE(answers(songPath(0))) << escaped(ask());

    // Paused, mpv goes on to the next file and stays paused: the bridge
    // follows, so a paused file counts as current.
    ASSERT_TRUE(mpv.control->set("pause", "true"));
    ASSERT_TRUE(waitUntil([&] { return BusClient(busAddress()).playbackStatus(mpv.busName) == "Paused"; }));
    (void)mpv.control->command("[\"playlist-next\"]");
    EXPECT_TRUE(answers(songPath(1))) << escaped(ask());
    EXPECT_BYTES("Paused", BusClient(busAddress()).playbackStatus(mpv.busName));

    (void)mpv.control->command("[\"stop\"]");
    EXPECT_TRUE(answers("")) << escaped(ask());
}

TEST_F(WithMpv, ANameWithBlanksAndUtf8LettersArrivesAsItsBytes)
{
    // mpv-mpris sends it as a file URL with %XX escapes.
    std::string folder = root / "My Music";
    makeDir(folder);
    std::string path = folder + "/\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0 & Co - 100% #1 [\xC3\xA9t\xC3\xA9].mp3";
    writeFile(path, readFile(songPath(0)).value_or(""));
    // A line feed in a name: the pipe gives the name whole, but sgprobe.txt
    // stays empty, for trackjump would read "Kora" alone, another file.
    std::string broken = folder + "/Kora\n - Blue Rain.mp3";
    writeFile(broken, readFile(songPath(0)).value_or(""));
    writeFile(folder + "/Kora", "not the track");
    auto bridge = startBridge({"--probe"});
    Mpv& mpv = startMpv();
    play(mpv, {path, broken});
    EXPECT_TRUE(answers(path)) << escaped(ask());
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", path + "\r\n"));

    (void)mpv.control->command("[\"playlist-next\"]");
    EXPECT_TRUE(answers(broken)) << escaped(ask());
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", ""));
}

TEST_F(WithMpv, AStreamAnswersNothing)
{
    StreamServer radio(readFile(songPath(2)).value_or(""));
    auto bridge = startBridge();
    Mpv& mpv = startMpv();
    play(mpv, {songPath(0)});
    EXPECT_TRUE(answers(songPath(0))) << escaped(ask());

    // From one track to the next mpv stays busy, so its player stays Playing.
    (void)mpv.control->command("[\"loadfile\"," + jsonString(radio.url()) + ",\"replace\"]");
    (void)mpv.control->command("[\"loadfile\"," + jsonString(songPath(1)) + ",\"append\"]");
    ASSERT_TRUE(waitUntil([&] { return mpv.control->property("path") == jsonString(radio.url()); }, changeLimitMs));
    ASSERT_TRUE(waitUntil([&] { return !mpv.control->property("time-pos").empty(); }, changeLimitMs))
        << "mpv does not play the stream";
    EXPECT_TRUE(answers("")) << escaped(ask());
    EXPECT_BYTES("Playing", BusClient(busAddress()).playbackStatus(mpv.busName));

    (void)mpv.control->command("[\"playlist-next\"]");
    EXPECT_TRUE(answers(songPath(1))) << "after the stream a file: " << escaped(ask());
}

// With no player yet the bridge waits, sleeping on its descriptors (the
// bus's, the pipe's, the stop's) with no timer: it answers request after
// request, and each stop signal still ends it at once.
TEST_F(WithMpv, EachStopSignalEndsItWhileItWaitsAndItAnswersUntilThen)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto bridge = startBridge({"-p"});
        for (int i = 0; i < 3; ++i)
            EXPECT_BYTES("", ask()) << sig << ", request " << i;
        EXPECT_TRUE(exists(tmp + "/sgworks.000")) << sig;
        bridge->signal(sig);
        RunResult end = bridge->wait(startLimitMs);
        EXPECT_FALSE(end.timedOut) << sig;
        EXPECT_EQ(end.exitCode, 0) << sig;
        EXPECT_BYTES("", end.err) << sig;
        EXPECT_EQ(listDir(tmp), std::vector<std::string>{}) << sig;
        EXPECT_FALSE(exists(runtime + "/pipe/KTUN")) << sig;
    }
}

TEST_F(WithMpv, EndsWhenThePlayerQuitsAndRemovesWhatItKept)
{
    auto bridge = startBridge({"--probe"});
    Mpv& mpv = startMpv();
    play(mpv, {songPath(0)});
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    EXPECT_TRUE(exists(tmp + "/sgworks.000"));
    quit(mpv);
    RunResult end = bridge->wait(startLimitMs);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("ktun-mpris: the player has left the bus\n", end.err);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
}

TEST_F(WithMpv, WithWaitItFollowsTheNextPlayerAndEndsWithTheBus)
{
    auto bridge = startBridge({"-p", "--wait"});
    Mpv& first = startMpv();
    play(first, {songPath(0)});
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    quit(first);
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", "")) << "no player, no track";
    EXPECT_TRUE(exists(tmp + "/sgworks.000"));
    EXPECT_TRUE(bridge->running());
    EXPECT_BYTES("", ask());

    Mpv& second = startMpv();
    play(second, {songPath(1)});
    EXPECT_TRUE(answers(songPath(1))) << escaped(ask());
    EXPECT_TRUE(holds(tmp + "/sgprobe.txt", songPath(1) + "\r\n"));

    bus->signal(SIGTERM);
    RunResult end = bridge->wait(startLimitMs);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("ktun-mpris: the session bus has gone away\n", end.err);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});
}

TEST_F(WithMpv, FollowsThePlayerThatPlaysOrTheOneItIsTold)
{
    auto bridge = startBridge();
    Mpv& a = startMpv();
    Mpv& b = startMpv();
    ASSERT_EQ(a.busName, "org.mpris.MediaPlayer2.mpv");
    ASSERT_TRUE(b.busName.starts_with("org.mpris.MediaPlayer2.mpv.")) << b.busName;

    play(b, {songPath(1)});
    EXPECT_TRUE(answers(songPath(1))) << "the one that plays: " << escaped(ask());
    play(a, {songPath(0)});
    EXPECT_TRUE(answers(songPath(0))) << "both play: the first on the bus: " << escaped(ask());

    // A second bridge, on a pipe of its own, told to follow b alone.
    std::string otherRuntime = root / "run2";
    makeDir(otherRuntime);
    setMode(otherRuntime, 0700);
    std::string bName = b.busName.substr(std::string_view("org.mpris.MediaPlayer2.").size());
    auto told = startBridge({"--player", bName}, otherRuntime);
    EXPECT_TRUE(answers(songPath(1), otherRuntime)) << escaped(ask(otherRuntime));

    quit(b);
    RunResult end = told->wait(startLimitMs);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_BYTES("ktun-mpris: the player has left the bus\n", end.err) << "its player has gone, though a is there";
    (void)a.control->command("[\"loadfile\"," + jsonString(songPath(2)) + ",\"replace\"]");
    EXPECT_TRUE(answers(songPath(2))) << "the first bridge follows a, still there: " << escaped(ask());
    EXPECT_TRUE(bridge->running());
}

// ---- songwatch through the bridge --------------------------------------------------------------

TEST_F(WithMpv, SongwatchShowsAndLogsTheTrackChanges)
{
    std::string output = root / "now.txt";
    auto bridge = startBridge();
    Mpv& mpv = startMpv();
    play(mpv, {songPath(0), songPath(1)});
    auto monitor = bridgetest::startSongwatch(SONGWATCH_PATH, options({}), output);
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[0], songPath(0), changeLimitMs));

    (void)mpv.control->command("[\"playlist-next\"]");
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[1], songPath(1), changeLimitMs));

    (void)mpv.control->command("[\"stop\"]");
    EXPECT_TRUE(holds(output, "")) << "a stop empties the output file";

    play(mpv, {songPath(2)});
    EXPECT_TRUE(bridgetest::showsTrack(*monitor, output, tracks[2], songPath(2), changeLimitMs));

    // mpv quits, the bridge with it, and the monitor ends by itself.
    quit(mpv);
    RunResult bridgeEnd = bridge->wait(startLimitMs);
    EXPECT_EQ(bridgeEnd.exitCode, 0);
    // The stop forgot Red Sky, so only Blue Rain was followed by another track.
    bridgetest::expectSongwatchEnd(*monitor, output, tmp + "/sg.log", {songPath(0)}, 60000);
}

// ---- trackjump through the bridge -----------------------------------------------------------------

TEST_F(WithMpv, TrackjumpMakesMpvLeaveThePlayingTrackAndPutsItBack)
{
    auto bridge = startBridge({"--probe"});
    Mpv& mpv = startMpv();
    play(mpv, {songPath(0), songPath(1), songPath(2)});
    ASSERT_TRUE(holds(tmp + "/sgprobe.txt", songPath(0) + "\r\n"));
    ASSERT_TRUE(exists(tmp + "/sgworks.000"));
    // Let mpv get well into the file first.
    ASSERT_TRUE(waitUntil([&] { return std::atof(mpv.control->property("time-pos").c_str()) >= 1.0; }, changeLimitMs));

    bridgetest::expectTrackjumpSkips(TRACKJUMP_PATH, options({}), tmp, songPath(0), songPath(1));
    EXPECT_BYTES(jsonString(songPath(1)), mpv.control->property("path"));
}

// ---- Without a player ---------------------------------------------------------------------------------

TEST(KtunMpris, CommandLineAndAMissingBus)
{
    TempDir dir;
    makeDir("run");
    setMode(dir / "run", 0700);
    RunOptions o;
    o.env = {{"XDG_RUNTIME_DIR", dir / "run"},
             {"TMP", dir.path()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-such-bus"}};

    o.args = {"--help"};
    RunResult help = run(KTUN_MPRIS_PATH, o);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: ktun-mpris [-p] [-w] [-P NAME]\n")) << escaped(help.out);

    const bridgetest::Refusal rows[] = {
        {"unknown argument", {"--bogus"}, "ktun-mpris: unknown argument: --bogus\n", 2},
        {"value missing", {"-P"}, "ktun-mpris: a value is missing after -P\n", 2},
        {"empty player name", {"--player", ""}, "ktun-mpris: not a player's name: \n", 2},
        {"player name with a blank", {"--player", "my player"}, "ktun-mpris: not a player's name: my player\n", 2},
        {"player name with two dots", {"--player", "mpv..x"}, "ktun-mpris: not a player's name: mpv..x\n", 2},
        {"no bus", {}, "ktun-mpris: cannot connect to the session bus: ", 1},
    };
    bridgetest::expectRefusals(KTUN_MPRIS_PATH, o, rows, dir / "run/pipe/KTUN",
                               "ktun-mpris: --probe needs TMP, the directory of sgprobe.txt and sgworks.000\n");
}

// No bus named and none where the session keeps it: the message says so
// and names the variable that would name one, with or without
// XDG_RUNTIME_DIR.
TEST(KtunMpris, WithoutASessionBusItSaysSo)
{
    TempDir dir;
    makeDir("run");
    setMode(dir / "run", 0700);
    for (bool withRuntimeDir : {true, false}) {
        RunOptions o;
        o.env = {{"TMP", dir.path()}};
        o.unset = {"DBUS_SESSION_BUS_ADDRESS"};
        if (withRuntimeDir)
            o.env["XDG_RUNTIME_DIR"] = dir / "run";
        else
            o.unset.push_back("XDG_RUNTIME_DIR");
        o.args = {"-p"};
        RunResult r = run(KTUN_MPRIS_PATH, o);
        EXPECT_EQ(r.exitCode, 1) << withRuntimeDir;
        EXPECT_BYTES("ktun-mpris: no session bus was found: DBUS_SESSION_BUS_ADDRESS is not set, and "
                     "XDG_RUNTIME_DIR holds no bus\n",
                     r.err)
            << withRuntimeDir;
        EXPECT_BYTES("", r.out) << withRuntimeDir;
        EXPECT_EQ(listDir(dir / "run"), std::vector<std::string>{}) << withRuntimeDir << ": no pipe made";
    }
}

}  // namespace

// ktun-mpd lets the suite work with a real player, the Music Player Daemon
// (mpd): it serves the KTUN player's pipe \PIPE\KTUN and answers "*status
// file" with the absolute path of the song that mpd plays or has paused, and
// with nothing while mpd is stopped. It follows mpd's player events (idle
// "player"), and with --probe keeps sgprobe.txt (first line: that path,
// unless a line cannot hold it) and the marker sgworks.000 in TMP from them,
// so that trackjump can skip mpd's tracks. It ends when mpd goes away, or on
// Ctrl+C, SIGTERM or SIGHUP, and then removes its socket, the marker and
// sgprobe.txt.
#include <mpd/client.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "files.h"
#include "paths.h"
#include "pipe.h"
#include "options.h"
#include "signals.h"

namespace {

// ---- Settings and state ------------------------------------------------------------

struct Settings {
    std::string musicDirectory;  // empty: asked from mpd
    std::string host;            // empty: libmpdclient's default (MPD_HOST, ...)
    unsigned port = 0;           // 0: libmpdclient's default (MPD_PORT, 6600)
    bool probe = false;
};
Settings settings;

struct State {
    mpd_connection* mpd = nullptr;
    bridge::PipeServer pipe;
    std::string currentPath;  // empty while mpd is stopped
    bridge::ProbeFiles probe;
};
State state;

constexpr unsigned connectTimeoutMs = 5000;

// ---- Messages ----------------------------------------------------------------------

constexpr std::string_view usageText =
    "Usage: ktun-mpd [-p] [-m DIR] [-H HOST] [-P PORT]\n"
    "Serves the KTUN player's socket KTUN (in $XDG_RUNTIME_DIR/pipe, else\n"
    "/tmp/pipe-UID) for a running mpd: answers\n"
    "\"*status file\" with the absolute path of mpd's current song, nothing when\n"
    "mpd is stopped. Ends when mpd goes away.\n"
    "  -p, --probe          keep sgprobe.txt and sgworks.000 in TMP from mpd's\n"
    "                       player events, so that trackjump can skip mpd's tracks\n"
    "  -m, --music-dir DIR  mpd's music directory (default: asked from mpd,\n"
    "                       which tells it only over its local socket)\n"
    "  -H, --host HOST      mpd's socket path or host (default: MPD_HOST, else\n"
    "                       libmpdclient's default)\n"
    "  -P, --port PORT      mpd's TCP port (default: MPD_PORT, else 6600)\n"
    "  -h, --help           this text\n"
    "      --version        the name and the version\n"
    "see man ktun-mpd\n";

constexpr std::string_view unknownArgument = "ktun-mpd: unknown argument: ";
constexpr std::string_view missingValue = "ktun-mpd: a value is missing after ";
constexpr std::string_view badPort = "ktun-mpd: not a port number: ";
constexpr std::string_view noTmp = "ktun-mpd: --probe needs TMP, the directory of sgprobe.txt and sgworks.000";
constexpr std::string_view cannotConnect = "ktun-mpd: cannot connect to mpd: ";
constexpr std::string_view noMusicDirectory = "ktun-mpd: mpd does not tell its music directory; give it with -m: ";
constexpr std::string_view noDirectoryInAnswer = "it has none";
constexpr std::string_view mpdFailed = "ktun-mpd: mpd refused a command: ";
constexpr std::string_view mpdGone = "ktun-mpd: mpd has gone away";
constexpr std::string_view unsafeDirectory = "ktun-mpd: the pipe directory is open to others or not yours: ";
constexpr std::string_view pipeInUse = "ktun-mpd: another player serves the pipe in ";
constexpr std::string_view pipeFailed = "ktun-mpd: cannot serve the pipe in ";
constexpr std::string_view cannotWrite = "ktun-mpd: cannot write ";

// ---- The way out -------------------------------------------------------------------

void say(std::string_view first, std::string_view second = {})
{
    std::string line(first);
    line += second;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The one end of every run: the socket, the marker and sgprobe.txt removed,
// mpd let go.
[[noreturn]] void stop(int exitCode)
{
    bridge::closePipe(state.pipe);
    bridge::removeProbeFiles(state.probe, true);
    if (state.mpd)
        mpd_connection_free(state.mpd);
    std::fflush(stdout);
    std::exit(exitCode);
}

[[noreturn]] void stopWithMessage(int exitCode, std::string_view first, std::string_view second = {})
{
    say(first, second);
    stop(exitCode);
}

[[noreturn]] void showUsage(int exitCode)
{
    std::fwrite(usageText.data(), 1, usageText.size(), exitCode == 0 ? stdout : stderr);
    std::exit(exitCode);
}

// mpd has closed the connection (the normal end), or has refused a command.
[[noreturn]] void stopOnMpdError()
{
    if (mpd_connection_get_error(state.mpd) == MPD_ERROR_SERVER)
        stopWithMessage(1, mpdFailed, mpd_connection_get_error_message(state.mpd));
    stopWithMessage(0, mpdGone);
}

// ---- Arguments ---------------------------------------------------------------------

[[nodiscard]] bool parsePort(std::string_view text, unsigned& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = value;
    return true;
}

void parseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                say(missingValue, a);
                showUsage(2);
            }
            return argv[++i];
        };
        if (a == "--") {
            if (i + 1 < argc) {  // it takes no other arguments
                say(unknownArgument, argv[i + 1]);
                showUsage(2);
            }
        } else if (a == "-h" || a == "--help") {
            showUsage(0);
        } else if (a == "--version") {
            std::printf("ktun-mpd %.*s\n", static_cast<int>(platform::suiteVersion().size()),
                        platform::suiteVersion().data());
            std::exit(0);
        } else if (a == "-p" || a == "--probe") {
            settings.probe = true;
        } else if (a == "-m" || a == "--music-dir") {
            settings.musicDirectory = value();
        } else if (a == "-H" || a == "--host") {
            settings.host = value();
        } else if (a == "-P" || a == "--port") {
            std::string_view text = value();
            if (!parsePort(text, settings.port)) {
                say(badPort, text);
                showUsage(2);
            }
        } else {
            say(unknownArgument, a);
            showUsage(2);
        }
    }
}

// ---- mpd -------------------------------------------------------------------------------

void connectToMpd()
{
    state.mpd = mpd_connection_new(settings.host.empty() ? nullptr : settings.host.c_str(), settings.port,
                                   connectTimeoutMs);
    if (!state.mpd)
        stopWithMessage(1, cannotConnect, "out of memory");
    if (mpd_connection_get_error(state.mpd) != MPD_ERROR_SUCCESS)
        stopWithMessage(1, cannotConnect, mpd_connection_get_error_message(state.mpd));
}

// mpd's music directory, from its "config" command, which it answers only
// over its local socket and to a client with admin rights; the run ends when
// it does not tell.
std::string askMusicDirectory()
{
    std::string directory;
    if (!mpd_send_command(state.mpd, "config", nullptr))
        stopOnMpdError();
    if (mpd_pair* pair = mpd_recv_pair_named(state.mpd, "music_directory")) {
        directory = pair->value;
        mpd_return_pair(state.mpd, pair);
    }
    if (!mpd_response_finish(state.mpd)) {
        if (mpd_connection_get_error(state.mpd) != MPD_ERROR_SERVER)
            stopOnMpdError();
        stopWithMessage(1, noMusicDirectory, mpd_connection_get_error_message(state.mpd));
    }
    if (directory.empty())
        stopWithMessage(1, noMusicDirectory, noDirectoryInAnswer);
    return directory;
}

// A song's URI as a path for the pipe: a URL (a stream) or an absolute path
// as it is, anything else below the music directory.
std::string absolutePath(std::string_view uri)
{
    if (uri.find("://") != std::string_view::npos || (!uri.empty() && platform::isSeparator(uri.front())))
        return std::string(uri);
    return platform::joinPath(settings.musicDirectory, uri);
}

// Asks mpd, in one command list, for its state and its current song.
void fetchCurrentPath()
{
    std::string path;
    bool sent = mpd_command_list_begin(state.mpd, true) && mpd_send_status(state.mpd) &&
                mpd_send_current_song(state.mpd) && mpd_command_list_end(state.mpd);
    if (!sent)
        stopOnMpdError();
    mpd_status* status = mpd_recv_status(state.mpd);
    if (!status)
        stopOnMpdError();
    mpd_state playerState = mpd_status_get_state(status);
    mpd_status_free(status);
    if (!mpd_response_next(state.mpd))
        stopOnMpdError();
    if (mpd_song* song = mpd_recv_song(state.mpd)) {
        if (playerState == MPD_STATE_PLAY || playerState == MPD_STATE_PAUSE)
            path = absolutePath(mpd_song_get_uri(song));
        mpd_song_free(song);
    }
    if (!mpd_response_finish(state.mpd))
        stopOnMpdError();
    state.currentPath = path;
}

// ---- SG Probe's files --------------------------------------------------------------------

// sgprobe.txt rewritten when mpd's current path has changed: that path as
// its first line, or nothing while mpd is stopped or the path does not fit
// on a line.
void keepProbe()
{
    if (settings.probe && bridge::updateProbe(state.probe, state.currentPath) != platform::FileStatus::Ok)
        say(cannotWrite, bridge::tmpFile(bridge::probeName));
}

void makeMarker()
{
    if (settings.probe && bridge::makeMarker(state.probe) != platform::FileStatus::Ok)
        stopWithMessage(1, cannotWrite, bridge::tmpFile(bridge::markerName));
}

// ---- The pipe --------------------------------------------------------------------------------

void openPipe()
{
    switch (bridge::openPipe(state.pipe)) {
    case platform::pipe::ServeStatus::Ok: return;
    case platform::pipe::ServeStatus::UnsafeDirectory:
        stopWithMessage(1, unsafeDirectory, platform::pipe::pipeDirectory());
    case platform::pipe::ServeStatus::InUse: stopWithMessage(1, pipeInUse, platform::pipe::pipeDirectory());
    case platform::pipe::ServeStatus::Failed: break;
    }
    stopWithMessage(1, pipeFailed, platform::pipe::pipeDirectory());
}

// "*status file" gets the current path, anything else an empty reply.
bridge::Response respond(std::string_view request)
{
    return {bridge::Meet::Answer, std::string(bridge::statusReply(request, state.currentPath))};
}

// ---- The loop ----------------------------------------------------------------------------------

// Answers the pipe from the state of mpd's latest player event, until mpd
// goes away or a stop signal arrives. It sleeps until one of them comes,
// or a client: no timer wakes it.
void serve()
{
    if (!mpd_send_idle_mask(state.mpd, MPD_IDLE_PLAYER))
        stopOnMpdError();
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({mpd_connection_get_fd(state.mpd), POLLIN, 0});
        fds.push_back({platform::stopRequestDescriptor(), POLLIN, 0});
        std::size_t pipeEntries = bridge::addToPoll(state.pipe, fds);
        if (platform::stopRequested())
            return;
        (void)::poll(fds.data(), fds.size(), -1);
        if (platform::stopRequested())
            return;

        bridge::serveClients(state.pipe, std::span(fds).subspan(pipeEntries), respond);
        if (fds[0].revents != 0) {
            if (mpd_recv_idle(state.mpd, true) == 0)
                stopOnMpdError();
            fetchCurrentPath();
            keepProbe();
            if (!mpd_send_idle_mask(state.mpd, MPD_IDLE_PLAYER))
                stopOnMpdError();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    parseArguments(argc, argv);
    platform::catchStopSignals();
    if (settings.probe && platform::tmpDirectory().empty())
        stopWithMessage(2, noTmp);
    connectToMpd();
    if (settings.musicDirectory.empty())
        settings.musicDirectory = askMusicDirectory();
    openPipe();
    fetchCurrentPath();
    keepProbe();
    makeMarker();
    serve();
    stop(0);
}

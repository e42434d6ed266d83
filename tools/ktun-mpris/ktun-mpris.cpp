// ktun-mpris lets the suite work with any desktop player that tells the
// session bus what it plays (MPRIS: mpv with mpv-mpris, VLC, Rhythmbox,
// Audacious, ...): it serves the KTUN player's pipe \PIPE\KTUN and answers
// "*status file" with the absolute path of the local file that the player
// plays or has paused, and with nothing while it is stopped or plays a
// stream. It follows the players' signals on the bus (their properties, and
// players that come and go), and with --probe keeps sgprobe.txt (first line:
// that path) and the marker sgworks.000 in TMP from them, so that trackjump
// can skip the player's tracks. It ends when the last player has left the
// bus (with --wait it waits for the next), or on Ctrl+C, SIGTERM or SIGHUP,
// and then removes its socket, the marker and sgprobe.txt.
//
// Why sd-bus, the D-Bus client of libsystemd (libsystemd-dev to build;
// no systemd needs to run, any session bus will do): it hands over its
// socket and its time-outs, so that one poll loop serves the pipe and takes
// in the bus's signals and answers as they come, the way ktun-mpd serves
// mpd's events. libplayerctl, made for following players, would bring
// GLib's main loop, in which the pipe would have to be served by callbacks
// on GLib's terms; sdbus-c++ wraps the same sd-bus in classes and
// exceptions and adds nothing that the bridge needs.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge.h"
#include "fileurl.h"
#include "platform.h"

namespace {

// ---- Settings and state ------------------------------------------------------------

struct Settings {
    std::string player;  // the last part of the bus name; empty: any player
    bool probe = false;
    bool wait = false;   // go on when the last player has left
};
Settings settings;

// One player on the bus, as its signals and answers have described it.
struct Player {
    std::string name;       // org.mpris.MediaPlayer2.mpv
    std::string owner;      // the connection that holds the name, ":1.7"
    std::uintptr_t id = 0;  // tells which player an answer is for
    std::string status;     // "Playing", "Paused", "Stopped"; empty until known
    std::string url;        // the current track's xesam:url; empty for none
};

struct State {
    sd_bus* bus = nullptr;
    std::vector<Player> players;  // in the order they joined the bus
    std::uintptr_t lastId = 0;
    bool playerSeen = false;   // a player has been there since the start
    bool playersGone = false;  // ... and the last one has left since
    bool busFailed = false;    // a request could not be sent
    bridge::PipeServer pipe;
    std::string currentPath;  // empty while nothing local plays
    bridge::ProbeFiles probe;
};
State state;

constexpr std::string_view busNamePrefix = "org.mpris.MediaPlayer2.";

// ---- Messages ----------------------------------------------------------------------

constexpr std::string_view usageText =
    "Usage: ktun-mpris [-p] [-w] [-P NAME]\n"
    "Serves the KTUN player's socket KTUN (in $XDG_RUNTIME_DIR/pipe, else\n"
    "/tmp/pipe-UID) for a desktop player on the session bus (MPRIS): answers\n"
    "\"*status file\" with the absolute path of the file that it plays or has\n"
    "paused, nothing when it is stopped or plays a stream. Ends when the last\n"
    "player has left the bus.\n"
    "  -p, --probe        keep sgprobe.txt and sgworks.000 in TMP from the\n"
    "                     player's signals, so that trackjump can skip its tracks\n"
    "  -w, --wait         wait for the next player when the last one has left\n"
    "  -P, --player NAME  follow only org.mpris.MediaPlayer2.NAME and its\n"
    "                     instances NAME.* (mpv, vlc, rhythmbox, ...; default:\n"
    "                     the first player that plays, else the first one there)\n"
    "  -h, --help         this text\n"
    "      --version      the name and the version\n"
    "see man ktun-mpris\n";

constexpr std::string_view unknownArgument = "ktun-mpris: unknown argument: ";
constexpr std::string_view missingValue = "ktun-mpris: a value is missing after ";
constexpr std::string_view badPlayerName = "ktun-mpris: not a player's name: ";
constexpr std::string_view noTmp = "ktun-mpris: --probe needs TMP, the directory of sgprobe.txt and sgworks.000";
constexpr std::string_view cannotConnect = "ktun-mpris: cannot connect to the session bus: ";
constexpr std::string_view noBus =
    "ktun-mpris: no session bus was found: DBUS_SESSION_BUS_ADDRESS is not set, and XDG_RUNTIME_DIR holds no bus";
constexpr std::string_view busRefused = "ktun-mpris: the session bus refused a request: ";
constexpr std::string_view busGone = "ktun-mpris: the session bus has gone away";
constexpr std::string_view playerGone = "ktun-mpris: the player has left the bus";
constexpr std::string_view unsafeDirectory = "ktun-mpris: the pipe directory is open to others or not yours: ";
constexpr std::string_view pipeInUse = "ktun-mpris: another player serves the pipe in ";
constexpr std::string_view pipeFailed = "ktun-mpris: cannot serve the pipe in ";
constexpr std::string_view cannotWrite = "ktun-mpris: cannot write ";

// ---- The way out -------------------------------------------------------------------

void say(std::string_view first, std::string_view second = {})
{
    std::string line(first);
    line += second;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The one end of every run: the socket, the marker and sgprobe.txt removed,
// the bus let go. Never called from within the bus's handlers.
[[noreturn]] void stop(int exitCode)
{
    bridge::closePipe(state.pipe);
    bridge::removeProbeFiles(state.probe, true);
    if (state.bus)
        state.bus = sd_bus_flush_close_unref(state.bus);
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

// A failed call to the bus: the bus's own words when it gave any.
[[noreturn]] void stopOnBusError(std::string_view message, int result, const sd_bus_error& error)
{
    stopWithMessage(1, message, error.message ? error.message : std::strerror(-result));
}

// ---- Arguments ---------------------------------------------------------------------

// The last part of a bus name: letters, digits, '_' and '-', in elements
// joined by dots (mpv, vlc, mpv.instance4711).
[[nodiscard]] bool isPlayerName(std::string_view name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

void parseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            if (i + 1 < argc) {  // it takes no other arguments
                say(unknownArgument, argv[i + 1]);
                showUsage(2);
            }
        } else if (a == "-h" || a == "--help") {
            showUsage(0);
        } else if (a == "--version") {
            std::printf("ktun-mpris %.*s\n", static_cast<int>(platform::suiteVersion().size()),
                        platform::suiteVersion().data());
            std::exit(0);
        } else if (a == "-p" || a == "--probe") {
            settings.probe = true;
        } else if (a == "-w" || a == "--wait") {
            settings.wait = true;
        } else if (a == "-P" || a == "--player") {
            if (i + 1 >= argc) {
                say(missingValue, a);
                showUsage(2);
            }
            settings.player = argv[++i];
            if (!isPlayerName(settings.player)) {
                say(badPlayerName, settings.player);
                showUsage(2);
            }
        } else {
            say(unknownArgument, a);
            showUsage(2);
        }
    }
}

// ---- SG Probe's files --------------------------------------------------------------------

// sgprobe.txt rewritten when the current path has changed: that path as its
// first line, or nothing while no local file plays or the path does not fit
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

// ---- Which player ------------------------------------------------------------------------

// A bus name that the bridge follows: a player's, and with --player one of
// that name or an instance of it (org.mpris.MediaPlayer2.mpv.instance4711).
[[nodiscard]] bool isFollowed(std::string_view busName)
{
    if (!busName.starts_with(busNamePrefix) || busName.size() == busNamePrefix.size())
        return false;
    std::string_view last = busName.substr(busNamePrefix.size());
    const std::string& wanted = settings.player;
    return wanted.empty() || last == wanted || (last.starts_with(wanted) && last[wanted.size()] == '.');
}

// A connection's place in the order of joining the bus: the bus numbers its
// connections ":1.1", ":1.2", ... as they come. An unknown form comes last.
[[nodiscard]] std::pair<unsigned long, unsigned long> joinOrder(const std::string& owner)
{
    unsigned long major = 0, minor = 0;
    int consumed = 0;
    if (std::sscanf(owner.c_str(), ":%lu.%lu%n", &major, &minor, &consumed) != 2 ||
        static_cast<std::size_t>(consumed) != owner.size())
        return {~0ul, ~0ul};
    return {major, minor};
}

// The player the pipe speaks for: the first that plays a track, else the
// first that has paused one, else the first one there (first: the earliest
// on the bus). Playing without a track (an idle mpv says so) is no playing.
[[nodiscard]] const Player* chosenPlayer()
{
    const Player* chosen = nullptr;
    int chosenRank = -1;
    for (const Player& p : state.players) {
        int rank = p.url.empty() ? 0 : p.status == "Playing" ? 2 : p.status == "Paused" ? 1 : 0;
        if (rank > chosenRank) {
            chosen = &p;
            chosenRank = rank;
        }
    }
    return chosen;
}

// The answer of the pipe from what the players have said last: the chosen
// player's file while it plays or has paused (the pipe knows no pause).
void refresh()
{
    const Player* p = chosenPlayer();
    bool playing = p && (p->status == "Playing" || p->status == "Paused");
    state.currentPath = playing ? localPathOfUrl(p->url) : std::string();
    keepProbe();
}

// ---- What the players say ------------------------------------------------------------------

// The values of one report of the player's properties: what it holds.
struct Report {
    bool hasStatus = false;
    bool hasMetadata = false;
    std::string status;
    std::string url;
};

// A variant holding a string: the string; a variant of another type is
// skipped and leaves text as it is.
[[nodiscard]] bool readStringVariant(sd_bus_message* m, std::string& text, bool& found)
{
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != SD_BUS_TYPE_VARIANT)
        return false;
    if (!contents || std::string_view(contents) != "s")
        return sd_bus_message_skip(m, "v") >= 0;
    const char* value = nullptr;
    if (sd_bus_message_read(m, "v", "s", &value) < 0)
        return false;
    text = value;
    found = true;
    return true;
}

// Metadata, a variant holding a{sv}: only xesam:url is taken; a track
// without it has no URL.
[[nodiscard]] bool readMetadata(sd_bus_message* m, Report& report)
{
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != SD_BUS_TYPE_VARIANT)
        return false;
    report.hasMetadata = true;
    report.url.clear();
    if (!contents || std::string_view(contents) != "a{sv}")
        return sd_bus_message_skip(m, "v") >= 0;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}") <= 0 ||
        sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0)
        return false;
    int r = 0;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        bool found = false;
        if (sd_bus_message_read(m, "s", &key) < 0)
            return false;
        bool read = std::string_view(key) == "xesam:url" ? readStringVariant(m, report.url, found)
                                                         : sd_bus_message_skip(m, "v") >= 0;
        if (!read || sd_bus_message_exit_container(m) < 0)
            return false;
    }
    return r == 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// The player interface's properties, a{sv}: PlaybackStatus and Metadata.
[[nodiscard]] bool readProperties(sd_bus_message* m, Report& report)
{
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0)
        return false;
    int r = 0;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0)
            return false;
        std::string_view name = key;
        bool read = name == "PlaybackStatus" ? readStringVariant(m, report.status, report.hasStatus)
                    : name == "Metadata"     ? readMetadata(m, report)
                                             : sd_bus_message_skip(m, "v") >= 0;
        if (!read || sd_bus_message_exit_container(m) < 0)
            return false;
    }
    return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

void apply(const Report& report, Player& player)
{
    if (report.hasStatus)
        player.status = report.status;
    if (report.hasMetadata)
        player.url = report.url;
}

[[nodiscard]] Player* playerById(std::uintptr_t id)
{
    for (Player& p : state.players)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The answer to GetAll: everything the player tells of its playback. An
// error (the player has gone, or has no player interface) changes nothing.
int onAllProperties(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    Player* player = playerById(reinterpret_cast<std::uintptr_t>(userdata));
    Report report;
    if (!player || sd_bus_message_is_method_error(reply, nullptr) || !readProperties(reply, report))
        return 0;
    apply(report, *player);
    refresh();
    return 0;
}

// Asks the player for all its properties; the answer comes as an event.
void askProperties(const Player& player)
{
    int r = sd_bus_call_method_async(state.bus, nullptr, player.owner.c_str(), "/org/mpris/MediaPlayer2",
                                     "org.freedesktop.DBus.Properties", "GetAll", onAllProperties,
                                     reinterpret_cast<void*>(player.id), "s", "org.mpris.MediaPlayer2.Player");
    if (r < 0)
        state.busFailed = true;
}

// PropertiesChanged of a player's connection: the new values, and the names
// of values that changed without being sent, which are then asked for.
int onPropertiesChanged(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* sender = sd_bus_message_get_sender(m);
    const char* interface = nullptr;
    Report report;
    if (!sender || sd_bus_message_read(m, "s", &interface) < 0 ||
        std::string_view(interface) != "org.mpris.MediaPlayer2.Player" || !readProperties(m, report))
        return 0;
    bool askAgain = false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(m, "s", &name) > 0)
            askAgain = askAgain || std::string_view(name) == "PlaybackStatus" || std::string_view(name) == "Metadata";
        (void)sd_bus_message_exit_container(m);
    }
    for (Player& player : state.players) {
        if (player.owner != sender)
            continue;
        apply(report, player);
        if (askAgain)
            askProperties(player);
    }
    refresh();
    return 0;
}

void sortByJoinOrder()
{
    std::stable_sort(state.players.begin(), state.players.end(),
                     [](const Player& a, const Player& b) { return joinOrder(a.owner) < joinOrder(b.owner); });
}

// A player's name has got an owner: a new player, or an old name taken over
// by another connection; in both cases all is asked anew.
void addPlayer(std::string_view name, std::string_view owner)
{
    auto known = std::find_if(state.players.begin(), state.players.end(),
                              [&](const Player& p) { return p.name == name; });
    if (known != state.players.end() && known->owner == owner)
        return;
    if (known == state.players.end())
        known = state.players.insert(known, Player{});
    *known = {std::string(name), std::string(owner), ++state.lastId, {}, {}};
    askProperties(*known);
    sortByJoinOrder();
    state.playerSeen = true;
}

// NameOwnerChanged for a name of org.mpris.MediaPlayer2.*: a player has
// joined or left the bus.
int onNameOwnerChanged(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !isFollowed(name))
        return 0;
    if (*newOwner != '\0') {
        addPlayer(name, newOwner);
    } else {
        std::erase_if(state.players, [&](const Player& p) { return p.name == name; });
        if (state.players.empty() && state.playerSeen && !settings.wait)
            state.playersGone = true;
    }
    refresh();
    return 0;
}

// ---- The bus -------------------------------------------------------------------------------

// True when the user has named no bus: DBUS_SESSION_BUS_ADDRESS unset or
// empty. The bus is then looked for as $XDG_RUNTIME_DIR/bus.
[[nodiscard]] bool noBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return !address || *address == '\0';
}

// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus) and asks it for the two signals the bridge follows,
// before anything else is asked, so that no change falls between the
// question and the signals. Without an address and without a bus where
// the session keeps it, the library's own words (ENOMEDIUM's "No medium
// found" when XDG_RUNTIME_DIR is unset) would tell the user nothing, so
// the message says what is missing.
void connectToBus()
{
    int r = sd_bus_open_user(&state.bus);
    if (r < 0 && noBusAddress() && (r == -ENOMEDIUM || r == -ENOENT || r == -ECONNREFUSED))
        stopWithMessage(1, noBus);
    if (r < 0)
        stopWithMessage(1, cannotConnect, std::strerror(-r));
    r = sd_bus_add_match(state.bus, nullptr,
                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                         "arg0namespace='org.mpris.MediaPlayer2'",
                         onNameOwnerChanged, nullptr);
    if (r >= 0)
        r = sd_bus_add_match(state.bus, nullptr,
                             "type='signal',path='/org/mpris/MediaPlayer2',"
                             "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "arg0='org.mpris.MediaPlayer2.Player'",
                             onPropertiesChanged, nullptr);
    if (r < 0)
        stopWithMessage(1, cannotConnect, std::strerror(-r));
}

// One question to the bus itself, answered at once; the run ends when it
// is refused.
sd_bus_message* askBus(const char* member, const char* argument)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = argument ? sd_bus_call_method(state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", member, &error, &reply, "s", argument)
                     : sd_bus_call_method(state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", member, &error, &reply, "");
    if (r < 0 && !argument)
        stopOnBusError(busRefused, r, error);
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : reply;
}

// The players that are on the bus already, with their owners; their
// properties are asked for and arrive as events.
void findPlayers()
{
    sd_bus_message* names = askBus("ListNames", nullptr);
    std::vector<std::string> found;
    if (sd_bus_message_enter_container(names, SD_BUS_TYPE_ARRAY, "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(names, "s", &name) > 0)
            if (isFollowed(name))
                found.emplace_back(name);
    }
    sd_bus_message_unref(names);
    for (const std::string& name : found) {
        // A player that has left in between has no owner; it is passed over.
        sd_bus_message* owner = askBus("GetNameOwner", name.c_str());
        const char* unique = nullptr;
        if (owner && sd_bus_message_read(owner, "s", &unique) > 0)
            addPlayer(name, unique);
        sd_bus_message_unref(owner);
    }
}

// Handles every message and answer the bus has for the bridge.
void processBus()
{
    for (;;) {
        int r = sd_bus_process(state.bus, nullptr);
        if (r < 0 || state.busFailed)
            stopWithMessage(0, busGone);
        if (state.playersGone)
            stopWithMessage(0, playerGone);
        if (r == 0)
            return;
    }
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

// The longest wait that poll can be given, about 24 days.
constexpr std::uint64_t longestWaitMs = 0x7fffffff;

// How long poll may wait: until the bus has work due (an answer's time-out,
// or messages it has read already), 0 when it is due, and for ever (-1)
// when nothing is due: the bridge sleeps until the bus, a client or a stop
// signal wakes it.
int busDueInMs()
{
    std::uint64_t dueUs = 0;
    if (sd_bus_get_timeout(state.bus, &dueUs) < 0 || dueUs == UINT64_MAX)
        return -1;
    std::uint64_t nowUs = platform::monotonicMs() * 1000;
    if (dueUs <= nowUs)
        return 0;
    return static_cast<int>(std::min<std::uint64_t>((dueUs - nowUs + 999) / 1000, longestWaitMs));
}

// Answers the pipe from what the players said last, and takes in the bus's
// messages as they come, until the last player has left or a stop signal
// arrives.
void serve()
{
    std::vector<pollfd> fds;
    for (;;) {
        int busEvents = sd_bus_get_events(state.bus);
        if (busEvents < 0)
            stopWithMessage(0, busGone);
        fds.clear();
        fds.push_back({sd_bus_get_fd(state.bus), static_cast<short>(busEvents), 0});
        fds.push_back({platform::stopRequestDescriptor(), POLLIN, 0});
        std::size_t pipeEntries = bridge::addToPoll(state.pipe, fds);
        if (platform::stopRequested())
            return;
        (void)::poll(fds.data(), fds.size(), busDueInMs());
        if (platform::stopRequested())
            return;

        bridge::serveClients(state.pipe, std::span(fds).subspan(pipeEntries), respond);
        if (fds[0].revents != 0 || busDueInMs() == 0)
            processBus();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    parseArguments(argc, argv);
    platform::catchStopSignals();
    if (settings.probe && platform::tmpDirectory().empty())
        stopWithMessage(2, noTmp);
    connectToBus();
    openPipe();
    findPlayers();
    processBus();
    refresh();
    makeMarker();
    serve();
    stop(0);
}

// ktunsim stands in for the KTUN player and for its current-track companion.
// It serves the player's pipe \PIPE\KTUN and answers "*status file" with the
// path of the file it is playing (nothing when stopped). It plays a list of
// files, each for its duration (found by walking its MPEG audio frames), for
// a given time, or faster; it holds the playing file open and reads it as it
// plays, and moves on when the file turns out to be shorter than it was, as
// an emptied file is. On request it keeps sgprobe.txt (first line: the
// playing file, unless a line cannot hold it) and the marker sgworks.000 in
// TMP, and removes the marker at its end. Driven from standard input, it
// takes one command a line; it prints every event as a line on standard
// output.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bridge.h"
#include "clock.h"
#include "files.h"
#include "paths.h"
#include "pipe.h"
#include "options.h"
#include "signals.h"
#include "textfile.h"

namespace {

// ---- Settings ------------------------------------------------------------------

struct Settings {
    // Absolute paths in command-line order, with a playlist's names where its -l stood. The list
    // is fixed once the arguments are read, and listIndex points into it.
    std::vector<std::string> files;
    double seconds = 0;  // 0: each file's own duration
    double speed = 1;
    bool repeat = false;
    bool probe = false;
    bool commands = false;
    bool verbose = false;
    bool timestamps = false;
};

Settings settings;

// How often the playing file is read while it plays. With nothing playing
// the stand-in sleeps until a client, a command or a stop signal comes.
constexpr int tickMs = 10;

constexpr std::string_view usageText =
    "Usage: ktunsim [options] [file ...]\n"
    "Stands in for the KTUN player: serves the player's socket KTUN (in\n"
    "$XDG_RUNTIME_DIR/pipe, else /tmp/pipe-UID) and answers \"*status file\" with\n"
    "the absolute path of the file it plays (nothing when stopped).\n"
    "  -l LIST     also play the files named in LIST, one a line\n"
    "  -s SECONDS  play each file this long (decimals allowed), not its duration\n"
    "  -x FACTOR   play FACTOR times faster\n"
    "  -r          start the list again at its end\n"
    "  -p          keep sgprobe.txt and sgworks.000 in TMP, as SG Probe does\n"
    "  -c          take commands from standard input, one a line\n"
    "  -v          print every answered query as an event\n"
    "  -t          begin every event with the wall-clock time in seconds\n"
    "  -h, --help  this text\n"
    "  --version   the name and the version\n"
    "  --          every argument after it is a file\n"
    "Without -c it ends when the list is done (never with -r); with -c at \"quit\"\n"
    "or at the end of the input.\n"
    "Commands:\n"
    "  play PATH   play PATH until the next command (or until it turns out empty)\n"
    "  next        go on to the next file of the list\n"
    "  stop        stop playing\n"
    "  busy [N]    hold the next N requests (all, without N) with no reply, so\n"
    "              that the callers time out\n"
    "  hangup [N]  close the next N connections (all, without N) without a reply\n"
    "  answer      answer every request again\n"
    "  silent MS   close the pipe for MS milliseconds (callers find no player)\n"
    "  quit        end\n"
    "Events: ready, play PATH, empty PATH, missing PATH, stop, busy, hangup,\n"
    "answer, silent, serving, end; with -v also query PATH (a request answered),\n"
    "held and hungup (a request held or hung up).\n"
    "see man ktunsim\n";

// ---- State ---------------------------------------------------------------------

struct Playing {
    std::string path;
    // May be closed while active is true: a "play" command for a path that cannot be opened still
    // makes that path the reported one.
    platform::File file;
    // The size when the track started. It is not refreshed, so positions computed from it fall
    // past the end once the file is cut short.
    std::uint64_t size = 0;
    std::uint64_t startMs = 0;
    std::uint64_t lengthMs = 0;  // 0: until the next command
    bool active = false;
};

Playing playing;
// Moves only in playNext(), so "play" and "stop" leave the place in the list alone. It equals the
// list's size once the list is done.
std::size_t listIndex = 0;
bridge::PipeServer pipeServer;
bridge::ProbeFiles probeFiles;
enum class Mode { Answer, Busy, HangUp };
Mode mode = Mode::Answer;
std::uint64_t modeLeft = 0;  // requests left in the mode; 0: until the next command
// In monotonicMs() time; serve() leaves a closed pipe closed until then.
std::uint64_t silentUntil = 0;
bool quitting = false;

// ---- Events ----------------------------------------------------------------------

void event(std::string_view what, std::string_view detail = {})
{
    // The line goes out in one write and is flushed at once, so a program waiting on this output
    // sees each event as it happens.
    std::string line;
    if (settings.timestamps) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char stamp[40];
        // Nanoseconds are cut to microseconds and padded to six digits: 1500000 ns gives
        // ".001500".
        std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        line += stamp;
    }
    line += what;
    // A query answered with nothing still gets its blank, "query ", so the reply always starts at
    // the same column.
    if (!detail.empty() || what == "query") {
        line += ' ';
        line += detail;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// ---- Durations ---------------------------------------------------------------------

// Seconds of MPEG audio in the bytes, frame by frame; 0 when none is found.
double audioSeconds(std::string_view bytes)
{
    // In kbit/s, by the header's bitrate index. Index 0 (no stated rate) and index 15 are turned
    // away before the lookup, so column 0 only keeps the others in place.
    static constexpr int bitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2, layers II, III
    };
    // The MPEG 1 rates; MPEG 2 uses half of each and MPEG 2.5 a quarter.
    static constexpr int rates[3] = {44100, 48000, 32000};
    std::size_t pos = 0;
    // An ID3 tag in front is skipped whole, since its pictures could hold bytes that look like a
    // frame header. Its size is four bytes of 7 bits each, without the 10 bytes of the tag's
    // header: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so the frames start at 267.
    if (bytes.size() >= 10 && bytes.substr(0, 3) == "ID3") {
        auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]) & 0x7F); };
        pos = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
    }
    double seconds = 0;
    // A header takes 4 bytes. A tag size that points past the end of the bytes simply ends the
    // walk with 0 seconds.
    while (pos + 4 <= bytes.size()) {
        auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[pos + i])); };
        // Version 3 is MPEG 1, 2 is MPEG 2, 0 is MPEG 2.5 and 1 is reserved. The layer bits run
        // backwards: 3 is layer I, 2 is II, 1 is III and 0 is reserved.
        unsigned version = (u(1) >> 3) & 3, layer = (u(1) >> 1) & 3;
        unsigned bitrateIndex = u(2) >> 4, rateIndex = (u(2) >> 2) & 3, padding = (u(2) >> 1) & 1;
        // Anything that cannot be a header moves the walk on by one byte, so it finds the next
        // frame again after junk between frames.
        if (u(0) != 0xFF || (u(1) & 0xE0) != 0xE0 || version == 1 || layer == 0 || bitrateIndex == 0 ||
            bitrateIndex == 15 || rateIndex == 3) {
            ++pos;
            continue;
        }
        bool mpeg1 = version == 3;
        // Turns the backward layer bits into a table row: MPEG 1 layer III has layer 1, so 3 - 1 =
        // row 2.
        int row = mpeg1 ? 3 - static_cast<int>(layer) : (layer == 3 ? 3 : 4);
        long kbps = bitrates[row][bitrateIndex];
        long rate = rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
        long samples = layer == 3 ? 384 : (layer == 1 && !mpeg1) ? 576 : 1152;
        std::size_t length = layer == 3 ? static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4)
                                        : static_cast<std::size_t>(samples / 8 * kbps * 1000 / rate + padding);
        if (length < 4) {
            ++pos;
            continue;
        }
        // The time of a frame depends on its samples and rate, not its bitrate, so files of
        // varying bitrate add up correctly: 1152 / 44100 is about 26 ms.
        seconds += static_cast<double>(samples) / static_cast<double>(rate);
        pos += length;
    }
    return seconds;
}

// Takes the length from -s if given, else from the audio frames, else from the size alone.
std::uint64_t playLengthMs(platform::File& file, std::uint64_t size)
{
    double seconds = settings.seconds;
    if (seconds <= 0) {
        // At most 256 MiB are read into memory; frames beyond that do not count towards the
        // duration.
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, 256u << 20)), '\0');
        platform::ReadResult r = platform::readAt(file, 0, bytes);
        // A failed read leaves no bytes, which leads to the estimate by size below.
        bytes.resize(r.status == platform::FileStatus::Ok ? r.count : 0);
        seconds = audioSeconds(bytes);
        if (seconds <= 0)
            seconds = static_cast<double>(size) * 8.0 / 128000.0;  // not MPEG audio: 128 kbit/s
    }
    double ms = seconds * 1000.0 / settings.speed;
    // Never 0, because a lengthMs of 0 means "until the next command". 5000 bytes without audio
    // frames last 0.3125 s, so 313 ms at normal speed and 156 ms with -x 2.
    return ms < 1 ? 1 : static_cast<std::uint64_t>(std::llround(ms));
}

// ---- SG Probe's files ------------------------------------------------------------------

// Rewrites sgprobe.txt in one step, so that a reader never sees half of it.
void writeProbe(std::string_view path)
{
    // The result is dropped on purpose: playing and answering go on even if the file cannot be
    // written.
    if (settings.probe)
        (void)bridge::writeProbe(probeFiles, path);
}

void makeMarker()
{
    if (settings.probe)
        (void)bridge::makeMarker(probeFiles);
}

// ---- Playing -----------------------------------------------------------------------------

void stopPlaying(bool announce)
{
    // Read before the reset below clears it. With announce, "stop" is printed even when nothing
    // was playing, as at the end of a list whose last track could not be opened.
    bool was = playing.active;
    playing = Playing();
    if (was || announce) {
        writeProbe({});
        event("stop");
    }
}

// A name made absolute against the current directory when it is relative:
// a player reports the file it plays by its absolute path, which a peer in
// another directory finds too.
std::string absolutePath(std::string_view name)
{
    // An empty name stays empty. The join does not resolve dots: "../a.mp3" in /m/music becomes
    // "/m/music/../a.mp3".
    if (name.empty() || name.front() == platform::separator)
        return std::string(name);
    return platform::joinPath(platform::currentDirectory(), name);
}

// Starts a file; false when it cannot be opened (nothing changes then).
bool startFile(const std::string& path, bool untilNextCommand)
{
    platform::OpenResult o = platform::openForReading(path);
    playing = Playing();
    playing.path = path;
    playing.active = true;
    // The clock starts before the frames are walked, so the time that walk takes counts as playing
    // time.
    playing.startMs = platform::monotonicMs();
    if (o.ok()) {
        platform::SizeResult s = platform::fileSize(o.file);
        playing.size = s.status == platform::FileStatus::Ok ? s.size : 0;
        playing.lengthMs = untilNextCommand ? 0 : playLengthMs(o.file, playing.size);
        // Moved last, since the size and the length are read through o.file.
        playing.file = std::move(o.file);
    } else if (!untilNextCommand) {
        // Leaves nothing playing and prints no event; playNext() reports the file as missing and
        // tries another.
        playing = Playing();
        return false;
    }
    // The probe file comes before the event, so whoever waits for the "play" line can read
    // sgprobe.txt right after it.
    writeProbe(path);
    event("play", path);
    return true;
}

// The next file of the list that can be opened; stops at the list's end.
void playNext(bool first)
{
    // Counts attempts so that a repeating list in which no file opens ends after one round instead
    // of looping forever.
    std::size_t tried = 0;
    while (!settings.files.empty() && tried < settings.files.size()) {
        // The first call starts at listIndex itself, later steps go one further. In a list of
        // three, index 2 leads to 3, which wraps to 0 with -r and ends the list without it.
        std::size_t next = first ? listIndex : listIndex + 1;
        first = false;
        if (next >= settings.files.size()) {
            if (!settings.repeat)
                break;
            next = 0;
        }
        listIndex = next;
        ++tried;
        if (startFile(settings.files[listIndex], false))
            return;
        event("missing", settings.files[listIndex]);
    }
    // Marks the list as done: another "next" stops again, or starts from the top with -r.
    listIndex = settings.files.size();
    stopPlaying(true);
    // With -c the program stays, stopped, and waits for more commands.
    if (!settings.commands)
        quitting = true;
}

// Reads the playing file where playback stands; a file that has become
// shorter than that (an emptied file) ends the track early.
void advancePlayback(std::uint64_t now)
{
    if (!playing.active)
        return;
    if (playing.file.isOpen()) {
        std::uint64_t position = 0;
        // The place in proportion to the time passed: 5000 bytes over 60000 ms stand at byte 2500
        // after 30000 ms. The cap at the last byte keeps a late pass from reading past the end of
        // an unchanged file, which would look like an emptied one. Without a length the position
        // stays 0, so only a file with no bytes left ends early.
        if (playing.lengthMs != 0 && playing.size > 0)
            position = std::min(playing.size - 1, playing.size * (now - playing.startMs) / playing.lengthMs);
        char block[4096];
        platform::ReadResult r = platform::readAt(playing.file, position, block);
        // A read error ends the track just as an empty read does.
        if (r.status != platform::FileStatus::Ok || r.count == 0) {
            event("empty", playing.path);
            // Must return afterwards: the new track may have started later than now, and the
            // unsigned subtraction below would wrap to a huge time and end it at once.
            playNext(false);
            return;
        }
    }
    if (playing.lengthMs != 0 && now - playing.startMs >= playing.lengthMs)
        playNext(false);
}

// ---- The pipe --------------------------------------------------------------------------------

bool openPipe()
{
    // Used at the start and again after each silence; a false result ends the program in both
    // cases.
    switch (bridge::openPipe(pipeServer)) {
    case platform::pipe::ServeStatus::Ok: return true;
    case platform::pipe::ServeStatus::UnsafeDirectory:
        std::fprintf(stderr, "ktunsim: the pipe directory %s is open to others or not yours\n",
                     platform::pipe::pipeDirectory().c_str());
        return false;
    case platform::pipe::ServeStatus::InUse:
        std::fprintf(stderr, "ktunsim: another player serves %s\n", platform::pipe::pipeDirectory().c_str());
        return false;
    case platform::pipe::ServeStatus::Failed: break;
    }
    std::fprintf(stderr, "ktunsim: cannot serve the pipe in %s\n", platform::pipe::pipeDirectory().c_str());
    return false;
}

// A request met as the commands have said: answered, or held or hung up
// while such a command's count lasts.
bridge::Response respond(std::string_view request)
{
    if (mode != Mode::Answer) {
        // Kept because the count may switch mode back before this request is dealt with. After
        // "busy 1", modeLeft drops to 0 and mode becomes Answer, yet this request is still held.
        Mode handled = mode;
        // A count of 0 is never lowered, so the mode then lasts until a command changes it.
        if (modeLeft != 0 && --modeLeft == 0)
            mode = Mode::Answer;
        if (settings.verbose)
            event(handled == Mode::HangUp ? "hungup" : "held");
        return {handled == Mode::HangUp ? bridge::Meet::HangUp : bridge::Meet::Hold, {}};
    }
    std::string reply(bridge::statusReply(request, playing.active ? std::string_view(playing.path) : ""));
    if (settings.verbose)
        event("query", reply);
    return {bridge::Meet::Answer, reply};
}

// ---- Commands ----------------------------------------------------------------------------

std::uint64_t numberOf(std::string_view text)
{
    char* end = nullptr;
    std::string copy(text);
    unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    // The whole text must be a number. Empty text or "3x" gives 0, which means no limit for "busy"
    // and "hangup", and for "silent" a pipe that reopens on the next pass.
    return end && *end == '\0' && !copy.empty() ? value : 0;
}

void command(std::string_view line, std::uint64_t now)
{
    // Only the first blank splits the line, so a path with blanks in it stays whole.
    std::size_t blank = line.find(' ');
    std::string_view verb = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    // The file plays outside the list; "next" afterwards goes on from the list's old place.
    // Without a path, "play" ends up as an unknown command.
    if (verb == "play" && !rest.empty()) {
        (void)startFile(absolutePath(rest), true);
    } else if (verb == "next") {
        playNext(false);
    } else if (verb == "stop") {
        stopPlaying(true);
    } else if (verb == "busy" || verb == "hangup") {
        mode = verb == "busy" ? Mode::Busy : Mode::HangUp;
        modeLeft = numberOf(rest);
        event(verb);
    } else if (verb == "answer") {
        mode = Mode::Answer;
        event("answer");
    } else if (verb == "silent") {
        silentUntil = now + numberOf(rest);
        // serve() notices the closed listener and opens it again, with a "serving" event, once
        // silentUntil has passed.
        bridge::closePipe(pipeServer);
        event("silent");
    } else if (verb == "quit") {
        quitting = true;
    } else if (!verb.empty()) {
        std::fprintf(stderr, "ktunsim: unknown command: %.*s\n", static_cast<int>(line.size()), line.data());
    }
}

// Holds a line that has arrived only in part until a later read brings its line feed.
std::string pendingInput;
bool inputOpen = true;

void readCommands(std::uint64_t now)
{
    char buffer[4096];
    // One read for each pass, made only after poll has reported input, so waiting for commands
    // does not hold up the callers.
    ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
        return;
    // The end of the input, or an error, ends the program. A last line without a line feed is not
    // carried out.
    if (count <= 0) {
        inputOpen = false;
        quitting = true;
        return;
    }
    pendingInput.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    // Lines that follow "quit" in the same read are left alone.
    while (!quitting && (end = pendingInput.find('\n')) != std::string::npos) {
        std::string line = pendingInput.substr(0, end);
        pendingInput.erase(0, end + 1);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // A fresh time for each command, since an earlier one may have taken long; "silent" counts
        // from it.
        command(line, platform::monotonicMs());
    }
    (void)now;
}

// ---- The loop ------------------------------------------------------------------------------------

// How long the loop may sleep: a tick while a file plays (it is read as it
// plays), until the pipe opens again while it is silent, else until
// something comes (-1). Without a descriptor for the held stop signals only
// a tick notices them.
int sleepMs(std::uint64_t now)
{
    if ((playing.active && playing.file.isOpen()) || platform::heldStopDescriptor() < 0)
        return tickMs;
    if (!pipeServer.listener.isOpen())
        return static_cast<int>(std::min<std::uint64_t>(silentUntil > now ? silentUntil - now : 0, 0x7fffffff));
    return -1;
}

void serve()
{
    while (!quitting) {
        std::uint64_t now = platform::monotonicMs();
        if (!pipeServer.listener.isOpen() && now >= silentUntil) {
            if (!openPipe()) {
                quitting = true;
                break;
            }
            event("serving");
        }
        std::vector<struct pollfd> fds;
        if (settings.commands && inputOpen)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        fds.push_back({platform::heldStopDescriptor(), POLLIN, 0});
        std::size_t pipeEntries = bridge::addToPoll(pipeServer, fds);
        (void)::poll(fds.data(), fds.size(), sleepMs(now));
        if (platform::stopSignalPending())
            break;
        now = platform::monotonicMs();
        bridge::serveClients(pipeServer, std::span(fds).subspan(pipeEntries), respond);
        if (settings.commands && inputOpen && (fds[0].revents & (POLLIN | POLLHUP)) != 0)
            readCommands(now);
        advancePlayback(platform::monotonicMs());
    }
}

// ---- Arguments -------------------------------------------------------------------------------------

[[noreturn]] void usage(int code)
{
    // Help that was asked for goes to standard output; after a wrong argument the same text goes
    // to standard error.
    std::fwrite(usageText.data(), 1, usageText.size(), code == 0 ? stdout : stderr);
    std::exit(code);
}

void addFile(std::string_view name)
{
    // Made absolute at once, for names from a list too: they count from the current directory, not
    // from the list's own.
    settings.files.push_back(absolutePath(name));
}

bool readPlaylist(const char* path)
{
    platform::TextReader reader;
    if (reader.open(path) != platform::FileStatus::Ok)
        return false;
    // Empty lines are skipped, so blank lines in a list do not become files.
    do {
        ShortText line = reader.readLine();
        if (!line.empty())
            addFile(line.view());
    } while (!reader.atEnd());
    (void)reader.close();
    return true;
}

double positiveNumber(const char* text)
{
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // Written as !(value > 0) so that "nan" is refused along with zero, negative numbers and empty
    // text.
    if (!end || *end != '\0' || !(value > 0))
        usage(2);
    return value;
}

void parseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Takes the argument after the option and steps i over it, so the loop does not read it
        // again as a file.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage(2);
            return argv[++i];
        };
        if (a == "--") {
            while (++i < argc)
                addFile(argv[i]);
        } else if (a == "-h" || a == "--help") {
            usage(0);
        } else if (a == "--version") {
            std::printf("ktunsim %.*s\n", static_cast<int>(platform::suiteVersion().size()),
                        platform::suiteVersion().data());
            std::exit(0);
        } else if (a == "-l") {
            const char* list = value();
            if (!readPlaylist(list)) {
                std::fprintf(stderr, "ktunsim: cannot read the playlist %s\n", list);
                std::exit(1);
            }
        } else if (a == "-s") {
            settings.seconds = positiveNumber(value());
        } else if (a == "-x") {
            settings.speed = positiveNumber(value());
        } else if (a == "-r") {
            settings.repeat = true;
        } else if (a == "-p") {
            settings.probe = true;
        } else if (a == "-c") {
            settings.commands = true;
        } else if (a == "-v") {
            settings.verbose = true;
        } else if (a == "-t") {
            // With -t, events are no longer bare lines, so a reader that compares whole lines has
            // to allow for the stamp.
            settings.timestamps = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usage(2);
        } else {
            // A lone "-" comes here as well and is taken as a file name.
            addFile(a);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    parseArguments(argc, argv);
    platform::holdStopSignals();
    if (!openPipe())
        return 1;
    makeMarker();
    event("ready");
    // Without commands the list is all there is to play: an empty one is
    // done at once.
    if (!settings.files.empty() || !settings.commands)
        playNext(true);
    else
        writeProbe({});
    serve();
    bridge::closePipe(pipeServer);
    bridge::removeProbeFiles(probeFiles, false);
    event("end");
    return 0;
}

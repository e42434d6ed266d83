// bridge: what the player's stand-in and the bridges to real players share.
// Each serves the player's pipe \PIPE\KTUN inside a poll loop of its own: a
// listener and its clients, every request met as the program decides. And on
// request each keeps SG Probe's two files in TMP, so that trackjump can skip
// the playing track: sgprobe.txt, whose first line names the playing file,
// rewritten in one step, and the marker sgworks.000 while it runs. Nothing
// here prints or exits: results are status values, and the programs say what
// failed in their own words.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "pipe.h"

namespace bridge {

inline constexpr std::string_view pipeName = "\\PIPE\\KTUN";
inline constexpr std::string_view statusRequest = "*status file";
inline constexpr std::string_view probeName = "sgprobe.txt";
inline constexpr std::string_view markerName = "sgworks.000";

// ---- The pipe ------------------------------------------------------------------------

// Clients connected at once; more wait in the socket's backlog until one
// has gone.
inline constexpr std::size_t maxClients = 64;

// One accepted client. Once its request has been met (answered or held) it
// has nothing more to ask: it reads the reply and closes, and its end is
// taken in at the server's next wake-up instead of waking the server by
// itself, so that a request costs the server one wake-up.
struct Client {
    platform::pipe::Connection connection;
    bool met = false;
};

// The pipe's listening end (closed: nobody finds the player) and the
// clients it has accepted.
struct PipeServer {
    platform::pipe::Listener listener;
    std::vector<Client> clients;
};

// How one request is met.
enum class Meet : std::uint8_t {
    Answer,  // with the reply, as one message
    Hold,    // not at all: the client waits for its time-out, then closes
    HangUp,  // by closing the connection without a reply
};

struct Response {
    Meet meet = Meet::Answer;
    std::string reply;
};

// The program's decision for one request, given the request's bytes.
using Responder = Response (*)(std::string_view request);

// A player's reply: the playing file's path to "*status file" (empty while
// nothing plays), nothing to any other request.
[[nodiscard]] std::string_view statusReply(std::string_view request, std::string_view playingPath);

// Listens on the pipe (platform::pipe::listen); the server keeps the
// listener. Anything but Ok leaves the server closed.
[[nodiscard]] platform::pipe::ServeStatus openPipe(PipeServer& server);
// Closes the clients and the listener, which removes its socket.
void closePipe(PipeServer& server);

// Adds the server's entries to fds for poll(): the listener (asked for new
// clients while fewer than maxClients are connected; an entry that poll
// passes over while it is closed) and then each client (one whose request
// has been met is passed over too, unless the server is full: then its end
// makes room). Returns where they begin. Nothing here has a time-out: the
// server wakes for a client alone.
[[nodiscard]] std::size_t addToPoll(const PipeServer& server, std::vector<pollfd>& fds);

// After poll, with the server's entries as addToPoll added them: meets the
// request of every client that has one, drops the clients that have gone,
// and accepts the clients that are waiting, meeting at once a request that
// has come with one. The reply is sent as one message; a client that
// cannot take it is closed.
void serveClients(PipeServer& server, std::span<const pollfd> polled, Responder respond);

// ---- SG Probe's files ----------------------------------------------------------------

// What a run has made of the two files, so that its end removes those alone.
struct ProbeFiles {
    bool probeWritten = false;  // sgprobe.txt has been written at least once
    std::string probePath;      // ... last for this path
    bool markerMade = false;
};

// TMP + '/' + name, whole (platform::tmpPath keeps 255 bytes of it): the
// name that a message gives.
[[nodiscard]] std::string tmpFile(std::string_view name);

// A path that one line of sgprobe.txt can hold: its readers end a line at a
// line feed, drop carriage returns and end the text at Ctrl-Z, so a path
// with one of those would name another file.
[[nodiscard]] bool fitsOnALine(std::string_view path);

// Rewrites sgprobe.txt in one step, so that a reader never sees half of it:
// the path as its first line, ended by CR LF; empty for an empty path and
// for one that does not fit on a line. The text goes into a private file
// beside it (made new, mode 0600, never through a link: sgprobe.txt.new, or
// that name made unique to the run when it is taken), which then replaces
// it; on a failure that file is removed and sgprobe.txt stays as it was. A
// TMP too long for the tools' names holds no sgprobe.txt: nothing is
// touched (AccessDenied).
[[nodiscard]] platform::FileStatus writeProbe(ProbeFiles& files, std::string_view path);
// The same when sgprobe.txt has not been written yet or was written for
// another path; Ok without a write otherwise.
[[nodiscard]] platform::FileStatus updateProbe(ProbeFiles& files, std::string_view path);

// Makes the marker sgworks.000, an empty file with mode 0666 less the umask,
// or takes the caller's own file that a run before left there. Anything
// else at that name (a link, another user's file) is never opened through
// and fails (AccessDenied), as does a TMP too long for the name.
[[nodiscard]] platform::FileStatus makeMarker(ProbeFiles& files);

// The end of a run: removes the marker if this run has made it, and with
// withProbe sgprobe.txt if this run has written it.
void removeProbeFiles(ProbeFiles& files, bool withProbe);

}  // namespace bridge

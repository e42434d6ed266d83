/*
 * Answers clients of a local pipe from the caller's poll loop and keeps a probe file and a marker
 * file in the temporary directory. addToPoll appends the listener and then the clients, and
 * serveClients expects the polled entries in that same order, starting at the returned index, so
 * the client list must not change in between. ProbeFiles records what was made: updateProbe uses
 * it to skip a repeated write, and removeProbeFiles to choose what to delete.
 */
#include "bridge.h"

#include <utility>

#include "paths.h"

namespace bridge {

// ---- The pipe ------------------------------------------------------------------------

std::string_view statusReply(std::string_view request, std::string_view playingPath)
{
    // Any other request gets an empty reply.
    return request == statusRequest ? playingPath : std::string_view();
}

platform::pipe::ServeStatus openPipe(PipeServer& server)
{
    platform::pipe::ListenResult listened = platform::pipe::listen(pipeName);
    if (listened.status == platform::pipe::ServeStatus::Ok)
        server.listener = std::move(listened.listener);
    return listened.status;
}

void closePipe(PipeServer& server)
{
    server.clients.clear();
    server.listener.close();
}

std::size_t addToPoll(const PipeServer& server, std::vector<pollfd>& fds)
{
    std::size_t first = fds.size();
    // At maxClients the listener keeps its slot but asks for no events, so the client positions
    // stay the same.
    bool room = server.listener.isOpen() && server.clients.size() < maxClients;
    fds.push_back({server.listener.descriptor(), static_cast<short>(room ? POLLIN : 0), 0});
    for (const platform::pipe::Connection& client : server.clients)
        fds.push_back({client.descriptor(), POLLIN, 0});
    return first;
}

namespace {

// One waiting request, met as the program says; a client that has closed is
// closed here too.
void meetRequest(platform::pipe::Connection& client, Responder respond)
{
    platform::pipe::Received request = platform::pipe::receive(client);
    if (request.status == platform::pipe::ReceiveStatus::Closed) {
        client.close();
        return;
    }
    // Without a complete message the client stays open and is looked at again in a later round.
    if (request.status != platform::pipe::ReceiveStatus::Message)
        return;
    Response response = respond(request.bytes);
    switch (response.meet) {
    case Meet::Answer:
        if (!platform::pipe::send(client, response.reply))
            client.close();
        return;
    // A held client stays in the list and counts towards maxClients until it closes.
    case Meet::Hold: return;  // it closes when the caller has given up
    case Meet::HangUp: client.close(); return;
    }
}

void acceptClients(PipeServer& server)
{
    // Takes waiting clients until accept returns a closed connection or the list is full.
    while (server.clients.size() < maxClients) {
        platform::pipe::Connection client = platform::pipe::accept(server.listener);
        if (!client.isOpen())
            return;
        server.clients.push_back(std::move(client));
    }
}

}  // namespace

void serveClients(PipeServer& server, std::span<const pollfd> polled, Responder respond)
{
    // polled[1 + i] belongs to clients[i]: with three clients, polled[3] is clients[2]. Closed
    // clients are therefore erased only after the loop, and new ones, which have no polled entry
    // yet, are added last.
    for (std::size_t i = 0; i < server.clients.size() && 1 + i < polled.size(); ++i)
        if (polled[1 + i].revents != 0)
            meetRequest(server.clients[i], respond);
    std::erase_if(server.clients, [](const platform::pipe::Connection& c) { return !c.isOpen(); });
    if (!polled.empty() && server.listener.isOpen() && (polled[0].revents & POLLIN) != 0)
        acceptClients(server);
}

// ---- SG Probe's files ----------------------------------------------------------------

std::string tmpFile(std::string_view name)
{
    std::string path = platform::tmpDirectory();
    path += platform::separator;
    path += name;
    return path;
}

bool fitsOnALine(std::string_view path)
{
    return path.find_first_of("\n\r\x1A") == std::string_view::npos;
}

platform::FileStatus writeProbe(ProbeFiles& files, std::string_view path)
{
    // A path too long for the tools is refused before anything is created.
    if (platform::tmpPathTooLong(probeName))
        return platform::FileStatus::AccessDenied;
    std::string target = tmpFile(probeName);
    // No message names the temporary file and no tool looks for it, so its
    // name may grow past the tools' 255 bytes when it has to be made unique.
    platform::PrivateFile made = platform::createPrivateFile(platform::directoryPart(target),
                                                             std::string(probeName) + ".new", platform::longestHostPath);
    if (!made.ok())
        return made.status;
    platform::FileStatus status = platform::FileStatus::Ok;
    // An empty path, or one that does not fit on a line, leaves the new file empty, and it still
    // replaces the old probe.
    if (!path.empty() && fitsOnALine(path))
        status = platform::write(made.file, std::string(path) + "\r\n");
    // The file is closed even after a failed write, but the first error is the one returned. The
    // target is replaced only when both succeeded.
    platform::FileStatus closed = made.file.close();
    if (status == platform::FileStatus::Ok)
        status = closed;
    if (status == platform::FileStatus::Ok)
        status = platform::replaceFile(made.path, target);
    // The record stays as it was on failure, so the next updateProbe does not take this path as
    // written.
    if (status != platform::FileStatus::Ok) {
        (void)platform::deleteFile(made.path);
        return status;
    }
    files.probeWritten = true;
    // The path is kept as given even when the file was left empty, so repeating it causes no new
    // write.
    files.probePath = path;
    return status;
}

platform::FileStatus updateProbe(ProbeFiles& files, std::string_view path)
{
    if (files.probeWritten && files.probePath == path)
        return platform::FileStatus::Ok;
    return writeProbe(files, path);
}

platform::FileStatus makeMarker(ProbeFiles& files)
{
    if (platform::tmpPathTooLong(markerName))
        return platform::FileStatus::AccessDenied;
    // Opened as for an append, which never empties a file, never goes
    // through a link, and takes only the caller's own file; a missing one is
    // made.
    platform::OpenResult opened =
        platform::openForAppend(tmpFile(markerName), {.createWhenMissing = true, .trust = platform::Trust::OwnFile});
    // Opening and closing is enough, since only the marker's existence is needed. markerMade is
    // set for a marker that was already there too, so removeProbeFiles deletes that one as well.
    platform::FileStatus status = opened.ok() ? opened.file.close() : opened.status;
    if (status == platform::FileStatus::Ok)
        files.markerMade = true;
    return status;
}

void removeProbeFiles(ProbeFiles& files, bool withProbe)
{
    if (files.markerMade)
        (void)platform::deleteFile(tmpFile(markerName));
    if (withProbe && files.probeWritten)
        (void)platform::deleteFile(tmpFile(probeName));
    // The record is cleared even when the probe file is kept, so a later updateProbe writes it
    // afresh.
    files = ProbeFiles();
}

}  // namespace bridge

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
    bool full = server.clients.size() >= maxClients;
    bool room = server.listener.isOpen() && !full;
    fds.push_back({server.listener.descriptor(), static_cast<short>(room ? POLLIN : 0), 0});
    for (const Client& client : server.clients)
        fds.push_back({client.met && !full ? -1 : client.connection.descriptor(), POLLIN, 0});
    return first;
}

namespace {

// One waiting request, met as the program says; a client that has closed is
// closed here too. Nothing waiting changes nothing.
void meetRequest(Client& client, Responder respond)
{
    platform::pipe::Received request = platform::pipe::receive(client.connection);
    if (request.status == platform::pipe::ReceiveStatus::Closed) {
        client.connection.close();
        return;
    }
    if (request.status != platform::pipe::ReceiveStatus::Message)
        return;
    Response response = respond(request.bytes);
    client.met = true;
    switch (response.meet) {
    case Meet::Answer:
        if (!platform::pipe::send(client.connection, response.reply))
            client.connection.close();
        return;
    case Meet::Hold: return;  // it closes when the caller has given up
    case Meet::HangUp: client.connection.close(); return;
    }
}

// A caller sends its request right after it has connected, so it is most
// often there by the time the connection is accepted: it is met then, in
// the same wake-up.
void acceptClients(PipeServer& server, Responder respond)
{
    while (server.clients.size() < maxClients) {
        platform::pipe::Connection connection = platform::pipe::accept(server.listener);
        if (!connection.isOpen())
            return;
        server.clients.push_back({std::move(connection), false});
        meetRequest(server.clients.back(), respond);
        if (!server.clients.back().connection.isOpen())
            server.clients.pop_back();
    }
}

}  // namespace

void serveClients(PipeServer& server, std::span<const pollfd> polled, Responder respond)
{
    // A client whose request has been met was not polled: whether it has
    // closed (or, against the pipe's rule of one request a connection, asked
    // again) is seen here, without waiting.
    for (std::size_t i = 0; i < server.clients.size() && 1 + i < polled.size(); ++i)
        if (polled[1 + i].revents != 0 || server.clients[i].met)
            meetRequest(server.clients[i], respond);
    std::erase_if(server.clients, [](const Client& c) { return !c.connection.isOpen(); });
    if (!polled.empty() && server.listener.isOpen() && (polled[0].revents & POLLIN) != 0)
        acceptClients(server, respond);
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

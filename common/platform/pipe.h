// The player's pipe: a Unix-domain SOCK_SEQPACKET socket named KTUN in the
// user's pipe directory ($XDG_RUNTIME_DIR/pipe/, else /tmp/pipe-<uid>/). The
// directory must belong to the user and be closed to group and others, or
// neither side uses it. One query = connect, send the request as one message,
// receive one reply message, close. The server sends each reply as one
// message and keeps the connection until the client has closed it, so a
// zero-byte message is an empty reply and a hang-up before any message is a
// failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shorttext.h"

namespace platform::pipe {

// ---- Result codes of a transaction ------------------------------------------

inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t notFound = 3;        // no player listening
inline constexpr std::uint32_t refused = 5;         // the pipe directory is not safe to use
inline constexpr std::uint32_t timedOut = 121;      // no connection or reply in time
inline constexpr std::uint32_t overflow = 234;      // reply longer than 255 bytes
inline constexpr std::uint32_t brokenPipe = 109;    // ended without a reply
inline constexpr std::uint32_t otherFailure = 31;   // anything else

struct CallResult {
    std::uint32_t code = otherFailure;
    ShortText reply;  // meaningful when code is ok
};

// ---- The client ----------------------------------------------------------------

// The user's pipe directory, ending in '/'.
[[nodiscard]] std::string pipeDirectory();

// The socket's path for a pipe name such as "\PIPE\KTUN" (its last part names
// the socket), or empty when the directory is not safe to use.
[[nodiscard]] std::string socketPath(std::string_view pipeName);

// One transaction: connect, send the request as one message, receive one
// reply of at most 255 bytes, close. Connecting and waiting for the reply
// together take at most timeoutMs.
[[nodiscard]] CallResult call(std::string_view pipeName, std::string_view request, std::uint32_t timeoutMs);

// ---- The server (for the player's stand-in) ------------------------------------

enum class ServeStatus : std::uint8_t {
    Ok,
    UnsafeDirectory,  // the pipe directory belongs to another user or is open to others
    InUse,            // another server is listening on the name
    Failed,
};

struct ListenResult;

// One accepted client. Closes itself.
class Connection {
public:
    Connection() noexcept = default;
    explicit Connection(int fd) noexcept : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    bool isOpen() const noexcept { return fd_ >= 0; }
    // For poll(): readable when a request or the client's hang-up is waiting.
    int descriptor() const noexcept { return fd_; }
    void close() noexcept;

private:
    int fd_ = -1;
};

enum class ReceiveStatus : std::uint8_t {
    Message,  // a request arrived
    Nothing,  // nothing waiting yet
    Closed,   // the client has closed (or failed); close the connection
};

struct Received {
    ReceiveStatus status = ReceiveStatus::Nothing;
    std::string bytes;  // the request, when status is Message
};

// Reads one waiting request without blocking.
[[nodiscard]] Received receive(Connection& connection);
// Sends the reply as one message (any length the socket takes); false when
// the client has gone.
[[nodiscard]] bool send(Connection& connection, std::string_view reply);

// The listening end of a pipe. Removes its socket when closed.
class Listener {
public:
    Listener() noexcept = default;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    bool isOpen() const noexcept { return fd_ >= 0; }
    // For poll(): readable when a client is waiting to be accepted.
    int descriptor() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }
    void close() noexcept;

private:
    friend ListenResult listen(std::string_view pipeName);
    int fd_ = -1;
    std::string path_;
    std::uint64_t inode_ = 0;  // of the socket file we made, so we remove only ours
};

struct ListenResult {
    ServeStatus status = ServeStatus::Failed;
    Listener listener;
};

// Makes the pipe directory (mode 0700) when missing, checks it, and listens on
// the pipe's socket. A socket left behind by a server that has gone is
// replaced; a live one is not.
[[nodiscard]] ListenResult listen(std::string_view pipeName);

// Accepts one waiting client without blocking; an unopened Connection when
// none is waiting.
[[nodiscard]] Connection accept(Listener& listener);

}  // namespace platform::pipe

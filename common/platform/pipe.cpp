/*
 * Carries one request and one reply over a Unix-domain socket whose file lies in a per-user
 * directory. On the client side, call checks the directory, connects, sends and waits for the
 * reply against one deadline. On the server side, listen creates the directory and the socket,
 * accept hands out a Connection, and receive and send work on that. Both sides build the path from
 * pipeDirectory and baseName and test the directory with checkDirectory, so they agree on where
 * the socket is. Connection and Listener own their descriptors; a Listener also removes its socket
 * file.
 */
#include "pipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "clock.h"

namespace platform::pipe {

namespace {

constexpr std::size_t replyLimit = ShortText::capacity;
constexpr int listenBacklog = 4;

// The socket's name: the pipe name's last part ("\PIPE\KTUN" -> "KTUN").
std::string_view baseName(std::string_view pipeName)
{
    std::size_t cut = pipeName.find_last_of("\\/");
    return cut == std::string_view::npos ? pipeName : pipeName.substr(cut + 1);
}

enum class DirectoryState { Safe, Missing, Unsafe };

// Safe = a real directory (not a link to one) of this user, closed to group
// and others.
DirectoryState checkDirectory(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();  // "link/" would follow the link
    struct stat st {};
    // Only an absent path counts as Missing. Another failure, such as a denied search, counts as
    // Unsafe, so nobody goes on with a directory that could not be inspected.
    if (::lstat(dir.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? DirectoryState::Missing : DirectoryState::Unsafe;
    // lstat describes a link itself, so a link fails S_ISDIR even when it points to a directory.
    // Mode 0700 passes; 0750 and 0701 each leave a bit under the mask 077.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return DirectoryState::Unsafe;
    return DirectoryState::Safe;
}

bool fillAddress(const std::string& path, struct sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is rejected too, which keeps one byte for the terminating zero
    // left by the memset.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Closes its descriptor on each way out of the function that holds it. Copying is deleted because
// two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::uint32_t msLeft(std::uint64_t deadline)
{
    std::uint64_t now = monotonicMs();
    // Compared before subtracting because both values are unsigned: a deadline already past would
    // wrap to a huge wait.
    return now >= deadline ? 0 : static_cast<std::uint32_t>(deadline - now);
}

void setSendTimeout(int fd, std::uint32_t ms)
{
    if (ms == 0)
        ms = 1;  // 0 would mean "wait for ever"
    struct timeval tv {};
    // 1500 ms becomes 1 s and 500000 microseconds; tv_usec has to stay below one million.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects within the deadline; a result code, ok when connected.
std::uint32_t connectBefore(int fd, const struct sockaddr_un& address, std::uint64_t deadline)
{
    for (;;) {
        // On Linux the send time-out also bounds a blocking connect to a Unix socket, which waits
        // while the listener's queue is full. It is set again on each round because an interrupted
        // attempt has used up part of the time.
        setSendTimeout(fd, msLeft(deadline));
        if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0)
            return ok;
        switch (errno) {
        case EINTR:
            if (msLeft(deadline) == 0)
                return timedOut;
            continue;
        // ECONNREFUSED means that the socket file exists but nobody listens on it; the caller gets
        // the same code as for an absent file.
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED: return notFound;
        // EAGAIN is what connect reports when the queue stayed full until the send time-out ran
        // out.
        case EAGAIN:
        case EINPROGRESS:
        case ETIMEDOUT: return timedOut;
        default: return otherFailure;
        }
    }
}

// Waits for the reply within the deadline and reads it. Each message of the
// server carries its credentials (SO_PASSCRED), while the end of the
// connection carries none: that tells an empty reply from a hang-up.
CallResult receiveReply(int fd, std::uint64_t deadline)
{
    CallResult result;
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        // The remaining time is worked out anew on each round, so repeated signals cannot stretch
        // the wait beyond the deadline.
        int ready = ::poll(&p, 1, static_cast<int>(msLeft(deadline)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            result.code = otherFailure;
            return result;
        }
        if (ready == 0) {
            result.code = timedOut;
            return result;
        }
        break;
    }
    // One byte more than the limit: a 256-byte reply fits the buffer and is recognised by its
    // count, while a longer one is recognised by MSG_TRUNC.
    char buffer[replyLimit + 1];
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec iov {buffer, sizeof buffer};
    struct msghdr message {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t count;
    do {
        // The waiting was done by poll, so this read must not block and outlast the deadline.
        count = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        result.code = errno == ECONNRESET || errno == EPIPE ? brokenPipe
                      : errno == EAGAIN                      ? timedOut
                                                             : otherFailure;
        return result;
    }
    if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(count) > replyLimit) {
        result.code = overflow;
        return result;
    }
    if (count == 0 && CMSG_FIRSTHDR(&message) == nullptr) {
        result.code = brokenPipe;
        return result;
    }
    result.code = ok;
    result.reply.assign(std::string_view(buffer, static_cast<std::size_t>(count)));
    return result;
}

}  // namespace

// ---- The client ----------------------------------------------------------------

std::string pipeDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty value is treated like an unset one. The fallback name holds the user id, which
    // keeps the directories of different users apart in /tmp.
    if (runtime && *runtime) {
        std::string dir = runtime;
        if (dir.back() != '/')
            dir += '/';
        return dir + "pipe/";
    }
    return "/tmp/pipe-" + std::to_string(::geteuid()) + "/";
}

std::string socketPath(std::string_view pipeName)
{
    std::string dir = pipeDirectory();
    // A missing directory still yields a path; only an unsafe one gives the empty string.
    if (checkDirectory(dir) == DirectoryState::Unsafe)
        return {};
    return dir + std::string(baseName(pipeName));
}

CallResult call(std::string_view pipeName, std::string_view request, std::uint32_t timeoutMs)
{
    // Fixed once, so connecting and waiting draw on the same time: with 2000 ms, a connect that
    // takes 300 leaves 1700 for the reply.
    std::uint64_t deadline = monotonicMs() + timeoutMs;
    CallResult result;
    std::string dir = pipeDirectory();
    switch (checkDirectory(dir)) {
    case DirectoryState::Missing: result.code = notFound; return result;
    case DirectoryState::Unsafe: result.code = refused; return result;
    case DirectoryState::Safe: break;
    }
    struct sockaddr_un address;
    if (!fillAddress(dir + std::string(baseName(pipeName)), address)) {
        result.code = otherFailure;
        return result;
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        result.code = otherFailure;
        return result;
    }
    // Set before the request goes out, so that the reply already carries the credentials
    // receiveReply looks for.
    int on = 1;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);

    result.code = connectBefore(socket.get(), address, deadline);
    if (result.code != ok)
        return result;

    setSendTimeout(socket.get(), msLeft(deadline));
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE; otherwise SIGPIPE would by default end
        // the process.
        sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        result.code = errno == EPIPE || errno == ECONNRESET ? brokenPipe
                      : errno == EAGAIN                      ? timedOut
                                                             : otherFailure;
        return result;
    }
    return receiveReply(socket.get(), deadline);
}

// ---- The server ------------------------------------------------------------------

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Without this test, assigning an object to itself would close its descriptor and lose it.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Received receive(Connection& connection)
{
    Received received;
    if (!connection.isOpen()) {
        received.status = ReceiveStatus::Closed;
        return received;
    }
    char buffer[4096];
    ssize_t count;
    do {
        count = ::recv(connection.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        received.status = ReceiveStatus::Message;
        received.bytes.assign(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        received.status = ReceiveStatus::Nothing;
    } else {
        // A zero count lands here together with the errors, so a request needs at least one byte
        // to be seen as a message.
        received.status = ReceiveStatus::Closed;
    }
    return received;
}

bool send(Connection& connection, std::string_view reply)
{
    if (!connection.isOpen())
        return false;
    ssize_t sent;
    do {
        sent = ::send(connection.descriptor(), reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // An empty reply succeeds with a count of zero, so the count is compared with the reply's
    // size.
    return sent >= 0 && static_cast<std::size_t>(sent) == reply.size();
}

Listener::Listener(Listener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), inode_(other.inode_)
{
    // The source gives up descriptor and path together; otherwise its destructor would close the
    // socket and remove the file that the new owner serves.
    other.fd_ = -1;
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        inode_ = other.inode_;
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

Listener::~Listener() { close(); }

void Listener::close() noexcept
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    // Remove the socket only when it is still the one this listener made.
    struct stat st {};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_ino) == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

ListenResult listen(std::string_view pipeName)
{
    ListenResult result;
    std::string dir = pipeDirectory();
    std::string bare = dir.substr(0, dir.size() - 1);
    // An existing path of whatever kind passes here, and checkDirectory then decides whether it
    // can be used. mkdir makes only the last component, so a missing parent ends in Failed.
    if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST)
        return result;
    if (checkDirectory(dir) != DirectoryState::Safe) {
        result.status = ServeStatus::UnsafeDirectory;
        return result;
    }
    std::string path = dir + std::string(baseName(pipeName));
    struct sockaddr_un address;
    if (!fillAddress(path, address))
        return result;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return result;
    Listener& listener = result.listener;
    // Stored at once, so that the listener closes the descriptor after an early return. path_
    // stays empty until the bind has succeeded, so such a return cannot remove a file that belongs
    // to another server.
    listener.fd_ = fd;
    auto bindIt = [&] {
        return ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
    };
    if (!bindIt()) {
        if (errno != EADDRINUSE)
            return result;
        // Someone listening there? Then it is theirs; else it was left behind.
        struct stat st {};
        // Only a socket may be replaced; a regular file or a link under this name is left alone
        // and the result is Failed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return result;
        // The non-blocking probe gets EAGAIN when a live server's queue is full, which also means
        // InUse. A probe that connects reaches that server as a client that hangs up without a
        // request.
        Descriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (probe.get() >= 0 &&
            (::connect(probe.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0 ||
             errno == EAGAIN)) {
            result.status = ServeStatus::InUse;
            return result;
        }
        ::unlink(path.c_str());
        if (!bindIt())
            return result;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return result;
    // Recorded before ::listen, so that if that call fails, closing the listener also removes the
    // file just bound.
    listener.path_ = path;
    listener.inode_ = static_cast<std::uint64_t>(st.st_ino);
    if (::listen(fd, listenBacklog) != 0)
        return result;
    result.status = ServeStatus::Ok;
    return result;
}

Connection accept(Listener& listener)
{
    if (!listener.isOpen())
        return Connection();
    int fd;
    do {
        // SOCK_NONBLOCK is asked for here because on Linux an accepted socket does not inherit it
        // from the listener.
        fd = ::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return Connection(fd < 0 ? -1 : fd);
}

}  // namespace platform::pipe

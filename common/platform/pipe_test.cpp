// The player's pipe against a real server on a thread of the test, in a
// pipe directory under a fresh XDG_RUNTIME_DIR.
#include "pipe.h"

#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

using namespace platform;
using testsupport::TempDir;

constexpr std::string_view pipeName = "\\PIPE\\KTUN";
constexpr std::string_view request = "*status file";

// A fresh runtime directory for the test's life.
class RuntimeDir {
public:
    RuntimeDir()
    {
        // The old value is copied before setenv, which may invalidate this pointer. hadOld_ tells
        // an unset variable from an empty one, so the destructor can restore either state.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            saved_ = old, hadOld_ = true;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RuntimeDir()
    {
        if (hadOld_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string pipeDir() const { return dir_ / "pipe"; }

private:
    TempDir dir_;
    std::string saved_;
    bool hadOld_ = false;
};

// Each value stops the exchange at a different point: Reply answers, HangUp closes after reading
// the request, Silent reads it and holds the connection without answering, and NeverAccept leaves
// clients in the listen queue.
enum class Behaviour { Reply, HangUp, Silent, NeverAccept };

// A server on its own thread: answers each request as told, then keeps the
// connection until the client closes it.
class TestServer {
public:
    TestServer(Behaviour behaviour, std::string reply = {}) : behaviour_(behaviour), reply_(std::move(reply))
    {
        // Listening begins in the constructor, not on the thread, so a test may call as soon as
        // the object exists: its connection waits in the queue until serve accepts it.
        auto listened = pipe::listen(pipeName);
        status_ = listened.status;
        listener_ = std::move(listened.listener);
        if (status_ == pipe::ServeStatus::Ok)
            thread_ = std::thread([this] { serve(); });
    }
    ~TestServer()
    {
        // Set before joining, since the thread leaves its loops only when it sees this flag. The
        // join has to finish before the members used by the thread are destroyed.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    pipe::ServeStatus status() const { return status_; }
    std::string lastRequest()
    {
        std::string copy;
        // A spin lock: exchange returns the old value, so the loop ends for the thread that turned
        // false into true. It guards request_, which the server thread writes while the test may
        // read it.
        while (requestLock_.exchange(true)) {
        }
        copy = request_;
        requestLock_ = false;
        return copy;
    }

private:
    bool waitReadable(int fd)
    {
        while (!stop_) {
            struct pollfd p {fd, POLLIN, 0};
            // The 20 ms limit bounds how long a set stop_ goes unnoticed. A hang-up also makes
            // poll return a positive count, so callers learn of it from receive.
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void serve()
    {
        if (behaviour_ == Behaviour::NeverAccept) {
            while (!stop_)
                testsupport::pauseMs(10);
            return;
        }
        while (waitReadable(listener_.descriptor())) {
            pipe::Connection c = pipe::accept(listener_);
            if (!c.isOpen())
                continue;
            if (!waitReadable(c.descriptor()))
                return;
            pipe::Received r = pipe::receive(c);
            // The probe of a second pipe::listen arrives as a client that closes without a
            // request. request_ is then left as it was, and a reply to that client fails without
            // harm to the loop.
            if (r.status == pipe::ReceiveStatus::Message) {
                while (requestLock_.exchange(true)) {
                }
                request_ = r.bytes;
                requestLock_ = false;
            }
            // Leaving this round destroys c, and its destructor closes the connection.
            if (behaviour_ == Behaviour::HangUp)
                continue;  // closes without a reply
            if (behaviour_ == Behaviour::Reply)
                (void)pipe::send(c, reply_);
            // Keep the connection until the client has gone.
            while (waitReadable(c.descriptor()) && pipe::receive(c).status != pipe::ReceiveStatus::Closed) {
            }
        }
    }

    Behaviour behaviour_;
    std::string reply_;
    pipe::ServeStatus status_;
    pipe::Listener listener_;
    // Started in the constructor's body, when the flags declared after it are already initialised,
    // so serve can read them from its first step.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> requestLock_{false};
    std::string request_;
};

TEST(Pipe, RepliesArriveWholeUpTo255Bytes)
{
    struct Row {
        const char* name;
        std::string reply;
        std::uint32_t code;
        std::string expected;
    };
    const Row rows[] = {
        {"a path", "/music/Kora - Blue Rain.mp3", 0, "/music/Kora - Blue Rain.mp3"},
        {"zero bytes is an empty reply, not a failure", "", 0, ""},
        {"255 bytes fit", std::string(254, 'a') + "z", 0, std::string(254, 'a') + "z"},
        {"256 bytes overflow", std::string(256, 'b'), 234, ""},
        {"far too long", std::string(4000, 'c'), 234, ""},
        {"bytes kept as they are", std::string("\x8D\xE0\xB8\r\n ", 6), 0, std::string("\x8D\xE0\xB8\r\n ", 6)},
    };
    RuntimeDir runtime;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own server. The previous one removed its socket when it was destroyed,
        // so the name is free again.
        TestServer server(Behaviour::Reply, row.reply);
        ASSERT_EQ(server.status(), pipe::ServeStatus::Ok);
        pipe::CallResult r = pipe::call(pipeName, request, 2000);
        EXPECT_EQ(r.code, row.code);
        // A reply has meaning only with code 0, so the expected text of the overflow rows is not
        // compared.
        if (row.code == 0) {
            EXPECT_BYTES(row.expected, r.reply.view());
        }
    }
}

TEST(Pipe, RequestIsSentAsItsTwelveBytes)
{
    RuntimeDir runtime;
    TestServer server(Behaviour::Reply, "x");
    ASSERT_EQ(pipe::call(pipeName, request, 2000).code, 0u);
    // No waiting is needed: the server stores the request before it replies, and call has returned
    // with the reply.
    EXPECT_BYTES("*status file", server.lastRequest());
}

TEST(Pipe, NoPlayerIsCodeThree)
{
    RuntimeDir runtime;
    // No pipe directory at all.
    EXPECT_EQ(pipe::call(pipeName, request, 500).code, 3u);
    // The directory, but no socket.
    testsupport::makeDir(runtime.pipeDir());
    // Set explicitly, because a directory open to group or others would give 5 instead of 3.
    testsupport::setMode(runtime.pipeDir(), 0700);
    EXPECT_EQ(pipe::call(pipeName, request, 500).code, 3u);
    // A socket that a server left behind, with nobody listening.
    {
        TestServer server(Behaviour::Reply, "x");
        ASSERT_EQ(server.status(), pipe::ServeStatus::Ok);
    }
    // Closing a bare socket leaves its file in place, unlike a Listener, which removed the file of
    // the server above and so left the name free for this bind.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = runtime.pipeDir() + "/KTUN";
    // The address was zeroed, and copying at most one byte less than the field holds keeps a
    // terminating zero.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(testsupport::exists(path));
    EXPECT_EQ(pipe::call(pipeName, request, 500).code, 3u);
    // A new server replaces the socket left behind.
    TestServer server(Behaviour::Reply, "back");
    ASSERT_EQ(server.status(), pipe::ServeStatus::Ok);
    EXPECT_BYTES("back", pipe::call(pipeName, request, 2000).reply.view());
}

TEST(Pipe, HangUpWithoutReplyIs109)
{
    RuntimeDir runtime;
    TestServer server(Behaviour::HangUp);
    // The server has read the request before it closes, so the client finds the end of the
    // connection with no message before it.
    EXPECT_EQ(pipe::call(pipeName, request, 2000).code, 109u);
}

TEST(Pipe, ServerThatNeverAnswersOrNeverAcceptsIs121)
{
    RuntimeDir runtime;
    {
        TestServer server(Behaviour::Silent);
        EXPECT_EQ(pipe::call(pipeName, request, 200).code, 121u);
    }
    // Eight calls outnumber the listen backlog of 4. A client that gave up keeps its place in the
    // queue, as nobody accepts it, so later calls find the queue full.
    TestServer server(Behaviour::NeverAccept);
    // The first callers wait in the listen queue, later ones at connect;
    // each gives up within its time-out.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pipe::call(pipeName, request, 100).code, 121u) << "call " << i;
}

TEST(Pipe, ServerMakesItsDirectoryClosedToOthers)
{
    RuntimeDir runtime;
    TestServer server(Behaviour::Reply, "x");
    ASSERT_EQ(server.status(), pipe::ServeStatus::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(runtime.pipeDir().c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(pipe::socketPath(pipeName), runtime.pipeDir() + "/KTUN");
    // A second server on the same name is refused; the first keeps serving.
    auto second = pipe::listen(pipeName);
    // second.listener holds a descriptor but no path, so destroying it leaves the first server's
    // socket file in place.
    EXPECT_EQ(second.status, pipe::ServeStatus::InUse);
    EXPECT_EQ(pipe::call(pipeName, request, 2000).code, 0u);
}

TEST(Pipe, ListenerRemovesItsSocketWhenClosed)
{
    RuntimeDir runtime;
    auto listened = pipe::listen(pipeName);
    ASSERT_EQ(listened.status, pipe::ServeStatus::Ok);
    // Copied beforehand, because close clears the path that the listener holds.
    std::string path = listened.listener.path();
    EXPECT_TRUE(testsupport::exists(path));
    listened.listener.close();
    EXPECT_FALSE(testsupport::exists(path));
}

TEST(Pipe, UnsafeDirectoryIsRefusedOnBothSides)
{
    struct Row {
        const char* name;
        unsigned mode;
        bool otherOwner;
    };
    // The first two rows fail on their mode alone; the third keeps 0700, so only the owner can
    // cause the refusal.
    const Row rows[] = {
        {"group may enter", 0750, false},
        {"others may enter", 0701, false},
        {"another user's", 0700, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RuntimeDir runtime;
        {
            // A live server first, so that only the directory is wrong.
            TestServer server(Behaviour::Reply, "x");
            ASSERT_EQ(server.status(), pipe::ServeStatus::Ok);
            testsupport::setMode(runtime.pipeDir(), row.mode);
            // Changing the owner takes privilege. The skip leaves the whole test, but this is the
            // last row, so the mode rows have been checked by then.
            if (row.otherOwner && ::chown(runtime.pipeDir().c_str(), 65534, 65534) != 0)
                GTEST_SKIP() << "cannot give the directory away (not root)";
            // The server is still listening, so code 5 shows that call checks the directory before
            // it tries to connect.
            EXPECT_EQ(pipe::call(pipeName, request, 500).code, 5u);
            EXPECT_EQ(pipe::socketPath(pipeName), "");
        }
        // listen does not repair an existing directory: mkdir reports EEXIST, the mode stays as it
        // is, and the check refuses it.
        EXPECT_EQ(pipe::listen(pipeName).status, pipe::ServeStatus::UnsafeDirectory);
    }
}

TEST(Pipe, LinkInPlaceOfTheDirectoryIsRefused)
{
    RuntimeDir runtime;
    TempDir elsewhere;
    // The target has an acceptable mode, so the link itself has to be the reason for the refusal.
    testsupport::setMode(elsewhere.path(), 0700);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), runtime.pipeDir().c_str()), 0);
    EXPECT_EQ(pipe::listen(pipeName).status, pipe::ServeStatus::UnsafeDirectory);
    EXPECT_EQ(pipe::call(pipeName, request, 500).code, 5u);
}

TEST(Pipe, WithoutRuntimeDirTheDirectoryIsPerUserInTmp)
{
    // Needed here for its destructor, which restores the variable that the test removes.
    RuntimeDir runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(pipe::pipeDirectory(), "/tmp/pipe-" + std::to_string(::geteuid()) + "/");
}

}  // namespace

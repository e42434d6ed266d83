// The shared part of the stand-in and the bridges, against the real file
// system and the real pipe: SG Probe's files in a TMP of the test's own,
// links planted at their names, a TMP too long for them, and requests on the
// pipe met each way a program can meet them.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge.h"
#include "testsupport.h"

namespace {

using platform::FileStatus;
using testsupport::escaped;
using testsupport::exists;
using testsupport::listDir;
using testsupport::readFile;

// Uses lstat, so for a link it reports the link's own mode and not its target's. The mask drops
// the file type bits, and a missing file gives 0, which cannot pass for the 0600 that the tests
// expect.
unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// stat would follow the link and report the victim, so S_ISLNK could never hold; lstat looks at
// the name itself.
bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Gives each test a fresh TMP and a fresh record of what the run has made. The fixture has the
// same name as the record's type, which is why that type is written with its namespace below.
class ProbeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::makeDir(tmp);
        ::setenv("TMP", tmp.c_str(), 1);
        // The victim lies beside tmp, not in it, so listings of tmp show what the bridge code left
        // and the planted links alone.
        testsupport::writeFile(victim, "a file of the user's\r\n");
    }
    void TearDown() override { ::unsetenv("TMP"); }

    // A failed ASSERT here returns from this helper alone; the test that called it goes on, marked
    // as failed.
    void plantLink(const std::string& name) { ASSERT_EQ(::symlink(victim.c_str(), (tmp + "/" + name).c_str()), 0); }

    // Declared first because tmp and victim are initialised from it, and members are initialised
    // in the order of their declaration.
    testsupport::TempDir dir;
    std::string tmp = dir / "tmp";
    std::string victim = dir / "victim.txt";
    bridge::ProbeFiles files;
};

TEST_F(ProbeFiles, TheFirstLineNamesThePathUnlessALineCannotHoldIt)
{
    struct Row {
        const char* name;
        std::string path;
        std::string expected;
    } rows[] = {
        {"a path", "/music/a.mp3", "/music/a.mp3\r\n"},
        {"blanks and UTF-8 letters", "/My Music/\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0 - 100% #1.mp3",
         "/My Music/\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0 - 100% #1.mp3\r\n"},
        {"nothing plays", "", ""},
        // A reader would take /music/Kora, another file, in each of these.
        {"a line feed", "/music/Kora\n - Blue Rain.mp3", ""},
        {"a carriage return", "/music/Kora\r - Blue Rain.mp3", ""},
        {"a Ctrl-Z", "/music/Kora\x1A - Blue Rain.mp3", ""},
    };
    // All rows share one record and one TMP, so each write replaces the file of the row before.
    // The rows that expect an empty file therefore also show that the earlier path is gone, and
    // "(missing)" tells an absent file from an empty one.
    for (const Row& row : rows) {
        EXPECT_EQ(bridge::writeProbe(files, row.path), FileStatus::Ok) << row.name;
        EXPECT_BYTES(row.expected, readFile(tmp + "/sgprobe.txt").value_or("(missing)")) << row.name;
        EXPECT_EQ(modeOf(tmp + "/sgprobe.txt"), 0600u) << row.name << ": made private";
        EXPECT_EQ(listDir(tmp), std::vector<std::string>{"sgprobe.txt"}) << row.name << ": no temporary file left";
    }
}

TEST_F(ProbeFiles, AnUpdateWritesOnlyForAnotherPath)
{
    ASSERT_EQ(bridge::updateProbe(files, "/music/a.mp3"), FileStatus::Ok);
    // Changed behind the record's back: if the second update wrote, this text would be gone. The
    // record still says /music/a.mp3, so the update has to go by the remembered path and not by
    // what the file holds.
    testsupport::writeFile(tmp + "/sgprobe.txt", "left as it is\r\n");
    EXPECT_EQ(bridge::updateProbe(files, "/music/a.mp3"), FileStatus::Ok);
    EXPECT_BYTES("left as it is\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    EXPECT_EQ(bridge::updateProbe(files, "/music/b.mp3"), FileStatus::Ok);
    EXPECT_BYTES("/music/b.mp3\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    EXPECT_EQ(bridge::writeProbe(files, "/music/b.mp3"), FileStatus::Ok) << "a write writes always";
}

// Links planted in a shared TMP at the temporary file's name and at
// sgprobe.txt itself: the file they lead to is never written.
TEST_F(ProbeFiles, LinksPlantedAtItsNamesLeadNowhere)
{
    // With this name taken, the write has to go through a temporary file of another name. The
    // listing at the end shows that this other file is gone, while the planted link still stands.
    plantLink("sgprobe.txt.new");
    plantLink("sgprobe.txt");
    EXPECT_EQ(bridge::writeProbe(files, "/music/a.mp3"), FileStatus::Ok);
    EXPECT_BYTES("a file of the user's\r\n", readFile(victim).value_or("(missing)"));
    EXPECT_FALSE(isLink(tmp + "/sgprobe.txt")) << "the link is replaced, not followed";
    EXPECT_BYTES("/music/a.mp3\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    EXPECT_TRUE(isLink(tmp + "/sgprobe.txt.new"));
    EXPECT_EQ(listDir(tmp), (std::vector<std::string>{"sgprobe.txt", "sgprobe.txt.new"}));
}

TEST_F(ProbeFiles, TheMarkerIsMadeOrTakenAndRemovedWithWhatTheRunWrote)
{
    ASSERT_EQ(bridge::makeMarker(files), FileStatus::Ok);
    EXPECT_BYTES("", readFile(tmp + "/sgworks.000").value_or("(missing)"));
    ASSERT_EQ(bridge::writeProbe(files, "/music/a.mp3"), FileStatus::Ok);
    bridge::removeProbeFiles(files, false);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{"sgprobe.txt"}) << "the stand-in's end keeps sgprobe.txt";

    // A marker that a killed run left behind is the user's own: taken.
    testsupport::writeFile(tmp + "/sgworks.000", "");
    ASSERT_EQ(bridge::makeMarker(files), FileStatus::Ok);
    // An empty path counts as a write too, so the removal below must take the empty sgprobe.txt
    // along with the marker.
    ASSERT_EQ(bridge::writeProbe(files, ""), FileStatus::Ok);
    bridge::removeProbeFiles(files, true);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{});

    // What this run has not made stays.
    testsupport::writeFile(tmp + "/sgprobe.txt", "/music/b.mp3\r\n");
    // The same record is used again after its files were removed. The file survives only if the
    // removal above also forgot that this run had written one.
    bridge::removeProbeFiles(files, true);
    EXPECT_EQ(listDir(tmp), std::vector<std::string>{"sgprobe.txt"});
}

TEST_F(ProbeFiles, AMarkerLinkIsNeverOpenedThroughNorRemoved)
{
    plantLink("sgworks.000");
    EXPECT_EQ(bridge::makeMarker(files), FileStatus::AccessDenied);
    // makeMarker failed, so the record holds no marker, and the removal has to leave the link at
    // that name alone.
    bridge::removeProbeFiles(files, true);
    EXPECT_BYTES("a file of the user's\r\n", readFile(victim).value_or("(missing)"));
    EXPECT_TRUE(isLink(tmp + "/sgworks.000"));

    // A link that leads nowhere yet: nothing is made at its end either.
    ASSERT_EQ(::unlink(victim.c_str()), 0);
    // Opening a dangling link with O_CREAT alone would create the file it points to, so refusing
    // existing targets is not enough; the check that follows looks for that file.
    EXPECT_EQ(bridge::makeMarker(files), FileStatus::AccessDenied);
    EXPECT_FALSE(exists(victim));
}

// TMP + "/sgprobe.txt" past 255 bytes: a cut of the name would be another
// file (TMP/sgprob, TMP/sgwork), so nothing is written, made or removed.
TEST_F(ProbeFiles, ATmpTooLongForTheNamesTouchesNothing)
{
    std::string longTmp = dir.path() + "/";
    // 248 bytes plus the 12 of "/sgprobe.txt" or "/sgworks.000" make 260. Cut at 255, 7 bytes of
    // the name remain: "/sgprob" or "/sgwork". The test's own directory must be shorter than 248
    // bytes, or the unsigned subtraction wraps and append throws.
    longTmp.append(248 - longTmp.size(), 'd');
    ASSERT_EQ(longTmp.size(), 248u);
    testsupport::makeDir(longTmp);
    // Stands exactly where a cut marker name would lead, so taking, emptying or removing it by
    // mistake would show in the listing or in its bytes.
    testsupport::writeFile(longTmp + "/sgwork", "a file of the user's\r\n");
    ::setenv("TMP", longTmp.c_str(), 1);
    EXPECT_EQ(bridge::writeProbe(files, "/music/a.mp3"), FileStatus::AccessDenied);
    EXPECT_EQ(bridge::makeMarker(files), FileStatus::AccessDenied);
    bridge::removeProbeFiles(files, true);
    EXPECT_EQ(listDir(longTmp), std::vector<std::string>{"sgwork"});
    EXPECT_BYTES("a file of the user's\r\n", readFile(longTmp + "/sgwork").value_or("(missing)"));
    EXPECT_BYTES(longTmp + "/sgprobe.txt", bridge::tmpFile("sgprobe.txt")) << "a message names the whole path";
}

// ---- The pipe --------------------------------------------------------------------------

bridge::Meet nextMeet = bridge::Meet::Answer;
// A Responder is a plain function pointer and cannot capture, so the tests steer it through these
// two globals. They outlive a test, so each test sets both before its first query.
std::string playing;

// Runs inside serveClients on the test's thread, the one that sets the globals, so they need no
// lock.
bridge::Response respond(std::string_view request)
{
    return {nextMeet, std::string(bridge::statusReply(request, playing))};
}

class Pipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::makeDir(runtime);
        // The pipe's socket is made below this directory, and serving is refused in a directory
        // that is open to others, so the mode is set explicitly.
        testsupport::setMode(runtime, 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    // One query from another thread, served by the server meanwhile in a
    // poll loop like a program's (bounded: 1000 rounds of at most 10 ms).
    platform::pipe::CallResult query(std::string_view request, std::uint32_t timeoutMs = 5000)
    {
        // Written by the caller's thread and read after the join, so it needs no lock of its own;
        // done alone is shared while both threads run.
        platform::pipe::CallResult result;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            result = platform::pipe::call(bridge::pipeName, request, timeoutMs);
            done = true;
        });
        std::vector<pollfd> fds;
        // The rounds add up to about 10 s, beyond the default time-out of 5 s, so the call
        // normally ends by itself before they run out.
        for (int round = 0; round < 1000 && !done; ++round) {
            fds.clear();
            // Serving adds and drops clients, so the entries and their start hold for one round
            // and are built anew in the next.
            std::size_t first = bridge::addToPoll(server, fds);
            (void)::poll(fds.data(), fds.size(), 10);
            bridge::serveClients(server, std::span(fds).subspan(first), respond);
        }
        // Needed on every way out of the loop: destroying a joinable thread ends the process, and
        // the thread still refers to locals of this function.
        caller.join();
        return result;
    }

    testsupport::TempDir dir;
    std::string runtime = dir / "run";
    bridge::PipeServer server;
};

TEST_F(Pipe, EachRequestIsMetAsTheProgramSays)
{
    ASSERT_EQ(bridge::openPipe(server), platform::pipe::ServeStatus::Ok);
    EXPECT_TRUE(exists(runtime + "/pipe/KTUN"));
    playing = "/music/a.mp3";
    struct Row {
        const char* name;
        std::string request;
        bridge::Meet meet;
        std::uint32_t code;
        std::string reply;
    } rows[] = {
        {"the status", "*status file", bridge::Meet::Answer, 0, "/music/a.mp3"},
        {"another request", "*status line", bridge::Meet::Answer, 0, ""},
        {"held", "*status file", bridge::Meet::Hold, 121, ""},
        {"hung up", "*status file", bridge::Meet::HangUp, 109, ""},
        {"answered again", "*status file", bridge::Meet::Answer, 0, "/music/a.mp3"},
    };
    // One server meets all rows in turn, so the last one shows that a held and a hung-up client
    // leave it able to answer.
    for (const Row& row : rows) {
        nextMeet = row.meet;
        // A held request always uses up its whole time-out, so it gets 300 ms; for the other rows
        // 5000 ms is merely an upper bound.
        platform::pipe::CallResult r = query(row.request, row.meet == bridge::Meet::Hold ? 300 : 5000);
        EXPECT_EQ(r.code, row.code) << row.name;
        EXPECT_BYTES(row.reply, r.code == 0 ? r.reply.str() : std::string()) << row.name;
    }
    playing.clear();
    nextMeet = bridge::Meet::Answer;
    platform::pipe::CallResult stopped = query("*status file");
    // Code 0 with an empty reply means that the player is there but silent, unlike the failure
    // codes of a held or closed pipe.
    EXPECT_EQ(stopped.code, 0u);
    EXPECT_BYTES("", stopped.reply.str()) << "nothing plays";

    bridge::closePipe(server);
    EXPECT_FALSE(exists(runtime + "/pipe/KTUN"));
    EXPECT_EQ(platform::pipe::call(bridge::pipeName, "*status file", 2000).code, 3u) << "nobody listens";
    EXPECT_EQ(server.clients.size(), 0u);
}

// A client whose request has been met is left out of the poll until the
// server is full: its end is taken in at a later wake-up. Many requests in
// a row leave no connection behind, and a server full of answered clients
// that keep their connections makes room as soon as one of them closes.
TEST_F(Pipe, AnsweredClientsAreTakenInLaterAndMakeRoomWhenTheServerIsFull)
{
    ASSERT_EQ(bridge::openPipe(server), platform::pipe::ServeStatus::Ok);
    playing = "/music/a.mp3";
    nextMeet = bridge::Meet::Answer;
    for (std::size_t i = 0; i < 2 * bridge::maxClients; ++i)
        ASSERT_EQ(query("*status file").code, 0u) << "request " << i;
    EXPECT_LE(server.clients.size(), 1u) << "the ends of the earlier ones taken in";

    // maxClients connections that ask and read their answer, and stay.
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = runtime + "/pipe/KTUN";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::vector<int> kept;
    for (std::size_t i = 0; i < bridge::maxClients; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        kept.push_back(fd);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0) << i;
        ASSERT_EQ(::send(fd, "*status file", 12, MSG_NOSIGNAL), 12) << i;
        char reply[256];
        ssize_t got = -1;
        for (int round = 0; round < 1000 && got < 0; ++round) {
            std::vector<pollfd> fds;
            std::size_t first = bridge::addToPoll(server, fds);
            (void)::poll(fds.data(), fds.size(), 10);
            bridge::serveClients(server, std::span(fds).subspan(first), respond);
            got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        }
        ASSERT_EQ(got, 12) << i;
    }
    EXPECT_EQ(server.clients.size(), bridge::maxClients);
    ::close(kept.back());
    kept.pop_back();
    platform::pipe::CallResult r = query("*status file");
    EXPECT_EQ(r.code, 0u) << "room made by the one that closed";
    EXPECT_BYTES("/music/a.mp3", r.code == 0 ? r.reply.str() : std::string());
    for (int fd : kept)
        ::close(fd);
    bridge::closePipe(server);
}

TEST_F(Pipe, AClosedPipeIsPassedOverAndOpensAgain)
{
    std::vector<pollfd> fds;
    std::size_t first = bridge::addToPoll(server, fds);
    EXPECT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[first].fd, -1) << "poll passes over a negative descriptor";
    // No poll has run, so the listener's entry still has no events; serving a closed server must
    // cope with that and do nothing.
    bridge::serveClients(server, std::span(fds).subspan(first), respond);

    ASSERT_EQ(bridge::openPipe(server), platform::pipe::ServeStatus::Ok);
    bridge::PipeServer second;
    // The second server must fail without harming the first one's socket, which the query below
    // proves by still getting its answer.
    EXPECT_EQ(bridge::openPipe(second), platform::pipe::ServeStatus::InUse);
    EXPECT_FALSE(second.listener.isOpen());
    playing = "/music/b.mp3";
    nextMeet = bridge::Meet::Answer;
    platform::pipe::CallResult r = query("*status file");
    EXPECT_EQ(r.code, 0u);
    EXPECT_BYTES("/music/b.mp3", r.reply.str());
    bridge::closePipe(server);
}

}  // namespace

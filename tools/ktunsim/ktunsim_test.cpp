// The player stand-in as the suite's tests use it: the status reply, the
// list, the move on from an emptied file, SG Probe's files and its end.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childprocess.h"
#include "pipe.h"
#include "testsupport.h"

namespace {

using testsupport::ChildProcess;
using testsupport::escaped;
using testsupport::readFile;
using testsupport::waitUntil;

class Ktunsim : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::makeDir(tmp);
        testsupport::makeDir(runtime);
        testsupport::setMode(runtime, 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        testsupport::writeFile(a, std::string(5000, 'a'));
        testsupport::writeFile(b, std::string(5000, 'b'));
    }
    testsupport::RunOptions options(std::vector<std::string> args)
    {
        testsupport::RunOptions o;
        o.args = std::move(args);
        o.env = {{"TMP", tmp}, {"XDG_RUNTIME_DIR", runtime}};
        return o;
    }
    std::string status()
    {
        platform::pipe::CallResult r = platform::pipe::call("\\PIPE\\KTUN", "*status file", 2000);
        return r.code == 0 ? r.reply.str() : "code " + std::to_string(r.code);
    }

    testsupport::TempDir dir;
    std::string tmp = dir / "tmp";
    std::string runtime = dir / "run";
    std::string a = dir / "a.mp3";
    std::string b = dir / "b.mp3";
};

TEST_F(Ktunsim, UsageText)
{
    testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, {"-h"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: ktunsim [options] [file ...]\n", 0), 0u) << r.out;
    r = testsupport::run(KTUNSIM_PATH, {"-q"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("Usage: ktunsim", 0), 0u) << r.err;
}

TEST_F(Ktunsim, EmptiedFileEndsTheTrackAndSgProbeFollows)
{
    ChildProcess player(KTUNSIM_PATH, options({"-p", "-s", "60", a, b}));
    ASSERT_TRUE(player.waitForOutput("play " + a + "\n")) << player.err();
    EXPECT_EQ(status(), a);
    EXPECT_BYTES(a + "\r\n", readFile(tmp + "/sgprobe.txt").value_or(""));
    EXPECT_TRUE(testsupport::exists(tmp + "/sgworks.000"));
    testsupport::writeFile(a, "");  // emptied in place, as the track skipper does
    ASSERT_TRUE(player.waitForOutput("empty " + a + "\nplay " + b + "\n"));
    EXPECT_EQ(status(), b);
    EXPECT_BYTES(b + "\r\n", readFile(tmp + "/sgprobe.txt").value_or(""));
    player.signal(SIGTERM);
    testsupport::RunResult r = player.wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("ready\nplay " + a + "\nempty " + a + "\nplay " + b + "\nend\n", r.out);
    EXPECT_FALSE(testsupport::exists(tmp + "/sgworks.000"));
    EXPECT_FALSE(testsupport::exists(runtime + "/pipe/KTUN"));
    EXPECT_EQ(status(), "code 3");
}

TEST_F(Ktunsim, ListPlaysThroughThenStopsAndEnds)
{
    const std::string missing = dir / "gone.mp3";
    testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, options({"-p", "-s", "0.05", a, missing, b}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("ready\nplay " + a + "\nmissing " + missing + "\nplay " + b + "\nstop\nend\n", r.out);
    EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    EXPECT_FALSE(testsupport::exists(tmp + "/sgworks.000"));
}

// Without commands the list is all there is: with nothing to play (no
// files, an empty list, -r on nothing) the stand-in is done at once, as at
// the end of a list. Run with a bound: one that never ends is killed.
TEST_F(Ktunsim, NothingToPlayEndsAtOnce)
{
    testsupport::writeFile(dir / "empty.txt", "");
    const std::vector<std::string> rows[] = {{}, {"-p"}, {"-r", "-p"}, {"-p", "-l", dir / "empty.txt"}};
    for (const std::vector<std::string>& args : rows) {
        std::string name = "ktunsim";
        for (const std::string& a : args)
            name += " " + a;
        testsupport::RunOptions o = options(args);
        o.timeoutMs = 30000;
        testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, o);
        EXPECT_FALSE(r.timedOut) << name;
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_BYTES("ready\nstop\nend\n", r.out) << name;
        EXPECT_BYTES("", r.err) << name;
        EXPECT_FALSE(testsupport::exists(tmp + "/sgworks.000")) << name;
        EXPECT_FALSE(testsupport::exists(runtime + "/pipe/KTUN")) << name;
    }
    EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)")) << "nothing plays";
}

// While nothing plays it sleeps on its descriptors alone, and a stop signal
// still ends it at once, after it has answered; one that was ignored when
// it started stays ignored.
TEST_F(Ktunsim, AStopSignalEndsItWhileNothingPlays)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ChildProcess player(KTUNSIM_PATH, options({"-c", "-v", "-p"}));
        ASSERT_TRUE(player.waitForOutput("ready\n")) << sig;
        EXPECT_EQ(status(), "") << sig;
        EXPECT_EQ(status(), "") << sig;
        player.signal(sig);
        testsupport::RunResult r = player.wait();
        EXPECT_FALSE(r.timedOut) << sig;
        EXPECT_EQ(r.exitCode, 0) << sig;
        EXPECT_BYTES("ready\nquery \nquery \nend\n", r.out) << sig;
        EXPECT_FALSE(testsupport::exists(tmp + "/sgworks.000")) << sig;
        EXPECT_FALSE(testsupport::exists(runtime + "/pipe/KTUN")) << sig;
    }

    testsupport::RunOptions o = options({"-c", "trap '' HUP; exec \"$0\" -c -v", KTUNSIM_PATH});
    ChildProcess player("/bin/sh", o);
    ASSERT_TRUE(player.waitForOutput("ready\n"));
    player.signal(SIGHUP);
    EXPECT_EQ(status(), "") << "an ignored SIGHUP does not end it";
    player.send("play /any/path.mp3\n");
    ASSERT_TRUE(player.waitForOutput("play /any/path.mp3\n"));
    EXPECT_EQ(status(), "/any/path.mp3");
    player.signal(SIGTERM);
    testsupport::RunResult r = player.wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("ready\nquery \nplay /any/path.mp3\nquery /any/path.mp3\nend\n", r.out);
}

// A name that one line cannot hold (a line feed, a carriage return, a
// Ctrl-Z in it): the pipe gives it whole, but sgprobe.txt stays empty, for
// trackjump would read the name up to that byte, another file's, and empty
// that file.
TEST_F(Ktunsim, ANameThatALineCannotHoldLeavesSgProbeEmpty)
{
    testsupport::writeFile(dir / "Kora", "not the track");
    for (std::string cut : {"\n", "\r", "\x1A"}) {
        std::string name = dir / ("Kora" + cut + " - Blue Rain.mp3");
        testsupport::writeFile(name, std::string(5000, 'k'));
        ChildProcess player(KTUNSIM_PATH, options({"-p", "-s", "60", a, name}));
        ASSERT_TRUE(player.waitForOutput("play " + a + "\n")) << escaped(cut);
        EXPECT_BYTES(a + "\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)")) << escaped(cut);
        testsupport::writeFile(a, "");  // on to the next one
        ASSERT_TRUE(player.waitForOutput("play " + name + "\n")) << escaped(cut);
        EXPECT_BYTES(name, status()) << escaped(cut);
        EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)")) << escaped(cut);
        EXPECT_TRUE(testsupport::exists(tmp + "/sgworks.000")) << escaped(cut);
        player.signal(SIGTERM);
        EXPECT_EQ(player.wait().exitCode, 0) << escaped(cut);
        testsupport::writeFile(a, std::string(5000, 'a'));
    }
    EXPECT_BYTES("not the track", readFile(dir / "Kora").value_or("(missing)"));
}

// In a shared TMP, links planted at the names of SG Probe's files lead
// nowhere: the file that they point to keeps its bytes, and the links stay.
TEST_F(Ktunsim, LinksPlantedInTmpLeaveTheFilesTheyPointToAlone)
{
    const std::string victim = dir / "victim.txt";
    testsupport::writeFile(victim, "a file of the user's\r\n");
    for (const char* name : {"sgprobe.txt.new", "sgworks.000"})
        ASSERT_EQ(::symlink(victim.c_str(), (tmp + "/" + name).c_str()), 0) << name;
    testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, options({"-p", "-s", "0.05", a}));
    EXPECT_EQ(r.exitCode, 0) << escaped(r.err);
    EXPECT_BYTES("ready\nplay " + a + "\nstop\nend\n", r.out);
    EXPECT_BYTES("", r.err);
    EXPECT_BYTES("a file of the user's\r\n", readFile(victim).value_or("(missing)"));
    EXPECT_BYTES("", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    EXPECT_EQ(testsupport::listDir(tmp), (std::vector<std::string>{"sgprobe.txt", "sgprobe.txt.new", "sgworks.000"}));
}

// A relative name, on the command line, in a list or in a command, is
// reported by its absolute path, made against ktunsim's own directory: a
// peer in another directory finds the file.
TEST_F(Ktunsim, PlayingFilesAreReportedByAbsolutePaths)
{
    testsupport::makeDir(dir / "music");
    testsupport::writeFile(dir / "music/list.txt", "../b.mp3\n");
    testsupport::RunOptions o = options({"-p", "-s", "0.05", "../a.mp3", "-l", "list.txt", "/no/such.mp3", "gone.mp3"});
    o.workDir = dir / "music";
    testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_BYTES("ready\nplay " + dir / "music/../a.mp3" + "\nplay " + dir / "music/../b.mp3" +
                     "\nmissing /no/such.mp3\nmissing " + dir / "music/gone.mp3" + "\nstop\nend\n",
                 r.out);

    o = options({"-c", "-p"});
    o.workDir = dir / "music";
    ChildProcess player(KTUNSIM_PATH, o);
    ASSERT_TRUE(player.waitForOutput("ready\n"));
    player.send("play ../a.mp3\n");
    ASSERT_TRUE(player.waitForOutput("play " + dir / "music/../a.mp3" + "\n"));
    EXPECT_EQ(status(), dir / "music/../a.mp3");
    EXPECT_BYTES(dir / "music/../a.mp3" + "\r\n", readFile(tmp + "/sgprobe.txt").value_or("(missing)"));
    player.closeInput();
    EXPECT_EQ(player.wait().exitCode, 0);
}

TEST_F(Ktunsim, CommandsDriveTheReply)
{
    ChildProcess player(KTUNSIM_PATH, options({"-c", "-v"}));
    ASSERT_TRUE(player.waitForOutput("ready\n"));
    EXPECT_EQ(status(), "");
    player.send("play /any/path.mp3\n");
    ASSERT_TRUE(player.waitForOutput("play /any/path.mp3\n"));
    EXPECT_EQ(status(), "/any/path.mp3");
    player.send("hangup 1\n");
    ASSERT_TRUE(player.waitForOutput("hangup\n"));
    EXPECT_EQ(status(), "code 109");
    EXPECT_EQ(status(), "/any/path.mp3");
    player.send("stop\n");
    ASSERT_TRUE(player.waitForOutput("stop\n"));
    EXPECT_EQ(status(), "");
    player.closeInput();  // the end of the commands ends it
    testsupport::RunResult r = player.wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("ready\nquery \nplay /any/path.mp3\nquery /any/path.mp3\nhangup\nhungup\n"
                 "query /any/path.mp3\nstop\nquery \nend\n",
                 r.out);
}

TEST_F(Ktunsim, RefusesAPipeDirectoryOpenToOthers)
{
    testsupport::makeDir(runtime + "/pipe");
    testsupport::setMode(runtime + "/pipe", 0777);
    testsupport::RunResult r = testsupport::run(KTUNSIM_PATH, options({"-c"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_BYTES("ktunsim: the pipe directory " + runtime + "/pipe/ is open to others or not yours\n", r.err);
}

}  // namespace

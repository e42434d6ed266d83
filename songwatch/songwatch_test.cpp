// The built monitor against the built player stand-in, in a fresh TMP and
// XDG_RUNTIME_DIR: what it prints, what the output file and the play log
// hold, how it waits and when it ends. Standard output is a pipe here, so
// every console line comes out plainly, ended by CR LF.
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "childprocess.h"
#include "mpegframes.h"
#include "otheruser.h"
#include "pty.h"
#include "testsupport.h"
#include "tmpfsmount.h"

namespace {

using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::waitUntil;

const std::string waiting = "Waiting for KTUN pipe... Press Esc to quit.\r\n\r\n";

std::string today()
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return std::to_string(local.tm_mday) + "." + std::to_string(local.tm_mon + 1) + "." +
           std::to_string(local.tm_year + 1900);
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::makeDir(tmp);
        testsupport::makeDir(runtime);
        testsupport::setMode(runtime, 0700);
        a = track("a.mp3", "Blue Rain", "Kora", "Night Songs", "2000");
        b = track("b.mp3", "Red Sky", "Lumo");
        c = track("c.mp3", "Green Hill", "Saba");
    }

    testsupport::RunOptions options(std::vector<std::string> args)
    {
        testsupport::RunOptions o;
        o.args = std::move(args);
        o.env = {{"TMP", tmp}, {"XDG_RUNTIME_DIR", runtime}, {"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}};
        return o;
    }

    // The stand-in, driven by commands, reporting every request.
    std::unique_ptr<ChildProcess> startPlayer()
    {
        auto player = std::make_unique<ChildProcess>(KTUNSIM_PATH, options({"-c", "-v"}));
        EXPECT_TRUE(player->waitForOutput("ready\n")) << player->err();
        return player;
    }

    std::unique_ptr<ChildProcess> startMonitor(std::vector<std::string> args)
    {
        auto monitor = std::make_unique<ChildProcess>(SONGWATCH_PATH, options(std::move(args)));
        EXPECT_TRUE(monitor->waitForOutput(waiting));
        return monitor;
    }

    std::string track(const std::string& name, std::string_view title, std::string_view artist,
                      std::string_view album = {}, std::string_view year = {})
    {
        std::string path = dir / name;
        testsupport::writeFile(path, testsupport::mpeg::frames({}, 20) +
                                         testsupport::mpeg::id3v1(title, artist, album, year));
        return path;
    }

    // Waits until the file holds exactly these bytes.
    bool holds(const std::string& path, const std::string& bytes)
    {
        return waitUntil([&] { return readFile(path) == bytes; });
    }

    // Waits until the player has answered n more requests with this path.
    bool answered(ChildProcess& player, const std::string& path, int more)
    {
        int now = player.countInOutput("query " + path + "\n");
        return waitUntil([&] { return player.countInOutput("query " + path + "\n") >= now + more; });
    }

    // Waits until the player has answered two more requests, whatever they
    // got: the monitor is then past its wait.
    bool pastTheWait(ChildProcess& player)
    {
        int now = player.countInOutput("query ");
        return waitUntil([&] { return player.countInOutput("query ") >= now + 2; });
    }

    testsupport::TempDir dir;
    std::string tmp = dir / "tmp";
    std::string runtime = dir / "run";
    std::string output = dir / "now.txt";
    std::string log = tmp + "/sg.log";
    std::string a, b, c;
    const std::string lineA = "sg: Kora \"Blue Rain\"";
    const std::string lineB = "sg: Lumo \"Red Sky\"";
    const std::string lineC = "sg: Saba \"Green Hill\"";
};

TEST_F(Monitor, UsageTextAndNothingElse)
{
    for (const char* ask : {"/?", "/h", "/H"}) {
        testsupport::RunResult r = testsupport::run(SONGWATCH_PATH, options({"/O:" + output, ask, "/L:"}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES("\r\n"
                     "Usage: songwatch </l:> </p:> <[/o:path_to_output_file]> <[/s:output_string]>\r\n"
                     "/l: - keep log, /p: - display paths\r\n"
                     "use \"~\" symbol in output string to denote a space, \"`\" for quote symbol (\"),\r\n"
                     "\"+\" to separate keywords\r\n"
                     "\r\n"
                     "output string format example:\r\n"
                     "  now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#\r\n",
                     r.out);
        EXPECT_BYTES("", r.err);
        EXPECT_FALSE(testsupport::exists(output));
        EXPECT_TRUE(testsupport::listDir(tmp).empty());
    }
}

TEST_F(Monitor, EscWhileWaitingEndsWithNothingElseWritten)
{
    auto monitor = startMonitor({"/O:" + output, "/L:"});
    monitor->send("\x1b");
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting, r.out);
    EXPECT_BYTES("", r.err);
    EXPECT_FALSE(testsupport::exists(output));
    EXPECT_TRUE(testsupport::listDir(tmp).empty());
}

TEST_F(Monitor, ExtendedKeyAndOtherKeysDoNotEndTheWait)
{
    auto monitor = startMonitor({"/O:" + output});
    monitor->send("\x1b[Ax\x1bOP");  // Up, a letter, F1
    ASSERT_TRUE(waitUntil([&] { return monitor->unreadInput() == 0; }));
    auto player = startPlayer();
    player->send("play " + a + "\n");
    EXPECT_TRUE(holds(output, lineA + "\r\n"));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + lineA + "\r\n", r.out);
}

TEST_F(Monitor, TrackChangesStopsAndTheEnd)
{
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output, "/L:", "/P:"});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    // The same path again is no new track.
    player->send("play " + a + "\n");
    ASSERT_TRUE(answered(*player, a, 2));
    player->send("play " + b + "\n");
    ASSERT_TRUE(holds(output, lineB + "\r\n"));
    // A stop empties the output file and forgets the track: b is never logged,
    // and a, played again, is a new track.
    player->send("stop\n");
    ASSERT_TRUE(holds(output, ""));
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    player->send("play " + c + "\n");
    ASSERT_TRUE(holds(output, lineC + "\r\n"));
    // The player goes: ten failed polls later the monitor ends by itself.
    player->send("quit\n");
    EXPECT_EQ(player->wait().exitCode, 0);
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + today() + "\r\n" +            //
                     lineA + "\r\n[" + a + "]\r\n" +     //
                     lineB + "\r\n[" + b + "]\r\n" +     //
                     lineA + "\r\n[" + a + "]\r\n" +     //
                     lineC + "\r\n[" + c + "]\r\n",
                 r.out);
    EXPECT_BYTES("", r.err);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    EXPECT_BYTES("\r\n" + today() + "\r\n" + a + "\r\n" + a + "\r\n", readFile(log).value_or("(missing)"));
}

TEST_F(Monitor, PlayLogGrowsRunByRun)
{
    // An old log whose end holds a Ctrl-Z: it is cut there, then appended to.
    testsupport::writeFile(log, "\r\n1.1.2000\r\nold.mp3\r\n\x1a junk");
    auto player = startPlayer();
    for (const auto& run : {std::vector<std::string>{a, b, c}, std::vector<std::string>{c, a}}) {
        auto monitor = startMonitor({"/L:"});
        ASSERT_TRUE(pastTheWait(*player));
        for (const std::string& path : run) {
            player->send("play " + path + "\n");
            ASSERT_TRUE(answered(*player, path, 1));
        }
        monitor->signal(SIGTERM);
        EXPECT_EQ(monitor->wait().exitCode, 0);
    }
    EXPECT_BYTES("\r\n1.1.2000\r\nold.mp3\r\n"                    //
                 "\r\n" + today() + "\r\n" + a + "\r\n" + b + "\r\n" +  //
                     "\r\n" + today() + "\r\n" + c + "\r\n",
                 readFile(log).value_or("(missing)"));
}

TEST_F(Monitor, UnopenableFileWarnsAndIsLoggedAtTheNextChange)
{
    const std::string missing = dir / "gone/x.mp3";
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output, "/L:"});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    player->send("play " + missing + "\n");
    ASSERT_TRUE(monitor->waitForOutput("Warning: " + missing + " doesn't exist\r\n"));
    EXPECT_BYTES(lineA + "\r\n", readFile(output).value_or(""));
    player->send("play " + b + "\n");
    ASSERT_TRUE(holds(output, lineB + "\r\n"));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + today() + "\r\n" + lineA + "\r\nWarning: " + missing + " doesn't exist\r\n" + lineB + "\r\n",
                 r.out);
    EXPECT_BYTES("\r\n" + today() + "\r\n" + missing + "\r\n", readFile(log).value_or("(missing)"));
}

TEST_F(Monitor, EndsAtTheRightFailedPoll)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int failedPolls;
    };
    const Row rows[] = {
        {"default allowance 4", {}, 10},
        {"/T:0", {"/T:0"}, 2},
        {"/T:$1 (hex)", {"/T:$1"}, 4},
        {"/T:abc counts as 0", {"/T:abc"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto player = startPlayer();
        std::vector<std::string> args = row.args;
        args.push_back("/O:" + output);
        auto monitor = startMonitor(args);
        player->send("play " + a + "\n");
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        player->send("hangup\n");  // each request: connection closed, no reply
        testsupport::RunResult r = monitor->wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(waiting + lineA + "\r\n", r.out);
        EXPECT_EQ(player->countInOutput("hungup\n"), row.failedPolls);
        EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    }
}

TEST_F(Monitor, FailuresAddUpOverTheRunAndTheSamePathIsNoNewTrack)
{
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    player->send("hangup 3\n");
    ASSERT_TRUE(waitUntil([&] { return player->countInOutput("hungup\n") == 3; }));
    ASSERT_TRUE(answered(*player, a, 2));
    player->send("hangup\n");
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(player->countInOutput("hungup\n"), 10);
    EXPECT_BYTES(waiting + lineA + "\r\n", r.out);
}

TEST_F(Monitor, NegativeAllowanceEndsAfterTheFirstPass)
{
    auto player = startPlayer();
    player->send("play " + a + "\n");
    ASSERT_TRUE(player->waitForOutput("play " + a + "\n"));
    testsupport::RunResult r = testsupport::run(SONGWATCH_PATH, options({"/T:-1", "/O:" + output}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + lineA + "\r\n", r.out);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    // One query ended the wait, one was the only pass.
    EXPECT_TRUE(waitUntil([&] { return player->countInOutput("query " + a + "\n") == 2; }));
}

TEST_F(Monitor, BusyPipeIsNoFailedPoll)
{
    auto player = startPlayer();
    auto monitor = startMonitor({"/T:0", "/O:" + output});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    // Requests held without a reply time out (121); with /T:0 two counted
    // failures would end the run before the fourth.
    player->send("busy\n");
    ASSERT_TRUE(waitUntil([&] { return player->countInOutput("held\n") >= 4; }, 20000));
    EXPECT_TRUE(monitor->running());
    player->send("hangup\n");
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(player->countInOutput("hungup\n"), 2);
}

TEST_F(Monitor, ReplyOf255BytesIsUsedWholeAndALongerOneIsAFailedPoll)
{
    const std::string full = dir / (std::string(255 - dir.path().size() - 1 - 4, 'n') + ".mp3");
    ASSERT_EQ(full.size(), 255u);
    const std::string longer = full + "x";
    auto player = startPlayer();
    auto monitor = startMonitor({"/T:0", "/O:" + output});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    player->send("play " + full + "\n");
    ASSERT_TRUE(monitor->waitForOutput("Warning: " + full + " doesn't exist\r\n"));
    player->send("play " + longer + "\n");
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(player->countInOutput("query " + longer + "\n"), 2);
    EXPECT_BYTES(waiting + lineA + "\r\nWarning: " + full + " doesn't exist\r\n", r.out);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
}

TEST_F(Monitor, StopSignalsEndItAsItsNormalEnd)
{
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        auto player = startPlayer();
        auto monitor = startMonitor({"/O:" + output, "/L:"});
        player->send("play " + a + "\n");
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        monitor->signal(number);
        testsupport::RunResult r = monitor->wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_BYTES("", readFile(output).value_or("(missing)"));
        testsupport::removeTree(log);
    }
    // While waiting for the player, too; no file is touched then.
    auto monitor = startMonitor({"/O:" + output});
    testsupport::removeTree(output);
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting, r.out);
    EXPECT_FALSE(testsupport::exists(output));
}

TEST_F(Monitor, ReaderOfItsOutputGoingAwayEndsItAsItsNormalEnd)
{
    // The reader takes the whole waiting text and goes; only then does the
    // player start, so the monitor's next line meets a closed pipe. (A reader
    // gone before the waiting text is out ends the monitor while it waits.)
    std::string readerGone = dir / "reader-gone";
    std::string status = dir / "status";
    std::string script = std::string("'") + SONGWATCH_PATH + "' '/O:" + output + "' | { head -c " +
                         std::to_string(waiting.size()) + " >/dev/null; touch '" + readerGone +
                         "'; }; echo ${PIPESTATUS[0]} > '" + status + "'";
    ChildProcess shell("/bin/bash", options({"-c", script}));
    ASSERT_TRUE(waitUntil([&] { return testsupport::exists(readerGone); }));
    auto player = startPlayer();
    player->send("play " + a + "\n");
    // The shell writes the monitor's exit status as one line once it has ended.
    ASSERT_TRUE(waitUntil([&] { return readFile(status).value_or("").find('\n') != std::string::npos; }, 20000));
    EXPECT_BYTES("0\n", *readFile(status));
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
}

TEST_F(Monitor, WarningTexts)
{
    auto player = startPlayer();
    player->send("play " + a + "\n");

    // The output file cannot be created: the monitor never touches it again.
    const std::string nowhere = dir / "nodir/now.txt";
    {
        auto monitor = startMonitor({"/O:" + nowhere});
        ASSERT_TRUE(monitor->waitForOutput(lineA + "\r\n"));
        monitor->signal(SIGTERM);
        testsupport::RunResult r = monitor->wait();
        EXPECT_BYTES(waiting + "warning: unable to create specified file\r\n" + lineA + "\r\n", r.out);
        EXPECT_FALSE(testsupport::exists(dir / "nodir"));
    }
    // An output path longer than an argument may be: its first 255 bytes
    // name another file, which is never created or emptied.
    {
        const std::string longPath = dir / std::string(260 - dir.path().size() - 1, 'o');
        const std::string cutPath = ("/O:" + longPath).substr(3, 252);
        testsupport::writeFile(cutPath, "another file\r\n");
        auto monitor = startMonitor({"/O:" + longPath});
        ASSERT_TRUE(monitor->waitForOutput(lineA + "\r\n"));
        monitor->signal(SIGTERM);
        testsupport::RunResult r = monitor->wait();
        EXPECT_BYTES(waiting + "warning: unable to create specified file\r\n" + lineA + "\r\n", r.out);
        EXPECT_BYTES("another file\r\n", readFile(cutPath).value_or("(missing)"));
        EXPECT_FALSE(testsupport::exists(longPath));
    }
    // TMP names no directory: no log, the rest works.
    {
        testsupport::RunOptions o = options({"/L:", "/O:" + output});
        o.env["TMP"] = dir / "absent";
        ChildProcess monitor(SONGWATCH_PATH, o);
        ASSERT_TRUE(monitor.waitForOutput(lineA + "\r\n"));
        EXPECT_BYTES(lineA + "\r\n", readFile(output).value_or(""));
        monitor.signal(SIGTERM);
        testsupport::RunResult r = monitor.wait();
        EXPECT_BYTES(waiting + "Warning: unable to create log file\r\n" + lineA + "\r\n", r.out);
        EXPECT_FALSE(testsupport::exists(dir / "absent"));
    }
    // TMP too long for the log's name: its first 255 bytes would name another
    // file, which is never appended to (nor cut at its Ctrl-Z).
    {
        std::string longTmp = dir / std::string(200, 't');
        longTmp += "/" + std::string(250 - longTmp.size() - 1, 'u');
        ASSERT_EQ(longTmp.size(), 250u);
        testsupport::makeDir(dir / std::string(200, 't'));
        testsupport::makeDir(longTmp);
        const std::string cutLog = longTmp + "/sg.l";
        testsupport::writeFile(cutLog, "another file\x1a");
        testsupport::RunOptions o = options({"/L:"});
        o.env["TMP"] = longTmp;
        ChildProcess monitor(SONGWATCH_PATH, o);
        ASSERT_TRUE(monitor.waitForOutput(lineA + "\r\n"));
        monitor.signal(SIGTERM);
        testsupport::RunResult r = monitor.wait();
        EXPECT_BYTES(waiting + "Warning: unable to create log file\r\n" + lineA + "\r\n", r.out);
        EXPECT_BYTES("another file\x1a", readFile(cutLog).value_or("(missing)"));
    }
    // The output file cannot be rewritten: the line still goes to the screen.
    {
        auto monitor = startMonitor({"/O:" + output});
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        testsupport::removeTree(output);
        testsupport::makeDir(output);
        player->send("play " + b + "\n");
        ASSERT_TRUE(monitor->waitForOutput(lineB + "\r\n"));
        monitor->signal(SIGTERM);
        testsupport::RunResult r = monitor->wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(waiting + lineA + "\r\nWarning: unable to rewrite output file\r\n" + lineB + "\r\n", r.out);
    }
}

// A line and its CR LF reach the play log and the output file in one write:
// a failure or a kill between two writes would leave a line without its end,
// with the next entry (or the next run's date line) joined to it.
TEST_F(Monitor, EveryLineReachesItsFileInOneWrite)
{
    const std::string strace = "/usr/bin/strace";
    if (!testsupport::exists(strace))
        GTEST_SKIP() << "no strace";
    const std::string trace = dir / "trace";
    auto player = startPlayer();
    testsupport::RunOptions o =
        options({"-y", "-s", "1000", "-e", "trace=write", "-o", trace, SONGWATCH_PATH, "/T:0", "/L:", "/O:" + output});
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under a tracer
    ChildProcess monitor(strace, o);
    ASSERT_TRUE(monitor.waitForOutput(waiting));
    for (const auto& [path, line] : {std::pair{a, lineA}, std::pair{b, lineB}, std::pair{c, lineC}}) {
        player->send("play " + path + "\n");
        ASSERT_TRUE(holds(output, line + "\r\n"));
    }
    player->send("quit\n");
    EXPECT_EQ(monitor.wait().exitCode, 0);
    EXPECT_BYTES("\r\n" + today() + "\r\n" + a + "\r\n" + b + "\r\n", readFile(log).value_or("(missing)"));
    int writes = 0;
    std::istringstream lines(readFile(trace).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("write(") == std::string::npos ||
            (line.find("sg.log>") == std::string::npos && line.find("now.txt>") == std::string::npos))
            continue;
        ++writes;
        EXPECT_NE(line.find("\\r\\n\", "), std::string::npos) << line;
    }
    // The header and two tracks; three lines for the output file.
    EXPECT_EQ(writes, 6);
}

TEST_F(Monitor, TemplateAndCyrillicPatchReachTheOutputFile)
{
    // A line longer than the title's 62 bytes goes whole to the screen and
    // the file; bytes 0x8D, 0xE0 and 0xB8 of a template that is not UTF-8
    // (code page 866) are patched too, and 0xF1 is written as its letter.
    const std::string templateText = "~now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#~\x8D\xE0\xB8";
    const std::string line = " now playing: _Kora_ #/Blue Rain#/ _Night Songs_ _#(2000)_# Hp\u0451";
    auto player = startPlayer();
    auto monitor = startMonitor({"/S:" + templateText, "/O:" + output});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, line + "\r\n"));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_BYTES(waiting + line + "\r\n", r.out);
}

TEST_F(Monitor, Utf8NamesAndTemplateKeepTheirLetters)
{
    // An untagged file with a UTF-8 name: artist and title come from the name
    // and keep their bytes ("и" is D0 B8), as does a template typed in UTF-8;
    // the tag's code-page-866 album still gets its replacements.
    std::string named = dir / "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE.mp3";
    testsupport::writeFile(named, testsupport::mpeg::frames({}, 20));
    std::string tagged = track("t.mp3", "Blue Rain", "Kora", "\xCD\xEE\xF7\xFC");
    const std::string templateText = "\xD0\xA1\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81:~+ARTIST~-~+TITLE+~ALBUM";
    auto player = startPlayer();
    auto monitor = startMonitor({"/S:" + templateText, "/O:" + output});
    player->send("play " + named + "\n");
    ASSERT_TRUE(holds(output, "\xD0\xA1\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81: "
                              "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE\r\n"));
    // Windows-1251 "Ночь" becomes code page 866, its capital EN a Latin H,
    // and reaches the file in UTF-8.
    player->send("play " + tagged + "\n");
    ASSERT_TRUE(holds(output, "\xD0\xA1\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81: Kora - Blue Rain "
                              "H\u043E\u0447\u044C\r\n"));
    monitor->signal(SIGTERM);
    (void)monitor->wait();
}

// Every line is UTF-8 in the letters of the rule, in the output file and on
// standard output: Windows-1251 tags through code page 866 (capital EN as a
// Latin H, in the album too), UTF-8 tags and names as they are, a name that
// is not UTF-8 as code page 866, each field in its own letters.
TEST_F(Monitor, LinesAreUtf8InTheLettersOfTheRule)
{
    const std::string nina1251 = "\xCD\xE8\xED\xE0", echo1251 = "\xDD\xF5\xEE \xED\xEE\xF7\xE8";
    const std::string untagged = testsupport::mpeg::frames({}, 20);
    const std::string name866 = dir / "\x8D\xA8\xAD\xA0 - \xED\xE5\xAE.mp3";
    const std::string nameUtf8 = dir / "Нина - эхо.mp3";
    testsupport::writeFile(name866, untagged);
    testsupport::writeFile(nameUtf8, untagged);
    struct Row {
        std::string path;
        std::string line;
    } rows[] = {
        {track("1251.mp3", echo1251, nina1251, "\xCD\xEE\xF7\xFC", "2003"), "Hина - Эхо ночи (Hочь) 2003"},
        {track("utf8.mp3", "Эхо ночи", "Нина", "Пари", "2003"), "Нина - Эхо ночи (Пари) 2003"},
        {track("mixed.mp3", echo1251, "Пари", "Night"), "Пари - Эхо ночи (Night)"},
        // 1251 "яма" is EF AC A0 in code page 866, valid UTF-8 by chance.
        {track("yama.mp3", "\xFF\xEC\xE0", "Kora"), "Kora - яма"},
        {name866, "Hина - эхо"},
        {nameUtf8, "Нина - эхо"},
    };
    auto player = startPlayer();
    auto monitor = startMonitor({"/S:ARTIST~-~TITLE+~(ALBUM)+~YEAR", "/O:" + output});
    std::string screen = waiting;
    for (const Row& row : rows) {
        player->send("play " + row.path + "\n");
        EXPECT_TRUE(holds(output, row.line + "\r\n")) << row.line << " / " << readFile(output).value_or("");
        screen += row.line + "\r\n";
    }
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_BYTES(screen, r.out);
}

// A tag's control bytes (a title-setting OSC, a screen clear) never reach
// the output file, which status bars and overlays show; those of the
// template, which the user typed, stay, and the screen keeps every byte.
TEST_F(Monitor, ControlBytesOfTheFieldsNeverReachTheOutputFile)
{
    const std::string evil = track("evil.mp3", "\x1B]2;owned\x07Song\x7F", "\x1B[2JKora\tX", "\r\nNight");
    auto player = startPlayer();
    auto monitor = startMonitor({"/S:ARTIST\t+TITLE+~ALBUM", "/O:" + output});
    player->send("play " + evil + "\n");
    ASSERT_TRUE(holds(output, "[2JKoraX\t]2;ownedSong Night\r\n")) << testsupport::escaped(readFile(output).value_or(""));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_BYTES(waiting + "\x1B[2JKora\tX\t\x1B]2;owned\x07Song\x7F \r\nNight\r\n", r.out);
}

// True when some run waits for a flock on the file (a "->" line of
// /proc/locks on its inode).
bool lockAwaited(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::istringstream locks(readFile("/proc/locks").value_or(""));
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    return false;
}

// The output file is emptied and written under the tools' lock, so that two
// monitors with one output file never leave a mix of their lines in it (one
// emptying it while the other writes): while another run holds the lock,
// the monitor leaves the file as it is and waits; then the new line goes in.
TEST_F(Monitor, OutputFileIsRewrittenOnlyUnderTheToolsLock)
{
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output});
    player->send("play " + a + "\n");
    ASSERT_TRUE(holds(output, lineA + "\r\n"));
    int held = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    player->send("play " + b + "\n");
    EXPECT_TRUE(waitUntil([&] { return lockAwaited(output) || readFile(output) != lineA + "\r\n"; }));
    EXPECT_BYTES(lineA + "\r\n", readFile(output).value_or("(missing)"));
    EXPECT_EQ(monitor->countInOutput(lineB), 0);
    ::close(held);
    EXPECT_TRUE(holds(output, lineB + "\r\n"));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + lineA + "\r\n" + lineB + "\r\n", r.out);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
}

// A template argument longer than 255 bytes is cut; a cut inside its last
// UTF-8 letter takes that letter off, and the rest keeps its letters.
TEST_F(Monitor, ATemplateCutInsideALetterLosesThatLetter)
{
    std::string letters;
    for (int i = 0; i < 127; ++i)
        letters += "и";  // D0 B8: 0xB8 is one that the replacements would change
    auto player = startPlayer();
    auto monitor = startMonitor({"/S:x" + letters, "/O:" + output});
    player->send("play " + a + "\n");
    const std::string line = "x" + letters.substr(0, 250);
    EXPECT_TRUE(holds(output, line + "\r\n")) << testsupport::escaped(readFile(output).value_or(""));
    monitor->signal(SIGTERM);
    EXPECT_BYTES(waiting + line + "\r\n", monitor->wait().out);
}

// ---- The play log among other runs and other users ---------------------------------------

// The play log's lines, each without its CR LF; a piece after the last CR LF
// (a line cut short) is the last element, marked so that it never matches.
std::vector<std::string> logLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    if (start < log.size())
        lines.push_back("(cut short) " + log.substr(start));
    return lines;
}

// The paths a monitor showed with /P:, in order.
std::vector<std::string> shownPaths(const std::string& out)
{
    std::vector<std::string> paths;
    for (const std::string& line : logLines(out))
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            paths.push_back(line.substr(1, line.size() - 2));
    return paths;
}

// Twelve monitors started together log one player that changes tracks
// faster than they poll, so that nearly every poll of every monitor appends
// to the one log within a few milliseconds of the others: each entry is
// there exactly once and every line is whole.
TEST_F(Monitor, TwelveMonitorsLogEveryEntryOnceAndWhole)
{
    std::vector<std::string> tracks;
    for (char name = 'd'; name <= 'i'; ++name)
        tracks.push_back(track(std::string(1, name) + ".mp3", std::string("Song ") + name, "Fast"));
    std::vector<std::string> playerArgs = {"-c", "-v", "-r", "-s", "0.15"};
    playerArgs.insert(playerArgs.end(), tracks.begin(), tracks.end());
    ChildProcess player(KTUNSIM_PATH, options(playerArgs));
    ASSERT_TRUE(player.waitForOutput("ready\n")) << player.err();
    std::vector<std::unique_ptr<ChildProcess>> monitors;
    for (int n = 0; n < 12; ++n)
        monitors.push_back(std::make_unique<ChildProcess>(SONGWATCH_PATH, options({"/L:", "/P:", "/T:0"})));
    for (auto& monitor : monitors)
        ASSERT_TRUE(waitUntil([&] { return monitor->countInOutput("]\r\n") >= 10; }, 30000));
    player.send("quit\n");
    std::map<std::string, int> expected;
    for (auto& monitor : monitors) {
        testsupport::RunResult r = monitor->wait();
        ASSERT_EQ(r.exitCode, 0);
        std::vector<std::string> paths = shownPaths(r.out);
        // Every track but the last one shown was followed by another.
        for (std::size_t n = 0; n + 1 < paths.size(); ++n)
            ++expected[paths[n]];
    }
    std::map<std::string, int> logged;
    int runs = 0, dates = 0;
    for (const std::string& line : logLines(readFile(log).value_or("")))
        if (line.empty())
            ++runs;
        else if (line == today())
            ++dates;
        else
            ++logged[line];
    EXPECT_EQ(runs, 12);
    EXPECT_EQ(dates, 12);
    EXPECT_EQ(logged, expected);
}

// On a full file system an entry that does not fit is left out whole, and
// so is a run header; the header then goes in with the run's first entry,
// so that no entry stands under an earlier run's date line. Every line of
// the log stays whole.
TEST_F(Monitor, AFullDiskLeavesEveryLineOfThePlayLogWhole)
{
    testsupport::TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    const std::string smallLog = dir / "small/sg.log";
    const std::string header = "\r\n" + today() + "\r\n";
    std::vector<std::string> paths;
    for (const char* name : {"first of the full disk", "second of the full disk", "third of the full disk",
                             "fourth of the full disk"})
        paths.push_back(track(std::string(name) + ".mp3", name, "Disk"));
    struct Row {
        const char* name;
        std::size_t roomInLastPage;  // bytes the log's last page still takes
        std::string expectedNew;     // what the run adds to the log
    };
    const Row rows[] = {
        // Neither the header nor the first entry fits: both go in with the
        // second entry, once there is room again.
        {"the header does not fit", 5, header + paths[1] + "\r\n" + paths[2] + "\r\n"},
        // The header fits, the first entry does not.
        {"an entry does not fit", header.size() + 20, header + paths[1] + "\r\n" + paths[2] + "\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier run that fills a page of the file system but for the
        // room of the row, and a filler that takes every other page.
        std::string earlier = "\r\n1.1.2000\r\n";
        const std::size_t size = 4096 - row.roomInLastPage;
        while (earlier.size() + 102 <= size)
            earlier += "/old/" + std::string(95, 'o') + "\r\n";
        earlier += "/o" + std::string(size - earlier.size() - 4, 'o') + "\r\n";
        ASSERT_EQ(earlier.size(), size);
        testsupport::writeFile(smallLog, earlier);
        {
            FILE* filler = std::fopen((dir / "small/filler").c_str(), "w");
            ASSERT_NE(filler, nullptr);
            std::setvbuf(filler, nullptr, _IONBF, 0);
            const std::string page(4096, 'f');
            while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
            }
            std::fclose(filler);
        }
        std::vector<std::string> playerArgs = {"-c", "-v", "-s", "3600"};
        playerArgs.insert(playerArgs.end(), paths.begin(), paths.end());
        testsupport::RunOptions o = options(playerArgs);
        o.env["TMP"] = dir / "small";
        ChildProcess player(KTUNSIM_PATH, o);
        ASSERT_TRUE(player.waitForOutput("ready\n")) << player.err();
        o.args = {"/L:"};
        ChildProcess monitor(SONGWATCH_PATH, o);
        ASSERT_TRUE(answered(player, paths[0], 2));
        player.send("next\n");  // the first track's entry meets the full disk
        ASSERT_TRUE(answered(player, paths[1], 2));
        testsupport::removeTree(dir / "small/filler");
        player.send("next\n");
        ASSERT_TRUE(answered(player, paths[2], 2));
        player.send("next\n");
        ASSERT_TRUE(answered(player, paths[3], 2));
        monitor.signal(SIGTERM);
        testsupport::RunResult r = monitor.wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(earlier + row.expectedNew, readFile(smallLog).value_or("(missing)"));
        player.send("quit\n");
        (void)player.wait();
    }
}

// A path that holds a line end would read back as several lines (here a
// false date line, which would start a run of its own for listmend); a 0x1A
// would end the log for its readers and be cut off, with the rest of its
// line, at the next append. Such a track is not logged; the others are.
TEST_F(Monitor, APathWithALineEndOrAnEndMarkIsNotLogged)
{
    for (const char* name : {"evil\n1.1.2001\nx.mp3", "evil\r1.1.2001\rx.mp3", "evil\x1a.mp3"}) {
        SCOPED_TRACE(testsupport::escaped(name));
        std::string evil = track(name, "Evil", "Nobody");
        std::vector<std::string> playerArgs = {"-c", "-v", "-s", "3600", a, evil, b, c};
        ChildProcess player(KTUNSIM_PATH, options(playerArgs));
        ASSERT_TRUE(player.waitForOutput("ready\n")) << player.err();
        auto monitor = startMonitor({"/L:", "/O:" + output});
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        player.send("next\n");
        ASSERT_TRUE(holds(output, "sg: Nobody \"Evil\"\r\n"));
        player.send("next\n");
        ASSERT_TRUE(holds(output, lineB + "\r\n"));
        player.send("next\n");
        ASSERT_TRUE(holds(output, lineC + "\r\n"));
        monitor->signal(SIGTERM);
        EXPECT_EQ(monitor->wait().exitCode, 0);
        EXPECT_BYTES("\r\n" + today() + "\r\n" + a + "\r\n" + b + "\r\n", readFile(log).value_or("(missing)"));
        player.send("quit\n");
        (void)player.wait();
        testsupport::removeTree(log);
        testsupport::removeTree(evil);
    }
}

// In a TMP that others may write to, a sg.log that is a link or another
// user's file is never appended to, cut, or followed to make a file: it
// counts as a log that cannot be opened or created. A log that does not
// exist is made, 0666 less the umask.
TEST_F(Monitor, ALinkOrAnotherUsersFileAtTheLogsNameIsNeverWritten)
{
    const std::string victim = dir / "victim.txt";
    const std::string nowhere = dir / "nowhere.txt";
    const std::string theirs = "\r\n1.1.2000\r\ntheirs.mp3\r\n\x1a";
    const bool root = ::geteuid() == 0;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
        bool warned;
        std::string logAfter;  // "(link)" when the name must still be a link
    };
    const std::string ownRun = "\r\n" + today() + "\r\n" + a + "\r\n";
    const Row rows[] = {
        {"no log yet", false, [] {}, false, ownRun},
        {"a link to the user's file", false, [&] { std::filesystem::create_symlink(victim, log); }, true, "(link)"},
        {"a link to no file", false, [&] { std::filesystem::create_symlink(nowhere, log); }, true, "(link)"},
        {"another user's log", true,
         [&] {
             testsupport::writeFile(log, theirs);
             ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
         },
         true, theirs},
    };
    auto player = startPlayer();
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root) {
            skipped = true;
            continue;
        }
        testsupport::writeFile(victim, "the user's own text\x1a tail");
        row.plant();
        player->send("play " + a + "\n");
        auto monitor = startMonitor({"/L:", "/O:" + output});
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        player->send("play " + b + "\n");
        ASSERT_TRUE(holds(output, lineB + "\r\n"));
        ASSERT_TRUE(answered(*player, b, 2));
        monitor->signal(SIGTERM);
        testsupport::RunResult r = monitor->wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(waiting + (row.warned ? "Warning: unable to create log file" : today()) + "\r\n" + lineA +
                         "\r\n" + lineB + "\r\n",
                     r.out);
        EXPECT_BYTES("the user's own text\x1a tail", readFile(victim).value_or("(missing)"));
        EXPECT_FALSE(testsupport::exists(nowhere));
        if (row.logAfter == "(link)") {
            EXPECT_TRUE(std::filesystem::is_symlink(log));
        } else {
            EXPECT_BYTES(row.logAfter, readFile(log).value_or("(missing)"));
            struct stat st {};
            ASSERT_EQ(::lstat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, row.needsRoot ? 0644u : (0666u & ~mask));
        }
        testsupport::removeTree(log);
    }
    if (skipped)
        GTEST_SKIP() << "another user's file needs root to make";
}

// A link or another user's file that takes the log's place during a run:
// the entries of that time are lost without a message, and the file is
// never touched.
TEST_F(Monitor, ALogReplacedDuringTheRunLosesItsEntriesSilently)
{
    const std::string victim = dir / "victim.txt";
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"a link", false, [&] { std::filesystem::create_symlink(victim, log); }},
        {"another user's file", true,
         [&] {
             testsupport::writeFile(log, "theirs\r\n");
             ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
         }},
    };
    auto player = startPlayer();
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root) {
            skipped = true;
            continue;
        }
        testsupport::writeFile(victim, "the user's own text\r\n");
        player->send("play " + a + "\n");
        auto monitor = startMonitor({"/L:", "/O:" + output});
        ASSERT_TRUE(holds(output, lineA + "\r\n"));
        EXPECT_BYTES("\r\n" + today() + "\r\n", readFile(log).value_or("(missing)"));
        const std::string planted = row.needsRoot ? "theirs\r\n" : "the user's own text\r\n";
        testsupport::removeTree(log);
        row.plant();
        player->send("play " + b + "\n");
        ASSERT_TRUE(holds(output, lineB + "\r\n"));
        ASSERT_TRUE(answered(*player, b, 2));
        monitor->signal(SIGTERM);
        testsupport::RunResult r = monitor->wait();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(waiting + today() + "\r\n" + lineA + "\r\n" + lineB + "\r\n", r.out);
        EXPECT_BYTES("the user's own text\r\n", readFile(victim).value_or("(missing)"));
        EXPECT_BYTES(planted, readFile(log).value_or("(missing)"));
        testsupport::removeTree(log);
    }
    if (skipped)
        GTEST_SKIP() << "another user's file needs root to make";
}

// ---- On a terminal -----------------------------------------------------------------

class MonitorOnTerminal : public Monitor {
protected:
    testsupport::PtyOptions ptyOptions(std::vector<std::string> args)
    {
        testsupport::PtyOptions o;
        o.args = std::move(args);
        o.env = {{"TMP", tmp}, {"XDG_RUNTIME_DIR", runtime}};
        return o;
    }
};

TEST_F(MonitorOnTerminal, LineOnTheClearedScreenAndTheFirst62BytesAsTitle)
{
    const std::string line = "now playing: _Kora_ #/Blue Rain#/ _Night Songs_ _#(2000)_# on the air!";
    ASSERT_EQ(line.size(), 70u);
    auto player = startPlayer();
    testsupport::PtyProgram monitor(
        SONGWATCH_PATH, ptyOptions({"/S:now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#~on~the~air!",
                                    "/O:" + output, "/P:"}));
    player->send("play " + a + "\n");
    ASSERT_TRUE(monitor.waitForText("[" + a + "]")) << monitor.screenText();
    // The screen was cleared: the line stands at the top, the path under it.
    EXPECT_EQ(monitor.rowText(1), line);
    EXPECT_EQ(monitor.rowText(2), "[" + a + "]");
    ASSERT_FALSE(monitor.titles().empty());
    EXPECT_EQ(monitor.titles().back(), line.substr(0, 62));
    EXPECT_BYTES(line + "\r\n", readFile(output).value_or(""));
    monitor.signal(SIGTERM);
    ASSERT_TRUE(monitor.waitForExit());
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_TRUE(monitor.mode().canonical);
    EXPECT_TRUE(monitor.mode().echo);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
}

// The title is the line's first 62 bytes of UTF-8, never part of a letter:
// "Лума - " and 25 of the 30 "ы" (61 bytes), from a Windows-1251 tag.
TEST_F(MonitorOnTerminal, TitleOfCyrillicLettersIsCutBetweenLetters)
{
    const std::string title1251(30, '\xFB'), title(
        "ыыыыыыыыыыыыыыыыыыыыыыыыыыыыыы");
    const std::string path = track("x.mp3", title1251, "\xCB\xF3\xEC\xE0");
    auto player = startPlayer();
    testsupport::PtyProgram monitor(SONGWATCH_PATH, ptyOptions({"/S:ARTIST~-~TITLE", "/O:" + output}));
    player->send("play " + path + "\n");
    ASSERT_TRUE(monitor.waitForText("Лума - " + title)) << monitor.screenText();
    EXPECT_EQ(monitor.rowText(1), "Лума - " + title);
    // The title is set just after the line is shown.
    ASSERT_TRUE(monitor.waitFor([&] { return !monitor.titles().empty(); }));
    EXPECT_BYTES("Лума - " + title.substr(0, 50), monitor.titles().back());
    EXPECT_BYTES("Лума - " + title + "\r\n", readFile(output).value_or(""));
    monitor.signal(SIGTERM);
    ASSERT_TRUE(monitor.waitForExit());
}

TEST_F(MonitorOnTerminal, EscGivesUpAndLeavesTheScreenAndTheTerminalAsTheyWere)
{
    testsupport::PtyProgram monitor(SONGWATCH_PATH, ptyOptions({"/O:" + output}));
    ASSERT_TRUE(monitor.waitForText("Waiting for KTUN pipe... Press Esc to quit."));
    monitor.send("\x1b[B");  // Down: an extended key, not Esc
    monitor.send("q");
    monitor.send("\x1b");
    ASSERT_TRUE(monitor.waitForExit());
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_EQ(monitor.screenText(), "Waiting for KTUN pipe... Press Esc to quit.\n");
    EXPECT_TRUE(monitor.titles().empty());
    EXPECT_TRUE(monitor.mode().canonical);
    EXPECT_TRUE(monitor.mode().echo);
    EXPECT_FALSE(testsupport::exists(output));
}

// ---- Control bytes and mixed letters ---------------------------------------------------

// A C1 control (U+0080-U+009F) of a UTF-8 field is a control as the bytes
// below 0x20 are: it never reaches the output file; the screen keeps it.
TEST_F(Monitor, C1ControlsOfTheFieldsNeverReachTheOutputFile)
{
    const std::string evil = track("c1.mp3", "Song\xC2\x80", "Kora\xC2\x9B" "2J\xC2\x9F");
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output});
    player->send("play " + evil + "\n");
    ASSERT_TRUE(holds(output, "sg: Kora2J \"Song\"\r\n")) << testsupport::escaped(readFile(output).value_or(""));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_BYTES(waiting + "sg: Kora\xC2\x9B" "2J\xC2\x9F \"Song\xC2\x80\"\r\n", r.out);
}

// The first max bytes of UTF-8 text, less a letter cut at the end.
std::string utf8Head(const std::string& text, std::size_t max)
{
    std::size_t end = std::min(max, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Backspaces, a tab and a bell in a tag show as pictures: nothing of the
// template before them is erased, and the cursor moves only at the line end.
TEST_F(MonitorOnTerminal, ControlBytesOfATagShowAsPicturesAndEraseNothing)
{
    const std::string evil = track("bs.mp3", "a\tb\ac", std::string(10, '\b') + "EVIL");
    auto player = startPlayer();
    testsupport::PtyProgram monitor(SONGWATCH_PATH, ptyOptions({"/O:" + output, "/P:"}));
    player->send("play " + evil + "\n");
    ASSERT_TRUE(monitor.waitForText("[" + evil + "]")) << monitor.screenText();
    EXPECT_EQ(monitor.rowText(1), "sg: ◘◘◘◘◘◘◘◘◘◘EVIL \"a○b•c\"");
    EXPECT_EQ(monitor.rowText(2), "[" + evil + "]");
    EXPECT_BYTES("sg: EVIL \"abc\"\r\n", readFile(output).value_or(""));
    monitor.signal(SIGTERM);
    ASSERT_TRUE(monitor.waitForExit());
}

// An untagged file whose name is not UTF-8 (code page 866 "Ой") in a UTF-8
// folder: its whole path is the title, and the folder keeps its UTF-8
// letters in the line, the title and the output file, as on the path line.
TEST_F(MonitorOnTerminal, AUtf8FolderInAPathThatIsNotUtf8KeepsItsLetters)
{
    testsupport::makeDir(dir / "Музыка");
    const std::string path = dir / "Музыка/\x8E\xA9.mp3";
    testsupport::writeFile(path, testsupport::mpeg::frames({}, 20));
    const std::string line = "sg: \"" + dir.path() + "/Музыка/Ой.mp3\"";
    auto player = startPlayer();
    testsupport::PtyProgram monitor(SONGWATCH_PATH, ptyOptions({"/O:" + output, "/P:"}));
    player->send("play " + path + "\n");
    ASSERT_TRUE(monitor.waitForText("[" + dir.path() + "/Музыка/Ой.mp3]")) << monitor.screenText();
    EXPECT_EQ(monitor.rowText(1), line);
    EXPECT_BYTES(line + "\r\n", readFile(output).value_or(""));
    ASSERT_TRUE(monitor.waitFor([&] { return !monitor.titles().empty(); }));
    EXPECT_BYTES(utf8Head(line, 62), monitor.titles().back());
    monitor.signal(SIGTERM);
    ASSERT_TRUE(monitor.waitForExit());
}

}  // namespace

namespace {

// ---- Locks that others hold ------------------------------------------------------------

// A stop signal ends the monitor at once even while it waits for the tools'
// lock on the output file, which another run of the same user holds and
// never lets go: the monitor ends as its normal end does, output file
// emptied, while the lock is still held.
TEST_F(Monitor, AStopSignalEndsItDuringALockWait)
{
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        auto player = startPlayer();
        auto monitor = startMonitor({"/O:" + output});
        ASSERT_TRUE(pastTheWait(*player));
        int held = ::open(output.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // Told of the track, the monitor waits for the lock to write its line.
        player->send("play " + a + "\n");
        ASSERT_TRUE(answered(*player, a, 1));
        EXPECT_BYTES("", readFile(output).value_or("(missing)"));
        monitor->signal(number);
        testsupport::RunResult r = monitor->wait();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES("", readFile(output).value_or("(missing)"));
        ::close(held);
    }
}

// Another user who may read the play log and the output file holds the
// tools' lock on both all along: every track is shown, logged and written
// all the same, each a little later, and the monitor ends as usual.
TEST_F(Monitor, AnotherUsersLocksDelayButNeverStopIt)
{
    testsupport::TestUser victim("sgtest-victim");
    testsupport::TestUser other("sgtest-other");
    if (!victim.available() || !other.available())
        GTEST_SKIP() << (victim.available() ? other.why() : victim.why());
    testsupport::setMode(dir.path(), 0755);
    victim.own(dir.path());
    testsupport::setMode(tmp, 0755);
    auto player = std::make_unique<ChildProcess>(testsupport::setprivPath,
                                                 testsupport::asUser(victim, KTUNSIM_PATH, options({"-c", "-v"})));
    ASSERT_TRUE(player->waitForOutput("ready\n")) << player->err();
    auto monitor = std::make_unique<ChildProcess>(
        testsupport::setprivPath, testsupport::asUser(victim, SONGWATCH_PATH, options({"/O:" + output, "/L:"})));
    ASSERT_TRUE(monitor->waitForOutput(waiting));
    ASSERT_TRUE(waitUntil([&] { return testsupport::exists(log) && testsupport::exists(output); }));
    const std::string logPath = log, outputPath = output;
    testsupport::Attacker holder(other, [logPath, outputPath] {
        int first = ::open(logPath.c_str(), O_RDONLY);
        int second = ::open(outputPath.c_str(), O_RDONLY);
        if (first >= 0 && second >= 0 && ::flock(first, LOCK_EX) == 0 && ::flock(second, LOCK_EX) == 0)
            for (;;)
                ::pause();
        ::close(first);
        ::close(second);
    });
    int probes[2] = {::open(log.c_str(), O_RDONLY), ::open(output.c_str(), O_RDONLY)};
    auto heldByOther = [&] {
        for (int probe : probes)
            if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
                ::flock(probe, LOCK_UN);
                return false;
            }
        return true;
    };
    ASSERT_TRUE(waitUntil(heldByOther));
    for (const std::string* track : {&a, &b, &c}) {
        player->send("play " + *track + "\n");
        ASSERT_TRUE(holds(output, (track == &a ? lineA : track == &b ? lineB : lineC) + "\r\n"));
    }
    ASSERT_TRUE(waitUntil([&] { return monitor->countInOutput(lineC) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return readFile(log) == "\r\n" + today() + "\r\n" + a + "\r\n" + b + "\r\n"; }));
    EXPECT_TRUE(heldByOther());
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES(waiting + today() + "\r\n" + lineA + "\r\n" + lineB + "\r\n" + lineC + "\r\n", r.out);
    EXPECT_BYTES("", readFile(output).value_or("(missing)"));
    for (int probe : probes)
        ::close(probe);
}

}  // namespace

// ---- Tags of today's taggers ----------------------------------------------------------

namespace {

// LAME writes both tags; its ID3v1 tag holds "?" for every Cyrillic letter,
// its ID3v2 tag the letters themselves, which win.
TEST_F(Monitor, LameCyrillicTagsShowTheirLetters)
{
    const std::string raw = dir / "silence.raw";
    const std::string path = dir / "lame.mp3";
    testsupport::writeFile(raw, std::string(8000, '\0'));
    testsupport::RunResult made = testsupport::run(
        "/bin/sh", {"-c", "lame --silent -r -s 44.1 --bitwidth 16 -m m --add-id3v2 --tt 'Синий дождь' "
                          "--ta 'Кора' '" + raw + "' '" + path + "' 2>/dev/null"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string line = "sg: Кора \"Синий дождь\"";
    auto player = startPlayer();
    auto monitor = startMonitor({"/O:" + output});
    player->send("play " + path + "\n");
    ASSERT_TRUE(holds(output, line + "\r\n"));
    monitor->signal(SIGTERM);
    testsupport::RunResult r = monitor->wait();
    EXPECT_BYTES(waiting + line + "\r\n", r.out);
}

}  // namespace

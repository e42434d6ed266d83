// The built listclock with standard output a terminal (a pty read back
// through a terminal emulator) and a pipe: a list line's control bytes show
// on the terminal and never act on it, and reach a pipe unchanged.
#include <gtest/gtest.h>

#include <string>

#include "pty.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// A list whose lines would set the title, fill the clipboard and clear the
// screen, and one with a C1 control sequence introducer (U+009B).
const std::string hostileList =
    "\x1b]2;pwned\a\n"
    "\x1b]52;c;ZXZpbA==\a\n"
    "\x1b[2J\n"
    "\xC2\x9B" "2J\n";

TEST(ListclockOnATerminal, ControlBytesOfAListShowAsPictures)
{
    TempDir dir;
    writeFile("list.m3u", hostileList);
    PtyOptions options;
    options.args = {"list.m3u"};
    options.env = {{"TMP", dir.path()}};
    PtyProgram p(LISTCLOCK_PATH, options);
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find("\xC2\x9B"), std::string::npos) << p.output();
    EXPECT_TRUE(p.titles().empty());
    EXPECT_EQ(p.screenText(),
              "←]2;pwned•\n"
              "error accessing file ←]2;pwned•\n"
              "←]52;c;ZXZpbA==•\n"
              "error accessing file ←]52;c;ZXZpbA==•\n"
              "←[2J\n"
              "error accessing file ←[2J\n"
              "?2J\n"
              "error accessing file ?2J\n"
              "Overall duration is 0:00\n");
}

TEST(ListclockOnATerminal, ToAPipeTheLinesGoUnchanged)
{
    TempDir dir;
    writeFile("list.m3u", hostileList);
    RunOptions options;
    options.args = {"list.m3u"};
    options.env = {{"TMP", dir.path()}};
    RunResult r = run(LISTCLOCK_PATH, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_BYTES("\x1b]2;pwned\a\r\nerror accessing file \x1b]2;pwned\a\r\n"
                 "\x1b]52;c;ZXZpbA==\a\r\nerror accessing file \x1b]52;c;ZXZpbA==\a\r\n"
                 "\x1b[2J\r\nerror accessing file \x1b[2J\r\n"
                 "\xC2\x9B" "2J\r\nerror accessing file \xC2\x9B" "2J\r\n"
                 "Overall duration is 0:00\r\n",
                 r.out);
}

}  // namespace

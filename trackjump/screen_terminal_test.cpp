// The console as a user sees it: screendemo runs under a pseudo-terminal and
// its screen is read back through libvterm; and the same program with its
// standard output a file or a pipe writes plain CR LF lines only.

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "pty.h"
#include "testsupport.h"

namespace {

using testsupport::CellColours;
using testsupport::PtyProgram;
using testsupport::PtyOptions;
using testsupport::ScreenPosition;

const std::string demo = SCREENDEMO_PATH;

PtyOptions scene(const char* name)
{
    PtyOptions options;
    options.args = {name};
    return options;
}

// ANSI colour indexes as libvterm reports them.
constexpr int defaultColour = -1;
constexpr int ansiBlue = 4;
constexpr int ansiCyan = 6;
constexpr int ansiBrightYellow = 11;
constexpr int ansiBrightWhite = 15;

TEST(ScreenOnTerminal, PictureShowsTextColoursFrameBarAndTitle)
{
    PtyProgram p(demo, scene("picture"));
    ASSERT_TRUE(p.waitForExit()) << p.screenText();
    EXPECT_EQ(p.exitCode(), 0) << p.err();

    // Row 1: a code-page-866 word; row 2: a UTF-8 file name.
    EXPECT_EQ(p.rowText(1), "Привет");
    EXPECT_EQ(p.rowText(2), "Музыка/Кино - Группа крови.mp3");
    EXPECT_EQ(p.rowText(3), "yellow on blue");
    EXPECT_EQ(p.colours(1, 3), (CellColours{ansiBrightYellow, ansiBlue}));
    EXPECT_EQ(p.colours(14, 3), (CellColours{ansiBrightYellow, ansiBlue}));
    EXPECT_EQ(p.colours(15, 3), (CellColours{defaultColour, defaultColour}));
    EXPECT_EQ(p.colours(1, 1), (CellColours{defaultColour, defaultColour}));

    // The double-line frame over columns 25-55, rows 11-14.
    EXPECT_EQ(p.text(25, 11, 31), "╔═════════════════════════════╗");
    EXPECT_EQ(p.text(25, 12, 31), "║ Skipping...                 ║");
    EXPECT_EQ(p.text(25, 13, 31), "║ █████████████████▒▒▒▒▒▒▒▒▒▒ ║");
    EXPECT_EQ(p.text(25, 14, 31), "╚═════════════════════════════╝");
    EXPECT_EQ(p.rowText(10), "");
    EXPECT_EQ(p.rowText(15), "");

    // The frame keeps the colours its cells had; the interior is white on cyan.
    for (int column : {25, 40, 55})
        for (int row : {11, 14})
            EXPECT_EQ(p.colours(column, row), (CellColours{defaultColour, defaultColour})) << column << "," << row;
    EXPECT_EQ(p.colours(25, 12), (CellColours{defaultColour, defaultColour}));
    for (int column : {26, 27, 40, 53, 54})
        for (int row : {12, 13})
            EXPECT_EQ(p.colours(column, row), (CellColours{ansiBrightWhite, ansiCyan})) << column << "," << row;

    ASSERT_EQ(p.titles().size(), 1u);
    EXPECT_EQ(p.titles()[0], "screendemo – Привет");

    // Nothing cleared at the end; the cursor waits below the box, shown.
    EXPECT_TRUE(p.cursorVisible());
    EXPECT_EQ(p.cursor(), (ScreenPosition{1, 15}));
}

// Only what changed is written: the whole scene, three lines and the box,
// takes less than a full screen of cells would (2000 cells, 3 bytes and
// more each), and the screen is never cleared.
TEST(ScreenOnTerminal, PictureWritesNoFullScreen)
{
    PtyProgram p(demo, scene("picture"));
    ASSERT_TRUE(p.waitForExit());
    EXPECT_LT(p.output().size(), 1500u) << testsupport::escaped(p.output());
    EXPECT_EQ(p.output().find("\x1b[2J"), std::string::npos);
}

TEST(ScreenOnTerminal, ScrollingKeepsTheLinesThatLeaveTheTop)
{
    PtyProgram p(demo, scene("scroll"));
    ASSERT_TRUE(p.waitForExit());
    // 30 lines and the empty line after them: 25 rows hold lines 7-30.
    ASSERT_EQ(p.scrollback().size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.scrollback()[i], "line " + std::to_string(i + 1));
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(p.rowText(row), "line " + std::to_string(row + 6));
    EXPECT_EQ(p.rowText(25), "");
    EXPECT_EQ(p.cursor(), (ScreenPosition{1, 25}));
}

struct KeyRow {
    const char* name;
    const char* typed;
    const char* shown;
};

constexpr KeyRow keyRows[] = {
    {"letter", "a", "key 97 0"},
    {"Enter", "\r", "key 13 0"},
    {"Up (CSI)", "\x1b[A", "key 0 72"},
    {"Down with Ctrl", "\x1b[1;5B", "key 0 80"},
    {"F1 (SS3)", "\x1bOP", "key 0 59"},
    {"Del", "\x1b[3~", "key 0 83"},
    {"F12", "\x1b[24~", "key 0 134"},
    {"Alt+x", "\x1bx", "key 0 0"},
};

TEST(ScreenOnTerminal, KeysAreReadOneByOneAndLoneEscEnds)
{
    PtyProgram p(demo, scene("keys"));
    ASSERT_TRUE(p.waitForText("ready"));
    ASSERT_TRUE(p.waitFor([&] { return !p.mode().canonical; }));
    EXPECT_FALSE(p.mode().echo);
    EXPECT_TRUE(p.mode().signals);
    int row = 2;
    for (const KeyRow& k : keyRows) {
        p.send(k.typed);
        EXPECT_TRUE(p.waitFor([&] { return p.rowText(row) == k.shown; })) << k.name << ": " << p.screenText();
        ++row;
    }
    p.send("\x1b");
    ASSERT_TRUE(p.waitForExit()) << p.screenText();
    EXPECT_EQ(p.rowText(row), "esc");
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.mode().canonical);
    EXPECT_TRUE(p.mode().echo);
}

struct SignalRow {
    const char* name;
    int signal;
    const char* typed;  // or sent as a signal when empty
};

constexpr SignalRow signalRows[] = {
    {"Ctrl+C", SIGINT, "\x03"},
    {"SIGTERM", SIGTERM, ""},
    {"SIGHUP", SIGHUP, ""},
};

TEST(ScreenOnTerminal, StopSignalRestoresTheTerminalAndEndsTheProgram)
{
    for (const SignalRow& s : signalRows) {
        PtyProgram p(demo, scene("hold"));
        ASSERT_TRUE(p.waitForText("held")) << s.name;
        ASSERT_TRUE(p.waitFor([&] { return !p.mode().canonical && !p.cursorVisible(); })) << s.name;
        if (*s.typed)
            p.send(s.typed);
        else
            p.signal(s.signal);
        ASSERT_TRUE(p.waitForExit()) << s.name;
        EXPECT_EQ(p.exitSignal(), s.signal) << s.name;
        EXPECT_TRUE(p.mode().canonical) << s.name;
        EXPECT_TRUE(p.mode().echo) << s.name;
        EXPECT_TRUE(p.cursorVisible()) << s.name;
        EXPECT_EQ(p.cursor(), (ScreenPosition{1, 2})) << s.name;
        EXPECT_EQ(p.rowText(1), "held") << s.name;
    }
}

TEST(ScreenOnTerminal, CaughtStopSignalEndsTheProgramItsOwnWay)
{
    PtyProgram p(demo, scene("catch"));
    ASSERT_TRUE(p.waitForText("catching"));
    ASSERT_TRUE(p.waitFor([&] { return !p.mode().canonical; }));
    p.send("\x03");
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.rowText(2), "stopped by signal 2");
    EXPECT_TRUE(p.mode().canonical);
    EXPECT_TRUE(p.mode().echo);
    EXPECT_TRUE(p.cursorVisible());
}

TEST(ScreenOnTerminal, SecondStopSignalEndsAProgramThatCatchesThem)
{
    PtyProgram p(demo, scene("stubborn"));
    ASSERT_TRUE(p.waitForText("stubborn"));
    ASSERT_TRUE(p.waitFor([&] { return !p.mode().canonical; }));
    p.signal(SIGTERM);
    ASSERT_TRUE(p.waitForText("flag raised"));
    EXPECT_FALSE(p.exited());
    p.signal(SIGTERM);
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitSignal(), SIGTERM);
    EXPECT_TRUE(p.mode().canonical);
    EXPECT_TRUE(p.mode().echo);
    EXPECT_EQ(p.cursor(), (ScreenPosition{1, 3}));
}

// A terminal smaller than the screen: the lines that do not fit go to the
// scrollback, and the box is cut at the right edge.
TEST(ScreenOnTerminal, SmallerTerminal)
{
    PtyOptions options = scene("scroll");
    options.rows = 24;
    PtyProgram p(demo, options);
    ASSERT_TRUE(p.waitForExit());
    ASSERT_EQ(p.scrollback().size(), 7u);
    EXPECT_EQ(p.scrollback()[0], "line 1");
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(p.rowText(row), "line " + std::to_string(row + 7));
    EXPECT_EQ(p.rowText(24), "");

    options = scene("picture");
    options.columns = 50;
    PtyProgram narrow(demo, options);
    ASSERT_TRUE(narrow.waitForExit());
    EXPECT_EQ(narrow.rowText(1), "Привет");
    EXPECT_EQ(narrow.rowText(11), "                        ╔═════════════════════════");
    EXPECT_EQ(narrow.rowText(13), "                        ║ █████████████████▒▒▒▒▒▒▒");
    EXPECT_EQ(narrow.cursor(), (ScreenPosition{1, 15}));
}

// ---- The terminal's width ---------------------------------------------------------

// Lines wrap at the terminal's edge, whatever its width: on 40 columns a line
// of 100 letters takes three rows and loses none; on 120 it takes one.
TEST(ScreenOnTerminal, LinesWrapAtTheTerminalsEdge)
{
    PtyOptions options = scene("wrap");
    options.columns = 40;
    PtyProgram narrow(demo, options);
    ASSERT_TRUE(narrow.waitForExit());
    EXPECT_EQ(narrow.exitCode(), 0);
    EXPECT_EQ(narrow.screenText(), "0........Я1........Я2........Я3........Я\n"
                                   "4........Я5........Я6........Я7........Я\n"
                                   "8........Я9........Я\n"
                                   "end\n");

    options.columns = 120;
    PtyProgram wide(demo, options);
    ASSERT_TRUE(wide.waitForExit());
    EXPECT_EQ(wide.screenText(), "0........Я1........Я2........Я3........Я4........Я5........Я6........Я7........Я"
                                 "8........Я9........Я\n"
                                 "end\n");
}

// On 40 columns the progress box keeps its place (columns 25 to 55, rows 11
// to 14) in the screen of 80 columns, and shows as far as the terminal goes;
// on 120 it is where it is on 80.
TEST(ScreenOnTerminal, TheBoxKeepsItsPlaceOnAnyWidth)
{
    PtyOptions options = scene("picture");
    options.columns = 40;
    PtyProgram narrow(demo, options);
    ASSERT_TRUE(narrow.waitForExit());
    EXPECT_EQ(narrow.rowText(11), "                        ╔═══════════════");
    EXPECT_EQ(narrow.rowText(13), "                        ║ ██████████████");
    EXPECT_EQ(narrow.rowText(2), "Музыка/Кино - Группа крови.mp3");

    options.columns = 120;
    PtyProgram wide(demo, options);
    ASSERT_TRUE(wide.waitForExit());
    EXPECT_EQ(wide.rowText(11), "                        ╔═════════════════════════════╗");
    EXPECT_EQ(wide.rowText(13), "                        ║ █████████████████▒▒▒▒▒▒▒▒▒▒ ║");
    EXPECT_EQ(wide.rowText(14), "                        ╚═════════════════════════════╝");
    EXPECT_EQ(wide.cursor(), (ScreenPosition{1, 15}));
}

// A resize is followed: after the terminal grows from 40 to 120 columns the
// next line wraps at 120.
TEST(ScreenOnTerminal, AResizeIsFollowed)
{
    PtyOptions options = scene("resize");
    options.columns = 40;
    PtyProgram p(demo, options);
    ASSERT_TRUE(p.waitForText("ready 40"));
    p.resize(120, 25);
    ASSERT_TRUE(p.waitForExit());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.screenText(), "ready 40\n"
                              "0........Я1........Я2........Я3........Я4........Я5........Я6........Я7........Я"
                              "8........Я9........Я\n"
                              "now 120\n");
}

// ---- Off a terminal -----------------------------------------------------------------

const std::string plainPicture = std::string("\x8F\xE0\xA8\xA2\xA5\xE2\r\n") +
                                 "Музыка/Кино - Группа крови.mp3\r\n"
                                 "yellow on blue\r\n";

TEST(ScreenOffTerminal, FileGetsPlainLinesOnly)
{
    testsupport::TempDir dir;
    testsupport::RunResult r = testsupport::run("/bin/sh", {"-c", "exec \"$0\" picture > out.txt", demo});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::optional<std::string> out = testsupport::readFile(dir / "out.txt");
    ASSERT_TRUE(out);
    EXPECT_BYTES(plainPicture, *out);
}

TEST(ScreenOffTerminal, PipeGetsPlainLinesOnly)
{
    testsupport::RunResult r = testsupport::run(demo, {"picture"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_BYTES(plainPicture, r.out);

    r = testsupport::run(demo, {"scroll"});
    std::string lines;
    for (int i = 1; i <= 30; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    EXPECT_BYTES(lines, r.out);
}

}  // namespace

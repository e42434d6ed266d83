// trackjump on a terminal: the built program runs under a pseudo-terminal and
// the test reads the screen through a terminal emulator, as the user sees it.

#include <string>

#include <gtest/gtest.h>

#include "pty.h"
#include "testsupport.h"

namespace {

using testsupport::makeDir;
using testsupport::PtyOptions;
using testsupport::PtyProgram;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The box of the copy: a double frame over columns 25 to 55 and rows 11 to
// 14, "Skipping..." from column 27 of row 12, and at the end a full bar of 27
// cells in row 13, white on cyan inside; the cursor hidden during the copy
// and shown again after it.
TEST(TrackjumpScreen, ProgressBoxEndsFullAndTheCursorComesBack)
{
    struct Row {
        const char* name;
        std::size_t size;
    };
    const Row rows[] = {
        {"a track of 300 blocks and a bit", 300 * 1024 + 7},
        {"an empty track: drawn once, full", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir temp;
        makeDir(temp / "tmp");
        const std::string track = temp / "a.mp3";
        const std::string content(row.size, '\x5A');
        writeFile(track, content);
        // No activity marker: the wait ends after one poll.
        writeFile(temp / "tmp/sgprobe.txt", track + "\r\n");
        PtyOptions options;
        options.env["TMP"] = temp / "tmp";

        PtyProgram program(TRACKJUMP_PATH, options);
        ASSERT_TRUE(program.waitForExit());

        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.rowText(1), "Attempting to skip " + track + "...");
        EXPECT_EQ(program.text(25, 11, 31), "╔" + repeated("═", 29) + "╗");
        EXPECT_EQ(program.text(25, 12, 31), "║ Skipping...                 ║");
        EXPECT_EQ(program.text(25, 13, 31), "║ " + repeated("█", 27) + " ║");
        EXPECT_EQ(program.text(25, 14, 31), "╚" + repeated("═", 29) + "╝");
        const testsupport::CellColours whiteOnCyan{15, 6};
        for (int column = 26; column <= 54; ++column) {
            EXPECT_EQ(program.colours(column, 12), whiteOnCyan) << "column " << column << " of row 12";
            EXPECT_EQ(program.colours(column, 13), whiteOnCyan) << "column " << column << " of row 13";
        }
        // Hidden for the copy (ECMA-48 "?25l"), visible at the end.
        const std::string& out = program.output();
        std::size_t hidden = out.find("\x1b[?25l");
        EXPECT_NE(hidden, std::string::npos) << "the cursor was never hidden";
        std::size_t shown = out.rfind("\x1b[?25h");
        EXPECT_TRUE(shown != std::string::npos && shown > hidden) << "the cursor was not shown after the copy";
        EXPECT_TRUE(program.cursorVisible());
        EXPECT_TRUE(readFile(track) == content) << "the track's bytes differ";
    }
}

}  // namespace

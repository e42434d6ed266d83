/*
 * Drives the console through its public calls and checks the cells it keeps, the bytes it sends
 * and how an emulated terminal shows them. The fixture collects output in a string. startForTest
 * picks terminal or plain output and begins anew, so table-driven tests call it before each case.
 * Tests of exact bytes empty the string after the step that isn't under test, while tests of the
 * picture feed the output to a fresh emulator. The last tests change the terminal's size and
 * compare the model, which keeps at least 80 x 25 cells, with what a smaller or larger terminal
 * shows.
 */
#include "console.h"

#include <string>

#include <gtest/gtest.h>

#include "pty.h"
#include "testsupport.h"

namespace {

namespace console = platform::console;

// The cells from (left, row) to (right, row) as UTF-8.
std::string cells(int left, int right, int row)
{
    // The second half of a wide character yields an empty string, so the result can hold fewer
    // characters than there are cells: a wide character in columns 1 and 2 gives that one
    // character, with no blank after it.
    std::string text;
    for (int c = left; c <= right; ++c)
        text += console::cellText(c, row);
    return text;
}

// Starts off a terminal; a test that needs terminal output calls startForTest again with true.
// TearDown passes null because the string is a member and dies with the fixture, while the
// console's state lives on.
class Console : public ::testing::Test {
protected:
    void SetUp() override { console::startForTest(&out, false); }
    void TearDown() override { console::startForTest(nullptr, false); }
    std::string out;
};

// ---- The screen model --------------------------------------------------------

struct TextRow {
    const char* name;
    // Left, top, right, bottom, with both edges included: {5, 3, 9, 4} is five columns by two
    // rows.
    console::Window window;
    const char* text;
    // The window's rows after writing, from its top.
    std::vector<std::string> rows;
    // Counted from 1 inside the window, not on the screen: "abc" in a window that starts at column
    // 5 leaves the cursor at {4, 1}.
    console::Position cursor;
};

// The cursor moves on as soon as a row's last column is filled, and a full last row scrolls
// without waiting for another character. With five columns and two rows, "abcdefghijkl" puts abcde
// and fghij on the rows, scrolls, and then writes kl on the blank last row, leaving the cursor at
// {3, 2}. A line feed alone moves down but not left, so in "ab\ncd" the c lands in column 3.
const TextRow textRows[] = {
    {"fits", {5, 3, 9, 4}, "abc", {"abc  ", "     "}, {4, 1}},
    {"wraps after the last column", {5, 3, 9, 4}, "abcdefg", {"abcde", "fg   "}, {3, 2}},
    {"scrolls at the last line", {5, 3, 9, 4}, "abcdefghijkl", {"fghij", "kl   "}, {3, 2}},
    {"a full last line scrolls at once", {5, 3, 9, 4}, "abcdefghij", {"fghij", "     "}, {1, 2}},
    {"line feed keeps the column", {5, 3, 9, 4}, "ab\ncd", {"ab   ", "  cd "}, {5, 2}},
    {"carriage return to the left edge", {5, 3, 9, 4}, "abc\rX", {"Xbc  ", "     "}, {2, 1}},
    {"line feed at the last line scrolls", {5, 3, 9, 4}, "a\r\nb\r\nc", {"b    ", "c    "}, {2, 2}},
    // Only CR and LF move the cursor: BS, TAB, BEL and ESC are pictures, one
    // cell each, so that no text erases or moves what is shown.
    {"backspace is a picture", {5, 3, 9, 4}, "\bab\b\b\bX", {"◘ab◘◘", "◘X   "}, {3, 2}},
    {"tab is a picture", {1, 1, 12, 2}, "a\tb", {"a○b         ", "            "}, {4, 1}},
    {"bell is a picture", {5, 3, 9, 4}, "a\ab", {"a•b  ", "     "}, {4, 1}},
    {"escape is a picture", {5, 3, 9, 4}, "\x1b[2J", {"←[2J ", "     "}, {5, 1}},
};

TEST_F(Console, TextFollowsTheWindowRules)
{
    for (const TextRow& r : textRows) {
        // Window, cursor, attribute and cells would otherwise carry over from the case before.
        console::startForTest(&out, false);
        console::setAttribute(0x07);
        // Mark the screen so that cells outside the window show if touched.
        for (int row = 1; row <= 25; ++row)
            for (int c = 1; c <= 80; ++c)
                console::putCellChar(c, row, '.');
        console::showBuffer();
        console::setWindow(r.window);
        // Removes the dots inside the window, so that cells the text doesn't reach read as the
        // blanks the table expects.
        console::clearWindow();
        console::write(r.text);
        for (std::size_t i = 0; i < r.rows.size(); ++i)
            EXPECT_EQ(cells(r.window.left, r.window.right, r.window.top + static_cast<int>(i)), r.rows[i])
                << r.name << ", row " << i + 1;
        EXPECT_EQ(console::cursor().column, r.cursor.column) << r.name;
        EXPECT_EQ(console::cursor().row, r.cursor.row) << r.name;
        // Outside the window nothing changed.
        EXPECT_EQ(console::cellText(r.window.left - 1 > 0 ? r.window.left - 1 : r.window.right + 1, r.window.top), ".")
            << r.name;
        // A scroll or wrap that ran past the window would disturb the dots here. The row below
        // must exist, so a window in the table has to end above row 25. The check before this one
        // looks at the cell left of the window, or right of it when the window starts at column 1:
        // column 13 for {1, 1, 12, 2}.
        EXPECT_EQ(cells(1, 80, r.window.bottom + 1), std::string(80, '.')) << r.name;
    }
}

TEST_F(Console, SetWindowAndClearPutTheCursorAtTheTopLeft)
{
    console::write("hello");
    console::setWindow({10, 5, 20, 8});
    EXPECT_EQ(console::cursor().column, 1);
    EXPECT_EQ(console::cursor().row, 1);
    console::write("x");
    // Cell functions take screen coordinates whatever the window is, so the window's {1, 1} is
    // cell (10, 5).
    EXPECT_EQ(console::cellChar(10, 5), 'x');

    // Moves the cursor away from the corner first; otherwise the checks after clearWindow would
    // pass even if it left the cursor alone.
    console::setCursor(4, 3);
    console::setAttribute(0x1E);
    console::clearWindow();
    EXPECT_EQ(console::cursor().column, 1);
    EXPECT_EQ(console::cursor().row, 1);
    for (int row = 5; row <= 8; ++row) {
        EXPECT_EQ(console::cellChar(10, row), ' ');
        // The clear fills with the current attribute, from edge to edge of the window; columns 9
        // and 21, just outside, keep the 0x07 they had.
        EXPECT_EQ(console::cellAttr(10, row), 0x1E);
        EXPECT_EQ(console::cellAttr(20, row), 0x1E);
        EXPECT_EQ(console::cellAttr(21, row), 0x07);
        EXPECT_EQ(console::cellAttr(9, row), 0x07);
    }
    // Setting a window erases nothing: the text written before it is still on row 1.
    EXPECT_EQ(console::cellChar(1, 1), 'h');

    // A window that is empty or off the screen is refused or clipped.
    console::setWindow({30, 5, 29, 8});
    // Right 29 is less than left 30, so the call is refused and the earlier window stays in force.
    EXPECT_EQ(console::window().left, 10);
    console::setWindow({70, 20, 99, 99});
    EXPECT_EQ(console::window().right, 80);
    EXPECT_EQ(console::window().bottom, 25);
}

// The foreground is the low four bits of the attribute and the background the high four, so each
// setter must keep the other half: 0x07 becomes 0x0E with foreground 14, then 0x3E with background
// 3, then 0x31 with foreground 1.
TEST_F(Console, ForegroundAndBackgroundAreSetApart)
{
    console::setAttribute(0x07);
    console::setForeground(14);
    EXPECT_EQ(console::attribute(), 0x0E);
    console::setBackground(3);
    EXPECT_EQ(console::attribute(), 0x3E);
    console::setForeground(1);
    EXPECT_EQ(console::attribute(), 0x31);
    console::setBackground(8 + 4);  // red, blinking
    EXPECT_EQ(console::attribute(), 0xC1);
    console::write("a");
    EXPECT_EQ(console::cellAttr(1, 1), 0xC1);
}

TEST_F(Console, CellsKeepTheOtherByte)
{
    console::setAttribute(0x1E);
    console::write("ab");
    console::putCellChar(1, 1, 0xC9);
    EXPECT_EQ(console::cellAttr(1, 1), 0x1E);
    console::putCellAttr(2, 1, 0x3F);
    EXPECT_EQ(console::cellChar(2, 1), 'b');
    // Two bytes a cell, character first: offset 0 is the character of column 1 and offset 3 the
    // attribute of column 2.
    EXPECT_EQ(console::videoBuffer()[0], 0xC9);
    EXPECT_EQ(console::videoBuffer()[3], 0x3F);
    console::putCellChar(81, 1, 'x');  // off the screen: nothing
    console::putCellChar(1, 26, 'x');
    // Without a range check, column 81 of row 1 would come out as index 80, which is column 1 of
    // row 2, so this is the cell that would show it.
    EXPECT_EQ(console::cellChar(1, 2), ' ');
    EXPECT_EQ(console::cellText(1, 1), "╔");
}

// ---- How text becomes cells ---------------------------------------------------

struct DecodeRow {
    const char* name;
    std::string text;
    // A wide character needs two entries, the second one empty, and a combining mark shares its
    // letter's entry, because the cursor check counts the entries.
    std::vector<std::string> cells;  // from column 1 of row 1
    std::string bytes;               // the cells' character bytes
};

// A character that code page 866 has is stored as its byte there, so UTF-8 D0 9A is kept as 8A;
// one that it lacks is stored as a question mark, and the second half of a wide character as a
// blank. E0 AE AA is a well-formed UTF-8 sequence, yet after the 866 bytes of another word it must
// be read as three letters. An unfinished sequence at the end takes no cell. Two literals are
// split before a "b" because a hex escape would take that letter as another digit.
const DecodeRow decodeRows[] = {
    {"code page 866", "\x8F\xE0\xA8\xA2\xA5\xE2", {"П", "р", "и", "в", "е", "т"}, "\x8F\xE0\xA8\xA2\xA5\xE2"},
    {"UTF-8", "Привет", {"П", "р", "и", "в", "е", "т"}, "\x8F\xE0\xA8\xA2\xA5\xE2"},
    // A code-page-866 tag and a UTF-8 file name in one line.
    {"mixed", "\xAA\xA8\xAD\xAE \xD0\x9A\xD0\xB8", {"к", "и", "н", "о", " ", "К", "и"}, "\xAA\xA8\xAD\xAE \x8A\xA8"},
    // "рок" alone in code page 866 is UTF-8 by accident; next to another word it is not.
    {"866 word that looks like UTF-8", "\x90\xE3\xE1 \xE0\xAE\xAA", {"Р", "у", "с", " ", "р", "о", "к"},
     "\x90\xE3\xE1 \xE0\xAE\xAA"},
    {"UTF-8 cut inside its last character", "\xD0\x9A\xD0", {"К"}, "\x8A"},
    {"accented Latin has no 866 byte", "\xC3\xA9t\xC3\xA9", {"é", "t", "é"}, "?t?"},
    {"control bytes are pictures", "a\x1b[1m\x7F", {"a", "←", "[", "1", "m", "⌂"}, "a\x1B[1m\x7F"},
    {"byte 0 is a blank", std::string("a\0b", 3), {"a", " ", "b"}, std::string("a\0b", 3)},
    {"C1 controls in UTF-8", "a\xC2\x9B" "b", {"a", "\xEF\xBF\xBD", "b"}, "a?b"},
    {"wide characters take two cells", "日本x", {"日", "", "本", "", "x"}, "? ? x"},
    {"a combining mark joins its letter", "\xD0\xB8\xCC\x86x", {"\xD0\xB8\xCC\x86", "x"}, "\xA8x"},
    {"format characters are dropped", "a\xE2\x80\x8B" "b", {"a", "b"}, "ab"},
};

TEST_F(Console, TextIsUtf8WhereValidAndCodePage866Elsewhere)
{
    for (const DecodeRow& r : decodeRows) {
        console::startForTest(&out, false);
        console::write(r.text);
        for (std::size_t i = 0; i < r.cells.size(); ++i)
            EXPECT_EQ(console::cellText(static_cast<int>(i) + 1, 1), r.cells[i]) << r.name << ", cell " << i + 1;
        std::string bytes;
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            bytes += static_cast<char>(console::cellChar(static_cast<int>(i) + 1, 1));
        EXPECT_BYTES(r.bytes, bytes) << r.name;
        // Shows that nothing was written past the listed cells: the five entries of the
        // wide-character case leave the cursor in column 6.
        EXPECT_EQ(console::cursor().column, static_cast<int>(r.cells.size()) + 1) << r.name;
    }
}

TEST_F(Console, WideCharacterWrapsWholeAndLosesItsHalfWhenOverwritten)
{
    console::setWindow({1, 1, 5, 3});
    // After abcd only column 5 is free and the wide character needs two, so it moves to the next
    // row whole and column 5 stays blank.
    console::write("abcd日");
    EXPECT_EQ(cells(1, 5, 1), "abcd ");
    EXPECT_EQ(cells(1, 2, 2), "日");
    // Column 2 holds the second half. Overwriting it must also blank the first half in column 1,
    // since half a wide character can't be shown.
    console::setCursor(2, 2);
    console::write("x");  // over the second half
    EXPECT_EQ(cells(1, 2, 2), " x");
}

TEST_F(Console, CodePage866WriteNeverReadsUtf8)
{
    // D0 9A would be one Cyrillic letter if read as UTF-8, as write does; here it must stay two
    // cells.
    console::writeCp866("\xDB\xB1\xD0\x9A");
    EXPECT_EQ(cells(1, 4, 1), "█▒╨Ъ");
}

// ---- What goes out -----------------------------------------------------------------

TEST_F(Console, OffTerminalTextIsPlainLinesAndNothingElse)
{
    console::writeLine("one");
    // A lone line feed goes out as CR LF, while a CR LF already in the text is not given a second
    // CR.
    console::write("two\nthree\r\n");
    console::clearWindow();
    console::setTitle("title");
    console::hideCursor();
    console::putCellChar(1, 1, 'x');
    console::showBuffer();
    console::beginPicture();
    // Text between beginPicture and endPicture reaches the cells but not plain output.
    console::write("in a picture");
    console::endPicture();
    console::write("\x8F\xE0\xA8\x1b");
    EXPECT_BYTES("one\r\ntwo\r\nthree\r\n\x8F\xE0\xA8\x1b", out);
}

struct OutputRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*act)();
    const char* expected;
};

// At the start the terminal's column and colours are unknown, hence the leading move to column 1
// and the reset. Attributes have blue as their lowest colour bit and the terminal's codes have
// red, so the numbers change: in 0x3F, background 3 is cyan, sent as 46, and foreground 15 is sent
// as 97. Foreground 7 sends no code and leaves the terminal's own colour, so 0x17 gives just 44.
// Bit 7 adds 5 for blinking. Hiding the cursor twice sends one sequence.
const OutputRow outputRows[] = {
    {"first text", [] { console::write("hello"); }, "\x1b[1G\x1b[0mhello"},
    {"colours", [] { console::setAttribute(0x3F); console::write("x"); console::setAttribute(0xCC); console::write("y"); },
     "\x1b[1G\x1b[0;97;46mx\x1b[0;91;41;5my"},
    {"default foreground on blue", [] { console::setAttribute(0x17); console::write("x"); }, "\x1b[1G\x1b[0;44mx"},
    {"text never sends its control bytes", [] { console::write("a\x1b[31mb"); }, "\x1b[1G\x1b[0ma←[31mb"},
    {"line end gives the terminal a new line", [] { console::writeLine("a"); console::write("b"); },
     "\x1b[1G\x1b[0ma\r\nb"},
    {"title, controls dropped", [] { console::setTitle("x\x1b]0;evil\ay"); }, "\x1b]2;x]0;evily\x1b\\\x1b[1G"},
    {"cursor hidden and shown", [] { console::hideCursor(); console::hideCursor(); console::showCursor(); },
     "\x1b[?25l\x1b[1G\x1b[?25h"},
};

TEST_F(Console, OnTerminalSequencesAreExact)
{
    for (const OutputRow& r : outputRows) {
        console::startForTest(&out, true);
        // Drops anything sent by the start itself, so that the comparison covers the action alone.
        out.clear();
        r.act();
        EXPECT_BYTES(r.expected, out) << r.name;
    }
}

TEST_F(Console, OnTerminalOnlyChangedCellsAreWritten)
{
    console::startForTest(&out, true);
    console::write("hello world");
    out.clear();

    console::putCellChar(1, 1, 'J');
    EXPECT_BYTES("", out);  // stored, not shown yet
    console::showBuffer();
    // One cell is redrawn, then the cursor goes back to column 12, just after the eleven letters
    // of "hello world". No colour is sent because the terminal already has the right one.
    EXPECT_BYTES("\x1b[1GJ\x1b[12G", out);

    out.clear();
    console::showBuffer();  // nothing changed
    EXPECT_BYTES("", out);

    // Clearing a used line erases it in one go.
    out.clear();
    console::clearWindow();
    EXPECT_BYTES("\x1b[1G\x1b[K", out);
}

TEST_F(Console, OnTerminalAWholeScreenScrollScrollsTheTerminal)
{
    console::startForTest(&out, true);
    console::setCursor(1, 25);
    console::write("x");
    out.clear();
    console::writeLine("");
    // The terminal's own line feed at its last line; the new line is blank.
    EXPECT_BYTES("\x1b[1G\r\n", out);
    // The model has to scroll together with the terminal, or later drawing would land a row off.
    EXPECT_EQ(console::cellText(1, 24), "x");
}

// What the rendered bytes look like on an emulated terminal.
struct ScreenRow {
    const char* name;
    void (*act)();
    std::vector<std::string> rows;  // from row 1; the rest blank
};

// In the first case the window covers columns 2 to 4, so abc and def fill its two rows, it
// scrolls, and g follows. The x in columns 1 and 5 must stay, which rules out the terminal's own
// scroll. Bytes put with putCellChar stay off the terminal during a later write until showBuffer
// is called.
const ScreenRow screenRows[] = {
    {"a scroll inside a window", [] { console::write("xxxxx"); console::setWindow({2, 1, 4, 2}); console::write("abcdefg"); },
     {"xdefx", " g"}},
    {"wide characters and marks", [] { console::write("日本x\xD0\xB8\xCC\x86!"); }, {"日本x\xD0\xB8\xCC\x86!"}},
    {"a wide character over a narrow pair and back", [] { console::write("abc"); console::setCursor(1, 1);
         console::write("日"); console::setCursor(2, 1); console::write("z"); },
     {" zc"}},
    {"clearing after text", [] { console::writeLine("hello"); console::write("world"); console::clearWindow();
         console::write("ok"); },
     {"ok"}},
    {"a coloured clear is drawn", [] { console::setWindow({1, 1, 3, 1}); console::setAttribute(0x30);
         console::clearWindow(); console::setAttribute(0x07); console::setWindow({}); console::write("ab"); },
     {"ab"}},
    {"cells shown only by showBuffer", [] { console::write("ab"); console::putCellChar(1, 1, 0xC9);
         console::write("c"); },
     {"abc"}},
    {"the whole buffer shown", [] { console::write("ab"); console::putCellChar(1, 1, 0xC9);
         console::putCellChar(5, 2, 0xBA); console::showBuffer(); },
     {"╔b", "    ║"}},
};

TEST_F(Console, OnTerminalTheScreenShowsTheCells)
{
    for (const ScreenRow& r : screenRows) {
        console::startForTest(&out, true);
        out.clear();
        r.act();
        testsupport::TerminalScreen screen;
        screen.feed(out);
        for (int row = 1; row <= 25; ++row) {
            // Rows beyond the list must be empty, so a stray character anywhere on the 25 rows
            // fails the case.
            std::string expected = static_cast<std::size_t>(row) <= r.rows.size() ? r.rows[row - 1] : "";
            EXPECT_EQ(screen.rowText(row), expected) << r.name << ", row " << row;
        }
    }
    // A coloured clear shows as colour on blanks; the rest keeps the
    // terminal's own colours.
    console::startForTest(&out, true);
    out.clear();
    console::setWindow({1, 1, 3, 1});
    console::setAttribute(0x30);
    console::clearWindow();
    testsupport::TerminalScreen screen;
    screen.feed(out);
    EXPECT_EQ(screen.colours(3, 1), (testsupport::CellColours{0, 6}));  // black on cyan
    EXPECT_EQ(screen.colours(4, 1), (testsupport::CellColours{-1, -1}));
}

TEST_F(Console, OnTerminalAShortTerminalShowsTheLowestLines)
{
    // Rows come before columns here, while resizeForTest and TerminalScreen take columns first.
    console::startForTest(&out, true, 20);
    for (int i = 1; i <= 24; ++i)
        console::writeLine("line " + std::to_string(i));
    console::setCursor(1, 1);
    console::write("top");  // row 1 is off this terminal: not drawn
    console::setCursor(1, 10);
    console::write("ten");
    testsupport::TerminalScreen screen(80, 20);
    screen.feed(out);
    ASSERT_EQ(screen.scrollback().size(), 5u);
    EXPECT_EQ(screen.scrollback()[0], "line 1");
    EXPECT_EQ(screen.rowText(1), "line 6");
    EXPECT_EQ(screen.rowText(5), "tene 10");
    EXPECT_EQ(screen.rowText(19), "line 24");
}

// ---- The terminal's size ----------------------------------------------------------

// 100 letters, numbered every ten.
std::string hundred()
{
    // Ten groups of a digit, eight dots and one Cyrillic letter: 100 columns but 110 bytes, as
    // that letter takes two bytes in UTF-8.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += std::to_string(i) + "........Я";
    return text;
}

TEST_F(Console, ANarrowTerminalWrapsTextAtItsEdgeAndKeepsTheBuffer)
{
    console::startForTest(&out, true, 25, 40);
    EXPECT_EQ(console::columns(), 80);
    EXPECT_EQ(console::rows(), 25);
    EXPECT_EQ(console::fullWindow().right, 40);
    EXPECT_EQ(console::window().right, 40);
    // Wraps at the window's edge into 40, 40 and 20 columns, so the next text starts on row 4.
    console::writeLine(hundred());
    console::write("next");
    testsupport::TerminalScreen screen(40, 25);
    screen.feed(out);
    EXPECT_EQ(screen.rowText(1), "0........Я1........Я2........Я3........Я");
    EXPECT_EQ(screen.rowText(2), "4........Я5........Я6........Я7........Я");
    EXPECT_EQ(screen.rowText(3), "8........Я9........Я");
    EXPECT_EQ(screen.rowText(4), "next");
    EXPECT_EQ(screen.cursor(), (testsupport::ScreenPosition{5, 4}));

    // The buffer keeps its 80 columns: a cell right of the terminal's edge
    // is stored (and not drawn).
    console::putCellChar(60, 10, 0xC9);
    console::showBuffer();
    EXPECT_EQ(console::cellText(60, 10), "╔");
    // Row 10 starts at 9 * 160 and column 60 is 59 cells of two bytes further on; the narrow
    // terminal must not change this layout.
    EXPECT_EQ(console::videoBuffer()[9 * 160 + 59 * 2], 0xC9);
    EXPECT_EQ(console::screen().right, 80);
}

TEST_F(Console, AWideTallTerminalGivesALargerScreen)
{
    console::startForTest(&out, true, 40, 120);
    EXPECT_EQ(console::columns(), 120);
    EXPECT_EQ(console::rows(), 40);
    EXPECT_EQ(console::window().right, 120);
    EXPECT_EQ(console::window().bottom, 40);
    console::writeLine(hundred());
    for (int i = 2; i <= 42; ++i)
        console::writeLine("line " + std::to_string(i));
    testsupport::TerminalScreen screen(120, 40);
    screen.feed(out);
    // 42 lines and the empty one after them on 40 rows: three scrolled away.
    ASSERT_EQ(screen.scrollback().size(), 3u);
    EXPECT_EQ(screen.scrollback()[0], hundred());  // whole, not wrapped at 80
    EXPECT_EQ(screen.rowText(1), "line 4");
    EXPECT_EQ(screen.rowText(39), "line 42");
    // Cells beyond the video buffer are cells like any other.
    console::setCursor(110, 40);
    console::write("edge");
    EXPECT_EQ(cells(110, 113, 40), "edge");
    EXPECT_EQ(console::cellChar(110, 40), 'e');
    console::putCellChar(120, 40, 'X');
    console::showBuffer();  // the buffer's cells only
    EXPECT_EQ(console::cellText(120, 40), "X");
}

TEST_F(Console, AResizeIsFollowedAtTheNextOperation)
{
    console::startForTest(&out, true, 25, 40);
    console::writeLine("before");
    console::resizeForTest(120, 30);
    EXPECT_EQ(console::columns(), 120);
    EXPECT_EQ(console::rows(), 30);
    EXPECT_EQ(console::window().right, 120);  // the text's window follows
    EXPECT_EQ(console::cellText(1, 1), "b");  // cells keep their places
    console::writeLine(hundred());

    // Narrower again: the text wraps at the new edge; a window of the
    // program's own is only clipped.
    console::resizeForTest(30, 30);
    // The model never gets narrower than 80 columns; what follows the terminal down to 30 is the
    // text's window.
    EXPECT_EQ(console::columns(), 80);
    EXPECT_EQ(console::window().right, 30);
    // Cut by bytes: four groups of 11 and one digit make 45 bytes, which are 41 columns, shown as
    // 30 on row 3 and 11 on row 4.
    console::write(hundred().substr(0, 45));
    EXPECT_EQ(cells(1, 30, 3), "0........Я1........Я2........Я");
    EXPECT_EQ(cells(1, 14, 4), "3........Я4   ");
    console::setWindow({50, 5, 100, 10});
    console::resizeForTest(70, 20);
    EXPECT_EQ(console::rows(), 25);
    EXPECT_EQ(console::window().left, 50);
    // A window set by the program is clipped to the screen's 80 columns, not to the terminal's 70.
    EXPECT_EQ(console::window().right, 80);

    // What the terminal shows: the line before the first resize, the long
    // line whole at 120 columns, then the cut one at 30.
    testsupport::TerminalScreen screen(120, 30);
    screen.feed(out);
    EXPECT_EQ(screen.rowText(1), "before");
    EXPECT_EQ(screen.rowText(2), hundred());
    EXPECT_EQ(screen.rowText(3), "0........Я1........Я2........Я");
    EXPECT_EQ(screen.rowText(4), "3........Я4");
}

TEST_F(Console, ALowerScreenKeepsTheCursorsRow)
{
    console::startForTest(&out, true, 40, 80);
    for (int i = 1; i <= 35; ++i)
        console::writeLine("line " + std::to_string(i));
    EXPECT_EQ(console::cursor().row, 36);
    console::resizeForTest(80, 30);
    // The six top rows gave way: the cursor's row is the last one.
    EXPECT_EQ(console::rows(), 30);
    EXPECT_EQ(console::cursor().row, 30);
    EXPECT_EQ(cells(1, 7, 29), "line 35");
    // Line n is now on row n - 6, because the cursor was on row 36 and the last row is 30.
    EXPECT_EQ(cells(1, 6, 1), "line 7");
    console::write("end");
    EXPECT_EQ(cells(1, 3, 30), "end");
}

TEST_F(Console, OffATerminalNothingChanges)
{
    console::startForTest(&out, false);
    console::resizeForTest(40, 10);
    EXPECT_EQ(console::columns(), 80);
    EXPECT_EQ(console::rows(), 25);
    EXPECT_EQ(console::window().right, 80);
    console::writeLine(hundred());
    // Plain output keeps the line whole: the model's wrap at column 80 must not put a line break
    // into it.
    EXPECT_BYTES(hundred() + "\r\n", out);
    EXPECT_EQ(cells(1, 20, 2), "8........Я9........Я");  // the model wraps at 80
}

}  // namespace

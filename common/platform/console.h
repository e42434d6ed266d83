// The console: a screen of cells (character byte, attribute byte), a text
// window with 1-based screen corners, a cursor inside it and a current
// attribute (foreground bits 0-3, background bits 4-6, blink bit 7). Writing a
// character puts it at the cursor and advances the cursor; after the window's
// last column the cursor goes to the left edge of the next line; a line feed
// moves down a line and a carriage return to the left edge; at the window's
// last line the window scrolls up by one line. Setting the window puts the
// cursor at its top-left corner; clearing it fills it with blanks in the
// current attribute and does the same.
//
// The screen's size. Off a terminal the screen is 80 x 25. On a terminal it
// is as large as the terminal, but never smaller than 80 x 25: columns 1-80
// of rows 1-25 are the logical video buffer, 2000 (character, attribute) byte
// pairs in row-major order, 160 bytes a row, at one address for the whole run,
// that a program may write straight into and then show with showBuffer(); the
// progress box is drawn there, at its fixed place. Text starts in the whole
// screen as its window, but only as wide as the terminal: on a 40-column
// terminal text wraps at column 40, so no line loses a letter, while the
// screen keeps its 80 columns for the buffer (what lies right of column 40,
// the right part of a box, is not shown). A resize (SIGWINCH) is followed at
// the next operation: the screen takes the new size (never below 80 x 25),
// the window that text started in takes the new width, another window is
// clipped to the screen; cells keep their places, and the top rows give way
// when the cursor's row would fall off a lower screen.
//
// Text and cells. A byte put into a cell is a character of code page 866
// (whose box-drawing bytes are those of code page 437; bytes 0x00-0x1F and
// 0x7F show as the code page's pictures, 0x00 as a blank). Text written
// through the layer is read as follows: when the whole text is UTF-8 (a last
// character cut short by a byte limit is dropped), it is UTF-8; otherwise each
// run of bytes 0x80-0xFF that is valid UTF-8 and holds a two-byte character
// (every Cyrillic, Greek or accented Latin letter) is UTF-8, and every other
// byte is one code-page-866 character. So host file names in UTF-8 and tag
// text in code page 866 both show right, even in one line. Each character
// takes one cell, whose byte is its code-page-866 byte ('?' when it has none);
// an East Asian wide character takes two cells (the second one continues the
// first); a combining mark joins the character before it (up to two marks);
// C1 controls show as U+FFFD; format characters (zero-width space, direction
// marks) are dropped. Controls in text: only CR and LF move the cursor; every
// other control byte (BS, TAB, BEL and ESC among them) is a picture in a cell
// of its own, so no byte of a text ever reaches the terminal as a control or
// moves or erases what is shown.
//
// On a terminal (standard output is one) the screen is drawn with ECMA-48
// sequences, only the cells that changed. The screen's row 1 is the terminal
// line on which the program started; rows are added below as the program
// reaches them, and a scroll of a window that spans the screen's rows and
// every column the terminal shows scrolls the terminal, so the lines that
// leave the top stay in the terminal's scrollback. The
// attribute 0x07 shows in the terminal's own colours (foreground 7 as the
// default foreground, background 0 as the default background); the other
// colours are the 16 ANSI colours, 8-15 as the bright ones; blink is SGR 5.
// Nothing is cleared at exit: the terminal's cursor goes to the start of the
// line below the lowest line drawn on, with colours reset and the cursor
// shown, also when a stop signal ends the program (and for the time of a
// Ctrl+Z stop, after which the screen is drawn anew from the cursor's line).
// A terminal with fewer than 25 lines shows the lowest ones; one with fewer
// than 80 columns shows the left part. After a resize what the terminal shows
// is taken as unknown (it may have cut or rewrapped its lines): every cell
// that changes from then on is drawn.
//
// When standard output is not a terminal, text goes out as plain lines, bytes
// unchanged, every LF that does not follow a CR made CR LF; clearing, cells,
// the cursor, pictures and the title draw nothing there. The screen model is
// kept in both cases.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::console {

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 25;
inline constexpr int cellBytes = 2;                                         // character, attribute
inline constexpr int bufferBytes = screenColumns * screenRows * cellBytes;  // 4000
inline constexpr std::uint8_t normalAttribute = 0x07;                       // grey on black

// By default the 80 x 25 cells of the video buffer.
struct Window {
    int left = 1, top = 1, right = screenColumns, bottom = screenRows;
};

// 1-based, counted from the current window's top-left corner.
struct Position {
    int column = 1, row = 1;
};

// The cursor's shape as OS/2 describes it: first and last scan line of the
// cell, a width (0: default) and an attribute (-1: hidden). A terminal keeps
// its own cursor shape; only visible or hidden reaches it.
struct CursorShape {
    int firstLine = 14, lastLine = 15, width = 0, attribute = 0;
};

// True when standard output is a terminal (decided once, at the first use).
[[nodiscard]] bool onTerminal();

// The screen's size now: at least 80 x 25; the terminal's when it is larger.
[[nodiscard]] int columns();
[[nodiscard]] int rows();
// The whole screen, (1, 1) to (columns(), rows()).
[[nodiscard]] Window screen();
// The window that text starts in: the whole screen, as wide as the terminal
// when that is narrower.
[[nodiscard]] Window fullWindow();

// ---- Text through the layer ------------------------------------------------

// Writes text at the cursor in the current attribute; it shows at once.
void write(std::string_view text);
// Writes text and ends the line (CR LF).
void writeLine(std::string_view text);
// Writes text whose bytes are all code-page-866 characters, never read as
// UTF-8 (a bar of 0xDB and 0xB1 bytes, say).
void writeCp866(std::string_view text);

// ---- Window, cursor and colours --------------------------------------------

// Screen corners, 1-based; clipped to the screen; an empty window is refused.
// The window at the start is fullWindow().
void setWindow(const Window& window);
[[nodiscard]] Window window();
void clearWindow();
// Cursor position inside the current window (clipped to it).
void setCursor(int column, int row);
[[nodiscard]] Position cursor();

void setForeground(int colour);  // 0-15; keeps the background
void setBackground(int colour);  // the high four bits: 0-7, +8 for blink; keeps the foreground
void setAttribute(std::uint8_t attribute);
[[nodiscard]] std::uint8_t attribute();

// ---- The cells (the logical video buffer) -----------------------------------

// The buffer itself: cell (column, row) at (row - 1) * 160 + (column - 1) * 2.
// Bytes stored here reach the terminal at the next showBuffer().
[[nodiscard]] std::span<std::uint8_t, bufferBytes> videoBuffer();
// Screen coordinates, 1-based; cells off the screen are ignored (read as 0).
void putCellChar(int column, int row, std::uint8_t character);
void putCellAttr(int column, int row, std::uint8_t attribute);
[[nodiscard]] std::uint8_t cellChar(int column, int row);
[[nodiscard]] std::uint8_t cellAttr(int column, int row);
// The character a cell shows, as UTF-8: a blank for byte 0, nothing for the
// second cell of a wide character.
[[nodiscard]] std::string cellText(int column, int row);
// Shows the cells of the buffer from byte offset over length bytes (all by
// default); only cells that differ from what the terminal shows are drawn.
void showBuffer(int offset = 0, int length = bufferBytes);

// Text written between beginPicture() and endPicture() (they nest) lands in
// the cells and on a terminal, but never in the plain lines written when
// standard output is not a terminal: a picture such as the progress box has
// no place in a log. On a terminal the picture is drawn at its end, whole.
void beginPicture();
void endPicture();

// ---- Cursor shape and title --------------------------------------------------

void setCursorShape(const CursorShape& shape);
[[nodiscard]] CursorShape cursorShape();
void showCursor();  // shape 14-15, visible
void hideCursor();  // shape 14-15, attribute -1
// The window-list title: the terminal's title (OSC 2), the text read as the
// cells read it, controls dropped; nothing off a terminal.
void setTitle(std::string_view title);

// Writes out everything pending. Every operation above already does it before
// it returns; the layer also puts the terminal right at exit.
void flush();

// ---- For tests -----------------------------------------------------------------

// Starts the console afresh (blank screen in attribute 0x07, the window
// fullWindow(), cursor at 1,1, cursor shown, no picture) and sends what it
// would write to standard output to *sink instead, rendered as for a terminal
// of terminalRows lines and terminalColumns columns when terminal is true, as
// plain lines otherwise. A null sink gives the console back to standard
// output (decided anew).
void startForTest(std::string* sink, bool terminal, int terminalRows = screenRows,
                  int terminalColumns = screenColumns);
// As a SIGWINCH with the terminal now columns x rows: followed at the next
// operation (on a terminal of startForTest).
void resizeForTest(int columns, int rows);

}  // namespace platform::console

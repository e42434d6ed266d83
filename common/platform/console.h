// The console: an 80 x 25 screen of cells (character byte, attribute byte), a
// text window with 1-based screen corners, a cursor inside it and a current
// attribute (foreground bits 0-3, background bits 4-6, blink bit 7). Writing a
// character puts it at the cursor and advances the cursor; after the window's
// last column the cursor goes to the left edge of the next line; a line feed
// moves down a line and a carriage return to the left edge; at the window's
// last line the window scrolls up by one line. Setting the window puts the
// cursor at its top-left corner; clearing it fills it with blanks in the
// current attribute and does the same.
//
// On a terminal the screen is shown with ECMA-48 sequences, only what changed;
// cells show in Unicode (code page 866 for bytes put into cells; text written
// through the layer as UTF-8 where valid, code page 866 where not). When
// standard output is not a terminal, text goes out as plain lines, bytes
// unchanged, each ended by CR LF, and clearing, cells and the title draw
// nothing. What was drawn stays on the terminal when the program ends.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::console {

inline constexpr int screenColumns = 80;
inline constexpr int screenRows = 25;

struct Window {
    int left = 1, top = 1, right = screenColumns, bottom = screenRows;
};

// True when standard output is a terminal (decided once, at the first use).
[[nodiscard]] bool onTerminal();

// ---- Text through the layer -------------------------------------------------

// Writes text at the cursor in the current attribute; LF and CR act as above.
void write(std::string_view text);
// Writes text and ends the line (CR LF).
void writeLine(std::string_view text);

// ---- Window, cursor and colours -------------------------------------------------

void setWindow(const Window& window);
[[nodiscard]] Window window();
void clearWindow();
// Cursor position inside the current window, 1-based from its top-left.
void setCursor(int column, int row);

void setForeground(int colour);  // keeps the background
void setBackground(int colour);  // keeps the foreground
[[nodiscard]] std::uint8_t attribute();

// ---- The cells (the logical video buffer) -----------------------------------------

// Screen coordinates, 1-based. Stored in the buffer; shown by showBuffer().
void putCellChar(int column, int row, std::uint8_t character);
void putCellAttr(int column, int row, std::uint8_t attribute);
[[nodiscard]] std::uint8_t cellChar(int column, int row);
[[nodiscard]] std::uint8_t cellAttr(int column, int row);
// Shows every cell that changed since it was last shown.
void showBuffer();

// ---- Cursor shape and title ----------------------------------------------------------

void showCursor();
void hideCursor();
// The window-list title: the terminal's title (OSC 2); nothing off a terminal.
void setTitle(std::string_view title);

// Writes out everything pending; the layer also does it at exit.
void flush();

}  // namespace platform::console

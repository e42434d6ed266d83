// screenbox: the small console module of trackjump. It writes straight into
// the console's video buffer (80 x 25 cells of character and attribute bytes,
// columns and rows counted from 1), hides and shows the cursor, and draws the
// progress box: a framed box in the middle of the screen with a caption and a
// bar, redrawn only when the bar moves. The box stays on the screen after the
// copy; nothing underneath is saved. Off a terminal it draws nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace screenbox {

// Frame styles.
inline constexpr int singleLine = 0;
inline constexpr int doubleLine = 1;

// The starting value of the caller's last bar position: no bar position can
// take it, so the first call of a copy always draws.
inline constexpr std::uint8_t noPosition = 255;

// ---- The video buffer ----------------------------------------------------------

// Takes the buffer's address and length (4000 bytes); once, at the start.
void initVideoBuffer();
// (row - 1) * 160 + (column - 1) * 2.
[[nodiscard]] std::uint16_t cellOffset(std::uint8_t column, std::uint8_t row);
// The character byte of a cell; its attribute stays. Cells off the buffer
// are left alone.
void putCellChar(std::uint8_t column, std::uint8_t row, std::uint8_t character);
// The attribute byte of a cell, background * 16 + foreground; its character
// stays.
void putCellAttr(std::uint8_t column, std::uint8_t row, std::uint8_t foreground, std::uint8_t background);

// ---- Cursor ------------------------------------------------------------------------

// Scan lines first to last, width 0, visible.
void setCursorLines(int firstLine, int lastLine);
void showCursor();  // setCursorLines(14, 15)
void hideCursor();  // lines 14 to 15, width 0, attribute -1

// ---- The console layer's colours and window ---------------------------------

// Sets the text foreground, then the text background.
void setTextColors(int foreground, int background);
// The low and the high four bits of the current text attribute.
void getTextColors(int& foreground, int& background);
// The current text window, 1-based screen coordinates.
void getTextWindow(int& left, int& top, int& right, int& bottom);

// ---- Frame and progress box ----------------------------------------------------------

// A frame over columns left to left + width and rows top to top + height (so
// width + 1 by height + 1 cells): the edges and corners of the style replace
// the cells' characters and keep their colours; the title, when not empty,
// is written at (left + 1, top) in titleColour on background; then the
// interior becomes the console window, cleared white (15) on background, with
// the console cursor at its top-left corner. With screenCoordinates false,
// left and top count from the current window's top-left corner. A shadow
// makes the cells right of and below the frame dark grey on black (0x08),
// their characters kept.
void drawFrame(int left, int top, int width, int height, int titleColour, int background, int style,
               std::string_view title, bool shadow, bool screenCoordinates);

// The progress box for done of total bytes: bar position p = 2 * (width - 3)
// / (total / done + 1), rounded half up (at most width - 3). Nothing happens
// when p equals lastPosition and done is not total. Otherwise the frame is
// drawn at column (80 - width) / 2, row 11, width by 3, with the caption at
// column 2 of the interior's first line and the bar of width - 3 cells below
// it, after one blank: all full blocks when done equals total (so also for an
// empty copy, 0 of 0), otherwise p - 1 full blocks and the rest medium shade;
// lastPosition becomes p; the console's window and colours are put back
// (which puts the cursor at the window's top-left corner) and the whole
// buffer is shown.
void showProgressBox(std::int32_t done, std::int32_t total, int width, int foreground, int background,
                     std::string_view caption, int style, bool shadow, std::uint8_t& lastPosition);

// ---- The box of a copy -----------------------------------------------------------------

// A copy shown in the box as a copy in 1024-byte blocks shows it, whatever
// blocks it really moves: the box is asked for at every tenth block of an
// 8-bit block count that wraps from 255 to 0 (so also at each wrap), with the
// bytes up to that block's end as done, and once more at the end; a copy of
// more than 2^31 - 1 bytes is counted in coarser units, the bar showing the
// same share. The box's look is given once, with the source's size.
struct CopyBox {
    int width = 30;
    int foreground = 15;
    int background = 3;
    std::string_view caption;
    int style = doubleLine;
    bool shadow = false;
    std::uint64_t total = 0;  // the source's size in bytes
    // Kept by the calls below.
    std::uint64_t blocks = 0;        // whole 1024-byte blocks counted
    std::uint8_t blockCount = 0;     // the same, in 8 bits
    std::uint8_t lastPosition = noPosition;
};

// After a step of the copy: copied is the count of bytes moved so far.
void showCopied(CopyBox& box, std::uint64_t copied);
// At the end of the copy (the source's end reached), with all bytes moved.
void showCopyEnd(CopyBox& box, std::uint64_t copied);

}  // namespace screenbox

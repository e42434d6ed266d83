// The console's screen, inside the layer: the state that the model
// (console_model.cpp) keeps and the renderer (console_render.cpp) draws on a
// terminal, and what each of the two asks of the other.
//
// The cells: columns x rows, at least 80 x 25. The character and attribute
// bytes of columns 1-80 of rows 1-25 are the video buffer itself (a fixed
// array whose address never changes, 160 bytes a row); those of the cells
// beyond it, on a terminal wider or taller than that, lie beside it. Beside
// each cell the glyph it shows, the byte the glyph was made from (a byte
// stored straight into the buffer differs from it until it is shown), and
// whether the terminal still has to be told.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

namespace platform::console::detail {

enum class Kind : std::uint8_t { Narrow, WideLead, WideTail };

// What a cell shows.
struct Glyph {
    char32_t base = U' ';
    std::array<char32_t, 2> marks{};
    Kind kind = Kind::Narrow;
    bool operator==(const Glyph&) const = default;
};

// What the terminal shows in a cell, as far as the layer knows.
struct Shown {
    Glyph glyph;
    std::uint8_t attribute = normalAttribute;
    bool known = true;
    bool operator==(const Shown&) const = default;
};

struct State {
    // ---- The model ----
    int columns = screenColumns, rows = screenRows;
    std::array<std::uint8_t, bufferBytes> buffer{};
    std::vector<std::uint8_t> outside;  // 2 bytes a cell, used beyond the buffer's cells
    std::vector<Glyph> glyphs;
    std::vector<std::uint8_t> syncedChar;  // the byte as the glyph was made
    std::vector<std::uint8_t> pending;     // 1: the terminal must be told
    Window window;
    int column = 1, row = 1;  // screen coordinates
    std::uint8_t attribute = normalAttribute;
    CursorShape shape;
    int pictures = 0;
    int lastCell = -1;  // the cell a combining mark joins

    // ---- Output ----
    bool decided = false;
    bool terminal = false;
    std::string* sink = nullptr;
    std::string out;
    bool lastWasCr = false;

    // ---- The terminal ----
    std::vector<Shown> shown;
    int termRows = screenRows, termColumns = screenColumns;
    int claimed = 1;                  // screen rows that have a terminal line
    int termRow = 1, termColumn = 0;  // 0: not known
    int termAttribute = -1;           // -1: not known
    bool termCursorHidden = false;
    bool registered = false;
    int testColumns = 0, testRows = 0;  // the size a test's resize gives
};

extern State state;

[[nodiscard]] inline int cellIndex(int column, int row) { return (row - 1) * state.columns + (column - 1); }
[[nodiscard]] inline bool onScreen(int column, int row)
{
    return column >= 1 && column <= state.columns && row >= 1 && row <= state.rows;
}
[[nodiscard]] inline int cellCount() { return state.columns * state.rows; }

// The two bytes of a cell: in the video buffer, or beside it.
[[nodiscard]] inline std::uint8_t* cellPair(int index)
{
    int column = index % state.columns + 1, row = index / state.columns + 1;
    if (column <= screenColumns && row <= screenRows)
        return &state.buffer[static_cast<std::size_t>(((row - 1) * screenColumns + column - 1) * cellBytes)];
    return &state.outside[static_cast<std::size_t>(index) * 2];
}
[[nodiscard]] inline std::uint8_t& charByte(int index) { return cellPair(index)[0]; }
[[nodiscard]] inline std::uint8_t& attrByte(int index) { return cellPair(index)[1]; }

// ---- The model, for the renderer -----------------------------------------------

// The window that text starts in: the whole screen, but only as wide as a
// terminal that is narrower than the screen.
[[nodiscard]] Window homeWindow();
// The screen takes a terminal of columns x rows (at least 80 x 25).
void takeTerminalSize(int columns, int rows);
// Brings a cell's glyph up to date with a byte stored straight into the buffer.
void syncCell(int index);
// Puts the model in its first state, for a screen of 80 x 25.
void resetModel();

// ---- The renderer, for the model ------------------------------------------------

// Decides once whether standard output is a terminal, and takes its size.
void decide();
// The start of every operation: the terminal taken (exit and signal
// handlers), a resize followed.
void start();
// The end of every operation: what changed drawn, the terminal's cursor put
// where the console's is, and all of it written out.
void finish();
// True when the window spans every row of the screen and every column that
// the terminal shows, so that the terminal's own scroll scrolls it.
[[nodiscard]] bool terminalScrollsWith(const Window& window);
// The terminal's own scroll by one line, what it shows moved up with it.
void scrollTerminal();
// The ECMA-48 sequences of the cursor shape, when it changes visibility.
void applyCursorShape();
// The terminal's title, as UTF-8 with controls dropped.
void sendTitle(const std::string& text);

}  // namespace platform::console::detail

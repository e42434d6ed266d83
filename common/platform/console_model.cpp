// The console's model: the screen of cells, the window, the cursor and the
// attribute, with the rules for writing, wrapping and scrolling; the screen's
// size and its resize; and the interface of console.h. The renderer
// (console_render.cpp) draws it on a terminal; text is read for the cells by
// console_text.cpp.
#include "console.h"

#include <algorithm>

#include "console_screen.h"
#include "console_text.h"

namespace platform::console::detail {

// Keeps the console's screen in memory and changes it for every call of the public interface. A
// write decodes its text into characters, puts each into a cell, marks the cell pending and moves
// the cursor, which may wrap or scroll the window. Operations that draw run between start(), which
// settles the output kind and follows a resize, and finish(), which draws the pending cells and
// sends the bytes. Since programs may store bytes straight into the buffer, syncedChar holds the
// byte each glyph was made from, and a difference reveals such a store.
State state;

namespace {

// Changes glyph, byte and synced byte together, so the cell does not look like one stored from
// outside. It leaves pending alone: a caller that needs the cell drawn marks it.
void blankCell(int index, std::uint8_t attribute)
{
    state.glyphs[index] = Glyph{};
    charByte(index) = ' ';
    state.syncedChar[index] = ' ';
    attrByte(index) = attribute;
}

// A cell whose glyph changes: the other half of a wide character it belonged
// to becomes a blank.
void breakPair(int index)
{
    Kind kind = state.glyphs[index].kind;
    // With a lead at index 10 the other half is 11, with a tail at 11 it is 10; a narrow cell
    // gives -1. The cell at index itself is left for the caller to replace.
    int other = kind == Kind::WideLead ? index + 1 : kind == Kind::WideTail ? index - 1 : -1;
    if (other >= 0 && other < cellCount()) {
        blankCell(other, attrByte(other));
        state.pending[other] = 1;
    }
}

void showCell(int index)
{
    // The pending mark is set even when the byte is unchanged, because a new attribute alone
    // leaves no trace in syncedChar. The renderer skips cells that already show right.
    syncCell(index);
    state.pending[index] = 1;
}

void setCell(int index, const Glyph& glyph, std::uint8_t byte, std::uint8_t attribute)
{
    // Syncing first lets a byte stored straight into the buffer break its old pair before the
    // kinds are compared.
    syncCell(index);
    // A wide character written over the very same pair keeps it whole.
    if (state.glyphs[index].kind != Kind::Narrow && state.glyphs[index].kind != glyph.kind)
        breakPair(index);
    state.glyphs[index] = glyph;
    charByte(index) = byte;
    state.syncedChar[index] = byte;
    attrByte(index) = attribute;
    state.pending[index] = 1;
}

// Copies a cell whole (bytes, glyph, the byte the glyph was made from).
void copyCell(int from, int to)
{
    // Pending marks are not copied; scrollUp() sets those itself.
    state.glyphs[to] = state.glyphs[from];
    state.syncedChar[to] = state.syncedChar[from];
    charByte(to) = charByte(from);
    attrByte(to) = attrByte(from);
}

// ---- The screen's size -------------------------------------------------------------

// A screen of columns x rows with the cells of the old one kept in their
// places, the lowest rows dropped when it has fewer (after the top ones, when
// the cursor would otherwise fall off).
void resizeScreen(int columns, int rows)
{
    // Rows to drop from the top. With the cursor on row 30 and 25 new rows it is 5, so old row 6
    // becomes row 1; with the cursor on row 20 it is 0 and only low rows go.
    const int shift = std::max(0, state.row - rows);
    State old;
    old.columns = state.columns;
    old.rows = state.rows;
    old.glyphs.swap(state.glyphs);
    old.syncedChar.swap(state.syncedChar);
    old.pending.swap(state.pending);
    old.shown.swap(state.shown);
    old.outside.swap(state.outside);
    // Copied rather than swapped: the video buffer must stay at its address, and the loop below
    // overwrites it in place.
    const std::array<std::uint8_t, bufferBytes> oldBuffer = state.buffer;

    // Reads an old cell with the old width. Cells within 80 x 25 come from the buffer copy, the
    // rest from outside, which has room for the whole screen: column 81 of row 1 lies at offset
    // 160.
    auto oldBytes = [&](int column, int row) -> const std::uint8_t* {
        if (column <= screenColumns && row <= screenRows)
            return &oldBuffer[static_cast<std::size_t>(((row - 1) * screenColumns + column - 1) * cellBytes)];
        return &old.outside[static_cast<std::size_t>((row - 1) * old.columns + column - 1) * 2];
    };

    state.columns = columns;
    state.rows = rows;
    const auto count = static_cast<std::size_t>(columns * rows);
    state.glyphs.assign(count, Glyph{});
    state.syncedChar.assign(count, ' ');
    state.pending.assign(count, 0);
    state.shown.assign(count, Shown{});
    state.outside.assign(count * 2, 0);
    state.buffer.fill(0);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            int index = cellIndex(column, row);
            int fromRow = row + shift;
            // Cells the old screen did not have start as normal blanks.
            if (column > old.columns || fromRow > old.rows) {
                blankCell(index, normalAttribute);
                continue;
            }
            int from = (fromRow - 1) * old.columns + column - 1;
            const std::uint8_t* bytes = oldBytes(column, fromRow);
            charByte(index) = bytes[0];
            attrByte(index) = bytes[1];
            state.glyphs[index] = old.glyphs[from];
            state.syncedChar[index] = old.syncedChar[from];
            state.pending[index] = old.pending[from];
            state.shown[index] = old.shown[from];
        }
        // A wide character cut by the new right edge loses its other half.
        int last = cellIndex(columns, row);
        if (state.glyphs[last].kind == Kind::WideLead)
            blankCell(last, attrByte(last));
    }
    // The cursor and the terminal's line counts move up with the rows. The latter two stop at 1,
    // as rows count from 1.
    state.row -= shift;
    state.claimed = std::max(1, state.claimed - shift);
    state.termRow = std::max(1, state.termRow - shift);
}

}  // namespace

Window homeWindow()
{
    // A 40-column terminal gives a right edge of 40 although the screen has 80 columns.
    int right = state.terminal ? std::min(state.columns, state.termColumns) : state.columns;
    return Window{1, 1, right, state.rows};
}

void takeTerminalSize(int columns, int rows)
{
    // Taken before termColumns and termRows change, since homeWindow() depends on the sizes;
    // afterwards the old home window would no longer be recognised.
    const Window home = homeWindow();
    const bool atHome = state.window.left == home.left && state.window.top == home.top &&
                        state.window.right == home.right && state.window.bottom == home.bottom;
    state.termColumns = columns;
    state.termRows = rows;
    // A 40 x 10 terminal gives an 80 x 25 screen, a 132 x 50 one gives 132 x 50. Going from 60 to
    // 70 columns moves no cells and only widens the home window.
    const int screenWidth = std::max(columns, screenColumns), screenHeight = std::max(rows, screenRows);
    if (screenWidth != state.columns || screenHeight != state.rows)
        resizeScreen(screenWidth, screenHeight);

    // The window that text started in follows the terminal; another one is
    // clipped to the screen (and is the home window when nothing is left).
    Window w = atHome ? homeWindow() : state.window;
    w.right = std::min(w.right, state.columns);
    w.bottom = std::min(w.bottom, state.rows);
    // A window over columns 90-100 has its right edge clipped to 80 when the screen shrinks to 80
    // columns, so nothing of it is left.
    if (w.left > w.right || w.top > w.bottom)
        w = homeWindow();
    state.window = w;
    state.column = std::clamp(state.column, w.left, w.right);
    state.row = std::clamp(state.row, w.top, w.bottom);
    // The index was counted with the old width, so a combining mark could otherwise join the wrong
    // cell.
    state.lastCell = -1;
}

// Brings a glyph in line with a byte stored straight into the buffer. Storing the byte the cell
// already had goes unnoticed and keeps the glyph, even one whose byte is only '?'.
void syncCell(int index)
{
    std::uint8_t byte = charByte(index);
    if (byte == state.syncedChar[index])
        return;
    // Must come before the glyph is replaced, because the old kind tells where the other half is.
    breakPair(index);
    state.glyphs[index] = Glyph{cp866[byte], {}, Kind::Narrow};
    state.syncedChar[index] = byte;
}

// Leaves the sink, the terminal decision and the registration of the exit handlers as they are.
// startForTest() sets the first two afterwards, and the handlers stay registered only once.
void resetModel()
{
    state.columns = screenColumns;
    state.rows = screenRows;
    const auto count = static_cast<std::size_t>(cellCount());
    state.glyphs.assign(count, Glyph{});
    state.syncedChar.assign(count, ' ');
    state.pending.assign(count, 0);
    state.shown.assign(count, Shown{});
    state.outside.assign(count * 2, 0);
    state.buffer.fill(0);
    for (int i = 0; i < cellCount(); ++i)
        blankCell(i, normalAttribute);
    state.window = Window{};
    state.column = state.row = 1;
    state.attribute = normalAttribute;
    state.shape = CursorShape{};
    state.pictures = 0;
    state.lastCell = -1;
    state.out.clear();
    state.lastWasCr = false;
    state.termRows = screenRows;
    state.termColumns = screenColumns;
    state.claimed = 1;
    state.termRow = 1;
    // Column 0 stands for an unknown position, so the next move sends the column; attribute -1
    // equals no real one, so the first colour is sent too.
    state.termColumn = 0;
    state.termAttribute = -1;
    state.termCursorHidden = false;
}

namespace {

// Runs at static initialization, after state, which is defined above it. Functions that skip
// start(), such as videoBuffer() and cellChar(), thus find a filled screen in main.
struct Startup {
    Startup() { resetModel(); }
} startup;

// ---- Writing -------------------------------------------------------------------------

void scrollUp()
{
    const Window& w = state.window;
    const bool terminalScrolls = terminalScrollsWith(w);
    // The terminal scrolls before the cells move: scrollTerminal() first draws what is pending, so
    // the line that leaves the top enters the scrollback with its last contents.
    if (terminalScrolls)
        scrollTerminal();
    // Character bytes move with the bytes their glyphs were made from, so a
    // byte stored straight into the buffer still shows at the next showBuffer.
    for (int row = w.top; row < w.bottom; ++row)
        for (int c = w.left; c <= w.right; ++c)
            copyCell(cellIndex(c, row + 1), cellIndex(c, row));
    // The new line takes the current attribute, not that of the line above. In a window of one row
    // nothing was copied, and this is the whole scroll.
    for (int c = w.left; c <= w.right; ++c)
        blankCell(cellIndex(c, w.bottom), state.attribute);
    // Wide characters cut by the window's edges lose their other half.
    for (int row = w.top; row <= w.bottom; ++row) {
        int left = cellIndex(w.left, row), right = cellIndex(w.right, row);
        if (state.glyphs[left].kind == Kind::WideTail)
            blankCell(left, attrByte(left));
        if (state.glyphs[right].kind == Kind::WideLead)
            blankCell(right, attrByte(right));
    }
    // What the terminal must draw: the new line after its own scroll, the
    // whole window otherwise.
    if (terminalScrolls) {
        // The record of what the terminal shows moved up with its lines, so only the row that came
        // in is marked.
        for (int c = 1; c <= state.columns; ++c)
            state.pending[cellIndex(c, state.rows)] = 1;
    } else if (state.terminal) {
        for (int row = w.top; row <= w.bottom; ++row)
            for (int c = w.left; c <= w.right; ++c)
                state.pending[cellIndex(c, row)] = 1;
    }
    // The last character has moved up or gone; a combining mark must not join whatever now stands
    // in its old cell.
    state.lastCell = -1;
}

// Keeps the column; only a carriage return or a wrap goes to the left edge.
void lineFeed()
{
    if (state.row < state.window.bottom)
        ++state.row;
    else
        scrollUp();
}

// Wraps as soon as the last column is filled, not at the next character. Eighty letters from
// column 1 of an 80-column window already put the cursor on the next line, and a CR LF after them
// leaves an empty line.
void advance(int columns)
{
    state.column += columns;
    if (state.column > state.window.right) {
        state.column = state.window.left;
        lineFeed();
    }
}

void putCharacter(const Character& ch)
{
    int width = widthOf(ch.code);
    if (width < 0)
        return;
    if (width == 0) {
        // A mark with no character before it is dropped, and so is one that finds no free place in
        // the glyph.
        if (state.lastCell >= 0) {
            Glyph& g = state.glyphs[state.lastCell];
            for (char32_t& mark : g.marks) {
                if (mark == 0) {
                    mark = ch.code;
                    state.pending[state.lastCell] = 1;
                    break;
                }
            }
        }
        return;
    }
    const std::uint8_t attribute = state.attribute;
    // A window one column wide can never hold a pair, and wrapping would not help, so a narrow
    // replacement character stands in.
    if (width == 2 && state.window.right == state.window.left) {
        width = 1;
        setCell(cellIndex(state.column, state.row), Glyph{0xFFFD, {}, Kind::Narrow}, '?', attribute);
    } else if (width == 2) {
        // A pair is not split across lines: at column 80 of 80 a blank fills the cell and the pair
        // goes to columns 1-2 of the next line.
        if (state.column == state.window.right) {
            setCell(cellIndex(state.column, state.row), Glyph{}, ' ', attribute);
            advance(1);
        }
        int index = cellIndex(state.column, state.row);
        // The tail goes first. If a byte was stored straight into an old tail here, syncing it
        // blanks the cell before it, which would wipe out a lead already written.
        setCell(index + 1, Glyph{0, {}, Kind::WideTail}, ' ', attribute);
        setCell(index, Glyph{ch.code, {}, Kind::WideLead}, ch.byte, attribute);
    } else {
        setCell(cellIndex(state.column, state.row), Glyph{ch.code, {}, Kind::Narrow}, ch.byte, attribute);
    }
    // Noted before advance(), while the cursor is still on the character. If that scrolls the
    // window, the note is cleared and a following mark is dropped.
    state.lastCell = cellIndex(state.column, state.row);
    advance(width);
}

void writeCharacter(const Character& ch)
{
    switch (ch.code) {
    case '\r':
        state.column = state.window.left;
        // A mark after a line end has no character to join.
        state.lastCell = -1;
        return;
    case '\n':
        lineFeed();
        state.lastCell = -1;
        return;
    default:
        // Every other control, BS, TAB and BEL included, is its picture:
        // no text moves the cursor but by a line end.
        if (ch.code < 0x20 || ch.code == 0x7F)
            putCharacter(Character{cp866[ch.code], ch.byte});  // its picture
        else
            putCharacter(ch);
    }
}

void writeCharacters(const std::vector<Character>& characters)
{
    // Marks join only within one call: one that opens a text does not change the last character of
    // the text before.
    state.lastCell = -1;
    for (const Character& ch : characters)
        writeCharacter(ch);
}

void writeText(std::string_view text)
{
    std::vector<Character> characters;
    decodeText(text, characters);
    writeCharacters(characters);
}

void plainText(std::string_view text)
{
    // Terminals get the drawn cells instead, and pictures stay out of the plain lines.
    if (state.terminal || state.pictures > 0)
        return;
    for (char c : text) {
        // "a\nb" becomes "a\r\nb". lastWasCr lasts between calls, so a CR ending one text and an
        // LF starting the next still make a single line end.
        if (c == '\n' && !state.lastWasCr)
            state.out += '\r';
        state.out += c;
        state.lastWasCr = c == '\r';
    }
}

}  // namespace

}  // namespace platform::console::detail

// ---- The interface ---------------------------------------------------------------------

namespace platform::console {

using namespace detail;

bool onTerminal()
{
    // Calls decide() rather than start(), so asking neither registers the exit handlers nor
    // follows a resize.
    decide();
    return state.terminal;
}

int columns()
{
    start();
    return state.columns;
}

int rows()
{
    start();
    return state.rows;
}

Window screen()
{
    start();
    return Window{1, 1, state.columns, state.rows};
}

Window fullWindow()
{
    start();
    return homeWindow();
}

void write(std::string_view text)
{
    start();
    // The cells are kept up off a terminal too; plainText() then supplies the output, and on a
    // terminal finish() does.
    writeText(text);
    plainText(text);
    finish();
}

void writeLine(std::string_view text)
{
    start();
    writeText(text);
    writeText("\r\n");
    plainText(text);
    plainText("\r\n");
    finish();
}

void writeCp866(std::string_view text)
{
    start();
    std::vector<Character> characters;
    decodeCp866(text, characters);
    writeCharacters(characters);
    // The plain lines get the bytes as given, not the characters they were read as.
    plainText(text);
    finish();
}

void setWindow(const Window& requested)
{
    start();
    Window w{std::max(requested.left, 1), std::max(requested.top, 1), std::min(requested.right, state.columns),
             std::min(requested.bottom, state.rows)};
    // Checked after clipping: on 80 columns 70-100 becomes 70-80, while 90-100 is refused and
    // leaves window and cursor as they were.
    if (w.left > w.right || w.top > w.bottom)
        return;
    state.window = w;
    state.column = w.left;
    state.row = w.top;
    state.lastCell = -1;
    finish();
}

Window window()
{
    start();
    return state.window;
}

void clearWindow()
{
    start();
    const Window& w = state.window;
    // Cells are cleared through setCell(), so a wide character that straddles the window's edge
    // has its outer half blanked as well.
    for (int row = w.top; row <= w.bottom; ++row)
        for (int c = w.left; c <= w.right; ++c)
            setCell(cellIndex(c, row), Glyph{}, ' ', state.attribute);
    state.column = w.left;
    state.row = w.top;
    state.lastCell = -1;
    finish();
}

void setCursor(int column, int row)
{
    start();
    const Window& w = state.window;
    // In a window over columns 10-30, column 1 is screen column 10, and column 50 stops at 30.
    state.column = std::clamp(w.left + column - 1, w.left, w.right);
    state.row = std::clamp(w.top + row - 1, w.top, w.bottom);
    state.lastCell = -1;
    finish();
}

Position cursor()
{
    start();
    return Position{state.column - state.window.left + 1, state.row - state.window.top + 1};
}

void setForeground(int colour)
{
    // Attribute 0x17 with colour 12 becomes 0x1C. Only later writes use it; cells already written
    // keep theirs.
    state.attribute = static_cast<std::uint8_t>((state.attribute & 0xF0) | (colour & 0x0F));
}

void setBackground(int colour)
{
    // Attribute 0x07 with colour 9 becomes 0x97: background 1 with the blink bit.
    state.attribute = static_cast<std::uint8_t>((state.attribute & 0x0F) | ((colour & 0x0F) << 4));
}

void setAttribute(std::uint8_t attribute)
{
    state.attribute = attribute;
}

std::uint8_t attribute()
{
    return state.attribute;
}

std::span<std::uint8_t, bufferBytes> videoBuffer()
{
    // The span stays valid through a resize, which refills the same array. Stores through it leave
    // no pending mark.
    return std::span<std::uint8_t, bufferBytes>(state.buffer);
}

void putCellChar(int column, int row, std::uint8_t character)
{
    start();
    // Only the byte changes here; the glyph follows when syncCell() next meets the cell.
    if (onScreen(column, row))
        charByte(cellIndex(column, row)) = character;
}

void putCellAttr(int column, int row, std::uint8_t attribute)
{
    start();
    if (onScreen(column, row))
        attrByte(cellIndex(column, row)) = attribute;
}

std::uint8_t cellChar(int column, int row)
{
    // Read without start(), so the limits are those of the last operation, even when a resize is
    // waiting.
    return onScreen(column, row) ? charByte(cellIndex(column, row)) : 0;
}

std::uint8_t cellAttr(int column, int row)
{
    return onScreen(column, row) ? attrByte(cellIndex(column, row)) : 0;
}

std::string cellText(int column, int row)
{
    std::string text;
    if (!onScreen(column, row))
        return text;
    int index = cellIndex(column, row);
    std::uint8_t byte = charByte(index);
    // A byte not yet synced is answered from the byte itself, and the model stays unchanged.
    if (byte != state.syncedChar[index]) {
        appendUtf8(text, byte == 0 ? U' ' : cp866[byte]);
        return text;
    }
    const Glyph& g = state.glyphs[index];
    if (g.kind == Kind::WideTail)
        return text;
    appendUtf8(text, g.base == 0 ? U' ' : g.base);
    for (char32_t mark : g.marks)
        if (mark)
            appendUtf8(text, mark);
    return text;
}

void showBuffer(int offset, int length)
{
    start();
    // Offsets are rounded down to whole cells: offset 160 with length 160 gives cells 80-159,
    // which is row 2.
    int first = std::max(offset, 0) / cellBytes;
    int last = std::min(offset + length - 1, bufferBytes - 1) / cellBytes;
    // Buffer cells are counted 80 to a row, but the screen may be wider, so each goes through its
    // column and row: cell 80 is column 1 of row 2.
    for (int cell = first; cell <= last; ++cell)
        showCell(cellIndex(cell % screenColumns + 1, cell / screenColumns + 1));
    finish();
}

void beginPicture()
{
    // While the count is above zero finish() returns at once, so cells gather pending marks
    // without being drawn.
    ++state.pictures;
}

void endPicture()
{
    // An end without a begin is ignored, which keeps the count from going negative.
    if (state.pictures == 0)
        return;
    if (--state.pictures == 0) {
        start();
        finish();
    }
}

void setCursorShape(const CursorShape& shape)
{
    start();
    // Stored first, because applyCursorShape() reads it; that sends a sequence only when
    // visibility changes.
    state.shape = shape;
    applyCursorShape();
    finish();
}

CursorShape cursorShape()
{
    return state.shape;
}

void showCursor()
{
    setCursorShape(CursorShape{14, 15, 0, 0});
}

void hideCursor()
{
    setCursorShape(CursorShape{14, 15, 0, -1});
}

void setTitle(std::string_view title)
{
    start();
    if (!state.terminal)
        return;
    std::vector<Character> characters;
    decodeText(title, characters);
    std::string text;
    // Controls must go, since an ESC or BEL inside the text would end the title sequence early.
    for (const Character& ch : characters)
        if (ch.code >= 0x20 && ch.code != 0x7F && widthOf(ch.code) >= 0)
            appendUtf8(text, ch.code);
    sendTitle(text);
    finish();
}

void flush()
{
    start();
    // Inside a picture this sends nothing; the output waits for the outermost endPicture().
    finish();
}

void startForTest(std::string* sink, bool terminal, int terminalRows, int terminalColumns)
{
    resetModel();
    state.sink = sink;
    state.testColumns = state.testRows = 0;
    if (sink) {
        state.decided = true;
        // Set before takeTerminalSize(), as the home window depends on it. With decided already
        // true, standard output is not asked.
        state.terminal = terminal;
        if (terminal)
            takeTerminalSize(terminalColumns, terminalRows);
        state.window = homeWindow();
    } else {
        state.decided = false;
    }
}

}  // namespace platform::console

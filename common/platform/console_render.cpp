// The console's renderer: draws the model on a terminal with ECMA-48
// sequences, only the cells that changed, and puts the terminal right at
// the end, also when a signal ends the program. console.h says what the
// terminal shows.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_screen.h"
#include "console_text.h"
#include "signals.h"

namespace platform::console::detail {

namespace {

// The exit text for a signal: written ready after every flush, two copies so
// that the handler always finds a whole one.
std::array<std::array<char, 96>, 2> exitTexts{};
std::array<std::size_t, 2> exitLengths{};
std::atomic<int> exitIndex{0};
volatile sig_atomic_t releasedBySignal = 0;
// Set when the program goes on after a Ctrl+Z stop: the shell has written on
// the terminal meanwhile, so the screen is drawn anew from the cursor's line.
volatile sig_atomic_t redrawAfterStop = 0;
// Set by SIGWINCH: the terminal's size is read again at the next operation.
volatile sig_atomic_t resized = 0;

// ---- Bytes out ---------------------------------------------------------------------

void writeAll(const char* bytes, std::size_t count) noexcept
{
    while (count > 0) {
        ssize_t n = ::write(STDOUT_FILENO, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd fd {STDOUT_FILENO, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        } else {
            return;
        }
    }
}

void appendNumber(std::string& out, int n)
{
    if (n >= 10)
        appendNumber(out, n / 10);
    out += static_cast<char>('0' + n % 10);
}

void csi(int n, char final)
{
    state.out += "\x1b[";
    appendNumber(state.out, n);
    state.out += final;
}

bool isBlankNormal(const Shown& s)
{
    return s.known && s.attribute == normalAttribute && s.glyph.kind == Kind::Narrow &&
           (s.glyph.base == U' ' || s.glyph.base == 0) && s.glyph.marks[0] == 0;
}

int firstVisibleRow() { return std::max(1, state.claimed - state.termRows + 1); }

// PC colour numbers to ANSI ones.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void sgr(std::uint8_t attribute)
{
    if (state.termAttribute == attribute)
        return;
    state.termAttribute = attribute;
    state.out += "\x1b[0";
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    if (foreground != 7) {
        state.out += ';';
        appendNumber(state.out, (foreground < 8 ? 30 : 90) + ansiColour[foreground & 7]);
    }
    if (background != 0) {
        state.out += ';';
        appendNumber(state.out, 40 + ansiColour[background]);
    }
    if (attribute & 0x80)
        state.out += ";5";
    state.out += 'm';
}

// Moves the terminal's cursor to a screen cell; rows below the lowest one
// that has a terminal line get one, line by line.
void moveTo(int row, int column)
{
    if (row > state.claimed) {
        if (state.termRow < state.claimed)
            csi(state.claimed - state.termRow, 'B');
        sgr(normalAttribute);  // new lines take the current background
        while (state.claimed < row) {
            state.out += "\r\n";
            ++state.claimed;
        }
        state.termRow = row;
        state.termColumn = 1;
    }
    if (row < state.termRow)
        csi(state.termRow - row, 'A');
    else if (row > state.termRow)
        csi(row - state.termRow, 'B');
    state.termRow = row;
    if (state.termColumn != column) {
        csi(column, 'G');
        state.termColumn = column;
    }
}

// ---- Cells ---------------------------------------------------------------------------

void drawGlyph(const Glyph& glyph)
{
    appendUtf8(state.out, glyph.base == 0 ? U' ' : glyph.base);
    for (char32_t mark : glyph.marks)
        if (mark)
            appendUtf8(state.out, mark);
}

// Moves to a cell on the row; a short gap of cells that the terminal shows
// right already, in the current colours, is written over rather than jumped.
void skipTo(int row, int column)
{
    const int gap = column - state.termColumn;
    if (row == state.termRow && state.termColumn > 0 && gap > 0 && gap <= 3) {
        bool plain = true;
        for (int c = state.termColumn; c < column && plain; ++c) {
            const Shown& s = state.shown[cellIndex(c, row)];
            plain = s.known && s.attribute == state.termAttribute && s.glyph.kind == Kind::Narrow &&
                    s.glyph.marks[0] == 0 && s.glyph.base < 0x80;
        }
        if (plain) {
            for (int c = state.termColumn; c < column; ++c)
                drawGlyph(state.shown[cellIndex(c, row)].glyph);
            state.termColumn = column;
            return;
        }
    }
    moveTo(row, column);
}

void renderRow(int row)
{
    const int base = cellIndex(1, row);
    const int width = state.columns;
    const int columns = std::min(width, state.termColumns);  // the ones the terminal shows

    // A run of normal blanks to the end of the row is erased at once.
    int tail = width;
    while (tail >= 1) {
        int index = base + tail - 1;
        const Glyph& g = state.glyphs[index];
        if (attrByte(index) != normalAttribute || g.kind != Kind::Narrow || g.marks[0] != 0 ||
            (g.base != U' ' && g.base != 0))
            break;
        --tail;
    }
    int tailStart = tail + 1;
    int changedInTail = 0;
    for (int c = tailStart; c <= columns; ++c) {
        int index = base + c - 1;
        if (state.pending[index] && !isBlankNormal(state.shown[index]))
            ++changedInTail;
    }
    if (changedInTail >= 4) {
        moveTo(row, tailStart);
        sgr(normalAttribute);
        state.out += "\x1b[K";
        for (int c = tailStart; c <= width; ++c) {
            int index = base + c - 1;
            state.shown[index] = Shown{};
            state.pending[index] = 0;
        }
    }

    for (int c = 1; c <= width; ++c) {
        int index = base + c - 1;
        if (!state.pending[index])
            continue;
        state.pending[index] = 0;
        if (c > columns)
            continue;
        Shown want{state.glyphs[index], attrByte(index), true};
        if (want.glyph.kind == Kind::WideTail) {
            // Drawn with its lead; alone (its lead off the terminal) a blank.
            if (c > 1 && state.glyphs[index - 1].kind == Kind::WideLead)
                continue;
            want.glyph = Glyph{};
        }
        if (state.shown[index] == want)
            continue;
        skipTo(row, c);
        sgr(want.attribute);
        if (want.glyph.kind == Kind::WideLead && c == columns) {
            state.out += ' ';  // no room for its second half
            state.shown[index] = Shown{Glyph{}, want.attribute, true};
            state.termColumn = 0;
            continue;
        }
        drawGlyph(want.glyph);
        state.shown[index] = want;
        if (want.glyph.kind == Kind::WideLead) {
            state.shown[index + 1] = Shown{state.glyphs[index + 1], attrByte(index + 1), true};
            state.pending[index + 1] = 0;
        }
        // Terminals differ on wide characters and marks, and the last column
        // leaves the cursor waiting to wrap: the next cell is placed anew.
        bool plain = want.glyph.kind == Kind::Narrow && want.glyph.marks[0] == 0 && c < state.termColumns;
        state.termColumn = plain ? c + 1 : 0;
    }
}

void renderPending()
{
    const int firstVisible = firstVisibleRow();
    for (int row = 1; row <= state.rows; ++row) {
        const int base = cellIndex(1, row);
        bool any = false;
        for (int c = 0; c < state.columns && !any; ++c)
            any = state.pending[base + c] != 0;
        if (!any)
            continue;
        if (row < firstVisible) {
            for (int c = 0; c < state.columns; ++c) {
                state.pending[base + c] = 0;
                state.shown[base + c].known = false;
            }
            continue;
        }
        renderRow(row);
    }
}

// ---- The end -------------------------------------------------------------------------

// The lowest row the program drew on, counting the cursor's.
int exitRow()
{
    int lowest = 0;
    for (int row = state.rows; row >= firstVisibleRow() && lowest == 0; --row) {
        if (row > state.claimed)
            continue;
        for (int c = 1; c <= state.columns; ++c) {
            const Shown& s = state.shown[cellIndex(c, row)];
            if (s.known && !isBlankNormal(s)) {
                lowest = row;
                break;
            }
        }
    }
    int target = lowest + 1;
    int cursorTarget = state.row + (state.column > 1 ? 1 : 0);
    return std::max({target, cursorTarget, firstVisibleRow()});
}

// What puts the terminal right at the end: the cursor to the start of the
// line below everything drawn, colours reset, the cursor shown.
std::string exitText()
{
    std::string saved;
    saved.swap(state.out);
    int savedRow = state.termRow, savedColumn = state.termColumn, savedClaimed = state.claimed;
    int savedAttribute = state.termAttribute;

    state.out += "\x1b[0m";
    state.termAttribute = normalAttribute;
    int target = exitRow();
    if (target > state.rows) {
        moveTo(state.rows, 1);
        state.out += "\r\n";
    } else {
        moveTo(target, 1);
        state.out += '\r';
    }
    if (state.termCursorHidden)
        state.out += "\x1b[?25h";

    std::string text;
    text.swap(state.out);
    state.out.swap(saved);
    state.termRow = savedRow;
    state.termColumn = savedColumn;
    state.claimed = savedClaimed;
    state.termAttribute = savedAttribute;
    return text;
}

void prepareExitText()
{
    std::string text = exitText();
    int next = 1 - exitIndex.load();
    std::size_t count = std::min(text.size(), exitTexts[next].size());
    std::copy_n(text.data(), count, exitTexts[next].data());
    exitLengths[next] = count;
    exitIndex.store(next);
}

void releaseBySignal() noexcept
{
    releasedBySignal = 1;
    int index = exitIndex.load();
    writeAll(exitTexts[index].data(), exitLengths[index]);
}

void retakeAfterStop() noexcept
{
    releasedBySignal = 0;
    redrawAfterStop = 1;
    if (state.termCursorHidden)
        writeAll("\x1b[?25l", 6);
}

void noteResize() noexcept
{
    resized = 1;
}

// After a stop the terminal's cursor stands at the start of a fresh line,
// which becomes the screen's row 1.
void redrawIfStopped()
{
    if (!redrawAfterStop)
        return;
    redrawAfterStop = 0;
    std::fill(state.shown.begin(), state.shown.end(), Shown{});
    std::fill(state.pending.begin(), state.pending.end(), 1);
    state.claimed = 1;
    state.termRow = 1;
    state.termColumn = 0;
    state.termAttribute = -1;
}

// A resize: the screen takes the terminal's new size. What the terminal
// shows is no longer known (it may have cut or rewrapped its lines), so every
// cell changed from now on is drawn; the rows keep their places relative to
// the cursor's line.
void followResize()
{
    if (!resized)
        return;
    resized = 0;
    if (!state.terminal)
        return;
    int columns = state.testColumns, rows = state.testRows;
    if (!state.sink) {
        struct winsize size {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
            return;
        columns = size.ws_col;
        rows = size.ws_row;
    }
    if (columns == state.termColumns && rows == state.termRows)
        return;
    takeTerminalSize(columns, rows);
    for (Shown& s : state.shown)
        s.known = false;
    state.termColumn = 0;
    state.termAttribute = -1;
}

void sendOut()
{
    if (state.out.empty())
        return;
    if (state.sink)
        state.sink->append(state.out);
    else
        writeAll(state.out.data(), state.out.size());
    state.out.clear();
    if (state.terminal && !state.sink)
        prepareExitText();
}

void atExit()
{
    if (!state.terminal || state.sink || releasedBySignal)
        return;
    renderPending();
    state.out += exitText();
    writeAll(state.out.data(), state.out.size());
    state.out.clear();
}

}  // namespace

// ---- For the model ---------------------------------------------------------------------

void decide()
{
    if (state.decided)
        return;
    state.decided = true;
    state.terminal = ::isatty(STDOUT_FILENO) == 1;
    if (state.terminal) {
        struct winsize size {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
            takeTerminalSize(size.ws_col, size.ws_row);
    }
}

void start()
{
    decide();
    if (state.terminal && !state.sink && !state.registered) {
        state.registered = true;
        std::atexit(atExit);
        platform::detail::onTerminalRelease(releaseBySignal, retakeAfterStop);
        platform::detail::onTerminalResize(noteResize);
    }
    followResize();
}

void finish()
{
    if (state.pictures > 0)
        return;  // a picture is drawn whole at its end
    if (state.terminal) {
        redrawIfStopped();
        renderPending();
        if (state.row >= firstVisibleRow() && state.column <= state.termColumns)
            moveTo(state.row, state.column);
    }
    sendOut();
}

bool terminalScrollsWith(const Window& w)
{
    return state.terminal && w.left == 1 && w.top == 1 && w.bottom == state.rows &&
           w.right >= std::min(state.columns, state.termColumns);
}

void scrollTerminal()
{
    // The terminal scrolls too, so the top line goes to its scrollback.
    renderPending();
    moveTo(state.rows, 1);
    sgr(normalAttribute);
    state.out += "\r\n";
    state.termColumn = 1;
    std::copy(state.shown.begin() + state.columns, state.shown.end(), state.shown.begin());
    std::fill(state.shown.end() - state.columns, state.shown.end(), Shown{});
}

void applyCursorShape()
{
    bool hidden = state.shape.attribute == -1;
    if (!state.terminal || hidden == state.termCursorHidden)
        return;
    state.termCursorHidden = hidden;
    state.out += hidden ? "\x1b[?25l" : "\x1b[?25h";
}

void sendTitle(const std::string& text)
{
    state.out += "\x1b]2;";
    state.out += text;
    state.out += "\x1b\\";
}

}  // namespace platform::console::detail

namespace platform::console {

void resizeForTest(int columns, int rows)
{
    detail::state.testColumns = columns;
    detail::state.testRows = rows;
    detail::resized = 1;
}

}  // namespace platform::console

/*
 * Keeps a character-cell screen in memory and brings a terminal into line with it by sending just
 * the differences. Text is decoded into characters, which change glyphs, buffer bytes and pending
 * flags in one shared state; finish() then renders the pending cells into state.out and writes it.
 * Operations that draw open with start(), which settles where output goes and registers the exit
 * hooks, and close with finish(). When output is not a terminal, the text itself is passed on with
 * CR LF line ends. The shared state has no lock, so calls must not overlap.
 */
#include "console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "signals.h"

namespace platform::console {

namespace {

constexpr int cellCount = screenColumns * screenRows;

// ---- Characters ---------------------------------------------------------------

// Code page 866, with the pictures of code page 437 for 0x01-0x1F and 0x7F.
constexpr std::array<char32_t, 256> cp866 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80-0xAF: А-Я, а-п
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0-0xDF: shades, blocks and the box-drawing characters of code page 437
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554,
    0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553,
    0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0-0xEF: р-я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C,
    0x044D, 0x044E, 0x044F,
    // 0xF0-0xFF
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116,
    0x00A4, 0x25A0, 0x00A0};

// Searches the table backwards from character to byte, the upper half before the pictures: 0x0410
// gives 0x80 and 0x263A gives 0x01. A character the code page lacks becomes '?', while its glyph
// keeps the real code.
std::uint8_t cp866Byte(char32_t code)
{
    if (code >= 0x20 && code < 0x7F)
        return static_cast<std::uint8_t>(code);
    for (int b = 0x80; b < 256; ++b)
        if (cp866[b] == code)
            return static_cast<std::uint8_t>(b);
    for (int b = 1; b < 0x20; ++b)
        if (cp866[b] == code)
            return static_cast<std::uint8_t>(b);
    // The picture for 0x7F lies outside both loops and so needs its own case.
    return code == 0x2302 ? 0x7F : '?';
}

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// Characters that take no cell of their own and are stored as marks of the one before.
constexpr Range combiningRanges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE20, 0xFE2F}};

// Characters that putCharacter() drops, since they have no picture and some of them would change
// the text direction on the terminal.
constexpr Range formatRanges[] = {{0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFE00, 0xFE0F},
                                  {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF}};

// Characters that fill two cells, a WideLead and a WideTail.
constexpr Range wideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

template <std::size_t N>
bool inRanges(char32_t code, const Range (&ranges)[N])
{
    for (const Range& r : ranges)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

// Columns a character takes: 0 joins the one before, -1 is dropped.
int widthOf(char32_t code)
{
    // Control codes also count as one column here; writeCharacter() has to deal with those that
    // move the cursor before asking.
    if (code < 0x300)
        return 1;
    // Must come before the wide test, because some marks lie inside wide ranges: 0x3099 is in
    // 0x3041-0x33FF but has to join the character before it.
    if (inRanges(code, combiningRanges))
        return 0;
    if (inRanges(code, formatRanges))
        return -1;
    return inRanges(code, wideRanges) ? 2 : 1;
}

// A UTF-8 sequence at p: its length, 0 when it is not valid UTF-8, -1 when
// it is valid as far as it goes but the text ends inside it.
int sequenceAt(const unsigned char* p, std::size_t left, char32_t& code)
{
    // Needs at least one byte at p. The value in code counts only when the result is positive; on
    // failure it may be unset or half built.
    unsigned char b = p[0];
    int length;
    // Bounds for the second byte alone. After E0 and F0 they shut out forms longer than needed,
    // after ED the surrogates, and after F4 everything above 0x10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0;
        if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        if (b == 0xF4)
            high = 0x8F;
    } else {
        // An ASCII byte, a continuation byte, C0, C1 or F5 and above cannot start a multi-byte
        // sequence.
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // Tested before the byte is read, so nothing past the text is touched. Reaching it means
        // that the bytes so far were valid.
        if (static_cast<std::size_t>(i) >= left)
            return -1;
        unsigned char c = p[i];
        if (c < low || c > high)
            return 0;
        low = 0x80;
        high = 0xBF;
        // Each continuation byte adds six bits: for D0 90 the code starts as 0x10 and becomes
        // 0x410.
        code = (code << 6) | (c & 0x3F);
    }
    return length;
}

// One character of a text: what it shows and its code-page-866 byte.
struct Character {
    char32_t code;
    std::uint8_t byte;
};

// Reads text as the header describes; calls take(Character) per character.
template <typename Take>
void decodeText(std::string_view text, Take take)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();

    // The whole text as UTF-8, a cut last character allowed.
    bool whole = true, multi = false, cut = false;
    // This pass only decides on the encoding and emits nothing, so a fault late in the text can
    // still change how its beginning is read.
    for (std::size_t i = 0; i < n;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t code;
        int length = sequenceAt(bytes + i, n - i, code);
        if (length == -1) {
            cut = true;
            break;
        }
        if (length == 0) {
            whole = false;
            break;
        }
        multi = true;
        i += static_cast<std::size_t>(length);
    }
    // With no complete sequence to vouch for UTF-8, a lead byte at the end is more likely a code
    // page letter: "abc" followed by E0 ends in 0x0440.
    if (cut && !multi)
        whole = false;

    // The codes 0x80-0x9F are control codes that a terminal might act on, so a replacement
    // character is shown instead.
    auto asUtf8 = [&](char32_t code) {
        if (code >= 0x80 && code < 0xA0)
            take(Character{0xFFFD, '?'});
        else
            take(Character{code, cp866Byte(code)});
    };

    for (std::size_t i = 0; i < n;) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            take(Character{b, b});
            ++i;
            continue;
        }
        if (whole) {
            char32_t code;
            int length = sequenceAt(bytes + i, n - i, code);
            if (length <= 0)
                break;  // the cut last character
            asUtf8(code);
            i += static_cast<std::size_t>(length);
            continue;
        }
        // The text as a whole is not UTF-8, so each run of bytes from 0x80 up is judged by itself.
        // That lets one text mix both encodings, with ASCII between the runs.
        std::size_t end = i;
        while (end < n && bytes[end] >= 0x80)
            ++end;
        bool runUtf8 = true, twoBytes = false;
        for (std::size_t j = i; j < end;) {
            char32_t code;
            int length = sequenceAt(bytes + j, end - j, code);
            if (length <= 0) {
                runUtf8 = false;
                break;
            }
            twoBytes = twoBytes || length == 2;
            j += static_cast<std::size_t>(length);
        }
        // A valid run without any two-byte sequence is still read as code page 866. E2 94 80, for
        // example, gives three characters, 0x0442, 0x0424 and 0x0410, and not one line-drawing
        // character.
        if (runUtf8 && twoBytes) {
            for (std::size_t j = i; j < end;) {
                char32_t code;
                // The check above has walked the same run, so the length is positive here and the
                // loop moves on.
                int length = sequenceAt(bytes + j, end - j, code);
                asUtf8(code);
                j += static_cast<std::size_t>(length);
            }
        } else {
            for (std::size_t j = i; j < end; ++j)
                take(Character{cp866[bytes[j]], bytes[j]});
        }
        i = end;
    }
}

// Appends one to four bytes by the size of the code: 0x2502 becomes E2 94 82. The code must be a
// valid character, as nothing is checked here.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// ---- The screen -------------------------------------------------------------------

enum class Kind : std::uint8_t { Narrow, WideLead, WideTail };

// What a cell shows.
struct Glyph {
    // 0 also stands for a blank when drawn; byte 0 and the tail of a wide character have it.
    char32_t base = U' ';
    // Filled from the front, so a zero in marks[0] means that there are no marks at all. A third
    // mark is dropped.
    std::array<char32_t, 2> marks{};
    Kind kind = Kind::Narrow;
    bool operator==(const Glyph&) const = default;
};

// What the terminal shows in a cell, as far as the layer knows.
struct Shown {
    Glyph glyph;
    std::uint8_t attribute = normalAttribute;
    // False once the row has scrolled off the top of the terminal. It then differs from every
    // wanted cell, which carries true, and cannot be taken for already drawn.
    bool known = true;
    bool operator==(const Shown&) const = default;
};

// Holds two pictures of the screen: buffer and glyphs are what the program wants, shown is what
// the terminal has. Rendering compares them and moves shown towards the first.
struct State {
    // Character and attribute bytes alternate: cell i has its character at i * 2 and its attribute
    // at i * 2 + 1. Callers can write here directly through videoBuffer().
    std::array<std::uint8_t, bufferBytes> buffer{};
    std::array<Glyph, cellCount> glyphs{};
    std::array<std::uint8_t, cellCount> syncedChar{};  // the byte as the glyph was made
    // Cells to compare with shown at the next render; a set flag does not yet mean that something
    // will be sent.
    std::array<bool, cellCount> pending{};
    Window window;
    int column = 1, row = 1;  // screen coordinates
    std::uint8_t attribute = normalAttribute;
    CursorShape shape;
    // Depth of open pictures. While it is above 0, finish() returns without drawing.
    int pictures = 0;
    int lastCell = -1;  // the cell a combining mark joins

    // Output.
    bool decided = false;
    bool terminal = false;
    // Not owned. When set, it receives the output in place of standard output and must live as
    // long as it is in use.
    std::string* sink = nullptr;
    std::string out;
    // Kept between calls, so a CR that ends one write and an LF that starts the next still count
    // as one line end.
    bool lastWasCr = false;

    // The terminal.
    std::array<Shown, cellCount> shown{};
    int termRows = screenRows, termColumns = screenColumns;
    int claimed = 1;  // screen rows that have a terminal line
    int termRow = 1, termColumn = 0;  // 0: not known
    int termAttribute = -1;            // -1: not known
    bool termCursorHidden = false;
    // Left alone by resetModel(), since exit hooks cannot be taken back and must not be added
    // twice.
    bool registered = false;
};

State state;

// The exit text for a signal: written ready after every flush, two copies so
// that the handler always finds a whole one.
std::array<std::array<char, 96>, 2> exitTexts{};
std::array<std::size_t, 2> exitLengths{};
// Names the copy the handler reads; prepareExitText() fills the other one and then switches.
std::atomic<int> exitIndex{0};
// Tells atExit() that the exit text has been written already.
volatile sig_atomic_t releasedBySignal = 0;
// Set when the program goes on after a Ctrl+Z stop: the shell has written on
// the terminal meanwhile, so the screen is drawn anew from the cursor's line.
volatile sig_atomic_t redrawAfterStop = 0;

// Turns 1-based coordinates into a 0-based index: column 1 of row 1 gives 0, column 1 of row 2
// gives screenColumns. It does no range check, so callers with outside coordinates test onScreen()
// first.
int cellIndex(int column, int row) { return (row - 1) * screenColumns + (column - 1); }
bool onScreen(int column, int row) { return column >= 1 && column <= screenColumns && row >= 1 && row <= screenRows; }

// Sets glyph, byte and synced byte together, so that syncCell() sees no change afterwards. It does
// not mark the cell pending; that is left to the caller.
void blankCell(int index, std::uint8_t attribute)
{
    state.glyphs[index] = Glyph{};
    state.buffer[index * 2] = ' ';
    state.syncedChar[index] = ' ';
    state.buffer[index * 2 + 1] = attribute;
}

// A cell whose glyph changes: the other half of a wide character it belonged
// to becomes a blank.
void breakPair(int index)
{
    // Changes only the other half: for a lead at 10 it blanks 11, for a tail at 11 it blanks 10.
    // The cell itself still has its old kind until the caller overwrites it.
    Kind kind = state.glyphs[index].kind;
    int other = kind == Kind::WideLead ? index + 1 : kind == Kind::WideTail ? index - 1 : -1;
    if (other >= 0 && other < cellCount) {
        blankCell(other, state.buffer[other * 2 + 1]);
        state.pending[other] = true;
    }
}

// Brings the glyph up to date with a byte stored straight into the buffer.
void syncCell(int index)
{
    // Compares character bytes alone, as attributes are read from the buffer when drawing. An
    // equal byte keeps the glyph, so a character outside the code page, stored with byte '?',
    // survives a showBuffer() over unchanged cells.
    std::uint8_t byte = state.buffer[index * 2];
    if (byte == state.syncedChar[index])
        return;
    breakPair(index);
    state.glyphs[index] = Glyph{cp866[byte], {}, Kind::Narrow};
    state.syncedChar[index] = byte;
}

void showCell(int index)
{
    // The glyph must be current before the cell is drawn. Marking it pending even without a new
    // character lets a changed attribute be noticed.
    syncCell(index);
    state.pending[index] = true;
}

void setCell(int index, const Glyph& glyph, std::uint8_t byte, std::uint8_t attribute)
{
    // Takes in a byte stored straight into the buffer first, so that the pair test below works on
    // the cell's present kind.
    syncCell(index);
    // A wide character written over the very same pair keeps it whole.
    if (state.glyphs[index].kind != Kind::Narrow && state.glyphs[index].kind != glyph.kind)
        breakPair(index);
    state.glyphs[index] = glyph;
    state.buffer[index * 2] = byte;
    state.syncedChar[index] = byte;
    state.buffer[index * 2 + 1] = attribute;
    state.pending[index] = true;
}

// ---- Output -----------------------------------------------------------------------

void decide()
{
    // The answer and the terminal size are taken once and kept until startForTest() clears the
    // flag, so a later change of size is not followed.
    if (state.decided)
        return;
    state.decided = true;
    state.terminal = ::isatty(STDOUT_FILENO) == 1;
    if (state.terminal) {
        struct winsize size {};
        // If the call fails or reports zero, the size stays at the screen's own, which avoids a
        // terminal of no columns.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
            state.termRows = size.ws_row;
            state.termColumns = size.ws_col;
        }
    }
}

// Runs inside signal handling too, so it keeps to write() and poll() and allocates nothing.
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
            // Standard output may be non-blocking. Waiting up to 100 ms for room before each new
            // try avoids a busy loop.
            struct pollfd fd {STDOUT_FILENO, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        } else {
            // On any other error the rest is dropped, as there is no caller that could be told.
            return;
        }
    }
}

// Recurses on the higher digits first, so 47 comes out as '4', then '7'. Expects a number that is
// not negative.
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

// Rows above this have scrolled off the terminal: with 25 rows claimed on a terminal of 10 lines,
// row 16 is the first in reach.
int firstVisibleRow() { return std::max(1, state.claimed - state.termRows + 1); }

// PC colour numbers to ANSI ones.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void sgr(std::uint8_t attribute)
{
    // The unknown state, -1, equals no attribute byte, so the next call after it does write.
    if (state.termAttribute == attribute)
        return;
    state.termAttribute = attribute;
    // Starts from a reset, so foreground 7 and background 0 need no number and use the terminal's
    // defaults. Attribute 0x1E gives "0;93;44": 90 + ansiColour[6] and 40 + ansiColour[1].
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
    // Bit 7 is sent as blinking and is not part of the background colour.
    if (attribute & 0x80)
        state.out += ";5";
    state.out += 'm';
}

// Moves the terminal's cursor to a screen cell; rows below the lowest one
// that has a terminal line get one, line by line.
void moveTo(int row, int column)
{
    // New lines are made with CR LF because, unlike a cursor-down sequence, it scrolls at the
    // bottom of the terminal. With 5 rows claimed and the cursor on 3, a move to row 7 goes down 2
    // and then sends two line ends.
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
    // Rows are reached by relative moves, since row 1 of the screen may be any line of the
    // terminal. This makes an exact termRow essential.
    if (row < state.termRow)
        csi(state.termRow - row, 'A');
    else if (row > state.termRow)
        csi(row - state.termRow, 'B');
    state.termRow = row;
    // An unknown column, 0, equals no real one and so forces an absolute move.
    if (state.termColumn != column) {
        csi(column, 'G');
        state.termColumn = column;
    }
}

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
    // The shortest column move, such as ESC [ 5 G, takes four bytes, so rewriting up to three
    // single-byte cells costs less.
    if (row == state.termRow && state.termColumn > 0 && gap > 0 && gap <= 3) {
        bool plain = true;
        // Every skipped cell must come out just as it stands: known, narrow, unmarked, ASCII and
        // in the colours now set.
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
    // Cells to the right of the terminal's edge stay in the model but are not drawn.
    const int columns = std::min(screenColumns, state.termColumns);

    // A run of normal blanks to the end of the row is erased at once.
    int tail = screenColumns;
    while (tail >= 1) {
        int index = base + tail - 1;
        const Glyph& g = state.glyphs[index];
        if (state.buffer[index * 2 + 1] != normalAttribute || g.kind != Kind::Narrow || g.marks[0] != 0 ||
            (g.base != U' ' && g.base != 0))
            break;
        --tail;
    }
    // If the last cell that is not a normal blank is in column 12, the tail starts at 13; an
    // entirely blank row has its tail at 1.
    int tailStart = tail + 1;
    int changedInTail = 0;
    for (int c = tailStart; c <= columns; ++c) {
        int index = base + c - 1;
        if (state.pending[index] && !isBlankNormal(state.shown[index]))
            ++changedInTail;
    }
    // Below four changed cells, writing the blanks one by one is about as short as moving and
    // erasing.
    if (changedInTail >= 4) {
        moveTo(row, tailStart);
        // The erase fills with the current background, so normal colours have to be set before it.
        sgr(normalAttribute);
        state.out += "\x1b[K";
        for (int c = tailStart; c <= screenColumns; ++c) {
            int index = base + c - 1;
            state.shown[index] = Shown{};
            state.pending[index] = false;
        }
    }

    for (int c = 1; c <= screenColumns; ++c) {
        int index = base + c - 1;
        if (!state.pending[index])
            continue;
        // Cleared before the tests below, so that cells beyond the terminal's edge do not stay
        // pending and bring the row back at every render.
        state.pending[index] = false;
        if (c > columns)
            continue;
        Shown want{state.glyphs[index], state.buffer[index * 2 + 1], true};
        if (want.glyph.kind == Kind::WideTail) {
            // Drawn with its lead; alone (its lead off the terminal) a blank.
            if (c > 1 && state.glyphs[index - 1].kind == Kind::WideLead)
                continue;
            want.glyph = Glyph{};
        }
        // A cell changed and then changed back costs no output.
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
            // The lead has drawn both cells. The tail is recorded as shown and no longer pending;
            // otherwise the loop could write a blank over half the character. Offset index * 2 + 3
            // is the attribute byte of the next cell.
            state.shown[index + 1] = Shown{state.glyphs[index + 1], state.buffer[index * 2 + 3], true};
            state.pending[index + 1] = false;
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
    // The order from top to bottom matters on a short terminal: moveTo() makes lines as it goes
    // down, and a row drawn after a lower one might already be out of reach.
    for (int row = 1; row <= screenRows; ++row) {
        const int base = cellIndex(1, row);
        bool any = false;
        for (int c = 0; c < screenColumns; ++c)
            any = any || state.pending[base + c];
        if (!any)
            continue;
        // Such rows can no longer be written, so their flags are dropped and what the terminal
        // holds there counts as unknown.
        if (row < firstVisible) {
            for (int c = 0; c < screenColumns; ++c) {
                state.pending[base + c] = false;
                state.shown[base + c].known = false;
            }
            continue;
        }
        renderRow(row);
    }
}

// The lowest row the program drew on, counting the cursor's.
int exitRow()
{
    int lowest = 0;
    // Stays at 0 if nothing visible was drawn, which makes row 1 the target.
    for (int row = screenRows; row >= firstVisibleRow() && lowest == 0; --row) {
        if (row > state.claimed)
            continue;
        for (int c = 1; c <= screenColumns; ++c) {
            const Shown& s = state.shown[cellIndex(c, row)];
            if (s.known && !isBlankNormal(s)) {
                lowest = row;
                break;
            }
        }
    }
    int target = lowest + 1;
    // A cursor in column 1 stands on a line that can be used as it is; further right, its line
    // counts as taken. With row 5 the lowest drawn, a cursor at row 6 gives 6 from column 1 and 7
    // from column 3.
    int cursorTarget = state.row + (state.column > 1 ? 1 : 0);
    return std::max({target, cursorTarget, firstVisibleRow()});
}

// What puts the terminal right at the end: the cursor to the start of the
// line below everything drawn, colours reset, the cursor shown.
std::string exitText()
{
    // moveTo() and csi() append to state.out, so it is swapped out while they build the text. The
    // position fields are put back afterwards, since nothing has been sent and the terminal's
    // cursor has not moved.
    std::string saved;
    saved.swap(state.out);
    int savedRow = state.termRow, savedColumn = state.termColumn, savedClaimed = state.claimed;
    int savedAttribute = state.termAttribute;

    state.out += "\x1b[0m";
    state.termAttribute = normalAttribute;
    int target = exitRow();
    // exitRow() can name the row below the screen, which has no cell; a line end sent from the
    // last row makes that line.
    if (target > screenRows) {
        moveTo(screenRows, 1);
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
    // Flips between 0 and 1, choosing the copy the handler is not reading.
    int next = 1 - exitIndex.load();
    // A text longer than the array is cut to its size, as the handler has no other memory to use.
    std::size_t count = std::min(text.size(), exitTexts[next].size());
    std::copy_n(text.data(), count, exitTexts[next].data());
    exitLengths[next] = count;
    // Stored last: a signal arriving before this still finds the previous text whole, with its own
    // length.
    exitIndex.store(next);
}

// Uses only the prepared copy. The state may be half changed when the signal arrives, so no exit
// text can be worked out here.
void releaseBySignal() noexcept
{
    releasedBySignal = 1;
    int index = exitIndex.load();
    writeAll(exitTexts[index].data(), exitLengths[index]);
}

// Undoes the release. The redraw itself is left to the next finish(), because the state may be in
// the middle of a change; just the hidden cursor is restored at once, by a six-byte sequence.
void retakeAfterStop() noexcept
{
    releasedBySignal = 0;
    redrawAfterStop = 1;
    if (state.termCursorHidden)
        writeAll("\x1b[?25l", 6);
}

// After a stop the terminal's cursor stands at the start of a fresh line,
// which becomes the screen's row 1.
void redrawIfStopped()
{
    if (!redrawAfterStop)
        return;
    // Cleared before the work, so that another stop during it asks for a redraw again.
    redrawAfterStop = 0;
    // The fresh lines are taken as normal blanks. With every cell pending, only those that differ
    // from a blank are sent.
    state.shown.fill(Shown{});
    state.pending.fill(true);
    state.claimed = 1;
    state.termRow = 1;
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
    // The exit text starts from where the terminal's cursor is, so it must be made again after
    // each write.
    if (state.terminal && !state.sink)
        prepareExitText();
}

void atExit()
{
    if (!state.terminal || state.sink || releasedBySignal)
        return;
    // Also draws what a picture that was never ended has held back.
    renderPending();
    state.out += exitText();
    writeAll(state.out.data(), state.out.size());
    state.out.clear();
}

void start()
{
    decide();
    // The hooks are for a real terminal only; output to a sink or a file leaves nothing to
    // restore.
    if (state.terminal && !state.sink && !state.registered) {
        state.registered = true;
        std::atexit(atExit);
        detail::onTerminalRelease(releaseBySignal, retakeAfterStop);
    }
}

// The end of every operation: draws what changed, puts the terminal's
// cursor where the console's is, and writes it all out.
void finish()
{
    if (state.pictures > 0)
        return;  // a picture is drawn whole at its end
    if (state.terminal) {
        // Has to come before renderPending(), as it marks the whole screen for drawing.
        redrawIfStopped();
        renderPending();
        // A cursor outside the part of the screen that the terminal can show is not followed
        // there.
        if (state.row >= firstVisibleRow() && state.column <= state.termColumns)
            moveTo(state.row, state.column);
    }
    sendOut();
}

// ---- The model ------------------------------------------------------------------------

bool wholeScreen(const Window& w)
{
    return w.left == 1 && w.top == 1 && w.right == screenColumns && w.bottom == screenRows;
}

void scrollUp()
{
    const Window& w = state.window;
    // A smaller window must scroll within its borders, which the terminal's own scroll cannot do,
    // so it is redrawn from the model.
    const bool terminalScrolls = state.terminal && wholeScreen(w);
    if (terminalScrolls) {
        // The terminal scrolls too, so the top line goes to its scrollback.
        renderPending();
        // Claims every row first, so that the line end below adds a line after the last one. On a
        // terminal taller than the screen the whole screen thereby moves down one line.
        moveTo(screenRows, 1);
        sgr(normalAttribute);
        state.out += "\r\n";
        state.termColumn = 1;
        // Shifts the record by one row just as the terminal did. Without this every row would look
        // changed and be sent again.
        std::copy(state.shown.begin() + screenColumns, state.shown.end(), state.shown.begin());
        std::fill(state.shown.end() - screenColumns, state.shown.end(), Shown{});
    }
    // Character bytes move with the bytes their glyphs were made from, so a
    // byte stored straight into the buffer still shows at the next showBuffer.
    const int width = w.right - w.left + 1;
    // Goes downwards, so each row is copied before the next step overwrites it.
    for (int row = w.top; row < w.bottom; ++row) {
        int to = cellIndex(w.left, row), from = cellIndex(w.left, row + 1);
        std::copy_n(state.glyphs.begin() + from, width, state.glyphs.begin() + to);
        std::copy_n(state.syncedChar.begin() + from, width, state.syncedChar.begin() + to);
        std::copy_n(state.buffer.begin() + from * 2, width * 2, state.buffer.begin() + to * 2);
    }
    // The new line takes the current attribute, not the normal one, so a coloured window keeps its
    // background.
    for (int c = w.left; c <= w.right; ++c)
        blankCell(cellIndex(c, w.bottom), state.attribute);
    // Wide characters cut by the window's edges lose their other half.
    for (int row = w.top; row <= w.bottom; ++row) {
        int left = cellIndex(w.left, row), right = cellIndex(w.right, row);
        if (state.glyphs[left].kind == Kind::WideTail)
            blankCell(left, state.buffer[left * 2 + 1]);
        if (state.glyphs[right].kind == Kind::WideLead)
            blankCell(right, state.buffer[right * 2 + 1]);
    }
    // What the terminal must draw: the new line after its own scroll, the
    // whole window otherwise.
    if (terminalScrolls) {
        // The other rows were drawn before the scroll and moved with the terminal, so this one is
        // all that is left.
        for (int c = 1; c <= screenColumns; ++c)
            state.pending[cellIndex(c, screenRows)] = true;
    } else if (state.terminal) {
        for (int row = w.top; row <= w.bottom; ++row)
            for (int c = w.left; c <= w.right; ++c)
                state.pending[cellIndex(c, row)] = true;
    }
    // The character moved up a row, and a mark added at the old index would land on another one.
    state.lastCell = -1;
}

void lineFeed()
{
    // The column stays as it is; returning to the left edge is the work of '\r' or of advance().
    if (state.row < state.window.bottom)
        ++state.row;
    else
        scrollUp();
}

void advance(int columns)
{
    // Wraps at once and not at the next character, so filling the bottom right cell of the window
    // already scrolls it.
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
        // A mark with no character before it, as after a line end or at the start of a text, is
        // dropped.
        if (state.lastCell >= 0) {
            Glyph& g = state.glyphs[state.lastCell];
            for (char32_t& mark : g.marks) {
                if (mark == 0) {
                    mark = ch.code;
                    state.pending[state.lastCell] = true;
                    break;
                }
            }
        }
        return;
    }
    const std::uint8_t attribute = state.attribute;
    // A window one column wide has no room for a pair, so a replacement character takes the single
    // cell.
    if (width == 2 && state.window.right == state.window.left) {
        width = 1;
        setCell(cellIndex(state.column, state.row), Glyph{0xFFFD, {}, Kind::Narrow}, '?', attribute);
    } else if (width == 2) {
        // A pair is not split over two lines: the last cell gets a blank and the character starts
        // on the next line.
        if (state.column == state.window.right) {
            setCell(cellIndex(state.column, state.row), Glyph{}, ' ', attribute);
            advance(1);
        }
        // Worked out only now, because advance() may have changed the row and scrolled the window.
        int index = cellIndex(state.column, state.row);
        setCell(index + 1, Glyph{0, {}, Kind::WideTail}, ' ', attribute);
        setCell(index, Glyph{ch.code, {}, Kind::WideLead}, ch.byte, attribute);
    } else {
        setCell(cellIndex(state.column, state.row), Glyph{ch.code, {}, Kind::Narrow}, ch.byte, attribute);
    }
    // Set before advance(), so that a scroll there can clear it; the other way round it would
    // point at the wrong cell.
    state.lastCell = cellIndex(state.column, state.row);
    advance(width);
}

void writeCharacter(const Character& ch)
{
    switch (ch.code) {
    case '\r':
        state.column = state.window.left;
        state.lastCell = -1;
        return;
    case '\n':
        lineFeed();
        state.lastCell = -1;
        return;
    // Moves back without erasing and stops at the window's left edge.
    case '\b':
        if (state.column > state.window.left)
            --state.column;
        state.lastCell = -1;
        return;
    // Writes at least one blank and goes on to the next stop, eight columns apart from the
    // window's left edge. With the edge at 1 and the cursor in column 4, five blanks lead to
    // column 9.
    case '\t':
        do
            putCharacter(Character{U' ', ' '});
        while ((state.column - state.window.left) % 8 != 0 && state.column != state.window.left);
        return;
    // Changes no cell; output that is not a terminal still gets the byte through plainText().
    case '\a':
        return;
    default:
        // Other control codes are shown as pictures and not sent: 0x1B appears as the arrow
        // 0x2190, so text cannot start a terminal sequence. The buffer keeps the original byte.
        if (ch.code < 0x20 || ch.code == 0x7F)
            putCharacter(Character{cp866[ch.code], ch.byte});  // its picture
        else
            putCharacter(ch);
    }
}

template <typename Decode>
void writeText(std::string_view text, Decode decode)
{
    // A mark joins a character of the same call only.
    state.lastCell = -1;
    decode(text, writeCharacter);
}

void writeText(std::string_view text)
{
    writeText(text, [](std::string_view t, auto take) { decodeText(t, take); });
}

void plainText(std::string_view text)
{
    // A terminal gets cells instead of text, and text written inside an open picture is not passed
    // on.
    if (state.terminal || state.pictures > 0)
        return;
    for (char c : text) {
        // A lone LF gets a CR before it: "a\nb" goes out as "a\r\nb", while an existing CR LF is
        // not doubled.
        if (c == '\n' && !state.lastWasCr)
            state.out += '\r';
        state.out += c;
        state.lastWasCr = c == '\r';
    }
}

void applyCursorShape()
{
    // An attribute of -1 means hidden. That is all the terminal is told; the other fields of the
    // shape are just remembered.
    bool hidden = state.shape.attribute == -1;
    if (!state.terminal || hidden == state.termCursorHidden)
        return;
    state.termCursorHidden = hidden;
    state.out += hidden ? "\x1b[?25l" : "\x1b[?25h";
}

// Resets the picture and the terminal's position but leaves decided, terminal, sink and registered
// to the caller. Column and colours start as unknown, because the program may begin anywhere on a
// line.
void resetModel()
{
    state.buffer.fill(0);
    for (int i = 0; i < cellCount; ++i)
        blankCell(i, normalAttribute);
    state.pending.fill(false);
    state.window = Window{};
    state.column = state.row = 1;
    state.attribute = normalAttribute;
    state.shape = CursorShape{};
    state.pictures = 0;
    state.lastCell = -1;
    state.out.clear();
    state.lastWasCr = false;
    state.shown.fill(Shown{});
    state.claimed = 1;
    state.termRow = 1;
    state.termColumn = 0;
    state.termAttribute = -1;
    state.termCursorHidden = false;
}

// Puts the model in order before main() runs. It must stay below state in the file, as objects
// here are constructed in the order they are defined.
struct Startup {
    Startup() { resetModel(); }
} startup;

}  // namespace

// ---- The interface ---------------------------------------------------------------------

bool onTerminal()
{
    decide();
    return state.terminal;
}

void write(std::string_view text)
{
    start();
    // The model is kept up even without a terminal, so the cursor position and cellText() give the
    // same answers there.
    writeText(text);
    plainText(text);
    finish();
}

void writeLine(std::string_view text)
{
    start();
    writeText(text);
    // Both characters are needed, since '\n' alone would leave the column where it is.
    writeText("\r\n");
    plainText(text);
    plainText("\r\n");
    finish();
}

void writeCp866(std::string_view text)
{
    start();
    writeText(text, [](std::string_view t, auto take) {
        // No guess at UTF-8 is made here, so each byte is one character. Bytes below 0x80 keep
        // their own code, and control characters therefore still act.
        for (char c : t) {
            auto b = static_cast<std::uint8_t>(c);
            take(Character{b < 0x80 ? char32_t{b} : cp866[b], b});
        }
    });
    plainText(text);
    finish();
}

void setWindow(const Window& requested)
{
    start();
    Window w{std::max(requested.left, 1), std::max(requested.top, 1), std::min(requested.right, screenColumns),
             std::min(requested.bottom, screenRows)};
    // A window that is empty after clipping is ignored, and the old one stays with its cursor.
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
    return state.window;
}

void clearWindow()
{
    start();
    const Window& w = state.window;
    // Goes through setCell(), so a wide character that crosses the window's border loses its outer
    // half too.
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
    // Coordinates count from the window's corner: with the left edge at 10, column 3 is screen
    // column 12. Values outside are moved to the nearest edge.
    state.column = std::clamp(w.left + column - 1, w.left, w.right);
    state.row = std::clamp(w.top + row - 1, w.top, w.bottom);
    state.lastCell = -1;
    finish();
}

Position cursor()
{
    return Position{state.column - state.window.left + 1, state.row - state.window.top + 1};
}

// Affects later writes only. Bits above the low four are ignored, so 17 acts as 1.
void setForeground(int colour)
{
    state.attribute = static_cast<std::uint8_t>((state.attribute & 0xF0) | (colour & 0x0F));
}

void setBackground(int colour)
{
    // Bit 3 of the colour lands in bit 7, which sgr() sends as blinking: 9 gives background 1 with
    // blinking.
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

// Writes made through this view mark nothing as pending; showBuffer() must follow for the cells to
// be drawn.
std::span<std::uint8_t, bufferBytes> videoBuffer()
{
    return std::span<std::uint8_t, bufferBytes>(state.buffer);
}

void putCellChar(int column, int row, std::uint8_t character)
{
    // Outside coordinates are ignored. The glyph stays behind until syncCell() notices the new
    // byte.
    if (onScreen(column, row))
        state.buffer[cellIndex(column, row) * 2] = character;
}

void putCellAttr(int column, int row, std::uint8_t attribute)
{
    if (onScreen(column, row))
        state.buffer[cellIndex(column, row) * 2 + 1] = attribute;
}

std::uint8_t cellChar(int column, int row)
{
    // 0 is also the answer for a place off the screen, so it does not prove that the cell holds
    // byte 0.
    return onScreen(column, row) ? state.buffer[cellIndex(column, row) * 2] : 0;
}

std::uint8_t cellAttr(int column, int row)
{
    return onScreen(column, row) ? state.buffer[cellIndex(column, row) * 2 + 1] : 0;
}

std::string cellText(int column, int row)
{
    std::string text;
    if (!onScreen(column, row))
        return text;
    int index = cellIndex(column, row);
    std::uint8_t byte = state.buffer[index * 2];
    // A byte stored directly but not yet synced overrides the old glyph; it is looked up here
    // without changing the state.
    if (byte != state.syncedChar[index]) {
        appendUtf8(text, byte == 0 ? U' ' : cp866[byte]);
        return text;
    }
    const Glyph& g = state.glyphs[index];
    // Empty, because the lead's text already stands for both cells.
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
    // Offset and length count bytes, and a cell touched in part is drawn whole: at two bytes a
    // cell, offset 3 with length 2 covers cells 1 and 2. Both ends are held inside the buffer.
    int first = std::max(offset, 0) / cellBytes;
    int last = std::min(offset + length - 1, bufferBytes - 1) / cellBytes;
    for (int index = first; index <= last; ++index)
        showCell(index);
    finish();
}

void beginPicture()
{
    // Pictures may nest; only the outermost endPicture() draws.
    ++state.pictures;
}

void endPicture()
{
    // An end without a beginning is ignored, which keeps the depth from going below 0.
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
    // Stored even without a terminal, so cursorShape() returns what was set.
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
    std::string text;
    decodeText(title, [&text](const Character& ch) {
        // A control code inside the title could end the sequence early and let the rest act as
        // commands.
        if (ch.code < 0x20 || ch.code == 0x7F || widthOf(ch.code) < 0)
            return;
        appendUtf8(text, ch.code);
    });
    // Within an open picture the title waits in state.out until something sends it.
    state.out += "\x1b]2;";
    state.out += text;
    state.out += "\x1b\\";
    finish();
}

// Has work left mainly after a stop, when the screen is to be drawn anew, since the other
// operations send their own output.
void flush()
{
    start();
    finish();
}

void startForTest(std::string* sink, bool terminal, int terminalRows)
{
    // Comes first, as it also discards output that has not been sent.
    resetModel();
    state.sink = sink;
    if (sink) {
        // Marked as decided, so that decide() does not replace these values with those of the real
        // standard output.
        state.decided = true;
        state.terminal = terminal;
        state.termRows = terminalRows;
        state.termColumns = screenColumns;
    } else {
        // Without a sink the next operation asks the real standard output again.
        state.decided = false;
        state.termRows = screenRows;
        state.termColumns = screenColumns;
    }
}

}  // namespace platform::console

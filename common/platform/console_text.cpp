/*
 * Turns bytes written to the console into characters, each paired with a code-page-866 byte, and
 * tells how many columns a character takes. decodeText looks at the text twice: a first scan
 * decides whether the whole of it is UTF-8, and a second pass produces the characters, judging
 * each run of high bytes by itself when the scan said no. decodeCp866 does no such guessing. Both
 * append to the caller's vector and share the table cp866, which cp866Byte searches the other way
 * round, from character to byte.
 */
#include "console_text.h"

#include <cstddef>

#include "textutil.h"

namespace platform::console::detail {

namespace {

// The pictures of code page 437 for the control bytes 0x01-0x1F (0x00 is a
// blank cell).
constexpr std::array<char32_t, 32> controlPictures = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t deletePicture = 0x2302;

std::array<char32_t, 256> cellCharacters()
{
    std::array<char32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = b < controlPictures.size() ? controlPictures[b]
                   : b == 0x7F                ? deletePicture
                                              : cp866Character(static_cast<unsigned char>(b));
    return table;
}

}  // namespace

// Code page 866 (the letters the system's text is written in), with the
// pictures of code page 437 for 0x01-0x1F and 0x7F.
const std::array<char32_t, 256> cp866 = cellCharacters();

// Printable ASCII is its own byte; the rest is found by a linear search of the table, the upper
// half first and the pictures last. So 0x263A gives 0x01, while a real control code such as 0x0A
// gives '?', because the table holds pictures in those places.
std::uint8_t cp866Byte(char32_t code)
{
    if (code >= 0x20 && code < 0x7F)
        return static_cast<std::uint8_t>(code);
    for (int b = 0x80; b < 256; ++b)
        if (cp866[b] == code)
            return static_cast<std::uint8_t>(b);
    // Starts at 1: byte 0 stands for a blank cell, so the character 0 ends up as '?' instead of
    // matching it.
    for (int b = 1; b < 0x20; ++b)
        if (cp866[b] == code)
            return static_cast<std::uint8_t>(b);
    return code == 0x2302 ? 0x7F : '?';
}

namespace {

struct Range {
    char32_t first, last;
};

constexpr Range combiningRanges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE20, 0xFE2F}};

constexpr Range formatRanges[] = {{0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFE00, 0xFE0F},
                                  {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF}};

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

// Both ends of a range belong to it, and the search is linear, so the order of the entries in a
// table does not matter.
template <std::size_t N>
bool inRanges(char32_t code, const Range (&ranges)[N])
{
    for (const Range& r : ranges)
        if (code >= r.first && code <= r.last)
            return true;
    return false;
}

}  // namespace

int widthOf(char32_t code)
{
    // A shortcut for the most common text: none of the tables has an entry below 0x300. Control
    // codes also count as one column here.
    if (code < 0x300)
        return 1;
    // The combining marks must be asked before the wide ranges, because the two overlap: 0x3099
    // lies inside 0x3041-0x33FF too, and would otherwise take two columns instead of 0.
    if (inRanges(code, combiningRanges))
        return 0;
    if (inRanges(code, formatRanges))
        return -1;
    return inRanges(code, wideRanges) ? 2 : 1;
}

namespace {

// A UTF-8 sequence at p: its length, 0 when it is not valid UTF-8, -1 when
// it is valid as far as it goes but the text ends inside it.
int sequenceAt(const unsigned char* p, std::size_t left, char32_t& code)
{
    // Reads p[0] unchecked, so left must be at least 1. An ASCII byte falls through to 0, as do
    // 0xC0 and 0xC1, which could only begin overlong forms; callers deal with ASCII before they
    // call. The value in code counts only when the result is positive.
    unsigned char b = p[0];
    int length;
    // The limits for the second byte. Four lead bytes narrow them: 0xE0 and 0xF0 to refuse
    // overlong forms, 0xED to refuse the surrogates 0xD800-0xDFFF, and 0xF4 to stay at or below
    // 0x10FFFF.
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
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= left)
            return -1;
        unsigned char c = p[i];
        if (c < low || c > high)
            return 0;
        // The narrowed limits hold for the second byte alone; later bytes have the full range
        // 0x80-0xBF again.
        low = 0x80;
        high = 0xBF;
        // Each further byte adds six bits: for 0xD0 0x9F, code starts as 0x10 and becomes 0x400 |
        // 0x1F = 0x41F.
        code = (code << 6) | (c & 0x3F);
    }
    return length;
}

}  // namespace

void decodeText(std::string_view text, std::vector<Character>& out)
{
    auto take = [&out](const Character& ch) { out.push_back(ch); };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();

    // The whole text as UTF-8, a cut last character allowed.
    bool whole = true, multi = false, cut = false;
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
    // A cut sequence is believed only after at least one complete one. "A" followed by a lone 0xD0
    // is therefore read as code page 866, while 0xD0 0x9F 0xD0 gives one character and drops the
    // last byte.
    if (cut && !multi)
        whole = false;

    auto asUtf8 = [&](char32_t code) {
        // The control codes 0x80-0x9F, though valid UTF-8, are shown as the replacement character
        // and never reach a cell.
        if (code >= 0x80 && code < 0xA0)
            take(Character{0xFFFD, '?'});
        else
            take(Character{code, cp866Byte(code)});
    };

    for (std::size_t i = 0; i < n;) {
        unsigned char b = bytes[i];
        if (b < 0x80) {
            // ASCII bytes, control bytes included, keep their own value as the code: 0x0A stays
            // 0x0A and does not become the picture cp866[0x0A].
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
        // The text is not UTF-8 as a whole, so the run of bytes from 0x80 up is judged alone. It
        // holds at least bytes[i], which keeps the outer loop moving.
        std::size_t end = i;
        while (end < n && bytes[end] >= 0x80)
            ++end;
        // A run counts as UTF-8 only when all of it is valid and it holds a two-byte sequence. A
        // run of just 0xE2 0x94 0x80 is valid, but has only a three-byte sequence, and so becomes
        // three code-page-866 characters.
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
        if (runUtf8 && twoBytes) {
            for (std::size_t j = i; j < end;) {
                char32_t code;
                // The length is positive here, since the loop above has already accepted the same
                // bytes.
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

void decodeCp866(std::string_view text, std::vector<Character>& out)
{
    for (char c : text) {
        // The cast comes first because char may be signed, and a negative value could not index
        // the table.
        auto b = static_cast<std::uint8_t>(c);
        out.push_back(Character{b < 0x80 ? char32_t{b} : cp866[b], b});
    }
}

}  // namespace platform::console::detail

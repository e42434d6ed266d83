/*
 * Reads numbers out of byte text, cleans it, and carries Cyrillic text from Windows-1251 through
 * code page 866 to UTF-8. Tag bytes go through cp1251ToCp866 first and patchCyrillic second: in
 * the other order 0xE0, still the Windows-1251 small a, would turn into a Latin p. appendHostText
 * then writes the result as UTF-8, and utf8StretchLength tells both it and patchCyrillic which
 * runs are UTF-8 already. Well-formedness is decided in characterAt alone, while appendUtf8 does
 * the encoding for code page 866 and UTF-16 input. The only shared data is a constant table.
 */
#include "textutil.h"

#include <array>
#include <string_view>

std::int32_t radixValue(const ShortText& text, const ShortText& alphabet) noexcept
{
    // Signed 32-bit arithmetic that wraps instead of overflowing.
    std::uint32_t value = 0;
    std::uint32_t weight = 1;
    const std::uint32_t base = static_cast<std::uint32_t>(alphabet.size());
    // Runs from the last digit to the first, so weight starts at 1 and grows by the base. The
    // decrement sits in the condition because i is unsigned and could never test below zero.
    for (std::size_t i = text.size(); i-- > 0;) {
        std::size_t found = alphabet.view().find(text[i]);
        // Places count from 1 here so that 0 can mean "not found"; the subtraction below turns
        // that into the digit -1. With the hexadecimal capitals "4f" gives -1 * 1 + 4 * 16 = 63.
        std::int32_t position = found == std::string_view::npos ? 0 : static_cast<std::int32_t>(found) + 1;
        value += static_cast<std::uint32_t>(position - 1) * weight;
        weight *= base;
    }
    return static_cast<std::int32_t>(value);
}

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isAllDigits(const ShortText& text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void trimTrailing(ShortText& text) noexcept
{
    // The empty test must come first: text made only of filler shrinks to nothing, and back()
    // needs a byte to read.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
}

ShortText upperCase(const ShortText& text) noexcept
{
    ShortText result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return result;
}

unsigned char cp1251ToCp866Char(unsigned char c) noexcept
{
    // Two distances are needed because code page 866 puts its box-drawing characters, 0xB0-0xDF,
    // between the two halves of the small letters. 0xEF moves to 0xAF, but its neighbour 0xF0
    // moves to 0xE0.
    if (c >= 0xC0 && c <= 0xEF)
        return static_cast<unsigned char>(c - 0x40);
    if (c >= 0xF0)
        return static_cast<unsigned char>(c - 0x10);
    return c;
}

void cp1251ToCp866(ShortText& text) noexcept
{
    for (char& c : text)
        c = static_cast<char>(cp1251ToCp866Char(static_cast<unsigned char>(c)));
}

void patchCyrillic(ShortText& text) noexcept
{
    // A UTF-8 stretch holds letters, not code-page-866 bytes. Runs are told
    // by the bytes as they were: a byte replaced by ASCII ends no run.
    bool afterHigh = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!afterHigh) {
            // Asked only at the start of a run. In 8D D1 8D the whole run is not UTF-8, so both 8D
            // bytes become 'H'; asking again at D1 would take D1 8D for a letter and keep it.
            const std::size_t stretch = utf8StretchLength(text.view().substr(at));
            if (stretch > 0) {
                // Stops on the last byte of the stretch, as the loop's own increment steps past
                // it.
                at += stretch - 1;
                continue;  // the byte after a stretch is below 0x80
            }
        }
        char& c = text[at];
        afterHigh = static_cast<unsigned char>(c) >= 0x80;
        switch (static_cast<unsigned char>(c)) {
        case 0x8D: c = 'H'; break;
        case 0xE0: c = 'p'; break;
        case 0xB8: c = static_cast<char>(0xF1); break;
        default: break;
        }
    }
}

namespace {

// A well-formed UTF-8 character at the start of bytes: its length; 0 when
// none begins there (a stray or missing continuation byte, an overlong form,
// a surrogate, past U+10FFFF, or cut short by the end of bytes). cut tells
// the last case: the bytes end inside a character that is well-formed so far.
std::size_t characterAt(std::string_view bytes, bool* cut = nullptr) noexcept
{
    // The caller must pass at least one byte.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t follow = 0;
    // The range allowed for the second byte. Narrowing it after E0 and F0 shuts out overlong
    // forms, after ED the surrogates, and after F4 everything past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= follow; ++k) {
        // Checked before the byte is read. All earlier bytes have passed by now, so cut is set
        // only for a sound beginning; it is never cleared here, so the caller starts it at false.
        if (k == bytes.size()) {
            if (cut)
                *cut = true;
            return 0;
        }
        const auto next = static_cast<unsigned char>(bytes[k]);
        if (next < low || next > high)
            return 0;
        // Only the second byte has a special range; later ones may be anything from 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    return follow + 1;
}

// The letters of code page 866 from 0x80 on.
constexpr std::array<char16_t, 128> cp866High = {
    // 0x80-0xAF: А-Я, а-п
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xB0-0xDF: shades, blocks and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D,
    0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554,
    0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553,
    0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0-0xEF: р-я
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C,
    0x044D, 0x044E, 0x044F,
    // 0xF0-0xFF: Ё ё Є є Ї ї Ў ў, degree, bullet, middle dot, root, numero, currency, square, no-break space
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116,
    0x00A4, 0x25A0, 0x00A0};

}  // namespace

char32_t cp866Character(unsigned char byte) noexcept
{
    return byte < 0x80 ? char32_t{byte} : char32_t{cp866High[byte - 0x80]};
}

// The lead byte carries the top bits and each following byte six more: U+0410 becomes D0 90. The
// code is not checked, so surrogates have to be filtered out beforehand, as appendUtf16 does.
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

std::size_t utf8CharacterLength(std::string_view text) noexcept
{
    return text.empty() ? 0 : characterAt(text);
}

bool isUtf8(std::string_view text) noexcept
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = characterAt(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

Letters lettersOf(std::string_view text) noexcept
{
    bool multiByte = false;
    for (char c : text)
        multiByte = multiByte || static_cast<unsigned char>(c) >= 0x80;
    return multiByte && isUtf8(text) ? Letters::Utf8 : Letters::Cp866;
}

std::size_t utf8StretchLength(std::string_view text) noexcept
{
    std::size_t end = 0;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
        ++end;
    bool twoBytes = false;
    for (std::size_t at = 0; at < end;) {
        // One failure rejects the whole run, so the answer is either the full run length or 0,
        // never a part of it.
        const std::size_t length = characterAt(text.substr(at, end - at));
        if (length == 0)
            return 0;
        twoBytes = twoBytes || length == 2;
        at += length;
    }
    return twoBytes ? end : 0;
}

void appendHostText(std::string& host, std::string_view text, Letters letters)
{
    if (letters == Letters::Cp866) {
        for (std::size_t at = 0; at < text.size();) {
            const auto b = static_cast<unsigned char>(text[at]);
            // A run begins at the first byte or after one below 0x80. Looking back at the text
            // works here because, unlike in patchCyrillic, the input is not changed on the way.
            const std::size_t stretch = at == 0 || static_cast<unsigned char>(text[at - 1]) < 0x80
                                            ? utf8StretchLength(text.substr(at))
                                            : 0;
            if (stretch > 0) {
                host += text.substr(at, stretch);
                at += stretch;
                continue;
            }
            if (b < 0x80)
                host += static_cast<char>(b);
            else
                appendUtf8(host, cp866High[b - 0x80]);
            ++at;
        }
        return;
    }
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = characterAt(text.substr(at));
        if (length == 0) {
            ++at;  // no whole character begins here
            continue;
        }
        host += text.substr(at, length);
        at += length;
    }
}

std::string hostText(std::string_view text, Letters letters)
{
    std::string host;
    appendHostText(host, text, letters);
    return host;
}

// The result is a view into text, so it lasts only as long as those bytes do.
std::string_view cutHostText(std::string_view text, std::size_t max) noexcept
{
    std::string_view head = text.substr(0, max);
    // The last byte that begins a character, among the last four.
    std::size_t start = head.size();
    for (std::size_t back = 1; back <= 4 && back <= head.size(); ++back) {
        const auto b = static_cast<unsigned char>(head[head.size() - back]);
        if ((b & 0xC0) != 0x80) {
            start = head.size() - back;
            break;
        }
    }
    // start still equals the size when head is empty or its last four bytes are all continuation
    // bytes; head is then returned as it is.
    if (start < head.size()) {
        const auto lead = static_cast<unsigned char>(head[start]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Compares the bytes present with the length the lead byte promises. "Нина" cut at 3 is D0
        // 9D D0: the last lead needs two bytes and has one, so two bytes remain.
        if (head.size() - start < length)
            head = head.substr(0, start);
    }
    return head;
}

std::size_t cutLetterBytes(std::string_view text) noexcept
{
    // An unfinished character has at most three bytes, so the search starts there and moves
    // towards the end.
    for (std::size_t at = text.size() > 3 ? text.size() - 3 : 0; at < text.size(); ++at) {
        bool cut = false;
        if (characterAt(text.substr(at), &cut) == 0 && cut)
            return text.size() - at;
    }
    return 0;
}

void appendUtf16(std::string& out, std::string_view units, bool bigEndian)
{
    // Needs at + 1 to be inside units; both callers below check that first.
    auto unitAt = [&](std::size_t at) -> char32_t {
        const auto first = static_cast<unsigned char>(units[at]);
        const auto second = static_cast<unsigned char>(units[at + 1]);
        return bigEndian ? char32_t((first << 8) | second) : char32_t((second << 8) | first);
    };
    // The bound leaves out an odd last byte.
    for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
        const char32_t unit = unitAt(at);
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendUtf8(out, unit);
        } else if (unit <= 0xDBFF && at + 3 < units.size()) {
            const char32_t low = unitAt(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half brings ten bits: D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5 = U+1F3B5.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half just used. When no low half follows, only the high one is
                // dropped and the next unit is read on its own.
                at += 2;
            }
        }
    }
}

#include "monitorparts.h"

#include <array>
#include <string_view>

#include "textutil.h"

namespace {

// ---- Command line -------------------------------------------------------------------

bool isBlank(char c) noexcept
{
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 32;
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

// ---- Template --------------------------------------------------------------------------

enum class Field : std::uint8_t { Artist, Title, Year, Album };

struct Keyword {
    std::string_view name;
    Field field;
};

// Tried in this order at every position.
constexpr std::array<Keyword, 6> keywords{{
    {"ARTIST", Field::Artist},
    {"TITLE", Field::Title},
    {"SINGER", Field::Artist},
    {"SONGNAME", Field::Title},
    {"YEAR", Field::Year},
    {"ALBUM", Field::Album},
}};

const ShortText& fieldValue(const TrackInfo& info, Field field) noexcept
{
    switch (field) {
    case Field::Artist: return info.artist;
    case Field::Title: return info.title;
    case Field::Year: return info.year;
    case Field::Album: break;
    }
    return info.album;
}

void appendNumber(ShortText& text, int value) noexcept
{
    char digits[12];
    int count = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (count > 0)
        text.push_back(digits[--count]);
}

}  // namespace

std::int32_t timeoutValue(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size())
        return 0;
    std::uint32_t value = 0;
    if (text[i] == '$') {
        ++i;
        if (i >= text.size())
            return 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            int digit = hexDigit(text[i]);
            if (digit < 0)
                return 0;
            if (value != 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return 0;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
    } else {
        std::uint64_t decimal = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return 0;
            decimal = decimal * 10 + static_cast<std::uint64_t>(text[i] - '0');
            if (decimal > 2147483647u)
                return 0;
        }
        value = static_cast<std::uint32_t>(decimal);
    }
    // The 32-bit pattern, then the sign (with wrap-around, as the pattern is).
    std::uint32_t signedPattern = negative ? 0u - value : value;
    return static_cast<std::int32_t>(signedPattern);
}

CommandLine parseCommandLine(std::span<const ShortText> arguments, MonitorSettings& settings) noexcept
{
    for (std::size_t n = arguments.size(); n-- > 0;) {
        const ShortText& argument = arguments[n];
        ShortText key = upperCase(argument.substr(0, 3));
        std::string_view value = argument.view().substr(argument.size() < 3 ? argument.size() : 3);
        if (key == "/O:")
            settings.outputPath = value;
        if (key == "/T:")
            settings.timeout = timeoutValue(value);
        if (key == "/S:")
            settings.outputTemplate = value;
        if (key == "/P:")
            settings.showPaths = true;
        if (key == "/L:")
            settings.keepLog = true;
        if (argument == "/h" || argument == "/H" || argument == "/?")
            return CommandLine::ShowUsage;
    }
    return CommandLine::Monitor;
}

void prepareTemplate(ShortText& text) noexcept
{
    for (char& c : text) {
        if (c == '~')
            c = ' ';
        else if (c == '`')
            c = '"';
    }
}

ShortText expandTemplate(const ShortText& prepared, const TrackInfo& info) noexcept
{
    // Positions count from 1, as in the description of the language.
    const std::size_t n = prepared.size();
    const ShortText upper = upperCase(prepared);
    auto at = [&](std::size_t position) { return prepared[position - 1]; };
    auto matches = [&](std::size_t position, std::string_view name) {
        return position + name.size() - 1 <= n && upper.view().substr(position - 1, name.size()) == name;
    };
    ShortText line;
    std::size_t i = 1;
    while (i <= n) {
        bool copy = true;
        for (const Keyword& keyword : keywords) {
            if (!matches(i, keyword.name))
                continue;
            const ShortText& value = fieldValue(info, keyword.field);
            if (!value.empty()) {
                line.append(value);
                i += keyword.name.size();
                continue;
            }
            // Empty field: drop the segment, and what the line already holds
            // of it, counted in template characters.
            std::size_t q = i;
            while (q >= 1 && at(q) != '+')
                --q;
            if (q >= 1)
                line.dropBack(i - q - 1);
            std::size_t next = q >= 1 ? q + 1 : 1;
            while (next <= n && at(next) != '+')
                ++next;
            i = next <= n ? next : n;
            copy = false;
        }
        if (i <= n && copy && at(i) != '+')
            line.push_back(at(i));
        ++i;
    }
    return line;
}

ShortText dateLine(const platform::LocalDate& date) noexcept
{
    ShortText line;
    appendNumber(line, date.day);
    line.push_back('.');
    appendNumber(line, date.month);
    line.push_back('.');
    appendNumber(line, date.year);
    return line;
}

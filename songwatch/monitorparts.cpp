/*
 * Turns command-line arguments into settings, and a template with a track's fields into the line
 * that the monitor shows and writes out. The line is built in stages: prepareTemplate, then
 * expandTemplate, which marks the bytes it appends with their letters and their source, then
 * patchLine, and last screenText or outputText, which turn it into host text. The later stages
 * work from those marks, since bytes in different letters can lie side by side in one line.
 * Nothing is kept between calls; results go back by value or into the caller's object.
 */
#include "monitorparts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "textutil.h"

namespace {

// ---- Command line -------------------------------------------------------------------

bool isBlank(char c) noexcept
{
    // Through unsigned char, so that bytes from 0x80 up do not turn negative where char is signed.
    // A NUL does not count as a blank.
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 32;
}

// ---- Template --------------------------------------------------------------------------

enum class Field : std::uint8_t { Artist, Title, Year, Album };

// The names are in capitals because expandTemplate looks for them in an upper-cased copy of the
// template.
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

// Must pair the same fields as fieldValue, or a value would be marked with another field's
// letters.
Letters fieldLetters(const TrackInfo& info, Field field) noexcept
{
    switch (field) {
    case Field::Artist: return info.artistLetters;
    case Field::Title: return info.titleLetters;
    case Field::Year: return info.yearLetters;
    case Field::Album: break;
    }
    return info.albumLetters;
}

// Appends bytes with one mark; what would pass 255 bytes is dropped.
void appendMarked(NowPlayingLine& line, std::string_view bytes, LineMark mark) noexcept
{
    // The marks are set up to the size after the append, so bytes that did not fit get none and
    // the index stays inside the array.
    const std::size_t from = line.bytes.size();
    line.bytes.append(bytes);
    for (std::size_t i = from; i < line.bytes.size(); ++i)
        line.marks[i] = mark;
}

// The line as host text, run by run of bytes that share a mark; dropControls
// leaves out the fields' bytes below 0x20, 0x7F and the C1 controls.
std::string hostLine(const NowPlayingLine& line, bool dropControls)
{
    std::string host;
    const std::string_view bytes = line.bytes.view();
    for (std::size_t start = 0, end; start < bytes.size(); start = end) {
        const LineMark mark = line.marks[start];
        end = start + 1;
        // A letter of several bytes has to reach appendHostText in one piece, so the run is
        // stretched as far as the mark stays the same.
        while (end < bytes.size() && line.marks[end].letters == mark.letters &&
               line.marks[end].fromField == mark.fromField)
            ++end;
        // Where this run's host text begins: the filter below must not touch the template's own
        // controls, which stand before it.
        const std::size_t before = host.size();
        appendHostText(host, bytes.substr(start, end - start), mark.letters);
        // Host text is whole UTF-8 letters and holds no byte below 0x80
        // inside a letter, so this leaves every other letter whole. A C1
        // control (U+0080-U+009F) is the two bytes C2 80 to C2 9F.
        if (dropControls && mark.fromField) {
            // Compacts in place: kept never runs ahead of at, so no byte is overwritten before it
            // has been read. C2 85 goes as a pair, while C2 A9 stays.
            std::size_t kept = before;
            for (std::size_t at = before; at < host.size(); ++at) {
                const auto b = static_cast<unsigned char>(host[at]);
                const bool c1 = b == 0xC2 && at + 1 < host.size() && static_cast<unsigned char>(host[at + 1]) < 0xA0;
                if (c1)
                    ++at;
                else if (b >= 0x20 && b != 0x7F)
                    host[kept++] = host[at];
            }
            host.resize(kept);
        }
    }
    return host;
}

void appendNumber(ShortText& text, int value) noexcept
{
    // Room for the 10 digits of the largest 32-bit int. They come out last digit first and are
    // then appended in reverse; a negative value prints as 0.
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
            // Counts from the first nonzero digit on, zeros after it included: "$000000010" has
            // two significant digits and gives 16.
            if (value != 0 || digit != 0)
                ++significant;
            // Checked before the multiplication, so that a ninth significant digit cannot push
            // bits out of the 32-bit value.
            if (significant > 8)
                return 0;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
    } else {
        // Tested against the limit after each digit, so the 64-bit value stays far from overflow
        // however long the text is.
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
    // Values above 2147483647 wrap to negative ones: "-$A" makes 0xFFFFFFF6, which is -10.
    return static_cast<std::int32_t>(signedPattern);
}

CommandLine parseCommandLine(std::span<const ShortText> arguments, MonitorSettings& settings) noexcept
{
    // Counts down to index 0 with an unsigned n: the test comes before the decrement, so an empty
    // list ends the loop at once.
    for (std::size_t n = arguments.size(); n-- > 0;) {
        const ShortText& argument = arguments[n];
        ShortText key = upperCase(argument.substr(0, 3));
        // substr throws when it starts past the end, which would end the program in a noexcept
        // function; an argument of two bytes such as "/h" therefore gets an empty value.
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
        // Options to the right of this argument have already been applied to settings by now.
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

NowPlayingLine expandTemplate(const ShortText& prepared, Letters templateLetters, const TrackInfo& info) noexcept
{
    // Positions count from 1, as in the description of the language.
    const std::size_t n = prepared.size();
    // Used for matching alone; the text that is copied comes from prepared and keeps its case.
    const ShortText upper = upperCase(prepared);
    auto at = [&](std::size_t position) { return prepared[position - 1]; };
    auto matches = [&](std::size_t position, std::string_view name) {
        return position + name.size() - 1 <= n && upper.view().substr(position - 1, name.size()) == name;
    };
    NowPlayingLine line;
    std::size_t i = 1;
    while (i <= n) {
        bool copy = true;
        for (const Keyword& keyword : keywords) {
            if (!matches(i, keyword.name))
                continue;
            const ShortText& value = fieldValue(info, keyword.field);
            if (!value.empty()) {
                appendMarked(line, value, LineMark{fieldLetters(info, keyword.field), true});
                i += keyword.name.size();
                // Goes on with the later keywords of the table at the new position, not from the
                // table's start. "ARTISTTITLE" thus gives both fields, but in "TITLEARTIST" the
                // ARTIST entry has already been passed, so its "A" is copied as text.
                continue;
            }
            // Empty field: drop the segment, and what the line already holds
            // of it, counted in template characters.
            std::size_t q = i;
            // Stops at the "+" that opens this segment, or at 0 when there is none before it.
            while (q >= 1 && at(q) != '+')
                --q;
            // In "a+xyALBUM" with no album, i is 5 and q is 2, so the 2 bytes "xy" go. In the
            // first segment q is 0 and nothing is taken back.
            if (q >= 1)
                line.bytes.dropBack(i - q - 1);
            std::size_t next = q >= 1 ? q + 1 : 1;
            while (next <= n && at(next) != '+')
                ++next;
            // Lands on the next "+" or on the last character; copy is false, so the step below
            // passes over it.
            i = next <= n ? next : n;
            copy = false;
        }
        // i can be n + 1 here, after a keyword that ends the template.
        if (i <= n && copy && at(i) != '+')
            appendMarked(line, prepared.view().substr(i - 1, 1), LineMark{templateLetters, false});
        ++i;
    }
    return line;
}

void patchLine(NowPlayingLine& line) noexcept
{
    // Run by run of bytes that share a mark, as hostLine reads them, so that
    // a UTF-8 stretch of code-page-866 text keeps its letters.
    for (std::size_t start = 0, end; start < line.bytes.size(); start = end) {
        const LineMark mark = line.marks[start];
        end = start + 1;
        while (end < line.bytes.size() && line.marks[end].letters == mark.letters &&
               line.marks[end].fromField == mark.fromField)
            ++end;
        if (mark.letters != Letters::Cp866)
            continue;
        ShortText run(line.bytes.view().substr(start, end - start));
        patchCyrillic(run);
        // Written back byte for byte, so the run must keep its length through patchCyrillic or the
        // marks would no longer fit the bytes.
        for (std::size_t i = start; i < end; ++i)
            line.bytes[i] = run[i - start];
    }
}

std::string screenText(const NowPlayingLine& line)
{
    return hostLine(line, false);
}

std::string outputText(const NowPlayingLine& line)
{
    return hostLine(line, true);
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

// Fuzz target: prepareTemplate and expandTemplate with arbitrary templates
// and fields. The line is that of a plain model of the expansion rules
// (keywords tried in table order at every position, "+" never copied, an
// empty field dropping its segment counted in template characters), never
// longer than 255 bytes; a template without keywords and without "+" comes
// out as its own prepared text; preparing leaves no "~" or "`" and keeps the
// length; a line with every field filled and no "+" in the template holds
// no byte that the template and the fields do not. Every byte of the line
// carries the letters of its text and whether a field gave it, as the model
// says; the replacements change code-page-866 bytes only; the screen's and
// the output file's texts are UTF-8, the latter without a field's control
// bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzcheck.h"
#include "monitorparts.h"
#include "tagmodel.h"

using namespace fuzzcheck;

namespace {

struct Keyword {
    std::string_view name;
    int field;  // 0 artist, 1 title, 2 year, 3 album
};
constexpr std::array<Keyword, 6> keywords{{
    {"ARTIST", 0}, {"TITLE", 1}, {"SINGER", 0}, {"SONGNAME", 1}, {"YEAR", 2}, {"ALBUM", 3}}};

// A line and, per byte, its mark: bit 0 UTF-8 letters, bit 1 from a field.
struct ModelLine {
    std::string line, marks;
};

__attribute__((no_sanitize("coverage"))) ModelLine modelExpand(const std::string& t, bool templateUtf8,
                                                               const std::array<std::string, 4>& fields,
                                                               const std::array<bool, 4>& fieldsUtf8)
{
    const std::string u = tagmodel::upper(t);
    const std::size_t n = t.size();
    std::string line, marks;
    auto append = [&](std::string_view more, char mark) {
        line = std::string(tagmodel::cut(line + std::string(more)));
        marks.resize(line.size(), mark);
    };
    std::size_t i = 1;
    while (i <= n) {
        bool copy = true;
        for (const Keyword& k : keywords) {
            if (i - 1 + k.name.size() > n || u.compare(i - 1, k.name.size(), k.name) != 0)
                continue;
            const std::string& value = fields[static_cast<std::size_t>(k.field)];
            if (!value.empty()) {
                append(value, static_cast<char>(2 + (fieldsUtf8[static_cast<std::size_t>(k.field)] ? 1 : 0)));
                i += k.name.size();
                continue;
            }
            std::size_t q = 0;  // the nearest "+" at or before i
            for (std::size_t p = i; p >= 1; --p)
                if (t[p - 1] == '+') {
                    q = p;
                    break;
                }
            if (q != 0) {
                std::size_t drop = i - q - 1;
                line.resize(line.size() > drop ? line.size() - drop : 0);
                marks.resize(line.size());
            }
            std::size_t next = q != 0 ? q + 1 : 1;
            while (next <= n && t[next - 1] != '+')
                ++next;
            i = next <= n ? next : n;
            copy = false;
        }
        if (i <= n && copy && t[i - 1] != '+')
            append(std::string(1, t[i - 1]), templateUtf8 ? 1 : 0);
        ++i;
    }
    return {line, marks};
}

bool holdsKeyword(const std::string& t)
{
    const std::string u = tagmodel::upper(t);
    for (const Keyword& k : keywords)
        if (u.find(k.name) != std::string::npos)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    ShortText raw(nextField(input));
    TrackInfo info;
    info.artist = nextField(input);
    info.title = nextField(input);
    info.album = nextField(input);
    info.year = nextField(input);
    const unsigned letterBits = input.ConsumeIntegral<std::uint8_t>();
    const bool templateUtf8 = (letterBits & 16) != 0;
    const std::array<bool, 4> fieldsUtf8 = {(letterBits & 1) != 0, (letterBits & 2) != 0, (letterBits & 4) != 0,
                                            (letterBits & 8) != 0};  // artist, title, year, album
    auto lettersOfBit = [](bool utf8) { return utf8 ? Letters::Utf8 : Letters::Cp866; };
    info.artistLetters = lettersOfBit(fieldsUtf8[0]);
    info.titleLetters = lettersOfBit(fieldsUtf8[1]);
    info.yearLetters = lettersOfBit(fieldsUtf8[2]);
    info.albumLetters = lettersOfBit(fieldsUtf8[3]);

    ShortText prepared = raw;
    prepareTemplate(prepared);
    require(prepared.size() == raw.size(), "preparing keeps the length");
    std::string modelPrepared = raw.str();
    for (char& c : modelPrepared)
        c = c == '~' ? ' ' : c == '`' ? '"' : c;
    requireBytes(modelPrepared, prepared.view(), "preparing turns ~ into a blank and ` into a quote");

    NowPlayingLine marked = expandTemplate(prepared, lettersOfBit(templateUtf8), info);
    const ShortText line = marked.bytes;
    require(line.size() <= 255, "a line holds at most 255 bytes");
    const std::string t = prepared.str();
    ModelLine want =
        modelExpand(t, templateUtf8, {info.artist.str(), info.title.str(), info.year.str(), info.album.str()}, fieldsUtf8);
    requireBytes(want.line, line.view(), "the line follows the expansion rules");
    std::string marks;
    for (std::size_t k = 0; k < line.size(); ++k)
        marks += static_cast<char>((marked.marks[k].letters == Letters::Utf8 ? 1 : 0) + (marked.marks[k].fromField ? 2 : 0));
    requireBytes(want.marks, marks, "every byte keeps the letters and the origin of its text");

    NowPlayingLine patched = marked;
    patchLine(patched);
    // Run by run of bytes with one mark: a UTF-8 stretch of a code-page-866
    // run keeps its letters.
    std::string patchModel = want.line;
    for (std::size_t k = 0, end; k < patchModel.size(); k = end) {
        end = k + 1;
        while (end < patchModel.size() && want.marks[end] == want.marks[k])
            ++end;
        if ((want.marks[k] & 1) != 0)
            continue;
        std::string run = patchModel.substr(k, end - k);
        tagmodel::patch(run);
        patchModel.replace(k, end - k, run);
    }
    requireBytes(patchModel, patched.bytes.view(), "the replacements change code-page-866 bytes only");
    const std::string screen = screenText(patched), published = outputText(patched);
    require(tagmodel::wellFormedUtf8(screen) && tagmodel::wellFormedUtf8(published), "the host texts are UTF-8");
    bool templateControls = false;
    for (char c : t)
        templateControls = templateControls || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (!templateControls)
        for (char c : published)
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no field puts a control byte in the output file");
    if (!holdsKeyword(t) && t.find('+') == std::string::npos)
        requireBytes(t, line.view(), "a template without keywords and + is its own line");
    if (t.find('+') == std::string::npos && !info.artist.empty() && !info.title.empty() && !info.album.empty() &&
        !info.year.empty())
        for (char c : line)
            require(t.find(c) != std::string::npos || info.artist.view().find(c) != std::string_view::npos ||
                        info.title.view().find(c) != std::string_view::npos ||
                        info.album.view().find(c) != std::string_view::npos ||
                        info.year.view().find(c) != std::string_view::npos,
                    "every byte of the line comes from the template or a field");
    return 0;
}

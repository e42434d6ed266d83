// Fuzz target: prepareTemplate and expandTemplate with arbitrary templates
// and fields. The line is that of a plain model of the expansion rules
// (keywords tried in table order at every position, "+" never copied, an
// empty field dropping its segment counted in template characters), never
// longer than 255 bytes; a template without keywords and without "+" comes
// out as its own prepared text; preparing leaves no "~" or "`" and keeps the
// length; a line with every field filled and no "+" in the template holds
// no byte that the template and the fields do not.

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

__attribute__((no_sanitize("coverage"))) std::string modelExpand(const std::string& t,
                                                                 const std::array<std::string, 4>& fields)
{
    const std::string u = tagmodel::upper(t);
    const std::size_t n = t.size();
    std::string line;
    auto append = [&](std::string_view more) { line = std::string(tagmodel::cut(line + std::string(more))); };
    std::size_t i = 1;
    while (i <= n) {
        bool copy = true;
        for (const Keyword& k : keywords) {
            if (i - 1 + k.name.size() > n || u.compare(i - 1, k.name.size(), k.name) != 0)
                continue;
            const std::string& value = fields[static_cast<std::size_t>(k.field)];
            if (!value.empty()) {
                append(value);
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
            }
            std::size_t next = q != 0 ? q + 1 : 1;
            while (next <= n && t[next - 1] != '+')
                ++next;
            i = next <= n ? next : n;
            copy = false;
        }
        if (i <= n && copy && t[i - 1] != '+')
            append(std::string(1, t[i - 1]));
        ++i;
    }
    return line;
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

    ShortText prepared = raw;
    prepareTemplate(prepared);
    require(prepared.size() == raw.size(), "preparing keeps the length");
    std::string modelPrepared = raw.str();
    for (char& c : modelPrepared)
        c = c == '~' ? ' ' : c == '`' ? '"' : c;
    requireBytes(modelPrepared, prepared.view(), "preparing turns ~ into a blank and ` into a quote");

    ShortText line = expandTemplate(prepared, info);
    require(line.size() <= 255, "a line holds at most 255 bytes");
    const std::string t = prepared.str();
    std::string want = modelExpand(t, {info.artist.str(), info.title.str(), info.year.str(), info.album.str()});
    requireBytes(want, line.view(), "the line follows the expansion rules");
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

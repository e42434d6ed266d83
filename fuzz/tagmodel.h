// Plain models of the tag reader's rules, written from the rules themselves
// on std::string, for the fuzz targets to hold the library against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tagmodel {

inline std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return s;
}

inline std::string cut(const std::string& s) { return s.substr(0, 255); }

struct Parts {
    std::string directory, base, extension;
};

// Each '/' ends the directory part and forgets a dot seen before it; the
// extension runs from the last dot after it.
inline Parts split(const std::string& path)
{
    std::size_t dirEnd = 0, dot = std::string::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            dirEnd = i + 1;
            dot = std::string::npos;
        } else if (path[i] == '.') {
            dot = i;
        }
    }
    std::size_t baseEnd = dot == std::string::npos ? path.size() : dot;
    return {path.substr(0, dirEnd), path.substr(dirEnd, baseEnd - dirEnd), path.substr(baseEnd)};
}

inline bool startsUpper(const std::string& s, const std::string& prefix)
{
    return upper(s.substr(0, prefix.size())) == prefix;
}

inline bool artistPlaceholder(const std::string& a)
{
    return a.empty() || startsUpper(a, "ARTIST") || startsUpper(a, "NO ARTIST");
}

inline bool titlePlaceholder(const std::string& t)
{
    return t.empty() || startsUpper(t, "TRACK") || startsUpper(t, "AUDIOTRACK");
}

inline bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

inline bool separatorAt(const std::string& s, std::size_t p)
{
    return s.compare(p, 3, " - ") == 0 || s.compare(p, 3, "_-_") == 0;
}

// A separator with at least one byte after it; the first three bytes are
// always tested.
inline bool separator(const std::string& name)
{
    if (name.size() >= 3 && separatorAt(name, 0))
        return true;
    for (std::size_t p = 1; p + 3 < name.size(); ++p)
        if (separatorAt(name, p))
            return true;
    return false;
}

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct Names {
    std::string artist, title;
};

inline Names fallback(std::string name)
{
    for (char& c : name)
        if (c == '_')
            c = ' ';
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%' || i + 1 >= name.size())
            continue;
        unsigned char first = static_cast<unsigned char>(name[i + 1]);
        if (first < 0x30 || first > 0x46)
            continue;
        int value = name.size() - (i + 1) >= 2 ? hexDigit(name[i + 1]) * 16 + hexDigit(name[i + 2])
                                               : hexDigit(name[i + 1]);
        name[i] = static_cast<char>(static_cast<unsigned>(value) & 0xFF);
        name.erase(i + 1, name.size() - (i + 1) >= 2 ? 2 : 1);
    }
    std::size_t at = name.find(" - ");
    if (at == std::string::npos)
        return {name, ""};
    return {name.substr(0, at), name.substr(at + 3)};
}

struct Check {
    bool usable = false, nameIsFormed = false;
};

inline bool nameStarts(const std::string& name, const std::string& artist)
{
    return name.size() >= artist.size() && upper(name.substr(0, artist.size())) == upper(artist);
}

inline Check reconcile(std::string& artist, std::string& title, const std::string& name, bool rename)
{
    const bool a = artistPlaceholder(artist), t = titlePlaceholder(title);
    const bool dt = allDigits(title), da = allDigits(artist);
    Check check;
    if (rename && separator(name) && (a || t)) {
        check.nameIsFormed = true;
        return check;
    }
    check.usable = !(t && a) && !(dt && a) && !(dt && !a && nameStarts(name, artist)) && !(dt && da);
    if ((dt || t) && !a && !nameStarts(name, artist))
        title = name;
    if ((da || a) && !t && upper(title) != upper(name))
        artist = name;
    return check;
}

inline void cp866(std::string& s)
{
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0xC0 && u <= 0xEF)
            c = static_cast<char>(u - 0x40);
        else if (u >= 0xF0)
            c = static_cast<char>(u - 0x10);
    }
}

inline bool wellFormedUtf8(const std::string& text);

// The bytes of s that lie in a UTF-8 stretch: a run of bytes 0x80-0xFF that
// is well-formed UTF-8 and holds a character of two bytes.
inline std::vector<bool> utf8Stretches(const std::string& s)
{
    std::vector<bool> stretch(s.size(), false);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t end = i;
        while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80)
            ++end;
        if (end == i) {
            ++i;
            continue;
        }
        const std::string run = s.substr(i, end - i);
        bool twoBytes = false;
        for (char c : run)
            twoBytes = twoBytes || (static_cast<unsigned char>(c) >> 5) == 0x6;
        for (std::size_t j = i; j < end; ++j)
            stretch[j] = twoBytes && wellFormedUtf8(run);
        i = end;
    }
    return stretch;
}

// patchCyrillic: the three bytes outside UTF-8 stretches.
inline void patch(std::string& s)
{
    const std::vector<bool> stretch = utf8Stretches(s);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char& c = s[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (stretch[i])
            continue;
        if (u == 0x8D)
            c = 'H';
        else if (u == 0xE0)
            c = 'p';
        else if (u == 0xB8)
            c = static_cast<char>(0xF1);
    }
}

inline std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Well-formed UTF-8, by decoding every code point: no stray or missing
// continuation byte, no overlong form, no surrogate, nothing past U+10FFFF.
inline bool wellFormedUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        unsigned point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Text in the host's UTF-8 letters: well-formed, with a byte above ASCII.
inline bool utf8Letters(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return wellFormedUtf8(text);
    return false;
}

// The last 1 to 3 bytes of text when they are the start of one well-formed
// character and not all of it: the bytes that its lead byte announces, made
// up with continuation bytes, give one well-formed character. 0 otherwise.
inline std::size_t cutLetterTail(const std::string& text)
{
    for (std::size_t tail = 3; tail >= 1; --tail) {
        if (text.size() < tail)
            continue;
        const std::string start = text.substr(text.size() - tail);
        const unsigned lead = static_cast<unsigned char>(start[0]);
        const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length <= tail)
            continue;
        for (unsigned char next : {0x80, 0x90, 0xA0}) {
            std::string whole = start;
            whole += tail == 1 ? static_cast<char>(next) : '\x80';
            whole.resize(length, '\x80');
            if (wellFormedUtf8(whole))
                return tail;
        }
    }
    return 0;
}

// A field of width bytes: trimmed, and when it fills its width and is UTF-8
// letters but for a cut last letter, without that part of a letter and the
// blanks and NULs before it.
inline std::string fieldText(const std::string& raw, bool& utf8)
{
    std::string text = trimmed(raw);
    utf8 = utf8Letters(text);
    std::size_t tail = cutLetterTail(text);
    if (!utf8 && text.size() == raw.size() && tail > 0 && utf8Letters(text.substr(0, text.size() - tail))) {
        text = trimmed(text.substr(0, text.size() - tail));
        utf8 = true;
    }
    return text;
}

// Fields, each with its letters (utf8: the host's UTF-8; else code page 866).
struct Info {
    std::string title, artist, album, year;
    bool titleUtf8 = false, artistUtf8 = false, albumUtf8 = false, yearUtf8 = false;
    bool openFailed = false;
};

// The raw fields of the last 128 bytes of a file longer than 128 bytes.
inline Info readTag(const std::string& bytes, bool rename)
{
    Info info;
    if (bytes.size() <= 128)
        return info;
    std::string tag = bytes.substr(bytes.size() - 128);
    if (tag.compare(0, 3, "TAG") != 0)
        return info;
    info.title = fieldText(tag.substr(3, 30), info.titleUtf8);
    info.artist = fieldText(tag.substr(33, 30), info.artistUtf8);
    if (!rename) {
        info.album = fieldText(tag.substr(63, 30), info.albumUtf8);
        info.year = fieldText(tag.substr(93, 4), info.yearUtf8);
    }
    return info;
}

// Text in UTF-8 letters, from the tag or from a UTF-8 file name or path,
// keeps its bytes; other text is moved (from the tag) and patched.
inline Info trackInfo(const std::string& path, const Info& tag, bool rename)
{
    Info info = tag;
    if (info.openFailed)
        return info;
    const std::string base = split(path).base;
    const std::string inner = split(base).base;
    const std::string tagArtist = info.artist, tagTitle = info.title;
    Check check = reconcile(info.artist, info.title, inner, rename);
    if (info.artist != tagArtist)
        info.artistUtf8 = utf8Letters(info.artist);
    if (info.title != tagTitle)
        info.titleUtf8 = utf8Letters(info.title);
    if (check.usable || base.size() <= 8) {
        if (!info.artistUtf8)
            cp866(info.artist);
        if (!info.titleUtf8)
            cp866(info.title);
        if (!rename && !info.albumUtf8)
            cp866(info.album);
    } else if (rename && check.nameIsFormed) {
        info.title = base;
        info.titleUtf8 = utf8Letters(info.title);
    } else {
        Names names = fallback(base);
        info.artist = names.artist;
        info.title = names.title;
        if (rename && info.title.empty())
            info.artist.clear();
        info.artistUtf8 = utf8Letters(info.artist);
        info.titleUtf8 = utf8Letters(info.title);
    }
    if (!rename && info.title.empty() && info.artist.empty()) {
        info.title = path;
        info.titleUtf8 = utf8Letters(info.title);
    }
    if (!info.artistUtf8)
        patch(info.artist);
    if (!info.titleUtf8)
        patch(info.title);
    return info;
}

}  // namespace tagmodel

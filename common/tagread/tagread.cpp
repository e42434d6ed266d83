#include "tagread.h"

#include <array>
#include <string>
#include <string_view>

#include "platform.h"
#include "textutil.h"

namespace {

// ---- The ID3v1 block ---------------------------------------------------------------

constexpr std::size_t tagSize = 128;
constexpr std::string_view tagMarker = "TAG";

struct TagField {
    std::size_t offset;
    std::size_t length;
};
constexpr TagField titleField{3, 30};
constexpr TagField artistField{33, 30};
constexpr TagField albumField{63, 30};
constexpr TagField yearField{93, 4};

constexpr std::string_view longPathWarning = "fname:";
constexpr std::string_view hexDigits = "0123456789ABCDEF";

ShortText fieldOf(const std::array<char, tagSize>& block, TagField field) noexcept
{
    ShortText text(std::string_view(block.data() + field.offset, field.length));
    trimTrailing(text);
    return text;
}

// The letters of a field. Taggers cut UTF-8 text at the field's last byte,
// not between letters: a field that fills its bytes and is UTF-8 up to a
// letter cut short at its end is UTF-8, less what is left of that letter
// (and the blanks before it).
Letters lettersOfField(ShortText& text, TagField field) noexcept
{
    const Letters letters = lettersOf(text);
    const std::size_t cut = cutLetterBytes(text);
    if (letters == Letters::Utf8 || text.size() != field.length || cut == 0 ||
        lettersOf(text.view().substr(0, text.size() - cut)) != Letters::Utf8)
        return letters;
    text.dropBack(cut);
    trimTrailing(text);
    return Letters::Utf8;
}

// A path of exactly 255 bytes may have been cut on its way here.
void warnAboutLongPath(const ShortText& path)
{
    std::string line(longPathWarning);
    line += path.view();
    platform::console::writeLine(line);
}

// ---- Name tests ---------------------------------------------------------------------

bool beginsWith(const ShortText& text, std::string_view prefix) noexcept
{
    return upperCase(text.substr(0, prefix.size())) == prefix;
}

// The name begins with the artist, letter case aside; a shorter name never does.
bool nameStartsWith(const ShortText& name, const ShortText& artist) noexcept
{
    return name.size() >= artist.size() && upperCase(name.substr(0, artist.size())) == upperCase(artist);
}

bool isSeparatorAt(const ShortText& name, std::size_t p) noexcept
{
    std::string_view three = name.view().substr(p, 3);
    return three == " - " || three == "_-_";
}

}  // namespace

// ---- The tag record ------------------------------------------------------------------

TagReadResult readId3v1(const ShortText& path, TagVariant variant)
{
    TagReadResult result;
    if (variant == TagVariant::Rename && path.full())
        warnAboutLongPath(path);

    platform::OpenResult opened = platform::openForReading(path.view());
    if (!opened.ok()) {
        result.openFailed = true;
        return result;
    }
    platform::SizeResult size = platform::fileSize(opened.file);
    if (size.status == platform::FileStatus::Ok && size.size > tagSize) {
        std::array<char, tagSize> block{};
        platform::ReadResult got = platform::readAt(opened.file, size.size - tagSize, block);
        if (got.status == platform::FileStatus::Ok && got.count == tagSize &&
            std::string_view(block.data(), tagMarker.size()) == tagMarker) {
            TrackInfo& info = result.info;
            info.title = fieldOf(block, titleField);
            info.artist = fieldOf(block, artistField);
            if (variant == TagVariant::Display) {
                info.album = fieldOf(block, albumField);
                info.year = fieldOf(block, yearField);
            }
            info.titleLetters = lettersOfField(info.title, titleField);
            info.artistLetters = lettersOfField(info.artist, artistField);
            info.albumLetters = lettersOfField(info.album, albumField);
            info.yearLetters = lettersOfField(info.year, yearField);
        }
    }
    // Opened read-only: nothing written can be lost by a failed close.
    static_cast<void>(opened.file.close());
    return result;
}

// ---- Names -----------------------------------------------------------------------------

PathParts splitPath(const ShortText& path) noexcept
{
    std::size_t directoryEnd = 0;  // bytes of the directory part
    std::size_t dot = 0;           // 1-based position of the extension's dot; 0: none
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (platform::isSeparator(path[i])) {
            directoryEnd = i + 1;
            dot = 0;
        } else if (path[i] == '.') {
            dot = i + 1;
        }
    }
    std::size_t baseEnd = dot == 0 ? path.size() : dot - 1;
    PathParts parts;
    parts.directory = path.substr(0, directoryEnd);
    parts.baseName = path.substr(directoryEnd, baseEnd - directoryEnd);
    parts.extension = path.substr(baseEnd);
    return parts;
}

bool artistIsPlaceholder(const ShortText& artist) noexcept
{
    return artist.empty() || beginsWith(artist, "ARTIST") || beginsWith(artist, "NO ARTIST");
}

bool titleIsPlaceholder(const ShortText& title) noexcept
{
    return title.empty() || beginsWith(title, "TRACK") || beginsWith(title, "AUDIOTRACK");
}

bool hasSeparator(const ShortText& name) noexcept
{
    // The first three bytes always count, so a name of just " - " holds one;
    // further on, a separator needs at least one byte after it.
    if (name.size() == 3 && isSeparatorAt(name, 0))
        return true;
    for (std::size_t p = 0; p + 3 < name.size(); ++p)
        if (isSeparatorAt(name, p))
            return true;
    return false;
}

NameParts parseNameFallback(const ShortText& baseName) noexcept
{
    ShortText name = baseName;
    for (char& c : name)
        if (c == '_')
            c = ' ';

    // "%XX": only the byte after the '%' is tested; one or two bytes are read.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%' || i + 1 >= name.size())
            continue;
        unsigned char first = name.byte(i + 1);
        if (first < 0x30 || first > 0x46)
            continue;
        std::size_t count = name.size() - (i + 1) >= 2 ? 2 : 1;
        std::int32_t value = radixValue(name.substr(i + 1, count), ShortText(hexDigits));
        name[i] = static_cast<char>(static_cast<std::uint32_t>(value) & 0xFF);
        name.erase(i + 1, count);
    }

    NameParts parts;
    std::size_t separator = name.view().find(" - ");
    if (separator == std::string_view::npos) {
        parts.artist = name;
    } else {
        parts.artist = name.substr(0, separator);
        parts.title = name.substr(separator + 3);
    }
    return parts;
}

// ---- The tag check ---------------------------------------------------------------------

TagCheck reconcileTag(ShortText& artist, ShortText& title, const ShortText& name, TagVariant variant) noexcept
{
    const bool a = artistIsPlaceholder(artist);
    const bool t = titleIsPlaceholder(title);
    const bool dt = isAllDigits(title);
    const bool da = isAllDigits(artist);

    TagCheck check;
    if (variant == TagVariant::Rename && hasSeparator(name) && (a || t)) {
        check.nameIsFormed = true;
        return check;
    }
    check.usable = true;
    if (t && a)                                      // R1
        check.usable = false;
    if (dt && a)                                     // R2
        check.usable = false;
    if (dt && !a && nameStartsWith(name, artist))    // R3
        check.usable = false;
    if (dt && da)                                    // R4
        check.usable = false;
    if ((dt || t) && !a && !nameStartsWith(name, artist))  // R5
        title = name;
    if ((da || a) && !t && upperCase(title) != upperCase(name))  // R6
        artist = name;
    return check;
}

// ---- The entry operation -----------------------------------------------------------

TagReadResult getTrackInfo(const ShortText& path, TagVariant variant)
{
    const ShortText baseName = splitPath(path).baseName;
    const ShortText innerName = splitPath(baseName).baseName;

    TagReadResult result = readId3v1(path, variant);
    if (result.openFailed)
        return result;
    TrackInfo& info = result.info;

    // Text in UTF-8, from the tag or from a UTF-8 file name (or path), keeps
    // its bytes: 0x8D, 0xB8 and 0xE0 are parts of its letters there. Other
    // text taken from the name is code-page-866 text, as on the system's own
    // host, and is handled as tag text is.
    const ShortText tagArtist = info.artist;
    const ShortText tagTitle = info.title;
    TagCheck check = reconcileTag(info.artist, info.title, innerName, variant);
    if (info.artist != tagArtist)  // R6
        info.artistLetters = lettersOf(info.artist);
    if (info.title != tagTitle)  // R5
        info.titleLetters = lettersOf(info.title);
    if (check.usable || baseName.size() <= 8) {
        if (info.artistLetters == Letters::Cp866)
            cp1251ToCp866(info.artist);
        if (info.titleLetters == Letters::Cp866)
            cp1251ToCp866(info.title);
        if (variant == TagVariant::Display && info.albumLetters == Letters::Cp866)
            cp1251ToCp866(info.album);
    } else if (variant == TagVariant::Rename && check.nameIsFormed) {
        info.title = baseName;
        info.titleLetters = lettersOf(info.title);
    } else {
        NameParts fromName = parseNameFallback(baseName);
        info.artist = fromName.artist;
        info.title = fromName.title;
        if (variant == TagVariant::Rename && info.title.empty())
            info.artist.clear();
        info.artistLetters = lettersOf(info.artist);
        info.titleLetters = lettersOf(info.title);
    }

    if (variant == TagVariant::Display && info.title.empty() && info.artist.empty()) {
        info.title = path;
        info.titleLetters = lettersOf(info.title);
    }
    if (info.artistLetters == Letters::Cp866)
        patchCyrillic(info.artist);
    if (info.titleLetters == Letters::Cp866)
        patchCyrillic(info.title);
    return result;
}

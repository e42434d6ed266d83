#include "tagread.h"

#include <algorithm>
#include <array>
#include <span>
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

// ---- Reading the file -------------------------------------------------------------

// A stretch of an open file, read a window at a time and only where bytes
// are asked for. The first window, at the file's start, serves both tags
// when the file is no longer than it.
constexpr std::size_t windowSize = 4096;

struct FileStart {
    std::uint64_t fileSize = 0;  // as the open found it: a read asks for no more
    std::array<char, windowSize> bytes{};
    std::uint64_t start = 0;
    std::size_t count = 0;
};

// The byte at offset; false where the file holds none (or cannot be read).
bool byteAt(platform::File& file, FileStart& window, std::uint64_t offset, unsigned char& byte)
{
    if (offset < window.start || offset >= window.start + window.count) {
        if (offset >= window.fileSize)
            return false;
        const std::size_t wanted = std::min<std::uint64_t>(window.bytes.size(), window.fileSize - offset);
        platform::ReadResult got = platform::readAt(file, offset, std::span(window.bytes).first(wanted));
        window.start = offset;
        window.count = got.status == platform::FileStatus::Ok ? got.count : 0;
        if (window.count == 0)
            return false;
    }
    byte = static_cast<unsigned char>(window.bytes[offset - window.start]);
    return true;
}

void readId3v1Into(platform::File& file, std::uint64_t size, FileStart& window, TagVariant variant,
                   TrackInfo& info)
{
    if (size <= tagSize)
        return;
    std::array<char, tagSize> block{};
    const std::uint64_t at = size - tagSize;
    if (window.count != 0 && at >= window.start && at + tagSize <= window.start + window.count) {
        std::copy_n(window.bytes.data() + (at - window.start), tagSize, block.data());
    } else {
        platform::ReadResult got = platform::readAt(file, at, block);
        if (got.status != platform::FileStatus::Ok || got.count != tagSize)
            return;
    }
    if (std::string_view(block.data(), tagMarker.size()) != tagMarker)
        return;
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

// ---- The ID3v2 tag ------------------------------------------------------------------

// The bytes of an ID3v2 tag in the file, from at up to end. In an
// unsynchronised tag every 0xFF 0x00 stands for 0xFF.
struct TagStream {
    platform::File* file = nullptr;
    FileStart* window = nullptr;
    std::uint64_t at = 0;
    std::uint64_t end = 0;
    bool unsynchronised = false;
};

bool nextByte(TagStream& stream, unsigned char& byte)
{
    if (stream.at >= stream.end)
        return false;
    if (!byteAt(*stream.file, *stream.window, stream.at, byte)) {
        stream.end = stream.at;  // the file ends here
        return false;
    }
    ++stream.at;
    unsigned char after = 0;
    if (stream.unsynchronised && byte == 0xFF && stream.at < stream.end &&
        byteAt(*stream.file, *stream.window, stream.at, after) && after == 0)
        ++stream.at;
    return true;
}

// Up to bytes.size() bytes of the tag; fewer where it ends.
std::size_t readBytes(TagStream& stream, std::span<unsigned char> bytes)
{
    std::size_t count = 0;
    while (count < bytes.size() && nextByte(stream, bytes[count]))
        ++count;
    return count;
}

// Passes over bytes of the tag without reading them (an unsynchronised tag
// is read through: its sizes count the bytes as they stand for).
void skipBytes(TagStream& stream, std::uint64_t count)
{
    if (!stream.unsynchronised) {
        stream.at = count < stream.end - stream.at ? stream.at + count : stream.end;
        return;
    }
    unsigned char byte = 0;
    while (count-- > 0 && nextByte(stream, byte)) {
    }
}

std::uint32_t bigEndianOf(std::span<const unsigned char> bytes) noexcept
{
    std::uint32_t value = 0;
    for (unsigned char b : bytes)
        value = (value << 8) | b;
    return value;
}

// Seven bits a byte, the top bit always clear.
bool isSyncsafe(std::span<const unsigned char, 4> bytes) noexcept
{
    return ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) == 0;
}

std::uint32_t syncsafeOf(std::span<const unsigned char, 4> bytes) noexcept
{
    return (std::uint32_t{bytes[0]} << 21) | (std::uint32_t{bytes[1]} << 14) | (std::uint32_t{bytes[2]} << 7) |
           bytes[3];
}

enum class FrameField : std::uint8_t { None, Title, Artist, Album, Year, OldYear };

FrameField fieldOfFrame(std::string_view id) noexcept
{
    if (id == "TIT2" || id == "TT2")
        return FrameField::Title;
    if (id == "TPE1" || id == "TP1")
        return FrameField::Artist;
    if (id == "TALB" || id == "TAL")
        return FrameField::Album;
    if (id == "TDRC")
        return FrameField::Year;
    if (id == "TYER" || id == "TYE")
        return FrameField::OldYear;
    return FrameField::None;
}

// Frame names are capitals and digits; anything else is padding or damage.
bool isFrameName(std::span<const unsigned char> id) noexcept
{
    for (unsigned char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Whether the frame after one of this size may begin at offset: a frame's
// name, the padding or the tag's end lies there. Some taggers write the
// sizes of 2.4 frames as plain numbers; where the two readings differ, the
// one that lands on the next frame is taken.
bool landsOnFrame(TagStream& stream, std::uint64_t offset, std::size_t nameSize)
{
    if (offset >= stream.end)
        return offset == stream.end;
    for (std::size_t k = 0; k < nameSize && offset + k < stream.end; ++k) {
        unsigned char c = 0;
        if (!byteAt(*stream.file, *stream.window, offset + k, c))
            return false;
        if (k == 0 && c == 0)
            return true;  // the padding
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::string resynchronised(std::string_view bytes)
{
    std::string plain;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        plain += bytes[i];
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0')
            ++i;
    }
    return plain;
}

// The bytes of a text frame that hold its first value whatever the
// encoding: 255 bytes of UTF-8 take at most 255 UTF-16 units, and every byte
// of them may be doubled by unsynchronisation.
constexpr std::size_t textFrameBytes = 1 + 2 * (2 + 2 * ShortText::capacity) + 16;

struct TextValue {
    ShortText text;
    Letters letters = Letters::Cp866;
};

// The first value of a text frame (an encoding byte, then the text): UTF-16
// and UTF-8 text as UTF-8, text declared ISO-8859-1 as its bytes, which are
// in whatever code page the tagger used, as in ID3v1. Cut to 255 bytes
// between letters.
TextValue firstTextValue(std::string_view data)
{
    TextValue value;
    if (data.empty())
        return value;
    const auto encoding = static_cast<unsigned char>(data[0]);
    std::string_view text = data.substr(1);
    std::string letters;
    switch (encoding) {
    case 0: {
        text = text.substr(0, text.find('\0'));
        value.text = text;
        value.letters = lettersOf(value.text);
        const std::size_t cut = cutLetterBytes(value.text);
        if (text.size() > ShortText::capacity && value.letters == Letters::Cp866 && cut != 0 &&
            lettersOf(value.text.view().substr(0, value.text.size() - cut)) == Letters::Utf8) {
            value.text.dropBack(cut);
            value.letters = Letters::Utf8;
        }
        return value;
    }
    case 1:
    case 2: {
        bool bigEndian = encoding == 2;
        if (text.starts_with("\xFF\xFE")) {
            bigEndian = false;
            text.remove_prefix(2);
        } else if (text.starts_with("\xFE\xFF")) {
            bigEndian = true;
            text.remove_prefix(2);
        }
        std::size_t end = 0;
        while (end + 1 < text.size() && !(text[end] == '\0' && text[end + 1] == '\0'))
            end += 2;
        appendUtf16(letters, text.substr(0, end), bigEndian);
        break;
    }
    case 3:
        appendHostText(letters, text.substr(0, text.find('\0')), Letters::Utf8);
        break;
    default:
        return value;  // an encoding that no tagger writes
    }
    std::string_view unicode = letters;
    if (unicode.starts_with("\xEF\xBB\xBF"))  // a byte-order mark inside the text
        unicode.remove_prefix(3);
    value.text = cutHostText(unicode, ShortText::capacity);
    value.letters = lettersOf(value.text);
    return value;
}

// The text frame's data as its flags leave it: without a group byte or a
// data length before it, resynchronised. False for a compressed or an
// encrypted frame, which holds no text that can be read here.
bool frameData(std::string_view& body, unsigned version, unsigned format, bool everyFrameUnsynchronised,
               std::string& plain)
{
    auto drop = [&](std::size_t count) { body.remove_prefix(std::min(count, body.size())); };
    bool frameUnsynchronised = false;
    if (version == 3) {
        if ((format & 0xC0) != 0)  // compressed or encrypted
            return false;
        if ((format & 0x20) != 0)  // a group byte
            drop(1);
    } else if (version == 4) {
        if ((format & 0x0C) != 0)  // compressed or encrypted
            return false;
        if ((format & 0x40) != 0)  // a group byte
            drop(1);
        if ((format & 0x01) != 0)  // the data length
            drop(4);
        frameUnsynchronised = (format & 0x02) != 0 || everyFrameUnsynchronised;
    }
    if (frameUnsynchronised) {
        plain = resynchronised(body);
        body = plain;
    }
    return true;
}

// Where the value of a frame goes: nothing for a field that the variant
// does not read.
struct FieldSlot {
    ShortText* text = nullptr;
    Letters* letters = nullptr;
};

FieldSlot slotOf(FrameField field, TrackInfo& info, TagVariant variant) noexcept
{
    const bool display = variant == TagVariant::Display;
    switch (field) {
    case FrameField::Title: return {&info.title, &info.titleLetters};
    case FrameField::Artist: return {&info.artist, &info.artistLetters};
    case FrameField::Album: return display ? FieldSlot{&info.album, &info.albumLetters} : FieldSlot{};
    case FrameField::Year:
    case FrameField::OldYear: return display ? FieldSlot{&info.year, &info.yearLetters} : FieldSlot{};
    case FrameField::None: break;
    }
    return {};
}

void fillEmpty(ShortText& field, Letters& letters, const ShortText& other, Letters otherLetters) noexcept
{
    if (field.empty()) {
        field = other;
        letters = otherLetters;
    }
}

void readId3v2Into(platform::File& file, std::uint64_t size, FileStart& window, TagVariant variant,
                   TrackInfo& info)
{
    constexpr std::size_t headerSize = 10;
    TagStream stream{&file, &window, 0, std::min<std::uint64_t>(size, headerSize), false};
    std::array<unsigned char, headerSize> header{};
    if (readBytes(stream, header) != headerSize ||
        std::string_view(reinterpret_cast<const char*>(header.data()), 3) != "ID3")
        return;
    const unsigned version = header[3];
    const unsigned flags = header[5];
    const std::span<const unsigned char, 4> tagSizeBytes(header.data() + 6, 4);
    if (version < 2 || version > 4 || header[4] == 0xFF || !isSyncsafe(tagSizeBytes))
        return;
    if (version == 2 && (flags & 0x40) != 0)  // a compressed 2.2 tag: no scheme was ever fixed
        return;
    stream.end = std::min<std::uint64_t>(size, headerSize + std::uint64_t{syncsafeOf(tagSizeBytes)});
    stream.unsynchronised = (flags & 0x80) != 0 && version < 4;
    const bool everyFrameUnsynchronised = (flags & 0x80) != 0 && version == 4;

    if (version >= 3 && (flags & 0x40) != 0) {  // the extended header
        std::array<unsigned char, 4> extended{};
        if (readBytes(stream, extended) != extended.size())
            return;
        if (version == 3) {
            skipBytes(stream, bigEndianOf(extended));  // its size leaves out these four bytes
        } else {
            if (!isSyncsafe(extended) || syncsafeOf(extended) < 6)
                return;
            skipBytes(stream, syncsafeOf(extended) - extended.size());
        }
    }

    const bool display = variant == TagVariant::Display;
    const std::size_t nameSize = version == 2 ? 3 : 4;
    const std::size_t frameHeaderSize = version == 2 ? 6 : 10;
    bool haveYear = false;  // from TDRC, which wins over TYER
    std::array<unsigned char, textFrameBytes> data{};
    while (info.title.empty() || info.artist.empty() || (display && (info.album.empty() || !haveYear))) {
        std::array<unsigned char, 10> frame{};
        const std::span<unsigned char> frameHeader(frame.data(), frameHeaderSize);
        if (readBytes(stream, frameHeader) != frameHeaderSize || !isFrameName(frameHeader.first(nameSize)))
            break;  // padding, the tag's end or damage
        const std::span<const unsigned char, 4> sizeBytes(frame.data() + 4, 4);
        std::uint64_t frameSize = version == 2 ? bigEndianOf(frameHeader.subspan(3, 3)) : bigEndianOf(sizeBytes);
        if (version == 4 && isSyncsafe(sizeBytes) && syncsafeOf(sizeBytes) != frameSize &&
            (landsOnFrame(stream, stream.at + syncsafeOf(sizeBytes), nameSize) ||
             !landsOnFrame(stream, stream.at + frameSize, nameSize)))
            frameSize = syncsafeOf(sizeBytes);
        if (frameSize > stream.end - stream.at)
            break;  // runs past the tag
        const FrameField field = fieldOfFrame(
            std::string_view(reinterpret_cast<const char*>(frame.data()), nameSize));
        const FieldSlot slot = slotOf(field, info, variant);
        // A field keeps the first value found; TDRC's year wins over TYER's.
        if (slot.text == nullptr || (field == FrameField::Year ? haveYear : !slot.text->empty())) {
            skipBytes(stream, frameSize);
            continue;
        }
        const std::size_t wanted = std::min<std::uint64_t>(frameSize, data.size());
        const std::size_t taken = readBytes(stream, std::span(data).first(wanted));
        if (taken < wanted)
            break;  // the tag ends inside the frame
        skipBytes(stream, frameSize - taken);

        std::string_view body(reinterpret_cast<const char*>(data.data()), taken);
        std::string plain;
        if (!frameData(body, version, version >= 3 ? frame[9] : 0, everyFrameUnsynchronised, plain))
            continue;
        TextValue value = firstTextValue(body);
        if (field == FrameField::Year || field == FrameField::OldYear) {
            // A year is four digits (a date may follow them); anything else
            // is no year, and ID3v1's may stand in for it.
            value.text = value.text.substr(0, 4);
            if (value.text.size() != 4 || !isAllDigits(value.text))
                value.text.clear();
        }
        if (value.text.empty())
            continue;
        *slot.text = value.text;
        *slot.letters = value.letters;
        haveYear = haveYear || field == FrameField::Year;
    }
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

namespace {

// Opens the file for a look at its tags (its access time left alone) and
// hands it to read with the file's size and an empty window on its start;
// openFailed when it cannot be opened. The warning about a path that may
// have been cut comes first, where asked for.
template <typename Read>
TagReadResult readOpenedFile(const ShortText& path, TagVariant variant, bool warnWhenCut, Read read)
{
    TagReadResult result;
    if (warnWhenCut && variant == TagVariant::Rename && path.full())
        warnAboutLongPath(path);

    platform::OpenResult opened = platform::openForPeeking(path.view());
    if (!opened.ok()) {
        result.openFailed = true;
        return result;
    }
    FileStart window;
    window.fileSize = opened.size;
    read(opened.file, opened.size, window, result.info);
    // Opened read-only: nothing written can be lost by a failed close.
    static_cast<void>(opened.file.close());
    return result;
}

}  // namespace

TagReadResult readId3v1(const ShortText& path, TagVariant variant)
{
    return readOpenedFile(path, variant, true,
                          [&](platform::File& file, std::uint64_t size, FileStart& window, TrackInfo& info) {
                              readId3v1Into(file, size, window, variant, info);
                          });
}

TagReadResult readId3v2(const ShortText& path, TagVariant variant)
{
    return readOpenedFile(path, variant, false,
                          [&](platform::File& file, std::uint64_t size, FileStart& window, TrackInfo& info) {
                              readId3v2Into(file, size, window, variant, info);
                          });
}

TagReadResult readTags(const ShortText& path, TagVariant variant)
{
    return readOpenedFile(path, variant, true,
                          [&](platform::File& file, std::uint64_t size, FileStart& window, TrackInfo& info) {
        readId3v2Into(file, size, window, variant, info);
        const bool display = variant == TagVariant::Display;
        // ID3v1 fills what ID3v2 left empty; it is not read when nothing is.
        if (info.title.empty() || info.artist.empty() || (display && (info.album.empty() || info.year.empty()))) {
            TrackInfo old;
            readId3v1Into(file, size, window, variant, old);
            fillEmpty(info.title, info.titleLetters, old.title, old.titleLetters);
            fillEmpty(info.artist, info.artistLetters, old.artist, old.artistLetters);
            fillEmpty(info.album, info.albumLetters, old.album, old.albumLetters);
            fillEmpty(info.year, info.yearLetters, old.year, old.yearLetters);
        }
    });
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

    TagReadResult result = readTags(path, variant);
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

// Fuzz target: the ID3v2 reader on arbitrary file contents, the first bytes
// shaped as an ID3v2 header (version and flags from the input) often enough
// that the frames are reached. The reader ends and never reads outside the
// file (AddressSanitizer watches its buffers); every value is at most 255
// bytes, a year four digits, album and year only with Display; a value in
// UTF-8 letters is well-formed UTF-8; both variants read the same title and
// artist; and readTags makes its choice per field: the ID3v2 value when it
// is not empty, else the ID3v1 value. A second call gives the same result.

#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "scratch.h"
#include "tagmodel.h"
#include "tagread.h"
#include "textutil.h"

using namespace fuzzcheck;

namespace {

void checkValue(const ShortText& value, Letters letters, const char* which)
{
    if (letters == Letters::Utf8)
        require(tagmodel::wellFormedUtf8(value.str()), which);
    require(tagmodel::wellFormedUtf8(hostText(value, letters)), "every value is UTF-8 as host text");
}

void checkChoice(const ShortText& chosen, Letters chosenLetters, const ShortText& v2, Letters v2Letters,
                 const ShortText& v1, Letters v1Letters)
{
    if (!v2.empty()) {
        requireBytes(v2.view(), chosen.view(), "a non-empty ID3v2 value wins");
        require(chosenLetters == v2Letters, "the ID3v2 value keeps its letters");
    } else {
        requireBytes(v1.view(), chosen.view(), "ID3v1 fills what ID3v2 lacks");
        require(chosenLetters == v1Letters, "the ID3v1 value keeps its letters");
    }
}

bool same(const TrackInfo& a, const TrackInfo& b)
{
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.year == b.year &&
           a.titleLetters == b.titleLetters && a.artistLetters == b.artistLetters &&
           a.albumLetters == b.albumLetters && a.yearLetters == b.yearLetters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string contents(reinterpret_cast<const char*>(data), size);
    // Inputs that begin with a 0x01 get a header made of their next bytes:
    // "ID3", a version 2-4, and the flags; the tag's size is that of the rest.
    if (!contents.empty() && contents[0] == '\x01' && contents.size() >= 3) {
        const char version = static_cast<char>(2 + static_cast<unsigned char>(contents[1]) % 3);
        const char flags = contents[2];
        std::string rest = contents.substr(3);
        const auto n = static_cast<std::uint32_t>(rest.size());
        std::string header = "ID3";
        header += version;
        header += '\0';
        header += flags;
        for (int shift : {21, 14, 7, 0})
            header += static_cast<char>((n >> shift) & 0x7F);
        contents = header + rest;
    }
    const std::string full = fuzzscratch::writeFile("f.mp3", contents);
    const ShortText path(full);

    const TagReadResult display = readId3v2(path, TagVariant::Display);
    const TagReadResult rename = readId3v2(path, TagVariant::Rename);
    require(!display.openFailed && !rename.openFailed, "a regular file opens");
    const TrackInfo& v2 = display.info;
    require(v2.year.empty() || (v2.year.size() == 4 && isAllDigits(v2.year)), "a year is four digits");
    checkValue(v2.title, v2.titleLetters, "a UTF-8 title is well-formed");
    checkValue(v2.artist, v2.artistLetters, "a UTF-8 artist is well-formed");
    checkValue(v2.album, v2.albumLetters, "a UTF-8 album is well-formed");
    checkValue(v2.year, v2.yearLetters, "a UTF-8 year is well-formed");
    requireBytes(v2.title.view(), rename.info.title.view(), "both variants read the same title");
    requireBytes(v2.artist.view(), rename.info.artist.view(), "both variants read the same artist");
    require(rename.info.album.empty() && rename.info.year.empty(), "Rename reads no album or year");
    require(same(v2, readId3v2(path, TagVariant::Display).info), "a second call gives the same result");

    const TrackInfo v1 = readId3v1(path, TagVariant::Display).info;
    const TrackInfo both = readTags(path, TagVariant::Display).info;
    checkChoice(both.title, both.titleLetters, v2.title, v2.titleLetters, v1.title, v1.titleLetters);
    checkChoice(both.artist, both.artistLetters, v2.artist, v2.artistLetters, v1.artist, v1.artistLetters);
    checkChoice(both.album, both.albumLetters, v2.album, v2.albumLetters, v1.album, v1.albumLetters);
    checkChoice(both.year, both.yearLetters, v2.year, v2.yearLetters, v1.year, v1.yearLetters);

    const TagReadResult track = getTrackInfo(path, TagVariant::Display);
    require(!(track.info.title.empty() && track.info.artist.empty()), "Display always has a title or an artist");
    fuzzscratch::removeFile(full);
    return 0;
}

// Fuzz target: readId3v1 and getTrackInfo, in both variants, on arbitrary
// file contents under arbitrary names, and on names that are missing, a
// directory or a FIFO. Neither blocks; a name that is not a regular file is
// openFailed with every field empty; otherwise, unless an ID3v2 tag gives a
// value (fuzz_id3v2.cpp), the fields are those of the plain model
// (tagmodel.h): tag fields of at most 30 bytes (year 4) cleaned of trailing
// blanks and NULs (and of a UTF-8 letter that the field's end cut), album
// and year only with Display, each field in the letters of the model (UTF-8
// text whole, code page 866 with never a 0x8D, 0xE0 or 0xB8 left in artist
// or title), every field UTF-8 as host text, and with Display never both of
// them empty. A second call gives the same result.

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "fuzzcheck.h"
#include "scratch.h"
#include "tagmodel.h"
#include "tagread.h"
#include "textutil.h"

using namespace fuzzcheck;

namespace {

enum class Kind { File, Missing, Directory, Fifo };

// A name fit for the scratch directory: no '/' or NUL, not "." or "..".
std::string fileName(std::string bytes)
{
    for (char& c : bytes)
        if (c == '/' || c == '\0')
            c = '_';
    if (bytes.size() > 200)
        bytes.resize(200);
    if (bytes.empty() || bytes == "." || bytes == "..")
        bytes = "n" + bytes;
    return bytes;
}

bool isUtf8Letters(Letters letters)
{
    return letters == Letters::Utf8;
}

void checkFields(const TagReadResult& got, const tagmodel::Info& model, const char* which)
{
    require(got.openFailed == model.openFailed, which);
    requireBytes(model.title, got.info.title.view(), which);
    requireBytes(model.artist, got.info.artist.view(), which);
    requireBytes(model.album, got.info.album.view(), which);
    requireBytes(model.year, got.info.year.view(), which);
    require(isUtf8Letters(got.info.titleLetters) == model.titleUtf8 &&
                isUtf8Letters(got.info.artistLetters) == model.artistUtf8 &&
                isUtf8Letters(got.info.albumLetters) == model.albumUtf8 &&
                isUtf8Letters(got.info.yearLetters) == model.yearUtf8,
            which);
}

bool sameResult(const TagReadResult& a, const TagReadResult& b)
{
    return a.openFailed == b.openFailed && a.info.title == b.info.title && a.info.artist == b.info.artist &&
           a.info.album == b.info.album && a.info.year == b.info.year && a.info.titleLetters == b.info.titleLetters &&
           a.info.artistLetters == b.info.artistLetters && a.info.albumLetters == b.info.albumLetters &&
           a.info.yearLetters == b.info.yearLetters;
}

void checkVariant(const ShortText& path, const std::string& contents, Kind kind, bool rename)
{
    const TagVariant variant = rename ? TagVariant::Rename : TagVariant::Display;
    tagmodel::Info raw;
    if (kind == Kind::File)
        raw = tagmodel::readTag(contents, rename);
    else
        raw.openFailed = true;

    TagReadResult tag = readId3v1(path, variant);
    checkFields(tag, raw, "readId3v1 gives the tag's cleaned fields");
    require(tag.info.title.size() <= 30 && tag.info.artist.size() <= 30 && tag.info.album.size() <= 30 &&
                tag.info.year.size() <= 4,
            "tag fields keep their widths");

    TagReadResult info = getTrackInfo(path, variant);
    // The model knows ID3v1 alone: a file whose ID3v2 tag gives a value is
    // the ID3v2 target's (fuzz_id3v2.cpp).
    const TrackInfo v2 = readId3v2(path, variant).info;
    if (v2.title.empty() && v2.artist.empty() && v2.album.empty() && v2.year.empty())
        checkFields(info, tagmodel::trackInfo(path.str(), raw, rename), "getTrackInfo follows the rules");
    if (rename)
        require(info.info.album.empty() && info.info.year.empty(), "Rename reads no album or year");
    if (!rename && !info.openFailed)
        require(!(info.info.title.empty() && info.info.artist.empty()), "Display always has a title or an artist");
    if (info.openFailed)
        require(info.info.title.empty() && info.info.artist.empty() && info.info.album.empty() &&
                    info.info.year.empty(),
                "an unopenable file has empty fields");
    const TrackInfo& got = info.info;
    for (auto [field, letters] : {std::pair{&got.title, got.titleLetters}, std::pair{&got.artist, got.artistLetters}})
        if (letters == Letters::Cp866) {
            const std::string text = field->str();
            const std::vector<bool> stretch = tagmodel::utf8Stretches(text);
            for (std::size_t i = 0; i < text.size(); ++i) {
                unsigned char u = static_cast<unsigned char>(text[i]);
                require(stretch[i] || (u != 0x8D && u != 0xE0 && u != 0xB8),
                        "artist and title in code page 866 are patched outside UTF-8 stretches");
            }
        }
    for (auto [field, letters] : {std::pair{&got.title, got.titleLetters}, std::pair{&got.artist, got.artistLetters},
                                  std::pair{&got.album, got.albumLetters}, std::pair{&got.year, got.yearLetters}}) {
        const std::string host = hostText(*field, letters);
        require(tagmodel::wellFormedUtf8(host), "every field is UTF-8 as host text");
        if (letters == Letters::Utf8)
            requireBytes(field->str(), host, "a field in UTF-8 is its own host text");
    }
    require(sameResult(info, getTrackInfo(path, variant)), "a second call gives the same result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string name = fileName(nextField(input, 250));
    Kind kind = static_cast<Kind>(input.ConsumeIntegralInRange<int>(0, 3));
    int pathForm = input.ConsumeIntegralInRange<int>(0, 2);
    std::string contents = input.ConsumeRemainingBytesAsString();

    const std::string& dir = fuzzscratch::directory();
    std::string full = dir + "/" + name;
    switch (kind) {
    case Kind::File: fuzzscratch::writeFile(name, contents); break;
    case Kind::Missing: break;
    case Kind::Directory: ::mkdir(full.c_str(), 0755); break;
    case Kind::Fifo: ::mkfifo(full.c_str(), 0644); break;
    }
    // Relative to the current directory (the scratch one), absolute, or with
    // a "./" in front.
    std::string path = pathForm == 0 ? name : pathForm == 1 ? full : "./" + name;
    if (path.size() <= 255) {
        checkVariant(ShortText(path), contents, kind, false);
        checkVariant(ShortText(path), contents, kind, true);
    }
    if (kind == Kind::Directory)
        ::rmdir(full.c_str());
    else
        ::unlink(full.c_str());
    return 0;
}

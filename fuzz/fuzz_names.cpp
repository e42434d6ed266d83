// Fuzz target: the tag reader's name rules on arbitrary bytes: splitPath,
// the placeholder tests, hasSeparator, parseNameFallback and reconcileTag in
// both variants. Each result equals the plain model of its rule (tagmodel.h)
// and keeps what must hold whatever the model says: the three parts of a
// path join back to it, a fallback artist never holds " - ", every text stays
// within 255 bytes, Display never reports a formed name, and a formed name
// changes neither field.

#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "tagmodel.h"
#include "tagread.h"

using namespace fuzzcheck;

namespace {

void checkSplit(const std::string& bytes)
{
    ShortText path(bytes);
    PathParts parts = splitPath(path);
    tagmodel::Parts model = tagmodel::split(path.str());
    requireBytes(model.directory, parts.directory.view(), "splitPath: the directory part");
    requireBytes(model.base, parts.baseName.view(), "splitPath: the base name");
    requireBytes(model.extension, parts.extension.view(), "splitPath: the extension");
    requireBytes(path.view(), (parts.directory + parts.baseName + parts.extension).view(),
                 "the three parts join back to the path");
}

void checkNameTests(const std::string& bytes)
{
    ShortText text(bytes);
    std::string s = text.str();
    require(artistIsPlaceholder(text) == tagmodel::artistPlaceholder(s), "artistIsPlaceholder");
    require(titleIsPlaceholder(text) == tagmodel::titlePlaceholder(s), "titleIsPlaceholder");
    require(hasSeparator(text) == tagmodel::separator(s), "hasSeparator");
}

void checkFallback(const std::string& bytes)
{
    ShortText base(bytes);
    NameParts parts = parseNameFallback(base);
    tagmodel::Names model = tagmodel::fallback(base.str());
    requireBytes(model.artist, parts.artist.view(), "parseNameFallback: the artist");
    requireBytes(model.title, parts.title.view(), "parseNameFallback: the title");
    require(parts.artist.view().find(" - ") == std::string_view::npos, "a fallback artist holds no separator");
    require(parts.artist.size() + parts.title.size() <= base.size(), "decoding never lengthens the name");
}

void checkReconcile(const std::string& a, const std::string& t, const std::string& n, bool rename)
{
    ShortText artist(a), title(t), name(n);
    const ShortText artistIn = artist, titleIn = title;
    TagCheck check = reconcileTag(artist, title, name, rename ? TagVariant::Rename : TagVariant::Display);

    std::string modelArtist = artistIn.str(), modelTitle = titleIn.str();
    tagmodel::Check model = tagmodel::reconcile(modelArtist, modelTitle, name.str(), rename);
    require(check.usable == model.usable, "reconcileTag: usable");
    require(check.nameIsFormed == model.nameIsFormed, "reconcileTag: nameIsFormed");
    requireBytes(modelArtist, artist.view(), "reconcileTag: the artist");
    requireBytes(modelTitle, title.view(), "reconcileTag: the title");

    if (!rename)
        require(!check.nameIsFormed, "Display never reports a formed name");
    if (check.nameIsFormed) {
        require(!check.usable, "a formed name is not usable");
        require(artist == artistIn && title == titleIn, "a formed name changes neither field");
    }
    require(artist == artistIn || artist == name, "the artist is kept or becomes the name");
    require(title == titleIn || title == name, "the title is kept or becomes the name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string name = nextField(input);
    std::string artist = nextField(input);
    std::string title = nextField(input);
    bool rename = input.ConsumeBool();

    checkSplit(name);
    checkNameTests(name);
    checkNameTests(artist);
    checkFallback(name);
    checkReconcile(artist, title, name, rename);
    return 0;
}

#include "playlist.h"

#include "dirsearch.h"
#include "fileurl.h"
#include "files.h"
#include "paths.h"

namespace platform {

// ---- Extended lists ------------------------------------------------------------

namespace {

constexpr std::string_view headerText = "#EXTM3U";
constexpr std::string_view entryOwnPrefix = "#EXT";

}  // namespace

std::string_view withoutByteOrderMark(std::string_view line) noexcept
{
    return line.starts_with(byteOrderMark) ? line.substr(byteOrderMark.size()) : line;
}

bool isExtendedHeader(std::string_view line) noexcept
{
    if (!line.starts_with(headerText))
        return false;
    return line.size() == headerText.size() || line[headerText.size()] == ' ' || line[headerText.size()] == '\t';
}

bool isListComment(std::string_view line) noexcept
{
    return !line.empty() && line[0] == '#';
}

bool isEntryOwnLine(std::string_view line) noexcept
{
    return line.starts_with(entryOwnPrefix) && !isExtendedHeader(line);
}

// ---- Paths joined lexically --------------------------------------------------------

namespace {

// True when the path needs no lexical work: no empty, "." or ".." component
// and no separator at its end (one separator at its start is the root).
bool isPlainPath(std::string_view path) noexcept
{
    if (path.empty() || isSeparator(path.back()))
        return false;
    std::size_t start = isSeparator(path[0]) ? 1 : 0;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string normalizeLexically(std::string_view path)
{
    bool absolute = !path.empty() && isSeparator(path[0]);
    // out holds the components kept so far, joined by separators, after the
    // root's separator when the path is absolute; base is where they begin.
    std::string out(absolute ? rootDirectory : std::string_view());
    const std::size_t base = out.size();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            std::size_t slash = out.rfind(separator);
            std::size_t lastStart = slash == std::string::npos || slash < base ? base : slash + 1;
            std::string_view last = std::string_view(out).substr(lastStart);
            if (out.size() > base && last != "..") {
                out.resize(lastStart > base ? lastStart - 1 : base);
                continue;
            }
            if (absolute)
                continue;  // ".." at the root is the root
        }
        if (out.size() > base)
            out += separator;
        out += part;
    }
    if (out.empty())
        out.push_back('.');
    return out;
}

namespace {

// joinLexically into a string that the caller keeps, so that its room is
// used again from entry to entry.
void joinLexicallyInto(std::string& out, std::string_view folder, std::string_view name)
{
    if (folder.empty() || (!name.empty() && isSeparator(name[0]))) {
        out = normalizeLexically(name);
        return;
    }
    // The common case, a plain name in a plain folder, is joined as it is.
    if (isPlainPath(name) && (folder == rootDirectory || isPlainPath(folder))) {
        out.assign(folder);
        if (!isSeparator(out.back()))
            out += separator;
        out += name;
        return;
    }
    out = normalizeLexically(joinPath(folder, name));
}

}  // namespace

std::string joinLexically(std::string_view folder, std::string_view name)
{
    std::string out;
    joinLexicallyInto(out, folder, name);
    return out;
}

std::string listFolder(std::string_view currentFolder, std::string_view listPath)
{
    return joinLexically(currentFolder, directoryPart(listPath));
}

// ---- Entries ------------------------------------------------------------------------

namespace {

bool isLetter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isSchemeByte(char c) noexcept
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// The last component of a path: after its last separator.
std::string_view lastComponent(std::string_view path) noexcept
{
    std::size_t slash = path.rfind(separator);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name whose last component is empty, "." or "..": a folder itself, or
// its parent, never one of the folder's entries.
bool endsInNoEntry(std::string_view path) noexcept
{
    std::string_view last = lastComponent(path);
    return last.empty() || last == "." || last == "..";
}

bool hasWildcard(std::string_view text) noexcept
{
    return text.find_first_of("*?") != std::string_view::npos;
}

// The name itself exists, a link counting as what it leads to.
bool existsExactly(std::string_view path)
{
    return fileAttributes(path).status == FileStatus::Ok;
}

// Something matches the pattern of the last component and exists.
bool existsAsPattern(std::string_view pattern)
{
    if (!hasWildcard(lastComponent(pattern)))
        return existsExactly(pattern);
    constexpr unsigned everyAttribute = attr::readOnly | attr::hidden | attr::system | attr::directory | attr::archive;
    std::string_view folder = directoryPart(pattern);
    DirSearch search;
    FoundEntry found;
    if (search.first(pattern, everyAttribute, found) != FileStatus::Ok)
        return false;
    do {
        std::string path(folder);
        path += found.name.view();
        if (existsExactly(path))
            return true;
    } while (search.next(found));
    return false;
}

}  // namespace

bool hasUrlScheme(std::string_view text) noexcept
{
    if (text.empty() || !isLetter(text[0]))
        return false;
    std::size_t i = 1;
    while (i < text.size() && isSchemeByte(text[i]))
        ++i;
    return text.substr(i).starts_with("://");
}

void entryPlaces(std::string_view entry, std::string_view currentFolder, std::string_view listFolder,
                 EntryPlaces& places)
{
    places.form = EntryForm::Name;
    places.here.clear();
    places.inListFolder.clear();
    places.fromCurrentFolder.clear();
    if (entry.find('\0') != std::string_view::npos) {
        places.form = EntryForm::Untestable;
        return;
    }
    if (hasUrlScheme(entry)) {
        places.here = localPathOfUrl(entry);
        places.form = places.here.empty() ? EntryForm::Untestable : EntryForm::FileUrl;
        return;
    }
    places.here.assign(entry);
    if (entry.empty() || isSeparator(entry[0]))
        return;
    joinLexicallyInto(places.inListFolder, listFolder, entry);
    if (currentFolder.empty())
        return;
    if (currentFolder == listFolder)
        places.fromCurrentFolder.assign(places.inListFolder);
    else
        joinLexicallyInto(places.fromCurrentFolder, currentFolder, entry);
}

EntryPlaces entryPlaces(std::string_view entry, std::string_view currentFolder, std::string_view listFolder)
{
    EntryPlaces places;
    entryPlaces(entry, currentFolder, listFolder, places);
    return places;
}

bool entryExists(const EntryPlaces& places)
{
    if (places.form == EntryForm::Untestable || endsInNoEntry(places.here))
        return false;
    if (places.form == EntryForm::FileUrl)
        return existsExactly(places.here);
    return existsAsPattern(places.here) || (!places.inListFolder.empty() && existsAsPattern(places.inListFolder));
}

}  // namespace platform

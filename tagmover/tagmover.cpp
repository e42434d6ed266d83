// tagmover renames every MP3 file that a wildcard mask matches to "artist -
// title.mp3", taking artist and title from the file's tags (a non-empty
// ID3v2 value before the ID3v1 value) or, failing that, from the file's own
// name. The new name is written in the host's
// UTF-8 letters. A rename never replaces another file: a taken name is
// reported and both files keep their names. It reports each file that it
// cannot rename, writes nothing else and always ends with 0.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "textutil.h"
#include "tagread.h"
#include "platform.h"

namespace {

// ---- Settings and state ------------------------------------------------------------

// Plain files, and read-only, hidden and archived ones; no directories or
// system entries.
constexpr unsigned searchAttributes = platform::attr::readOnly | platform::attr::hidden | platform::attr::archive;

// Bytes that never go into a new name, besides every byte below 0x20.
constexpr std::string_view removedFromNames = "?*\\/><|][:\"";

constexpr std::string_view newExtension = ".mp3";
constexpr std::string_view nameSeparator = " - ";

// The folder of a search: the directory part of its mask as spelled, and
// which directory that is.
struct Folder {
    std::string_view directory;
    platform::FileIdentity identity;
};

// The names that renames of this run have made, each with its folder's
// identity: the search goes on while its directory changes, so a renamed
// file can turn up again under its new name, also in a later search that
// spells the folder otherwise ("./x.mp3", "x.mp3"). A folder of unknown
// identity is taken as spelled.
using RenamedName = std::pair<platform::FileIdentity, std::string>;
std::set<RenamedName> renamedNames;

// ---- Messages ---------------------------------------------------------------------------

constexpr std::string_view usageMessage = "usage: tagmover mask";
constexpr std::string_view accessDeniedMessage = ": access denied";
constexpr std::string_view unableMessage = "unable to rename ";
constexpr std::string_view notEnoughInfoMessage = " - not enough info, tag missing or access denied";
constexpr std::string_view longPathMessage = "fname:";

// ---- The mask ---------------------------------------------------------------------------

// Every argument followed by one blank, trailing blanks removed; every other
// byte kept, double quotes included (the shell has taken off the quotes that
// were meant as quotes). Longer than 255 bytes it is searched whole.
std::string maskFrom(char** first, char** last)
{
    std::string mask;
    for (char** arg = first; arg != last; ++arg) {
        mask += *arg;
        mask += ' ';
    }
    while (!mask.empty() && mask.back() == ' ')
        mask.pop_back();
    return mask;
}

// ---- One file -------------------------------------------------------------------------------

RenamedName renamedName(const Folder& folder, std::string_view name)
{
    if (!folder.identity.known)
        return {platform::FileIdentity{}, std::string(folder.directory) + std::string(name)};
    return {folder.identity, std::string(name)};
}

// Title or artist as it may stand in a file name; the cleaning runs on the
// system's bytes, and keeps UTF-8 whole (every byte it removes is ASCII).
ShortText cleanedForName(const ShortText& text)
{
    ShortText clean;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && removedFromNames.find(c) == std::string_view::npos)
            clean += c;
    return clean;
}

void renameFile(const Folder& folder, const std::string& oldPath, const ShortText& artist, Letters artistLetters,
                const ShortText& title, Letters titleLetters)
{
    const ShortText cleanArtist = cleanedForName(artist);
    const ShortText cleanTitle = cleanedForName(title);
    // The name in the system's bytes (for its bound) and in the host's letters.
    std::size_t systemLength = cleanTitle.size() + newExtension.size();
    std::string newName;
    if (!cleanArtist.empty()) {
        systemLength += cleanArtist.size() + nameSeparator.size();
        appendHostText(newName, cleanArtist, artistLetters);
        newName += nameSeparator;
    }
    appendHostText(newName, cleanTitle, titleLetters);
    newName += newExtension;

    // A path cut to 255 bytes would name another file: such a rename is
    // refused, as is one that the host refuses (a name longer than it allows).
    std::string newPath = std::string(folder.directory) + newName;
    if (folder.directory.size() + systemLength > ShortText::capacity ||
        platform::moveFile(oldPath, newPath) != platform::FileStatus::Ok) {
        platform::console::writeLine(newName + std::string(accessDeniedMessage));
        return;
    }
    renamedNames.insert(renamedName(folder, newName));
}

// The first 255 bytes of a path, less a UTF-8 letter that they would cut.
std::string_view cutPath(std::string_view path)
{
    return isUtf8(path) ? cutHostText(path, ShortText::capacity) : path.substr(0, ShortText::capacity);
}

void handleEntry(const Folder& folder, const ShortText& name)
{
    const std::string oldPath = std::string(folder.directory) + std::string(name.view());
    bool skip = false;
    bool openFailed = false;
    ShortText artist, title;
    Letters artistLetters = Letters::Cp866, titleLetters = Letters::Cp866;

    if (renamedNames.contains(renamedName(folder, name.view()))) {
        skip = true;
    } else if (oldPath.size() > ShortText::capacity) {
        // Too long to be read safely: warn as the reader does, then report it.
        platform::console::writeLine(std::string(longPathMessage) + std::string(cutPath(oldPath)));
    } else {
        TagReadResult read = getTrackInfo(ShortText(oldPath), TagVariant::Rename);
        openFailed = read.openFailed;
        artist = read.info.artist;
        title = read.info.title;
        TagCheck check = reconcileTag(artist, title, splitPath(name).baseName, TagVariant::Rename);
        // A field that the check takes from the name has the name's letters.
        artistLetters = artist == read.info.artist ? read.info.artistLetters : lettersOf(artist);
        titleLetters = title == read.info.title ? read.info.titleLetters : lettersOf(title);
        if (!check.usable)
            title.clear();
        if (check.nameIsFormed) {
            artist.clear();
            skip = true;
        }
    }

    if (!title.empty() && !openFailed)
        renameFile(folder, oldPath, artist, artistLetters, title, titleLetters);
    else if (!skip)
        platform::console::writeLine(std::string(unableMessage) + std::string(name.view()) +
                                     std::string(notEnoughInfoMessage));
}

// ---- The search --------------------------------------------------------------------------------

// Handles every file that the mask matches; false when it matches none. A
// mask longer than 255 bytes is searched whole: a file whose path (the
// mask's directory part and the name) fits in 255 bytes is handled as usual,
// a longer one is reported as too long, never renamed by a cut path.
[[nodiscard]] bool renameMatches(const std::string& mask)
{
    Folder folder{platform::directoryPart(mask), {}};
    folder.identity = platform::fileIdentity(folder.directory.empty() ? "." : folder.directory);
    platform::DirSearch search;
    platform::FoundEntry entry;
    if (search.first(mask, searchAttributes, entry) != platform::FileStatus::Ok)
        return false;
    do {
        handleEntry(folder, entry.name);
    } while (search.next(entry));
    search.close();
    return true;
}

// ---- The way out ---------------------------------------------------------------------------------

int finish()
{
    platform::console::flush();
    return 0;
}

[[noreturn]] void stopWithMessage(std::string_view line)
{
    platform::console::writeLine(line);
    std::exit(finish());
}

}  // namespace

// The shell expands "*.mp3" before the program starts; the joined arguments
// then name nothing, and each argument is taken as a mask of its own. An
// unexpanded path with blanks ("/My Music/*.mp3") still works through the join.
int main(int argc, char** argv)
{
    if (platform::answerStandardOptions(argc, argv, "tagmover", usageMessage,
                                        "Renames MP3 files to \"artist - title.mp3\" from their ID3v1 tags or their "
                                        "names."))
        return 0;
    if (argc < 2)
        stopWithMessage(usageMessage);
    if (!renameMatches(maskFrom(argv + 1, argv + argc)) && argc > 2)
        for (int i = 1; i < argc; ++i)
            static_cast<void>(renameMatches(maskFrom(argv + i, argv + i + 1)));
    return finish();
}

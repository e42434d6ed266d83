// tagmover renames every MP3 file that a wildcard mask matches to "artist -
// title.mp3", taking artist and title from the file's ID3v1 tag or, failing
// that, from the file's own name. A rename never replaces another file: a
// taken name is reported and both files keep their names. It reports each
// file that it cannot rename, writes nothing else and always ends with 0.
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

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

// The paths (directory part and name) that renames of this run have made:
// the search goes on while its directory changes, so a renamed file can turn
// up again under its new name.
std::unordered_set<std::string> renamedPaths;

// ---- Messages ---------------------------------------------------------------------------

constexpr std::string_view usageMessage = "usage: tagmover mask";
constexpr std::string_view accessDeniedMessage = ": access denied";
constexpr std::string_view unableMessage = "unable to rename ";
constexpr std::string_view notEnoughInfoMessage = " - not enough info, tag missing or access denied";
constexpr std::string_view longPathMessage = "fname:";

// ---- The mask ---------------------------------------------------------------------------

// Every argument followed by one blank, trailing blanks removed, double
// quotes removed. Longer than 255 bytes it is searched whole, but no file
// under it is renamed.
std::string maskFrom(char** first, char** last)
{
    std::string mask;
    for (char** arg = first; arg != last; ++arg) {
        mask += *arg;
        mask += ' ';
    }
    while (!mask.empty() && mask.back() == ' ')
        mask.pop_back();
    std::erase(mask, '"');
    return mask;
}

// ---- One file -------------------------------------------------------------------------------

// Title or artist as it may stand in a file name.
ShortText cleanedForName(const ShortText& text)
{
    ShortText clean;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && removedFromNames.find(c) == std::string_view::npos)
            clean += c;
    return clean;
}

void renameFile(std::string_view directory, const std::string& oldPath, const ShortText& artist,
                const ShortText& title)
{
    const ShortText cleanArtist = cleanedForName(artist);
    const ShortText cleanTitle = cleanedForName(title);
    std::string newName;
    if (!cleanArtist.empty()) {
        newName += cleanArtist.view();
        newName += nameSeparator;
    }
    newName += cleanTitle.view();
    newName += newExtension;

    // A path cut to 255 bytes would name another file: such a rename is refused.
    std::string newPath = std::string(directory) + newName;
    if (newPath.size() > ShortText::capacity || platform::moveFile(oldPath, newPath) != platform::FileStatus::Ok) {
        platform::console::writeLine(newName + std::string(accessDeniedMessage));
        return;
    }
    renamedPaths.insert(std::move(newPath));
}

void handleEntry(std::string_view directory, const ShortText& name)
{
    const std::string oldPath = std::string(directory) + std::string(name.view());
    bool skip = false;
    bool openFailed = false;
    ShortText artist, title;

    if (renamedPaths.contains(oldPath)) {
        skip = true;
    } else if (oldPath.size() > ShortText::capacity) {
        // Too long to be read safely: warn as the reader does, then report it.
        platform::console::writeLine(std::string(longPathMessage) + oldPath.substr(0, ShortText::capacity));
    } else {
        TagReadResult read = getTrackInfo(ShortText(oldPath), TagVariant::Rename);
        openFailed = read.openFailed;
        artist = read.info.artist;
        title = read.info.title;
        TagCheck check = reconcileTag(artist, title, splitPath(name).baseName, TagVariant::Rename);
        if (!check.usable)
            title.clear();
        if (check.nameIsFormed) {
            artist.clear();
            skip = true;
        }
    }

    if (!title.empty() && !openFailed)
        renameFile(directory, oldPath, artist, title);
    else if (!skip)
        platform::console::writeLine(std::string(unableMessage) + std::string(name.view()) +
                                     std::string(notEnoughInfoMessage));
}

// ---- The search --------------------------------------------------------------------------------

// Handles every file that the mask matches; false when it matches none. A
// mask longer than 255 bytes is searched whole: its files are then reported
// as too long, never renamed by a cut path.
[[nodiscard]] bool renameMatches(const std::string& mask)
{
    const std::string_view directory = platform::directoryPart(mask);
    platform::DirSearch search;
    platform::FoundEntry entry;
    if (search.first(mask, searchAttributes, entry) != platform::FileStatus::Ok)
        return false;
    do {
        handleEntry(directory, entry.name);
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
    if (platform::answerStandardOptions(argc, argv, "tagmover", usageMessage))
        return 0;
    if (argc < 2)
        stopWithMessage(usageMessage);
    if (!renameMatches(maskFrom(argv + 1, argv + argc)) && argc > 2)
        for (int i = 1; i < argc; ++i)
            static_cast<void>(renameMatches(maskFrom(argv + i, argv + i + 1)));
    return finish();
}

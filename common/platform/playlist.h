// Playlist lines as the players of this host write them. A list whose first
// line is "#EXTM3U" (a UTF-8 byte-order mark may stand before it) is an
// extended list: its lines that begin with '#' are no entries, and the
// unbroken run of "#EXT..." lines directly before an entry belongs to that
// entry. An entry names a file by a path, relative or absolute, or by a file
// URL (file:///path or file://localhost/path, percent-decoded); an entry
// with another scheme ("http://", ...) or holding a NUL byte names nothing
// that can be tested here. A relative name is looked for from the current
// folder and then from the list's own folder, joined lexically: "." and ".."
// are taken as names, no symbolic link is resolved.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// ---- Extended lists ------------------------------------------------------------

inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The line without a UTF-8 byte-order mark at its start.
[[nodiscard]] std::string_view withoutByteOrderMark(std::string_view line) noexcept;
// True when the line (the list's first, its byte-order mark taken off) is
// the header of an extended list: "#EXTM3U", alone or followed by a blank
// or a TAB and more.
[[nodiscard]] bool isExtendedHeader(std::string_view line) noexcept;
// True when the line of an extended list is no entry: it begins with '#'.
[[nodiscard]] bool isListComment(std::string_view line) noexcept;
// True when the line of an extended list belongs to the entry after it: an
// "#EXT..." line that is no header. Any other '#' line ("#PLAYLIST:...",
// "# a comment") ends such a run and stands for itself.
[[nodiscard]] bool isEntryOwnLine(std::string_view line) noexcept;

// ---- Paths joined lexically --------------------------------------------------------

// The path with empty and "." components dropped and each ".." taking off
// the component before it (at the root it stays the root; in a relative
// path a leading ".." stays). No symbolic link is looked at.
[[nodiscard]] std::string normalizeLexically(std::string_view path);
// name when it is absolute, else folder + '/' + name; normalized lexically.
[[nodiscard]] std::string joinLexically(std::string_view folder, std::string_view name);
// The folder that holds the list, as an absolute path when the current
// folder is known: the list's directory part joined to it lexically.
[[nodiscard]] std::string listFolder(std::string_view currentFolder, std::string_view listPath);

// ---- Entries ------------------------------------------------------------------------

// True when the text begins with a URL scheme and "://":
// [A-Za-z][A-Za-z0-9+.-]*://
[[nodiscard]] bool hasUrlScheme(std::string_view text) noexcept;

enum class EntryForm {
    Name,        // a path, relative or absolute; its last component may hold wildcards
    FileUrl,     // a local file URL, naming its decoded path exactly
    Untestable,  // another scheme, another host's file, or a NUL byte: nothing to look at here
};

// Where the file of one entry is looked for, in this order.
struct EntryPlaces {
    EntryForm form = EntryForm::Name;
    std::string here;               // the name as it stands, or the URL's path; empty when untestable
    std::string inListFolder;       // a relative name joined to the list's folder; empty otherwise
    std::string fromCurrentFolder;  // a relative name joined to the current folder (when given); empty otherwise
};

// The places of the entry. currentFolder may be empty when only the places
// to look at are wanted.
[[nodiscard]] EntryPlaces entryPlaces(std::string_view entry, std::string_view currentFolder,
                                      std::string_view listFolder);
// The same into places that the caller keeps from entry to entry, so that
// their room is used again.
void entryPlaces(std::string_view entry, std::string_view currentFolder, std::string_view listFolder,
                 EntryPlaces& places);

// True when the entry names something that exists, from the current folder
// or else from the list's folder: a file or a directory of any attributes,
// a symbolic link counting as what it leads to (a dangling link names
// nothing), and a name whose last component is empty, "." or ".." naming
// nothing. Wildcards in a name's last component match any existing name; a
// file URL's path is taken exactly. An untestable entry gives false.
[[nodiscard]] bool entryExists(const EntryPlaces& places);

}  // namespace platform

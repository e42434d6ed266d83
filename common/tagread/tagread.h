// tagread: a song's title, artist, album and year from the ID3v1 tag in the
// last 128 bytes of an MP3 file, judged against the file's own name and, when
// the tag is missing or holds placeholders, derived from that name. It serves
// two callers in two variants: the now-playing monitor (Display) and the
// renamer (Rename). Nothing here keeps state between calls; results are
// values. Paths use '/' alone as the directory separator.
#pragma once

#include <cstdint>

#include "shorttext.h"
#include "textutil.h"

// ---- Types ---------------------------------------------------------------------

// What the callers get. Tag values are at most 30 bytes (year: 4); values
// taken from the file name can reach 255. All empty when nothing was found.
// Each field comes with the letters it is written in: code page 866 (tag
// text moved from Windows-1251, a name that is not UTF-8), or UTF-8 (a tag
// written in UTF-8, a UTF-8 file name), which keeps its bytes.
struct TrackInfo {
    ShortText title;
    ShortText artist;
    ShortText album;  // Display only; always empty with Rename
    ShortText year;   // Display only; always empty with Rename
    Letters titleLetters = Letters::Cp866;
    Letters artistLetters = Letters::Cp866;
    Letters albumLetters = Letters::Cp866;
    Letters yearLetters = Letters::Cp866;
};

// Display (the monitor): reads album and year too; when title and artist both
// end empty, the title becomes the whole path.
// Rename (the renamer): title and artist only; warns about a 255-byte path;
// recognises names that already hold " - " or "_-_"; an empty title empties
// the artist too.
enum class TagVariant : std::uint8_t { Display, Rename };

struct TagReadResult {
    TrackInfo info;           // all empty when openFailed or no tag
    bool openFailed = false;  // the file could not be opened for reading
};

// The verdict of reconcileTag.
struct TagCheck {
    bool usable = false;        // title and artist (maybe repaired) may be used
    bool nameIsFormed = false;  // Rename only: the name holds a separator while
                                // the artist or the title is a placeholder
};

// A path cut by splitPath: "dir/Kora - Song.mp3" -> "dir/", "Kora - Song", ".mp3".
struct PathParts {
    ShortText directory;  // up to and including the last '/'; may be empty
    ShortText baseName;   // between the directory and the extension
    ShortText extension;  // from the last '.' after the directory, dot included
};

// Artist and title taken from a file's base name.
struct NameParts {
    ShortText artist;
    ShortText title;
};

// ---- The entry operation -----------------------------------------------------------

// Reads the tag of the file at path, judges it against the file name, repairs
// it from the name or derives title and artist from the name, and converts tag
// text from Windows-1251 to code page 866. Tag text in UTF-8 and text from a
// UTF-8 name keep their bytes (no move, no letter replacements). With
// openFailed every field is empty. Rename writes the console line "fname:" +
// path when the path is 255 bytes.
[[nodiscard]] TagReadResult getTrackInfo(const ShortText& path, TagVariant variant);

// ---- The tag record ------------------------------------------------------------------

// The raw ID3v1 fields (trailing blanks and NULs removed, not converted), each
// with its letters: UTF-8 when it is UTF-8 with a letter of several bytes
// (also when it fills its bytes and its last letter is cut short there; that
// part of a letter is dropped), else code page 866 (Windows-1251 bytes yet to
// be moved). A file of 128
// bytes or less is not examined. The file is opened read-only and closed
// before the call returns.
[[nodiscard]] TagReadResult readId3v1(const ShortText& path, TagVariant variant);

// ---- Names -----------------------------------------------------------------------------

// Directory part, base name and extension; '\' and ':' are ordinary bytes.
[[nodiscard]] PathParts splitPath(const ShortText& path) noexcept;

// Empty, or beginning with "ARTIST" or "NO ARTIST" in any letter case.
[[nodiscard]] bool artistIsPlaceholder(const ShortText& artist) noexcept;
// Empty, or beginning with "TRACK" or "AUDIOTRACK" in any letter case.
[[nodiscard]] bool titleIsPlaceholder(const ShortText& title) noexcept;
// " - " or "_-_" somewhere in the name with at least one byte after it.
[[nodiscard]] bool hasSeparator(const ShortText& name) noexcept;

// Underscores to blanks, "%XX" escapes decoded, then split at the first " - ":
// artist before it, title after it; without one the whole name is the artist.
[[nodiscard]] NameParts parseNameFallback(const ShortText& baseName) noexcept;

// ---- The tag check ---------------------------------------------------------------------

// Judges artist and title against a name (a base name without its last
// extension). May put the name in the title's or the artist's place.
[[nodiscard]] TagCheck reconcileTag(ShortText& artist, ShortText& title, const ShortText& name,
                                    TagVariant variant) noexcept;

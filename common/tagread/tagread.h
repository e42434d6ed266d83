// tagread: a song's title, artist, album and year from the ID3v2 tag at the
// start of an MP3 file and the ID3v1 tag in its last 128 bytes (a non-empty
// ID3v2 value wins, ID3v1 fills the rest), judged against the file's own
// name and, when the tags are missing or hold placeholders, derived from
// that name. It serves
// two callers in two variants: the now-playing monitor (Display) and the
// renamer (Rename). Nothing here keeps state between calls; results are
// values. Paths use '/' alone as the directory separator.
#pragma once

#include <cstdint>

#include "shorttext.h"
#include "textutil.h"

// ---- Types ---------------------------------------------------------------------

// What the callers get. ID3v1 values are at most 30 bytes (year: 4); ID3v2
// values and values taken from the file name can reach 255 (year: 4). All empty when nothing was found.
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

// Reads the tags of the file at path (readTags), judges title and artist
// against the file name, repairs them from the name or derives them from it,
// and converts tag text from Windows-1251 to code page 866. Tag text in
// UTF-8 (ID3v2's Unicode text always) and text from a UTF-8 name keep their
// bytes (no move, no letter replacements). With openFailed every field is
// empty. Rename writes the console line "fname:" + path when the path is 255
// bytes.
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

// The title, artist, album and year of the ID3v2 tag at the start of a file
// (versions 2.2, 2.3 and 2.4, unsynchronised or not, with or without an
// extended header or a footer): title TIT2 (TT2), artist TPE1 (TP1), album
// TALB (TAL) and year TDRC, else TYER (TYE), its first four bytes when they
// are digits; album and year with Display only. Of several values in a
// frame, the first. Text in UTF-16 or UTF-8 comes as UTF-8; text declared
// ISO-8859-1 keeps its bytes and has the letters that readId3v1 would give
// it. Each value is cut to 255 bytes between letters. Only the frames read
// are looked at: the data of the other frames (pictures) is skipped, not
// read. A damaged tag yields the fields read before the damage. All empty
// when there is no such tag.
[[nodiscard]] TagReadResult readId3v2(const ShortText& path, TagVariant variant);

// Both tags: for each field a non-empty ID3v2 value, else the ID3v1 value.
// Without an ID3v2 tag the result is that of readId3v1.
[[nodiscard]] TagReadResult readTags(const ShortText& path, TagVariant variant);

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

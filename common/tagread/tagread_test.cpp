/*
 * Checks how an mp3's title, artist, album and year are worked out from its ID3v1 tag and its file
 * name. The tests go from the inside out: first the functions that work on strings alone, then
 * readId3v1 and getTrackInfo on real files. Most tests are tables whose loop sends each row
 * through one function and names the row's label or input when a check fails. The file tests
 * create a TempDir before they write or read by relative path, and it has to live until the last
 * read. checkTrackRows is the common loop for three of the getTrackInfo tables.
 */
#include "tagread.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "console.h"
#include "files.h"
#include "id3v1block.h"
#include "testsupport.h"
#include "textutil.h"

namespace {

using testsupport::escaped;
using testsupport::Id3v1Fields;
using testsupport::taggedMp3;

// Completes the failure messages of tables that use one label for both variants. Any value other
// than Display is reported as "Rename", so a third variant would need its own case here.
const char* variantName(TagVariant variant)
{
    return variant == TagVariant::Display ? "Display" : "Rename";
}

// ---- splitPath ----------------------------------------------------------------------

TEST(SplitPath, CutsAtTheLastSlashAndTheLastDotAfterIt)
{
    // In each row directory, baseName and extension joined give the path again: the slash stays
    // with the directory and the dot with the extension. In "01. Kora - Song" the last dot is at
    // index 2, so the base name is just "01" and the rest counts as extension. The getTrackInfo
    // tables meet this same split as the inner name.
    struct Row {
        const char* path;
        std::string_view directory;
        std::string_view baseName;
        std::string_view extension;
    } rows[] = {
        {"/music/Kora - Song.mp3", "/music/", "Kora - Song", ".mp3"},
        {"a.b.c", "", "a.b", ".c"},
        {"/x.dir/song", "/x.dir/", "song", ""},  // a dot before the last '/' is forgotten
        {".mp3", "", "", ".mp3"},
        {"song", "", "song", ""},
        {"dir/", "dir/", "", ""},
        {"", "", "", ""},
        {"a/b/c.", "a/b/", "c", "."},
        {"D:\\Music\\Kora.mp3", "", "D:\\Music\\Kora", ".mp3"},  // '\' and ':' are plain bytes
        {"a\\b.c\\d", "", "a\\b", ".c\\d"},
        {"01. Kora - Song", "", "01", ". Kora - Song"},
    };
    for (const Row& row : rows) {
        PathParts parts = splitPath(row.path);
        EXPECT_EQ(parts.directory.view(), row.directory) << row.path;
        EXPECT_EQ(parts.baseName.view(), row.baseName) << row.path;
        EXPECT_EQ(parts.extension.view(), row.extension) << row.path;
    }
}

// ---- Placeholders and separators --------------------------------------------------------

TEST(Placeholders, ArePrefixTestsInAnyLetterCase)
{
    // An empty text is a placeholder for both fields. The near misses fix where the prefix ends
    // and starts: "Artis" is one byte short, " Artist" has a blank in front, and "Audio Track"
    // fails although "AudioTrack 3" passes. No non-empty row is a placeholder for both, because
    // the two functions look for different words.
    struct Row {
        const char* text;
        bool artist;  // artistIsPlaceholder
        bool title;   // titleIsPlaceholder
    } rows[] = {
        {"", true, true},
        {"Artist", true, false},
        {"Artistry", true, false},
        {"aRtIsT x", true, false},
        {"Artis", false, false},
        {"No Artist", true, false},
        {"NO ARTISTS", true, false},
        {"No Artis", false, false},
        {" Artist", false, false},
        {"Track", false, true},
        {"Tracking", false, true},
        {"track 01", false, true},
        {"Trac", false, false},
        {"AudioTrack 3", false, true},
        {"Audio Track", false, false},
        {"Kora", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(artistIsPlaceholder(row.text), row.artist) << row.text;
        EXPECT_EQ(titleIsPlaceholder(row.text), row.title) << row.text;
    }
}

// In "Kora - " the separator covers bytes 4 to 6 of 7, so nothing follows it and the answer is
// false, while " - " alone is accepted at the start. parseNameFallback is less strict: it does
// split "Kora - ", into "Kora" and an empty title.
TEST(HasSeparator, NeedsAByteAfterTheSeparatorExceptAtTheStart)
{
    struct Row {
        const char* name;
        bool expected;
    } rows[] = {
        {"Kora - X", true},
        {"Kora - ", false},
        {"Kora_-_X", true},
        {"Kora_-_", false},
        {" - ", true},  // the first three bytes are always tested
        {"_-_", true},
        {" -", false},
        {" - x", true},
        {"Kora-X", false},
        {"Kora -X", false},
        {"Kora _- X", false},
        {"a - b - c", true},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hasSeparator(row.name), row.expected) << row.name;
}

// ---- parseNameFallback -----------------------------------------------------------------

TEST(ParseNameFallback, DecodesAndSplitsAtTheFirstSeparator)
{
    // Decoding has to come before the split: "A%20-%20B%20-%20C" contains no separator until each
    // %20 is a blank, and then the first one cuts it into "A" and "B - C". A plain underscore
    // becomes a blank, but one that comes out of %5F stays, so the underscore replacement must not
    // run over decoded bytes. Without a separator the whole text is the artist and the title is
    // empty.
    struct Row {
        const char* label;
        std::string baseName;
        std::string artist;
        std::string title;
    } rows[] = {
        {"separator", "Kora - Blue Rain", "Kora", "Blue Rain"},
        {"underscores", "Kora_-_Blue_Rain", "Kora", "Blue Rain"},
        {"escapes", "Kora%20-%20Blue%20Rain", "Kora", "Blue Rain"},
        {"no separator", "Blue Rain", "Blue Rain", ""},
        {"separator first", " - Blue", "", "Blue"},
        {"separator last", "Kora - ", "Kora", ""},
        {"second separator stays", "A - B - C", "A", "B - C"},
        {"small letter read as -1", "x%4gy", "x?y", ""},  // 4 * 16 - 1 = 63
        {"punctuation digit", "x%:0y", "x\xF0y", ""},     // -1 * 16 + 0, low 8 bits
        {"percent at the end stays", "100%", "100%", ""},
        {"one digit at the end", "x%4", std::string("x\x04", 2), ""},
        {"byte after percent not a digit", "%g0", "%g0", ""},
        {"byte above F", "%G0", "%G0", ""},
        {"decoded byte not decoded again", "%25", "%", ""},
        {"decoded percent not a new escape", "%2541", "%41", ""},
        {"escaped underscore stays", "a%5Fb", "a_b", ""},
        {"low 8 bits", "%FF", "\xFF", ""},
        {"NUL", "a%00b", std::string("a\0b", 3), ""},
        {"escaped separator", "A%20-%20B%20-%20C", "A", "B - C"},
        {"empty", "", "", ""},
    };
    for (const Row& row : rows) {
        // The base name is a std::string, so ShortText gets its full length. For the same reason
        // expected values with a NUL are built with an explicit size; a plain literal would end at
        // the NUL.
        NameParts parts = parseNameFallback(ShortText(row.baseName));
        EXPECT_EQ(escaped(parts.artist.view()), escaped(row.artist)) << row.label;
        EXPECT_EQ(escaped(parts.title.view()), escaped(row.title)) << row.label;
    }
}

// ---- reconcileTag ----------------------------------------------------------------------

TEST(ReconcileTag, AppliesTheSixRulesAndTheRenameShortCut)
{
    constexpr auto D = TagVariant::Display;
    constexpr auto R = TagVariant::Rename;
    // usable and nameIsFormed are separate answers, and no row has both true. A false usable does
    // not mean that the fields are untouched: in the R2 row the artist still becomes "x1". In "R4
    // with R5" the title "07" becomes "track", which is now the name itself, so the artist "12" is
    // left, as in the row where the title is the name. "Kora Band" is longer than the name "Kora",
    // so the name cannot start with it and the title is replaced.
    struct Row {
        const char* label;
        TagVariant variant;
        const char* artist;
        const char* title;
        const char* name;
        bool usable;
        bool nameIsFormed;
        const char* artistOut;
        const char* titleOut;
    } rows[] = {
        {"good tag", D, "Kora", "Blue Rain", "x1", true, false, "Kora", "Blue Rain"},
        {"R1 both placeholders", D, "", "Track 3", "x1", false, false, "", "Track 3"},
        {"R2 number and placeholder artist", D, "Artist", "07", "x1", false, false, "x1", "07"},
        {"R3 name starts with the artist", D, "Kora", "07", "kora - Blue Rain", false, false, "Kora", "07"},
        {"R4 both numbers", D, "12", "07", "12 x", false, false, "12 x", "07"},
        {"R4 with R5", D, "12", "07", "track", false, false, "12", "track"},
        {"R5 number title", D, "Kora", "07", "track07-final", true, false, "Kora", "track07-final"},
        {"R5 placeholder title", D, "Kora", "Track 7", "Blue", true, false, "Kora", "Blue"},
        {"R6 placeholder artist", D, "Artist", "Far Shore", "Mirna - Far Shore", true, false,
         "Mirna - Far Shore", "Far Shore"},
        {"R6 empty artist", D, "", "Far Shore", "x1", true, false, "x1", "Far Shore"},
        {"R6 not when the title is the name", D, "", "X1", "x1", true, false, "", "X1"},
        {"R6 number artist", D, "42", "Far Shore", "x1", true, false, "x1", "Far Shore"},
        {"name shorter than the artist", D, "Kora Band", "07", "Kora", true, false, "Kora Band", "Kora"},
        // Rename: a name with a separator and a placeholder is left alone.
        {"short cut, placeholder artist", R, "Artist", "Far Shore", "Mirna - Far Shore", false, true, "Artist",
         "Far Shore"},
        {"short cut, placeholder title", R, "Kora", "Track 1", "Kora_-_Blue", false, true, "Kora", "Track 1"},
        {"short cut, empty fields", R, "", "", "Kora - Blue Rain", false, true, "", ""},
        {"no short cut without a placeholder", R, "Kora", "07", "Kora - Blue Rain", false, false, "Kora", "07"},
        {"no short cut without a separator", R, "Artist", "Far Shore", "x1", true, false, "x1", "Far Shore"},
        {"Display knows no short cut", D, "", "", "Kora - Blue Rain", false, false, "", ""},
    };
    for (const Row& row : rows) {
        // reconcileTag edits both texts in place, so every row needs fresh copies. The artist
        // comes first here, whereas taggedMp3 and the file tables list the title first; swapped
        // arguments would still compile.
        ShortText artist(row.artist);
        ShortText title(row.title);
        TagCheck check = reconcileTag(artist, title, row.name, row.variant);
        EXPECT_EQ(check.usable, row.usable) << row.label;
        EXPECT_EQ(check.nameIsFormed, row.nameIsFormed) << row.label;
        EXPECT_EQ(artist.view(), row.artistOut) << row.label;
        EXPECT_EQ(title.view(), row.titleOut) << row.label;
    }
}

// ---- readId3v1 -------------------------------------------------------------------------

TEST(ReadId3v1, TakesTheFieldsOfTheLast128Bytes)
{
    const std::string full = "Title Full Thirty Bytes Long!!";  // 30 bytes, no filler
    // The second argument of taggedMp3 is the number of bytes in front of the 128-byte tag: 1
    // makes a file of 129 bytes, which is read, and 0 makes one of 128, which is not. Filler is
    // cut from the end only, blanks and NULs in any mixture, so "12\0\0x" keeps its inner NULs
    // because the last byte is an 'x'.
    struct Row {
        const char* label;
        std::string bytes;
        TagVariant variant;
        std::string title, artist, album, year;
    } rows[] = {
        {"129 bytes", taggedMp3({"Title", "Artist", "Album", "1999"}, 1), TagVariant::Display, "Title", "Artist",
         "Album", "1999"},
        {"128 bytes are not examined", taggedMp3({"Title", "Artist", "Album", "1999"}, 0), TagVariant::Display, "",
         "", "", ""},
        {"marker in small letters", taggedMp3({.title = "Title", .artist = "Artist", .marker = "tag"}),
         TagVariant::Display, "", "", "", ""},
        {"no marker", std::string(300, 'x'), TagVariant::Display, "", "", "", ""},
        {"full width", taggedMp3({full, full, full, "2003"}), TagVariant::Display, full, full, full, "2003"},
        {"blank filler", taggedMp3({"Title                         ", "Artist    "}), TagVariant::Display, "Title",
         "Artist", "", ""},
        {"mixed filler", taggedMp3({std::string("Title \0 \0  ", 11), "A  "}), TagVariant::Display, "Title", "A", "",
         ""},
        {"only blanks", taggedMp3({"                              "}), TagVariant::Display, "", "", "", ""},
        {"bytes after a NUL stay", taggedMp3({std::string("12\0\0x", 5)}), TagVariant::Display,
         std::string("12\0\0x", 5), "", "", ""},
        {"leading blanks and odd year stay", taggedMp3({"  T", "  A", "  B", " 3\0"}), TagVariant::Display, "  T",
         "  A", "  B", " 3"},
        {"Rename reads no album or year", taggedMp3({"Title", "Artist", "Album", "1999"}), TagVariant::Rename,
         "Title", "Artist", "", ""},
        {"no conversion", taggedMp3({"\xCD\xE0", "\xF0"}), TagVariant::Display, "\xCD\xE0", "\xF0", "", ""},
    };
    testsupport::TempDir dir;
    for (const Row& row : rows) {
        // All rows use the same file name, so a row's bytes must fully replace the previous ones.
        // The 128-byte row would otherwise still find the byte left from the 129-byte row before
        // it.
        testsupport::writeFile("song.mp3", row.bytes);
        TagReadResult result = readId3v1("song.mp3", row.variant);
        // A file that is too short or has no marker still counts as opened; it just gives empty
        // fields. getTrackInfo depends on this difference, because an unopened file gets no title
        // from its name.
        EXPECT_FALSE(result.openFailed) << row.label;
        EXPECT_EQ(escaped(result.info.title.view()), escaped(row.title)) << row.label;
        EXPECT_EQ(escaped(result.info.artist.view()), escaped(row.artist)) << row.label;
        EXPECT_EQ(escaped(result.info.album.view()), escaped(row.album)) << row.label;
        EXPECT_EQ(escaped(result.info.year.view()), escaped(row.year)) << row.label;
    }
}

// Counts the entries of /proc/self/fd, where Linux lists the open descriptors of the process. The
// iterator holds a descriptor of its own while it counts, so the number is one too high, but
// equally so before and after, and a comparison of two calls is exact.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The five names take different ways out of the reader: a full tag, fewer than 128 bytes, no
// marker, a folder and a missing file. Fifty rounds with two calls per name make 500 calls, so
// even a leak on one path would add 50 descriptors or more.
TEST(ReadId3v1, ClosesTheFileOnEveryPath)
{
    testsupport::TempDir dir;
    testsupport::writeFile("tagged.mp3", taggedMp3({"Title", "Artist"}));
    testsupport::writeFile("short.mp3", "abc");
    testsupport::writeFile("untagged.mp3", std::string(500, 'x'));
    testsupport::makeDir("folder.mp3");
    // Taken after the files and the folder have been made, so that only the reading calls lie
    // between the two counts.
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 50; ++i)
        for (const char* name : {"tagged.mp3", "short.mp3", "untagged.mp3", "folder.mp3", "missing.mp3"}) {
            // Only the descriptors matter here; the casts show that the results are dropped on
            // purpose.
            static_cast<void>(readId3v1(name, TagVariant::Display));
            static_cast<void>(getTrackInfo(name, TagVariant::Rename));
        }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ReadId3v1, ReadsAFileThatIsOpenForWriting)
{
    testsupport::TempDir dir;
    testsupport::writeFile("playing.mp3", taggedMp3({"Title", "Artist"}));
    // The writer stays open until the end of the test, so the read really overlaps with it. The
    // ASSERT ends the test if the writer did not open, since a successful read would then prove
    // nothing.
    platform::OpenResult writer = platform::openForAppend("playing.mp3");
    ASSERT_TRUE(writer.ok());
    TagReadResult result = readId3v1("playing.mp3", TagVariant::Display);
    EXPECT_FALSE(result.openFailed);
    EXPECT_EQ(result.info.title.view(), "Title");
}

// ---- getTrackInfo ----------------------------------------------------------------------

struct TrackRow {
    // Need not be unique: the loop adds the variant's name, so one label can serve a Display row
    // and a Rename row.
    const char* label;
    std::string fileName;  // made in the folder "music"
    std::string bytes;
    TagVariant variant;
    // The expected result, in the order in which taggedMp3 takes its fields. The rows are filled
    // by position, and all four are strings, so a swap compiles and shows only as a failed check.
    std::string title, artist, album, year;
};

// Writes each row's file, runs getTrackInfo on it and compares all four fields as bytes. The
// "music/" in front of the name is part of what is tested: for a short name the Display title is
// the whole path, for example "music/track01.mp3".
void checkTrackRows(const std::vector<TrackRow>& rows)
{
    testsupport::TempDir dir;
    testsupport::makeDir("music");
    for (const TrackRow& row : rows) {
        const std::string path = "music/" + row.fileName;
        testsupport::writeFile(path, row.bytes);
        TagReadResult result = getTrackInfo(ShortText(path), row.variant);
        std::string where = std::string(row.label) + " (" + variantName(row.variant) + ")";
        EXPECT_FALSE(result.openFailed) << where;
        EXPECT_EQ(escaped(result.info.title.view()), escaped(row.title)) << where;
        EXPECT_EQ(escaped(result.info.artist.view()), escaped(row.artist)) << where;
        EXPECT_EQ(escaped(result.info.album.view()), escaped(row.album)) << where;
        EXPECT_EQ(escaped(result.info.year.view()), escaped(row.year)) << where;
        // Several rows share a file name; removing the file lets each row start with a folder that
        // holds its own file only.
        std::filesystem::remove(path);
    }
}

constexpr auto Display = TagVariant::Display;
constexpr auto Rename = TagVariant::Rename;
// Long enough at 300 bytes to be examined for a tag, and without the marker "TAG", so the result
// must come from the name.
const std::string untagged(300, '\xFF');

// A base name of up to 8 bytes is short: "Ko - Sun" has 8 and gives the path or nothing, "Ko -
// Suns" has 9 and is split. Rename leaves a name with a separator whole and returns it as the
// title. "Kora%20-%20Blue%20Rain" has no separator in its raw form, so Rename goes on to decode
// and split it. With no separator even after decoding, Display puts the name into the artist,
// while Rename returns nothing.
TEST(GetTrackInfo, DerivesTitleAndArtistFromTheNameOfAnUntaggedFile)
{
    checkTrackRows({
        {"separator", "Kora - Blue Rain.mp3", untagged, Display, "Blue Rain", "Kora", "", ""},
        {"separator", "Kora - Blue Rain.mp3", untagged, Rename, "Kora - Blue Rain", "", "", ""},
        {"underscores", "Kora_-_Blue_Rain.mp3", untagged, Display, "Blue Rain", "Kora", "", ""},
        {"underscores", "Kora_-_Blue_Rain.mp3", untagged, Rename, "Kora_-_Blue_Rain", "", "", ""},
        {"escapes", "Kora%20-%20Blue%20Rain.mp3", untagged, Display, "Blue Rain", "Kora", "", ""},
        {"escapes", "Kora%20-%20Blue%20Rain.mp3", untagged, Rename, "Blue Rain", "Kora", "", ""},
        {"short name", "track01.mp3", untagged, Display, "music/track01.mp3", "", "", ""},
        {"short name", "track01.mp3", untagged, Rename, "", "", "", ""},
        {"8-byte name is short", "Ko - Sun.mp3", untagged, Display, "music/Ko - Sun.mp3", "", "", ""},
        {"8-byte name is short", "Ko - Sun.mp3", untagged, Rename, "", "", "", ""},
        {"9-byte name is not", "Ko - Suns.mp3", untagged, Display, "Suns", "Ko", "", ""},
        {"no separator", "Blue Rain.mp3", untagged, Display, "", "Blue Rain", "", ""},
        {"no separator", "Blue Rain.mp3", untagged, Rename, "", "", "", ""},
        {"no extension", "Kora - Blue Rain", untagged, Display, "Blue Rain", "Kora", "", ""},
        // The checks look at the inner name "01", the fallback at the base name.
        {"inner name", "01. Kora - Song.mp3", untagged, Display, "Song", "01. Kora", "", ""},
        {"too short for a tag", "Kora - Blue Rain.mp3", taggedMp3({"Title", "Artist"}, 0), Display, "Blue Rain",
         "Kora", "", ""},
    });
}

// In the R3 rows the title "07" is a number and the name starts with "Kora", so the tag is not
// usable and both fields come from the name. For "01. Kora - Song.mp3" the rules see only "01": it
// has no separator, so the Rename short cut does not apply, and R6 makes "01" the artist. When
// title and artist come from the name, Display still keeps the tag's other fields, as the year
// 1999 shows.
TEST(GetTrackInfo, JudgesTheTagAgainstTheName)
{
    checkTrackRows({
        {"good tag", "x1.mp3", taggedMp3({"Blue Rain", "Kora", "Album", "2001"}), Display, "Blue Rain", "Kora",
         "Album", "2001"},
        {"good tag", "x1.mp3", taggedMp3({"Blue Rain", "Kora", "Album", "2001"}), Rename, "Blue Rain", "Kora", "",
         ""},
        {"R3", "Kora - Blue Rain.mp3", taggedMp3({"07", "Kora"}), Display, "Blue Rain", "Kora", "", ""},
        {"R3", "Kora - Blue Rain.mp3", taggedMp3({"07", "Kora"}), Rename, "Blue Rain", "Kora", "", ""},
        {"R5", "track07-final.mp3", taggedMp3({"07", "Kora"}), Display, "track07-final", "Kora", "", ""},
        {"R6", "Mirna - Far Shore.mp3", taggedMp3({"Far Shore", "Artist"}), Display, "Far Shore",
         "Mirna - Far Shore", "", ""},
        {"formed name", "Mirna - Far Shore.mp3", taggedMp3({"Far Shore", "Artist"}), Rename, "Mirna - Far Shore",
         "Artist", "", ""},
        {"formed name keeps the artist unconverted", "Kora - Blue Rain.mp3", taggedMp3({"Track 1", "\xCA\xEE"}),
         Rename, "Kora - Blue Rain", "\xCA\xEE", "", ""},
        {"R6 on the inner name", "01. Kora - Song.mp3", taggedMp3({"Song", "Artist"}), Rename, "Song", "01", "",
         ""},
        {"R6 with an empty artist", "x1.mp3", taggedMp3({"Far Shore"}), Rename, "Far Shore", "x1", "", ""},
        {"empty tag, short name", "x1.mp3", taggedMp3({}), Display, "music/x1.mp3", "", "", ""},
        {"empty tag, long name", "Kora - Blue Rain.mp3", taggedMp3({.year = "1999"}), Display, "Blue Rain",
         "Kora", "", "1999"},
        {"R5 on an empty title", "Blue Rain Song.mp3", taggedMp3({"", "Kora"}), Rename, "Blue Rain Song", "Kora",
         "", ""},
    });
}

// Tag bytes go through two steps. Windows-1251 CD becomes 8D in code page 866 and then 'H'; F0
// becomes E0 and then 'p'; B8 becomes F1. A name skips the first step, yet its 8D, E0 and B8 still
// end as 'H', 'p' and F1. On a UTF-8 name these replacements would destroy letters, so it has to
// be recognised before they run.
TEST(GetTrackInfo, MovesCyrillicTagTextToCodePage866)
{
    // "Нора\xB8" and "Роза" in Windows-1251; capital EN shows as 'H', small ER as 'p'.
    const std::string tag = taggedMp3({"\xCD\xEE\xF0\xE0\xB8", "\xD0\xEE\xE7\xE0", "\xC0\xEB\xFC", "2003"});
    checkTrackRows({
        {"tag used", "song.mp3", tag, Display, "H\xAEp\xA0\xF1", "\x90\xAE\xA7\xA0", "\x80\xAB\xEC", "2003"},
        {"tag used", "song.mp3", tag, Rename, "H\xAEp\xA0\xF1", "\x90\xAE\xA7\xA0", "", ""},
        // From the name: not converted, but the same two letters replaced.
        {"name used", "\x8D\xAE\xE0\xE5 - \xE0\xE5\xB8.mp3", untagged, Display, "p\xE5\xF1", "H\xAEp\xE5", "", ""},
        // A UTF-8 name ("Нина - эхо") keeps every byte: D0 B8 and D1 8D are letters of it.
        {"UTF-8 name used", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE.mp3", untagged, Display,
         "\xD1\x8D\xD1\x85\xD0\xBE", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0", "", ""},
        {"UTF-8 name formed", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE.mp3", untagged, Rename,
         "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE", "", "", ""},
        // R5 and R6 take a UTF-8 name ("Песня", "Кино") as it is; the tag's own field is converted.
        {"UTF-8 name for a number title", "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3",
         taggedMp3({"07", "\xCD\xEE\xF0\xE0"}), Rename, "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F", "H\xAEp\xA0", "", ""},
        {"UTF-8 name for an empty artist", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE.mp3", taggedMp3({"\xD0\xEE\xE7\xE0"}),
         Display, "\x90\xAE\xA7\xA0", "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "", ""},
        {"UTF-8 name escaped", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0%20-%20\xD1\x8D\xD1\x85\xD0\xBE.mp3", untagged, Rename,
         "\xD1\x8D\xD1\x85\xD0\xBE", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0", "", ""},
        // The album is converted only with the tag's title and artist.
        {"album with the name", "Kora - Blue Rain.mp3", taggedMp3({"", "", "\xC0\xEB\xFC", "2003"}), Display,
         "Blue Rain", "Kora", "\xC0\xEB\xFC", "2003"},
    });
}

// Every field with its letters, seen as the host text it becomes: Windows-1251
// tag text through code page 866 (with its replacements) to UTF-8 letters, a
// UTF-8 tag or name as it is, a name that is not UTF-8 as code page 866.
TEST(GetTrackInfo, TellsTheLettersOfEveryField)
{
    // Unlike TrackRow, the expected texts here are what hostText makes of a field, so a wrong
    // letters value fails even when the bytes are right.
    struct Row {
        const char* label;
        std::string fileName;
        std::string bytes;
        TagVariant variant;
        std::string title, artist, album, year;  // as host text
    };
    // The first byte of the artist, CD, ends as a Latin 'H', which is why the expected "Hина"
    // begins with a Latin letter. The EN inside the title is a small one and is not replaced.
    const std::string nina1251 = "\xCD\xE8\xED\xE0", echo1251 = "\xDD\xF5\xEE \xED\xEE\xF7\xE8";
    // For the cut rows: "Эхо ночи над рек" takes 29 bytes, so byte 30 is the lone first half of
    // "о" and is dropped. "Kor " and eight euro signs take 4 + 24 = 28 bytes, and the two bytes
    // left of the ninth go. In the album the half letter follows a blank at byte 29, so the blank
    // has to be trimmed after the half letter, which leaves 28 bytes.
    const Row rows[] = {
        {"Windows-1251 tag", "x1.mp3", taggedMp3({echo1251, nina1251, "\xCD\xEE\xF7\xFC", "2003"}), Display,
         "Эхо ночи", "Hина", "Ночь", "2003"},
        {"Windows-1251 tag", "x1.mp3", taggedMp3({echo1251, nina1251}), Rename, "Эхо ночи", "Hина", "", ""},
        // 1251 "яма" is EF AC A0 in code page 866, which is valid UTF-8 too.
        {"866 bytes that are valid UTF-8", "x1.mp3", taggedMp3({"\xFF\xEC\xE0", "Kora"}), Display, "яма", "Kora",
         "", ""},
        // D0 B8 (и) and D1 80 (р) hold bytes that the replacements would change.
        {"UTF-8 tag", "x1.mp3", taggedMp3({"Эхо ночи", "Нина", "Пари", "2003"}), Display, "Эхо ночи", "Нина", "Пари",
         "2003"},
        {"UTF-8 tag", "x1.mp3", taggedMp3({"Эхо ночи", "Нина"}), Rename, "Эхо ночи", "Нина", "", ""},
        {"UTF-8 album beside a 1251 title", "x1.mp3", taggedMp3({echo1251, "Kora", "Пари"}), Display, "Эхо ночи",
         "Kora", "Пари", ""},
        {"UTF-8 name", "Нина - эхо.mp3", untagged, Display, "эхо", "Нина", "", ""},
        {"UTF-8 name", "Нина - эхо.mp3", untagged, Rename, "Нина - эхо", "", "", ""},
        // A name that is not UTF-8 is code page 866: "Нина - эхо", its EN replaced.
        {"866 name", "\x8D\xA8\xAD\xA0 - \xED\xE5\xAE.mp3", untagged, Display, "эхо", "Hина", "", ""},
        {"866 name", "\x8D\xA8\xAD\xA0%20-%20\xED\xE5\xAE.mp3", untagged, Rename, "эхо", "Hина", "", ""},
        {"short UTF-8 name gives the path", "Ночь.mp3", untagged, Display, "music/Ночь.mp3", "", "", ""},
        {"UTF-8 name for an empty artist", "Кино.mp3", taggedMp3({echo1251}), Rename, "Эхо ночи", "Кино", "", ""},
        // Taggers cut UTF-8 at the field's 30th byte: inside "о" (D0 of D0 BE),
        // inside "€" (E2 82 of E2 82 AC), inside "д" after a blank.
        {"UTF-8 tag cut inside letters", "x1.mp3",
         taggedMp3({"Эхо ночи над рекой", "Kor €€€€€€€€€", "Песня о ночи и о дне", "2003"}), Display,
         "Эхо ночи над рек", "Kor €€€€€€€€", "Песня о ночи и о", "2003"},
        {"UTF-8 tag cut inside letters", "x1.mp3", taggedMp3({"Эхо ночи над рекой", "Kor €€€€€€€€€"}), Rename,
         "Эхо ночи над рек", "Kor €€€€€€€€", "", ""},
        // 30 bytes of Windows-1251 ending in "Р" (D0, a UTF-8 lead byte), no
        // UTF-8 letter before it.
        {"1251 field of 30 bytes", "x1.mp3", taggedMp3({"A title of thirty bytes, yes \xD0", "Kora"}), Display,
         "A title of thirty bytes, yes Р", "Kora", "", ""},
    };
    testsupport::TempDir dir;
    testsupport::makeDir("music");
    for (const Row& row : rows) {
        const std::string path = "music/" + row.fileName;
        testsupport::writeFile(path, row.bytes);
        // The info is an object of its own here, so it outlives the temporary result it is taken
        // from.
        const TrackInfo info = getTrackInfo(ShortText(path), row.variant).info;
        std::string where = std::string(row.label) + " (" + variantName(row.variant) + ")";
        // Each field is paired with its own letters value. One result can mix them: in the row
        // with a UTF-8 album, the title comes from Windows-1251. The bytes alone do not settle it
        // either, as EF AC A0 is valid in both encodings.
        EXPECT_BYTES(row.title, hostText(info.title, info.titleLetters)) << where;
        EXPECT_BYTES(row.artist, hostText(info.artist, info.artistLetters)) << where;
        EXPECT_BYTES(row.album, hostText(info.album, info.albumLetters)) << where;
        EXPECT_BYTES(row.year, hostText(info.year, info.yearLetters)) << where;
        std::filesystem::remove(path);
    }
}

TEST(GetTrackInfo, ReturnsEmptyFieldsWhenTheFileCannotBeOpened)
{
    testsupport::TempDir dir;
    testsupport::makeDir("Kora - Folder.mp3");
    // Three of the names contain a separator and would give a title and an artist if the name were
    // used, and "missing.mp3" is short enough to give the path in Display. Empty fields therefore
    // show that getTrackInfo stops at the failed open. A folder counts as a failed open too.
    for (const char* path : {"missing.mp3", "Kora - Missing.mp3", "Kora - Folder.mp3", "nodir/Kora - X.mp3"})
        for (TagVariant variant : {Display, Rename}) {
            TagReadResult result = getTrackInfo(path, variant);
            EXPECT_TRUE(result.openFailed) << path << ' ' << variantName(variant);
            // No fallback, and no whole path as the Display title.
            EXPECT_TRUE(result.info.title.empty()) << path << ' ' << variantName(variant);
            EXPECT_TRUE(result.info.artist.empty()) << path << ' ' << variantName(variant);
        }
}

TEST(GetTrackInfo, RenameWarnsAboutAPathOf255Bytes)
{
    testsupport::TempDir dir;
    // 231 letters and the 24 bytes after them make 255, the most that common Linux file systems
    // allow for one name, so no folder can stand in front. Dropping the first letter gives the
    // 254-byte neighbour. ShortText cuts longer paths to 255 bytes, so at this length a whole path
    // cannot be told from a cut one.
    const std::string name255 = std::string(231, 'a') + " - Blue Rain Song 25.mp3";
    const std::string name254 = name255.substr(1);
    ASSERT_EQ(name255.size(), 255u);
    for (const std::string& name : {name255, name254})
        testsupport::writeFile(name, taggedMp3({"Blue Rain", "Kora"}));

    // The path is a reference to one of the two strings above, which live longer than the rows.
    // Both carry a good tag, so the console text is the only thing that differs between the rows.
    struct Row {
        const std::string& path;
        TagVariant variant;
        std::string console;
    } rows[] = {
        {name255, Rename, "fname:" + name255 + "\r\n"},
        {name254, Rename, ""},
        {name255, Display, ""},
    };
    for (const Row& row : rows) {
        std::string out;
        platform::console::startForTest(&out, false);
        TagReadResult result = getTrackInfo(ShortText(row.path), row.variant);
        // out ends with this pass of the loop, so the console must let go of it first. Doing it
        // before the checks also keeps their output out of the captured text.
        platform::console::startForTest(nullptr, false);
        EXPECT_BYTES(row.console, out) << row.path.size() << ' ' << variantName(row.variant);
        // Reading goes on normally.
        EXPECT_EQ(result.info.title.view(), "Blue Rain");
        EXPECT_EQ(result.info.artist.view(), "Kora");
    }
}

}  // namespace

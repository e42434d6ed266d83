// The public ID3v1 test suite (276 files of 704 bytes, the block at the end),
// read through getTrackInfo in both variants.
#include "tagread.h"

#include <gtest/gtest.h>
#include <string>

#include "testsupport.h"
#include "textutil.h"

namespace {

using testsupport::escaped;

struct CorpusRow {
    const char* file;
    std::string title, artist, album, year;  // Display
    std::string renameTitle, renameArtist;   // Rename
};

const std::string nulJunk = std::string("12345") + std::string(21, '\0') + "junk";

const CorpusRow corpusRows[] = {
    // "Artist" is a placeholder: the inner name takes its place (R6).
    {"id3v1_001_basic.mp3", "Title", "id3v1_001_basic", "Album", "2003", "Title", "id3v1_001_basic"},
    {"id3v1_002_basic.mp3", "Title", "id3v1_002_basic", "Album", "2003", "Title", "id3v1_002_basic"},
    // No tag ("tag" in small letters), or empty fields: the name, underscores as blanks.
    {"id3v1_003_basic_F.mp3", "", "id3v1 003 basic F", "", "", "", ""},
    {"id3v1_004_basic.mp3", "", "id3v1 004 basic", "", "2003", "", ""},
    {"id3v1_005_basic.mp3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB",
     "cccccccccccccccccccccccccccccC", "2003", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB"},
    {"id3v1_006_basic.mp3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB",
     "cccccccccccccccccccccccccccccC", "2003", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB"},
    // Bytes after a NUL inside a field stay: only trailing filler goes.
    {"id3v1_007_basic_W.mp3", nulJunk, nulJunk, nulJunk, "2003", nulJunk, nulJunk},
    {"id3v1_009_basic.mp3", "", "id3v1 009 basic", "", "2003", "", ""},
    {"id3v1_010_year.mp3", "", "id3v1 010 year", "", "0000", "", ""},
    {"id3v1_011_year.mp3", "", "id3v1 011 year", "", "9999", "", ""},
    // The year is neither tested nor converted.
    {"id3v1_012_year_F.mp3", "", "id3v1 012 year F", "", "   3", "", ""},
    {"id3v1_013_year_F.mp3", "", "id3v1 013 year F", "", "112", "", ""},
    {"id3v1_014_year_F.mp3", "", "id3v1 014 year F", "", "", "", ""},
    {"id3v1_015_genre.mp3", "Blues", "id3v1_015_genre", "", "2003", "Blues", "id3v1_015_genre"},
    {"id3v1_077_genre.mp3", "Pop/Funk", "id3v1_077_genre", "", "2003", "Pop/Funk", "id3v1_077_genre"},
    {"id3v1_095_genre_W.mp3", "Folk", "id3v1_095_genre_W", "", "2003", "Folk", "id3v1_095_genre_W"},
    {"id3v1_270_genre_F.mp3", "Unknown/255", "id3v1_270_genre_F", "", "2003", "Unknown/255", "id3v1_270_genre_F"},
    // ISO-8859-1 bytes go through the Windows-1251 to 866 move like any tag
    // text; UTF-8 ("räksmörgås") keeps its bytes.
    {"id3v1_271_extra.mp3", "r\xA4ksm\xE6rg\xA5s", "r\xA4ksm\xE6rg\xA5s", "r\xA4ksm\xE6rg\xA5s", "2003",
     "r\xA4ksm\xE6rg\xA5s", "r\xA4ksm\xE6rg\xA5s"},
    {"id3v1_272_extra.mp3", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s",
     "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "2003", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s"},
    {"id3v1_273_extra.mp3", "", "id3v1 273 extra", "", "2003", "", ""},
    {"id3v1_newlines.mp3", "foo\nbar\rbaz", "foo\nbar\rbaz", "foo\nbar\rbaz", "2\n\r3", "foo\nbar\rbaz",
     "foo\nbar\rbaz"},
    {"id3v1_non_ascii.mp3", "Title\x88", "id3v1_non_ascii", "Album", "2003", "Title\x88", "id3v1_non_ascii"},
};

TEST(Id3v1Corpus, GivesTheExpectedFieldsInBothVariants)
{
    std::optional<std::string> dir = testsupport::corpusDir("id3v1");
    if (!dir)
        GTEST_SKIP() << "the ID3v1 corpus is absent";
    for (const CorpusRow& row : corpusRows) {
        const ShortText path(*dir + "/" + row.file);
        TagReadResult display = getTrackInfo(path, TagVariant::Display);
        EXPECT_FALSE(display.openFailed) << row.file;
        EXPECT_EQ(escaped(display.info.title.view()), escaped(row.title)) << row.file;
        EXPECT_EQ(escaped(display.info.artist.view()), escaped(row.artist)) << row.file;
        EXPECT_EQ(escaped(display.info.album.view()), escaped(row.album)) << row.file;
        EXPECT_EQ(escaped(display.info.year.view()), escaped(row.year)) << row.file;

        TagReadResult rename = getTrackInfo(path, TagVariant::Rename);
        EXPECT_FALSE(rename.openFailed) << row.file;
        EXPECT_EQ(escaped(rename.info.title.view()), escaped(row.renameTitle)) << row.file;
        EXPECT_EQ(escaped(rename.info.artist.view()), escaped(row.renameArtist)) << row.file;
        EXPECT_TRUE(rename.info.album.empty()) << row.file;
        EXPECT_TRUE(rename.info.year.empty()) << row.file;
    }
}

// Every field of every file, as the host text it becomes, is UTF-8; the ones
// with letters beyond ASCII read as the rule gives them: UTF-8 as it is,
// other text as Windows-1251 (through code page 866).
TEST(Id3v1Corpus, EveryFieldBecomesUtf8HostTextInTheLettersOfTheRule)
{
    std::optional<std::string> dir = testsupport::corpusDir("id3v1");
    if (!dir)
        GTEST_SKIP() << "the ID3v1 corpus is absent";
    struct Row {
        const char* file;
        std::string title, artist, album;  // Display, as host text
    } rows[] = {
        {"id3v1_272_extra.mp3", "r\u00E4ksm\u00F6rg\u00E5s", "r\u00E4ksm\u00F6rg\u00E5s",
         "r\u00E4ksm\u00F6rg\u00E5s"},
        // ISO-8859-1 "räksmörgås" read as Windows-1251: E4 д, F6 ц, E5 е.
        {"id3v1_271_extra.mp3", "r\u0434ksm\u0446rg\u0435s", "r\u0434ksm\u0446rg\u0435s",
         "r\u0434ksm\u0446rg\u0435s"},
        {"id3v1_non_ascii.mp3", "Title\u0418", "id3v1_non_ascii", "Album"},  // 1251 C8: И
        {"id3v1_001_basic.mp3", "Title", "id3v1_001_basic", "Album"},
    };
    for (const Row& row : rows) {
        const TrackInfo info = getTrackInfo(ShortText(*dir + "/" + row.file), TagVariant::Display).info;
        EXPECT_BYTES(row.title, hostText(info.title, info.titleLetters)) << row.file;
        EXPECT_BYTES(row.artist, hostText(info.artist, info.artistLetters)) << row.file;
        EXPECT_BYTES(row.album, hostText(info.album, info.albumLetters)) << row.file;
    }
    std::size_t files = 0;
    for (const std::string& name : testsupport::listDir(*dir)) {
        if (!name.ends_with(".mp3"))
            continue;
        ++files;
        for (TagVariant variant : {TagVariant::Display, TagVariant::Rename}) {
            const TrackInfo info = getTrackInfo(ShortText(*dir + "/" + name), variant).info;
            EXPECT_TRUE(isUtf8(hostText(info.title, info.titleLetters))) << name;
            EXPECT_TRUE(isUtf8(hostText(info.artist, info.artistLetters))) << name;
            EXPECT_TRUE(isUtf8(hostText(info.album, info.albumLetters))) << name;
            EXPECT_TRUE(isUtf8(hostText(info.year, info.yearLetters))) << name;
        }
    }
    EXPECT_EQ(files, 276u);
}

// Every genre file holds the genre's name as its title and no artist: the
// title stays, the file's own name becomes the artist, in both variants.
TEST(Id3v1Corpus, GenreFilesGetTheirNameAsArtist)
{
    std::optional<std::string> dir = testsupport::corpusDir("id3v1");
    if (!dir)
        GTEST_SKIP() << "the ID3v1 corpus is absent";
    std::vector<std::string> names = testsupport::listDir(*dir);
    std::size_t mp3Files = 0, genreFiles = 0;
    for (const std::string& name : names) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".mp3")
            continue;
        ++mp3Files;
        const ShortText path(*dir + "/" + name);
        TagReadResult display = getTrackInfo(path, TagVariant::Display);
        TagReadResult rename = getTrackInfo(path, TagVariant::Rename);
        EXPECT_FALSE(display.openFailed) << name;
        EXPECT_FALSE(rename.openFailed) << name;
        if (name.find("_genre") == std::string::npos)
            continue;
        ++genreFiles;
        const std::string stem = name.substr(0, name.size() - 4);
        EXPECT_EQ(display.info.artist.view(), stem);
        EXPECT_EQ(rename.info.artist.view(), stem);
        EXPECT_FALSE(display.info.title.empty()) << name;
        EXPECT_EQ(rename.info.title.view(), display.info.title.view()) << name;
        EXPECT_EQ(display.info.year.view(), "2003") << name;
        EXPECT_TRUE(display.info.album.empty()) << name;
    }
    EXPECT_EQ(mp3Files, 276u);
    EXPECT_EQ(genreFiles, 256u);
}

}  // namespace

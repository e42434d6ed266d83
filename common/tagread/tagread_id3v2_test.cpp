// The ID3v2 reader against files that real taggers write here, in the test's
// own directory (mid3v2 and mutagen, eyeD3, ffmpeg, lame, id3v2), and against
// tags built byte by byte for what no tagger writes (version 2.2,
// unsynchronisation, extended headers, a footer, cover art before the text).
// The expected values come from mutagen reading the same file: for each
// field its ID3v2 value when that is not empty, else its ID3v1 value.
#include "tagread.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "id3v1block.h"
#include "id3v2block.h"
#include "testsupport.h"
#include "textutil.h"

namespace {

using testsupport::escaped;
using testsupport::Id3v1Fields;
using testsupport::id3v1Block;
using namespace testsupport::id3v2;

const std::string python = "/usr/bin/python3";

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string B(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

// Writes an ID3v2 tag with mutagen: version, encoding, then title, artist,
// album and year ("-" leaves the frame out; "|" separates several values).
const char* mutagenWriter = R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC
path, version, encoding = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tags = ID3()
for frame, text in zip((TIT2, TPE1, TALB, TDRC), sys.argv[4:8]):
    if text != '-':
        tags.add(frame(encoding=encoding, text=text.split('|')))
tags.save(path, v2_version=version, v1=0)
)";

// Prints title, artist, album and year as mutagen reads them: one line each,
// "u" and the UTF-8 bytes in hex for Unicode text, "b" and the bytes for text
// declared ISO-8859-1 (ID3v1 text too); the ID3v2 value when it is not empty,
// else the ID3v1 value (an ID3v2 year that mutagen cannot read as a date is
// none). Values are cut to 255 bytes between letters, the year
// to four.
const char* mutagenReader = R"(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.id3._id3v1 import ParseID3v1
path = sys.argv[1]
try:
    v2 = ID3(path, load_v1=False)
except ID3NoHeaderError:
    v2 = {}
data = open(path, 'rb').read()
v1 = (ParseID3v1(data[-128:]) if len(data) > 128 else None) or {}
for key, bound in (('TIT2', 255), ('TPE1', 255), ('TALB', 255), ('TDRC', 4)):
    kind, value = 'b', b''
    frame = v2.get(key)
    if frame is not None and frame.text and str(frame.text[0]):
        text = str(frame.text[0])
        if frame.encoding == 0:
            value = text.encode('latin-1')
        else:
            kind, value = 'u', text.encode('utf-8')
    elif key == 'TDRC' and v1:
        # mutagen gives an ID3v1 year as a timestamp ('0' as '0000'): the
        # year's bytes are taken as the block holds them.
        value = data[-128 + 93:-128 + 97].rstrip(b'\x00 ')
    elif key in v1 and v1[key].text:
        value = str(v1[key].text[0]).encode('latin-1')
    value = value[:bound]
    if kind == 'u':
        value = value.decode('utf-8', 'ignore').encode('utf-8')
    print(kind, value.hex())
)";

struct Expected {
    bool unicode = false;
    std::string bytes;
};

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    return bytes;
}

// title, artist, album, year as mutagen gives them; empty when it failed.
std::vector<Expected> mutagenFields(const std::string& path)
{
    testsupport::RunResult got = testsupport::run(python, {"-c", mutagenReader, path});
    std::vector<Expected> fields;
    if (got.exitCode != 0) {
        ADD_FAILURE() << "mutagen could not read " << path << ": " << got.err;
        return fields;
    }
    std::size_t at = 0;
    while (at < got.out.size()) {
        std::size_t end = got.out.find('\n', at);
        std::string line = got.out.substr(at, end - at);
        at = end == std::string::npos ? got.out.size() : end + 1;
        fields.push_back({line[0] == 'u', fromHex(line.substr(2))});
    }
    return fields;
}

bool haveTool(const std::string& path)
{
    return testsupport::exists(path);
}

// A file that a tagger has written: checks our reading of every field
// against mutagen's, and that Unicode text is UTF-8 to the host.
void expectAsMutagenReads(const std::string& path, const std::string& row)
{
    std::vector<Expected> expected = mutagenFields(path);
    ASSERT_EQ(expected.size(), 4u) << row;
    TagReadResult got = readTags(ShortText(path), TagVariant::Display);
    ASSERT_FALSE(got.openFailed) << row;
    const TrackInfo& info = got.info;
    const std::pair<const ShortText*, Letters> fields[] = {
        {&info.title, info.titleLetters}, {&info.artist, info.artistLetters},
        {&info.album, info.albumLetters}, {&info.year, info.yearLetters}};
    const char* names[] = {"title", "artist", "album", "year"};
    for (std::size_t i = 0; i < 4; ++i) {
        const ShortText& value = *fields[i].first;
        if (expected[i].unicode) {
            EXPECT_BYTES(expected[i].bytes, hostText(value, fields[i].second)) << row << ": " << names[i];
            if (lettersOf(expected[i].bytes) == Letters::Utf8) {
                EXPECT_EQ(fields[i].second, Letters::Utf8) << row << ": " << names[i];
            }
        } else {
            EXPECT_BYTES(expected[i].bytes, value.view()) << row << ": " << names[i];
        }
    }
}

// ---- Tags built byte by byte ------------------------------------------------------------

const std::string audio(600, '\x55');  // stands for the MPEG frames

// ---- Files that taggers write ---------------------------------------------------------------

class TaggerFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/python3", "/usr/bin/mid3v2", "/usr/bin/eyeD3", "/usr/bin/ffmpeg",
                                 "/usr/bin/lame", "/usr/bin/id3v2"})
            ASSERT_TRUE(haveTool(tool)) << tool << " is missing (scripts/deps.txt lists its package)";
        ASSERT_EQ(testsupport::run(python, {"-c", "import mutagen"}).exitCode, 0) << "python3-mutagen is missing";
        testsupport::writeFile("silence.raw", std::string(8000, '\0'));
        ASSERT_EQ(sh("lame --silent -r -s 44.1 --bitwidth 16 -m m silence.raw plain.mp3"), 0);
    }

    static int sh(const std::string& command)
    {
        testsupport::RunResult got = testsupport::run("/bin/sh", {"-c", command});
        EXPECT_EQ(got.exitCode, 0) << command << "\n" << got.err;
        return got.exitCode;
    }

    // plain.mp3 tagged by mutagen as f.mp3.
    static std::string mutagenFile(const std::string& name, int version, int encoding,
                                   std::vector<std::string> fields)
    {
        sh("cp plain.mp3 '" + name + "'");
        std::vector<std::string> args = {"-c", mutagenWriter, name, std::to_string(version),
                                         std::to_string(encoding)};
        args.insert(args.end(), fields.begin(), fields.end());
        testsupport::RunResult got = testsupport::run(python, args);
        EXPECT_EQ(got.exitCode, 0) << name << ": " << got.err;
        return name;
    }

    static void appendId3v1(const std::string& name, const Id3v1Fields& fields)
    {
        std::string bytes = testsupport::readFile(name).value_or("");
        testsupport::writeFile(name, bytes + id3v1Block(fields));
    }
};

TEST_F(TaggerFiles, MutagenEveryVersionAndEncodingReadsAsMutagenReadsIt)
{
    const std::string longCyrillic = [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
            s += "ж";  // 300 bytes: cut between letters, at 254
        return s;
    }();
    struct Row {
        const char* name;
        int version, encoding;
        std::vector<std::string> fields;
    } rows[] = {
        {"v24-latin1.mp3", 4, 0, {"Caf\u00e9 Noir", "\u00c9lodie", "\u00c7a va", "2002"}},
        {"v24-utf16.mp3", 4, 1, {"\u6771\u4eac\u306e\u591c", "\u5742\u672c", "\u30a2\u30eb\u30d0\u30e0", "2003"}},
        {"v24-utf16be.mp3", 4, 2, {"\u0421\u0438\u043d\u0438\u0439 \u0434\u043e\u0436\u0434\u044c", "\u041a\u043e\u0440\u0430", "Cr\u00e8me br\u00fbl\u00e9e", "2004-05-06"}},
        {"v24-utf8.mp3", 4, 3, {"\u041d\u043e\u0447\u044c \u0440\u0435\u043a\u0430", "Bj\u00f6rk", "\u97f3\u697d \U0001D11E", "2005"}},
        {"v24-utf16-beyond.mp3", 4, 1, {"\U0001D11E Clef", "\u00c5sa", "-", "-"}},
        {"v23-latin1.mp3", 3, 0, {"No\u00ebl", "Ren\u00e9e", "Fa\u00e7ade", "2006"}},
        {"v23-utf16.mp3", 3, 1, {"\u0421\u0438\u043d\u0438\u0439", "M\u00f6tley", "\u6771\u4eac", "2007"}},
        {"v24-two-values.mp3", 4, 3, {"First|Second", "One|Two", "-", "2008"}},
        {"v24-long.mp3", 4, 3, {longCyrillic, std::string(300, 'a'), "-", "-"}},
        {"v23-long.mp3", 3, 1, {longCyrillic, "x", "-", "-"}},
    };
    for (const Row& row : rows)
        expectAsMutagenReads(mutagenFile(row.name, row.version, row.encoding, row.fields), row.name);
}

TEST_F(TaggerFiles, OtherTaggersReadAsMutagenReadsThem)
{
    const char* commands[] = {
        "cp plain.mp3 mid3v2.mp3 && mid3v2 -t 'Синий дождь' -a 'Кора' -A 'Альбом' -y 2001 mid3v2.mp3",
        "cp plain.mp3 eyed3.mp3 && eyeD3 -Q -t 'Café' -a 'Ünï' -A '東京' -Y 1999 eyed3.mp3",
        "cp plain.mp3 eyed3-v23.mp3 && eyeD3 -Q --to-v2.3 -t 'Синий' -a 'Кора' -A 'Ålbum' -Y 1998 eyed3-v23.mp3",
        "ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -metadata title='Синий дождь' "
        "-metadata artist='Кора' -metadata album='東京' -metadata date=2010 ffmpeg.mp3",
        "ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -id3v2_version 3 -metadata title='Ça va' "
        "-metadata artist='Ёлка' -metadata album='Zoë' -metadata date=2011 ffmpeg-v23.mp3",
        "lame --silent -r -s 44.1 --bitwidth 16 -m m --add-id3v2 --tt 'Синий дождь' --ta 'Кора' --tl 'Альбом' "
        "--ty 2012 silence.raw lame.mp3 2>/dev/null",
        "lame --silent -r -s 44.1 --bitwidth 16 -m m --add-id3v2 --tt 'A title of forty-six letters, longer than 30' "
        "--ta 'Kora' silence.raw lame-long.mp3 2>/dev/null",
        "cp plain.mp3 id3lib.mp3 && id3v2 -t 'Blue Rain' -a 'Kora' -A 'Night Songs' -y 2000 id3lib.mp3",
        "cp plain.mp3 id3lib-v1.mp3 && id3v2 -1 -t 'Only One' -a 'Old Tag' id3lib-v1.mp3",
    };
    for (const char* command : commands) {
        std::string name = command;
        ASSERT_EQ(sh(command), 0);
        name = name.substr(0, name.rfind(".mp3") + 4);
        name = name.substr(name.rfind(' ') + 1);
        expectAsMutagenReads(name, command);
    }
}

// The choice per field: a non-empty ID3v2 value wins, ID3v1 fills the rest;
// an empty ID3v2 frame counts as missing.
TEST_F(TaggerFiles, Id3v2WinsWhereItHasAValueAndId3v1FillsTheRest)
{
    struct Row {
        const char* name;
        std::vector<std::string> v2;
        Id3v1Fields v1;
        std::string title, artist, album, year;  // raw bytes
    } rows[] = {
        {"both.mp3", {"New Title", "New Artist", "New Album", "2020"}, {"Old Title", "Old Artist", "Old Album", "1990"},
         "New Title", "New Artist", "New Album", "2020"},
        {"empty-title.mp3", {"", "New Artist", "-", "-"}, {"Old Title", "Old Artist", "Old Album", "1990"},
         "Old Title", "New Artist", "Old Album", "1990"},
        {"v2-only.mp3", {"T", "A", "Al", "2001"}, {"", "", "", "", "", "NOT"}, "T", "A", "Al", "2001"},
    };
    for (const Row& row : rows) {
        mutagenFile(row.name, 4, 3, row.v2);
        appendId3v1(row.name, row.v1);
        expectAsMutagenReads(row.name, row.name);
        TagReadResult got = readTags(ShortText(row.name), TagVariant::Display);
        EXPECT_BYTES(row.title, got.info.title.view()) << row.name;
        EXPECT_BYTES(row.artist, got.info.artist.view()) << row.name;
        EXPECT_BYTES(row.album, got.info.album.view()) << row.name;
        EXPECT_BYTES(row.year, got.info.year.view()) << row.name;
        TagReadResult rename = readTags(ShortText(row.name), TagVariant::Rename);
        EXPECT_BYTES(row.title, rename.info.title.view()) << row.name;
        EXPECT_TRUE(rename.info.album.empty() && rename.info.year.empty()) << row.name;
    }
}

// Without an ID3v2 tag the result is exactly the ID3v1 reader's.
TEST_F(TaggerFiles, AFileWithoutId3v2ReadsAsId3v1Alone)
{
    ASSERT_EQ(sh("lame --silent -r -s 44.1 --bitwidth 16 -m m --id3v1-only --tt 'Blue Rain' --ta 'Kora' "
                 "--tl 'Night' --ty 2000 silence.raw v1.mp3 2>/dev/null"),
              0);
    for (TagVariant variant : {TagVariant::Display, TagVariant::Rename}) {
        TagReadResult both = readTags("v1.mp3", variant);
        TagReadResult v1 = readId3v1("v1.mp3", variant);
        EXPECT_EQ(both.info.title, v1.info.title);
        EXPECT_EQ(both.info.artist, v1.info.artist);
        EXPECT_EQ(both.info.album, v1.info.album);
        EXPECT_EQ(both.info.year, v1.info.year);
        EXPECT_EQ(both.info.title, "Blue Rain");
    }
    expectAsMutagenReads("v1.mp3", "lame --id3v1-only");
}

// Tags of forms that the taggers here do not write, built byte by byte.
TEST_F(TaggerFiles, BuiltTagsReadAsMutagenReadsThem)
{
    const std::string cyrillic16 = utf16le(u"\u0421\u0438\u043d\u0438\u0439 \u0434\u043e\u0436\u0434\u044c");
    const std::string picture = B("\x00image/jpeg\x00\x03\x00") + std::string(300 * 1024, '\xFF');
    const std::string v24Frames = frame(4, "TIT2", text(3, "Заголовок")) + frame(4, "TPE1", text(1, cyrillic16)) +
                                  frame(4, "TALB", text(0, "Album")) + frame(4, "TDRC", text(0, "1999-12-31"));
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"v22.mp3", tag(2, frame(2, "TT2", text(0, "Cosmic")) + frame(2, "TP1", text(1, cyrillic16)) +
                                frame(2, "TAL", text(0, "Hymns")) + frame(2, "TYE", text(0, "2004")),
                        0, 20)},
        // Whole-tag unsynchronisation: the byte-order mark FF FE gets a 00.
        {"v23-unsync.mp3",
         B("ID3\x03\x00\x80") +
             [&] {
                 std::string frames = frame(3, "TIT2", text(1, cyrillic16)) + frame(3, "TPE1", text(0, "\xFF\xFFKora")) +
                                      frame(3, "TYER", text(0, "2001"));
                 std::string body = unsynchronised(frames);
                 return syncsafe(static_cast<std::uint32_t>(body.size())) + body;
             }()},
        // 2.4: every frame unsynchronised on its own, its size that of the stored bytes.
        {"v24-unsync.mp3",
         tag(4, [&] {
             std::string title = unsynchronised(text(1, cyrillic16));
             return frame(4, "TIT2", title, 0x0002) + frame(4, "TPE1", text(3, "Кора"));
         }())},
        {"v24-unsync-header.mp3", tag(4, frame(4, "TIT2", unsynchronised(text(1, cyrillic16))), 0x80)},
        {"v23-extended.mp3",
         tag(3, bigEndian(6, 4) + std::string(6, '\0') + frame(3, "TIT2", text(0, "Extended")) +
                    frame(3, "TPE1", text(0, "Header")),
             0x40)},
        {"v24-extended-footer.mp3",
         [&] {
             std::string body = syncsafe(6) + std::string("\x01\x00", 2) + v24Frames;
             return B("ID3\x04\x00\x50") + syncsafe(static_cast<std::uint32_t>(body.size())) + body + B("3DI\x04\x00\x10") +
                    syncsafe(static_cast<std::uint32_t>(body.size()));
         }()},
        {"v24-cover-first.mp3", tag(4, frame(4, "APIC", picture) + v24Frames, 0, 1024)},
        {"v23-cover-first.mp3",
         tag(3, frame(3, "APIC", picture) + frame(3, "TIT2", text(1, cyrillic16)) + frame(3, "TPE1", text(0, "Kora")))},
        // 2.4 frame sizes written as plain numbers, not syncsafe.
        {"v24-plain-sizes.mp3",
         tag(4, "TIT2" + bigEndian(201, 4) + B("\x00\x00") + text(0, std::string(200, 't')) + "TPE1" +
                    bigEndian(300, 4) + B("\x00\x00") + text(3, std::string(299, 'a')) +
                    frame(4, "TALB", text(0, "After")), 0, 64)},
        // A frame with its data length before its text.
        {"v24-data-length.mp3",
         tag(4, frame(4, "TIT2", syncsafe(7) + text(3, "Length"), 0x0001) + frame(4, "TPE1", text(3, "Len")))},
    };
    for (const Row& row : rows) {
        testsupport::writeFile(row.name, row.bytes + audio);
        expectAsMutagenReads(row.name, row.name);
    }
}

// The MP3 files of the public test set, as mutagen reads them.
TEST_F(TaggerFiles, CorpusFilesReadAsMutagenReadsThem)
{
    std::optional<std::string> corpus = testsupport::corpusDir("mpeg");
    if (!corpus)
        GTEST_SKIP() << "the MPEG corpus is absent";
    std::size_t files = 0;
    for (const std::string& name : testsupport::listDir(*corpus)) {
        if (!name.ends_with(".mp3"))
            continue;
        ++files;
        expectAsMutagenReads(*corpus + "/" + name, name);
    }
    EXPECT_GE(files, 20u);
}

// ---- Hostile tags -------------------------------------------------------------------------------

// Damage never makes the reader read outside the tag or the file; what was
// read before it counts, and ID3v1 fills the rest.
TEST(Id3v2Damage, FieldsBeforeTheDamageCountAndId3v1FillsTheRest)
{
    testsupport::TempDir dir;
    const std::string v1 = id3v1Block({"Old Title", "Old Artist", "Old Album", "1990"});
    const std::string title = frame(4, "TIT2", text(0, "New"));
    struct Row {
        const char* name;
        std::string bytes;
        std::string title, artist;  // Display
    } rows[] = {
        {"a tag size past the file's end", B("ID3\x04\x00\x00\x7F\x7F\x7F\x7F") + title + audio + v1, "New", "Old Artist"},
        {"a frame size past the tag", tag(4, title + "TPE1" + syncsafe(100000) + std::string(2, '\0') + "x") + v1, "New",
         "Old Artist"},
        {"a frame size past the file",
         B("ID3\x04\x00\x00") + syncsafe(1000) + title + "TPE1" + syncsafe(500) + B("\x00\x00" "ab"), "New", ""},
        {"a broken frame name", tag(4, title + "tpe1" + syncsafe(5) + std::string(2, '\0') + text(0, "Gone")) + v1,
         "New", "Old Artist"},
        {"an unknown encoding", tag(4, frame(4, "TIT2", text(7, "Seven")) + frame(4, "TPE1", text(0, "Kept"))) + v1,
         "Old Title", "Kept"},
        {"an empty frame", tag(4, frame(4, "TIT2", "") + frame(4, "TPE1", text(1, "\xFF"))) + v1, "Old Title",
         "Old Artist"},
        {"UTF-16 with an odd byte and a lone surrogate",
         tag(4, frame(4, "TIT2", text(1, B("\xFF\xFE" "A\x00\x00\xD8" "B\x00" "C")))) + v1, "AB", "Old Artist"},
        {"an extended header past the tag", B("ID3\x04\x00\x40") + syncsafe(20) + syncsafe(1000000) + title + v1,
         "Old Title", "Old Artist"},
        {"an unsynchronised tag that ends in 0xFF",
         B("ID3\x03\x00\x80") + syncsafe(12) + "TIT2" + bigEndian(2, 4) + B("\x00\x00\x00\xFF"), "\xFF", ""},
        {"version 5", B("ID3\x05\x00\x00") + syncsafe(static_cast<std::uint32_t>(title.size())) + title + v1,
         "Old Title", "Old Artist"},
        {"a size that is not syncsafe", B("ID3\x04\x00\x00\x00\x00\x00\x80") + title + v1, "Old Title", "Old Artist"},
        // A group byte, then the data length, before the text.
        {"a frame of a group", tag(4, frame(4, "TIT2", "\x07" + syncsafe(6) + text(3, "Group"), 0x0041)) + v1, "Group",
         "Old Artist"},
        {"a compressed frame", tag(4, frame(4, "TIT2", text(0, "Zipped"), 0x0009)) + v1, "Old Title", "Old Artist"},
    };
    for (const Row& row : rows) {
        testsupport::writeFile("f.mp3", row.bytes);
        TagReadResult got = readTags("f.mp3", TagVariant::Display);
        EXPECT_FALSE(got.openFailed) << row.name;
        EXPECT_BYTES(row.title, got.info.title.view()) << row.name;
        EXPECT_BYTES(row.artist, got.info.artist.view()) << row.name;
    }
}

// A year is four digits, from TDRC before TYER; anything else is none, and
// ID3v1's stands in for it.
TEST(Id3v2Damage, AYearIsFourDigits)
{
    testsupport::TempDir dir;
    const std::string v1 = id3v1Block({"T", "A", "", "1990"});
    struct Row {
        const char* name;
        std::string frames;
        const char* year;
    } rows[] = {
        {"a date", frame(4, "TDRC", text(0, "2004-05-06")), "2004"},
        {"TDRC after TYER", frame(4, "TYER", text(0, "1999")) + frame(4, "TDRC", text(3, "2001")), "2001"},
        {"TYER alone", frame(4, "TYER", text(1, utf16le(u"1998"))), "1998"},
        {"a byte-order mark", frame(3, "TYER", text(0, B("\xFE\xFF"))), "1990"},
        {"three digits", frame(4, "TDRC", text(0, "199")), "1990"},
    };
    for (const Row& row : rows) {
        testsupport::writeFile("f.mp3", tag(4, row.frames) + v1);
        EXPECT_BYTES(row.year, readTags("f.mp3", TagVariant::Display).info.year.view()) << row.name;
    }
}

// The value of an unsynchronised 2.3 frame, read through, and a tag that
// holds nothing but frames of size 0 or padding: no loop without end.
TEST(Id3v2Damage, EndsOnTagsOfEmptyFramesAndPadding)
{
    testsupport::TempDir dir;
    std::string empties;
    for (int i = 0; i < 5000; ++i)
        empties += frame(3, "TXXX", "");
    testsupport::writeFile("f.mp3", tag(3, empties + frame(3, "TIT2", text(0, "Last")), 0, 100000));
    EXPECT_EQ(readTags("f.mp3", TagVariant::Display).info.title, "Last");
    testsupport::writeFile("g.mp3", tag(4, "", 0, 1 << 20));
    EXPECT_TRUE(readTags("g.mp3", TagVariant::Display).info.title.empty());
}

// ---- Through the rules ---------------------------------------------------------------------------

// ID3v2 values go through every rule of the tag check as ID3v1 values do;
// their Unicode letters reach the host as UTF-8, untouched by the
// Windows-1251 move and the letter replacements.
TEST(Id3v2Rules, PlaceholdersAndLettersGoThroughTheTagCheck)
{
    testsupport::TempDir dir;
    struct Row {
        const char* file;
        std::string frames;  // 2.4 frames
        std::string title, artist;              // Display, as host text
        std::string renameTitle, renameArtist;  // Rename, as host text
    } rows[] = {
        {"x1.mp3", frame(4, "TIT2", text(3, "Синий дождь")) + frame(4, "TPE1", text(1, utf16le(u"\u041a\u043e\u0440\u0430"))),
         "Синий дождь", "Кора", "Синий дождь", "Кора"},
        // "Artist" is a placeholder: the name takes its place (R6).
        {"Mirna - Far Shore.mp3", frame(4, "TIT2", text(3, "Far Shore")) + frame(4, "TPE1", text(3, "Artist")),
         "Far Shore", "Mirna - Far Shore", "Mirna - Far Shore", "Artist"},
        // A bare number as title and a name that begins with the artist (R3): the name's parts.
        {"Kora - Blue Rain.mp3", frame(4, "TIT2", text(3, "07")) + frame(4, "TPE1", text(3, "Kora")), "Blue Rain", "Kora",
         "Blue Rain", "Kora"},
        // "Track 01" with no artist (R1): unusable, the fallback splits the name.
        {"Zoë - Ça va.mp3", frame(4, "TIT2", text(3, "Track 01")), "Ça va", "Zoë", "Zoë - Ça va", ""},
        // Encoding 0 is bytes in the tagger's code page, as in ID3v1: Windows-1251.
        {"cp.mp3", frame(4, "TIT2", text(0, "\xD1\xE8\xED\xE8\xE9")) + frame(4, "TPE1", text(0, "\xCA\xEE\xF0\xE0")),
         "Синий", "Коpа", "Синий", "Коpа"},  // small ER as Latin p, as in ID3v1
    };
    for (const Row& row : rows) {
        testsupport::writeFile(row.file, tag(4, row.frames) + audio);
        TrackInfo display = getTrackInfo(ShortText(row.file), TagVariant::Display).info;
        EXPECT_BYTES(row.title, hostText(display.title, display.titleLetters)) << row.file;
        EXPECT_BYTES(row.artist, hostText(display.artist, display.artistLetters)) << row.file;
        TrackInfo rename = getTrackInfo(ShortText(row.file), TagVariant::Rename).info;
        EXPECT_BYTES(row.renameTitle, hostText(rename.title, rename.titleLetters)) << row.file;
        EXPECT_BYTES(row.renameArtist, hostText(rename.artist, rename.artistLetters)) << row.file;
    }
}

}  // namespace

// The built tagmover on files whose ID3v2 tags real taggers write here, and
// on tags built byte by byte: the ID3v2 value wins, the new name is in the
// host's UTF-8 letters, and a tag of megabytes of cover art costs no more
// than its frame headers.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "id3v1block.h"
#include "id3v2block.h"
#include "testsupport.h"

namespace {

using namespace testsupport::id3v2;
using testsupport::escaped;

const std::string audio(600, '\x55');  // stands for the MPEG frames

int sh(const std::string& command)
{
    testsupport::RunResult got = testsupport::run("/bin/sh", {"-c", command});
    EXPECT_EQ(got.exitCode, 0) << command << "\n" << got.err;
    return got.exitCode;
}

// silence.raw, and plain.mp3 made of it, with no tag.
void makeSilence()
{
    testsupport::writeFile("silence.raw", std::string(8000, '\0'));
    ASSERT_EQ(sh("lame --silent -r -s 44.1 --bitwidth 16 -m m silence.raw plain.mp3 2>/dev/null"), 0);
}

TEST(TagmoverId3v2, NamesComeFromTheTagsThatTaggersWrite)
{
    testsupport::TempDir dir;
    makeSilence();
    testsupport::makeDir("in");
    struct Row {
        const char* command;  // writes in/<file>
        const char* renamed;
    } rows[] = {
        // Both tags: ID3v1 holds "????" and cuts at 30 bytes; ID3v2 wins.
        {"lame --silent -r -s 44.1 --bitwidth 16 -m m --add-id3v2 --tt 'Синий дождь' --ta 'Кора' "
         "silence.raw in/lame.mp3 2>/dev/null",
         "Кора - Синий дождь.mp3"},
        {"lame --silent -r -s 44.1 --bitwidth 16 -m m --add-id3v2 "
         "--tt 'A title of forty-six letters, longer than 30!' --ta 'Kora' silence.raw in/long.mp3 2>/dev/null",
         "Kora - A title of forty-six letters, longer than 30!.mp3"},
        // ID3v2.4 alone.
        {"ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -metadata title='東京の夜' "
         "-metadata artist='Zoë' in/ffmpeg.mp3",
         "Zoë - 東京の夜.mp3"},
        {"cp plain.mp3 in/mid3v2.mp3 && mid3v2 -t 'Ça va' -a 'Ёлка' in/mid3v2.mp3", "Ёлка - Ça va.mp3"},
        {"cp plain.mp3 in/eyed3.mp3 && eyeD3 -Q -t 'Far Shore' -a 'Mirna' in/eyed3.mp3 >/dev/null",
         "Mirna - Far Shore.mp3"},
        {"cp plain.mp3 in/id3lib.mp3 && id3v2 -t 'Blue Rain' -a 'Kora' in/id3lib.mp3", "Kora - Blue Rain.mp3"},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(sh(row.command), 0);
        testsupport::RunResult r = testsupport::run(TAGMOVER_PATH, {"in/*.mp3"});
        EXPECT_BYTES("", r.out) << row.command;
        EXPECT_EQ(testsupport::listDir("in"), std::vector<std::string>{row.renamed}) << row.command;
        testsupport::removeTree("in");
        testsupport::makeDir("in");
    }
}

// The rules of the tag check run on the ID3v2 values: "Track 1" beside a
// name that holds a separator gives the whole name as the title; a
// placeholder artist with a name of its own takes the name's place.
TEST(TagmoverId3v2, PlaceholdersInId3v2GoThroughTheTagCheck)
{
    testsupport::TempDir dir;
    struct Row {
        const char* file;
        std::string frames;
        std::string renamed;
        std::string out;
    } rows[] = {
        {"Kora - Blue Rain.mp3", frame(4, "TIT2", text(3, "Track 1")) + frame(4, "TPE1", text(3, "Kora")),
         "Kora - Kora - Blue Rain.mp3", ""},
        {"x1.mp3", frame(4, "TIT2", text(1, utf16le(u"Far Shore"))) + frame(4, "TPE1", text(3, "Artist")),
         "x1 - Far Shore.mp3", ""},
        // An empty ID3v2 title over ID3v1's.
        {"x2.mp3", frame(4, "TIT2", text(3, "")) + frame(4, "TPE1", text(3, "Кора")), "Кора - Old.mp3", ""},
        {"track01.mp3", frame(4, "TIT2", text(3, "Track 01")), "track01.mp3",
         "unable to rename track01.mp3 - not enough info, tag missing or access denied\r\n"},
    };
    for (const Row& row : rows) {
        testsupport::makeDir("in");
        testsupport::writeFile(std::string("in/") + row.file,
                               tag(4, row.frames) + audio + testsupport::id3v1Block({"Old", "", "", ""}));
        testsupport::RunResult r = testsupport::run(TAGMOVER_PATH, {"in/*.mp3"});
        EXPECT_BYTES(row.out, r.out) << row.file;
        EXPECT_EQ(testsupport::listDir("in"), std::vector<std::string>{row.renamed}) << row.file;
        testsupport::removeTree("in");
    }
}

// A tag of 5 MB whose cover art comes before the text frames: tagmover
// reads the frame headers and the text, never the picture.
TEST(TagmoverId3v2, CoverArtBeforeTheTextIsSkippedNotRead)
{
    if (!testsupport::exists("/usr/bin/strace"))
        GTEST_FAIL() << "strace is missing (scripts/deps.txt lists it)";
    testsupport::TempDir dir;
    const std::string picture = std::string("\0image/jpeg\0\3\0", 14) + std::string(5 << 20, '\xFF');
    testsupport::makeDir("in");
    testsupport::writeFile("in/x.mp3", tag(4, frame(4, "APIC", picture) + frame(4, "TIT2", text(3, "Cover")) +
                                              frame(4, "TPE1", text(3, "Art")), 0, 2048) +
                                           audio);
    testsupport::RunOptions options;
    options.args = {"-qq", "-e", "trace=read,pread64,readv,preadv,preadv2", "-o", "trace.txt", TAGMOVER_PATH,
                    "in/x.mp3"};
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // the leak check cannot run under a tracer
    testsupport::RunResult r = testsupport::run("/usr/bin/strace", options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::listDir("in"), std::vector<std::string>{"Art - Cover.mp3"});
    // Every read of the file's descriptor, summed: the program's own start
    // reads other files (its libraries) before it.
    std::string trace = testsupport::readFile("trace.txt").value_or("");
    std::size_t fileBytes = 0, preads = 0;
    for (std::size_t at = 0; (at = trace.find("pread64(", at)) != std::string::npos; ++at) {
        std::size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at);
        std::size_t equals = line.rfind("= ");
        if (equals != std::string::npos) {
            fileBytes += std::stoul(line.substr(equals + 2));
            ++preads;
        }
    }
    EXPECT_GE(preads, 1u) << trace;
    EXPECT_LT(fileBytes, 64u * 1024) << trace;
}

}  // namespace

// A whole tagmover run over a copy of the public ID3v1 test suite: no file
// is lost or changed, two pairs of files want the same new name, and every
// name is UTF-8 in the letters of the rule.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"
#include "textutil.h"

namespace {

namespace fs = std::filesystem;
using testsupport::escaped;

// Holds the bytes without the names, so the result stays equal across renames. It is a multiset
// because two files with equal bytes must count twice: losing one of them would not show in a set.
std::multiset<std::string> contentsOf(const std::string& dir)
{
    std::multiset<std::string> contents;
    for (const std::string& name : testsupport::listDir(dir))
        contents.insert(testsupport::readFile(dir + "/" + name).value_or(""));
    return contents;
}

// Returns the lines sorted, since the order of the messages follows the order in which the
// directory is read.
std::vector<std::string> linesOf(const std::string& out)
{
    std::vector<std::string> lines;
    // Stands just past the last CR LF found. For "a\r\nb\r\n" it goes 0, 3, 6 and ends at the
    // size; a tail without CR LF leaves it short, and that tail fails the check below instead of
    // becoming a line.
    std::size_t start = 0;
    for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(out.substr(start, end - start));
    EXPECT_EQ(start, out.size()) << "output not ended by CR LF: " << escaped(out.substr(start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(TagmoverCorpus, RenamesTheId3v1SuiteWithoutLosingAFile)
{
    std::optional<std::string> corpus = testsupport::corpusDir("id3v1");
    if (!corpus)
        GTEST_SKIP() << "the ID3v1 corpus is absent";
    // Comes before the relative "songs" paths, which lie inside this fresh directory.
    testsupport::TempDir dir;
    testsupport::makeDir("songs");
    for (const std::string& name : testsupport::listDir(*corpus))
        if (name.ends_with(".mp3"))
            fs::copy_file(*corpus + "/" + name, "songs/" + name);
    const std::multiset<std::string> before = contentsOf("songs");
    // Stops the test here if the corpus has another number of files, because the counts further
    // down rest on 276.
    ASSERT_EQ(before.size(), 276u);

    testsupport::RunOptions options;
    // One unexpanded mask: the program does the matching, and with a single argument it makes no
    // second pass over separate masks.
    options.args = {"songs/*.mp3"};
    // The names are expected in UTF-8 even under the C locale.
    options.env = {{"TERM", "dumb"}, {"LC_ALL", "C"}};
    testsupport::RunResult result = testsupport::run(TAGMOVER_PATH, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_BYTES("", result.err);

    const std::string unable = " - not enough info, tag missing or access denied";
    std::vector<std::string> expected = {
        // 005 and 006, 007 and 008 hold the same title and artist; whichever
        // comes second keeps its name.
        "12345junk - 12345junk.mp3: access denied",
        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB - aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA.mp3: access denied",
        "unable to rename id3v1_003_basic_F.mp3" + unable,
        "unable to rename id3v1_004_basic.mp3" + unable,
        "unable to rename id3v1_009_basic.mp3" + unable,
        "unable to rename id3v1_010_year.mp3" + unable,
        "unable to rename id3v1_011_year.mp3" + unable,
        "unable to rename id3v1_012_year_F.mp3" + unable,
        "unable to rename id3v1_013_year_F.mp3" + unable,
        "unable to rename id3v1_014_year_F.mp3" + unable,
        "unable to rename id3v1_273_extra.mp3" + unable,
        "unable to rename id3v1_274_extra.mp3" + unable,
    };
    // An "access denied" line gives the wanted new name, not the old one, so the list holds
    // whichever file of a pair comes second.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(linesOf(result.out), expected);

    // Every file is still there with its bytes, under one name or the other.
    EXPECT_EQ(contentsOf("songs"), before);
    const std::vector<std::string> after = testsupport::listDir("songs");
    const std::set<std::string> names(after.begin(), after.end());
    EXPECT_EQ(names.size(), 276u);
    for (const char* name : {
             "id3v1_003_basic_F.mp3",
             "id3v1_004_basic.mp3",
             "id3v1_274_extra.mp3",
             "id3v1_001_basic - Title.mp3",
             "id3v1_002_basic - Title.mp3",
             "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbB - aaaaaaaaaaaaaaaaaaaaaaaaaaaaaA.mp3",
             "12345junk - 12345junk.mp3",
             "id3v1_015_genre - Blues.mp3",
             "id3v1_077_genre - PopFunk.mp3",
             "id3v1_270_genre_F - Unknown255.mp3",
             // ISO-8859-1 "räksmörgås" read as Windows-1251; the same word in UTF-8.
             "r\u0434ksm\u0446rg\u0435s - r\u0434ksm\u0446rg\u0435s.mp3",
             "r\u00E4ksm\u00F6rg\u00E5s - r\u00E4ksm\u00F6rg\u00E5s.mp3",
             "foobarbaz - foobarbaz.mp3",
             "id3v1_non_ascii - Title\u0418.mp3",
         })
        EXPECT_TRUE(names.contains(name)) << escaped(name);
    for (const std::string& name : after)
        EXPECT_TRUE(isUtf8(name)) << escaped(name);
    // A sum of 1 means that one file of the pair was renamed and the other kept its name.
    EXPECT_EQ(names.count("id3v1_005_basic.mp3") + names.count("id3v1_006_basic.mp3"), 1u);
    EXPECT_EQ(names.count("id3v1_007_basic_W.mp3") + names.count("id3v1_008_basic_W.mp3"), 1u);
    // 256 genre files (015 to 270), 3 others that take their artist from the file name (001, 002,
    // non_ascii), 10 reported as unable and 2 losers of the pairs make 271. The other 5 of the 276
    // have new names that start with the artist from their tag.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& n) { return n.starts_with("id3v1_"); }),
              256 + 3 + 10 + 2);
}

}  // namespace

/*
 * Tests the wildcard matcher on a table of pairs, and the directory search on real entries of
 * several kinds. The fixture makes those entries afresh for each of its tests, and the helper
 * search collects a whole search into a sorted list that can be compared with the expected names.
 */
#include "dirsearch.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testsupport.h"

using namespace platform;
using namespace testsupport;

namespace {

// Any failure of first gives an empty list, so a test that cares about the status must call first
// itself.
std::vector<std::string> search(std::string_view pattern, unsigned mask)
{
    std::vector<std::string> names;
    DirSearch dir;
    FoundEntry entry;
    if (dir.first(pattern, mask, entry) != FileStatus::Ok)
        return names;
    do
        names.push_back(entry.name.str());
    while (dir.next(entry));
    // The directory's own order is not fixed. Sorting goes by byte, so expected lists put
    // ".hidden.mp3" before "Song.MP3" and that before "folder.mp3".
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

TEST(MatchesPattern, StarAndQuestionMarkOnly)
{
    // The bracket and backslash rows show that these are ordinary bytes: "[ab]" matches only
    // itself, and the '*' after a backslash is still a wildcard.
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"*", "anything", true},     {"*.mp3", "a.mp3", true},    {"*.mp3", "a.MP3", false},
        {"a?c", "abc", true},        {"a?c", "ac", false},        {"a*b*c", "aXbYbZc", true},
        {"[ab]", "a", false},        {"[ab]", "[ab]", true},      {"*x", "", false},
        {"", "", true},              {"a\\*", "a\\zz", true},     {"??", "\xff\xfe", true},
        // Names may hold '*' themselves; the pattern's '*' still spans a run.
        {"*.mp3", "*x.mp3", true},   {"a*b", "a*xb", true},       {"*", "*", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(matchesPattern(row.pattern, row.name), row.match) << row.pattern << " ~ " << row.name;
}

class DirSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile("song.mp3", "");
        writeFile("Song.MP3", "");
        writeFile(".hidden.mp3", "");
        writeFile("locked.mp3", "");
        // Clears the owner's write bit, which makes the file read-only; the search must still list
        // it with the mask 0.
        setMode("locked.mp3", 0444);
        makeDir("folder.mp3");
        // A FIFO is neither a regular file nor a directory, so it counts as a system entry.
        ASSERT_EQ(::mkfifo("pipe.mp3", 0666), 0);
    }
    TempDir dir;
};

TEST_F(DirSearchTest, PlainFilesAlwaysMatchOthersByTheirBit)
{
    // "Song.MP3" is left out because letter case counts.
    Names plain{"locked.mp3", "song.mp3"};
    EXPECT_EQ(search("*.mp3", 0), plain);
    EXPECT_EQ(search("*.mp3", attr::readOnly | attr::archive), plain);
    EXPECT_EQ(search("*.mp3", attr::hidden), (Names{".hidden.mp3", "locked.mp3", "song.mp3"}));
    EXPECT_EQ(search("*.mp3", attr::directory), (Names{"folder.mp3", "locked.mp3", "song.mp3"}));
    EXPECT_EQ(search("*.mp3", attr::system), (Names{"locked.mp3", "pipe.mp3", "song.mp3"}));
    EXPECT_EQ(search("*", 0x37), (Names{".hidden.mp3", "Song.MP3", "folder.mp3", "locked.mp3", "pipe.mp3", "song.mp3"}));
}

TEST_F(DirSearchTest, WildcardsCaseAndNoMatch)
{
    EXPECT_EQ(search("?ong.*", 0), (Names{"Song.MP3", "song.mp3"}));
    EXPECT_EQ(search("s*", 0), (Names{"song.mp3"}));
    EXPECT_EQ(search("*.ogg", 0x37), Names{});
    EXPECT_EQ(search("missing-dir/*", 0x37), Names{});
    DirSearch none;
    FoundEntry entry;
    EXPECT_EQ(none.first("*.ogg", 0, entry), FileStatus::NotFound);
}

TEST_F(DirSearchTest, ExactNamesAndDirectoryParts)
{
    EXPECT_EQ(search("song.mp3", 0), Names{"song.mp3"});
    // An exact name has to pass the mask as well.
    EXPECT_EQ(search(".hidden.mp3", 0), Names{});
    EXPECT_EQ(search(".hidden.mp3", attr::hidden), Names{".hidden.mp3"});
    // The same file is reached through the full path, and comes back without its directory.
    EXPECT_EQ(search(dir.path() + "/s*", 0), Names{"song.mp3"});
    EXPECT_EQ(search(".", 0x37), Names{});
    EXPECT_EQ(search("..", 0x37), Names{});
    makeDir("folder.mp3/inner");
    writeFile("folder.mp3/x.mp3", "");
    EXPECT_EQ(search("folder.mp3/*", 0x37), (Names{"inner", "x.mp3"}));
}

TEST_F(DirSearchTest, AnyEntryExistsWhateverItsAttributes)
{
    EXPECT_TRUE(anyEntryExists(".hidden.mp3"));
    EXPECT_TRUE(anyEntryExists("folder.mp3"));
    EXPECT_TRUE(anyEntryExists("pipe.mp3"));
    EXPECT_TRUE(anyEntryExists("*.MP3"));
    EXPECT_FALSE(anyEntryExists("*.ogg"));
    // An empty pattern has no last component and is refused before lstat.
    EXPECT_FALSE(anyEntryExists(""));
    // stat fails on this link because its target is missing, so the exact name is found only by
    // the lstat at the end of anyEntryExists.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    EXPECT_TRUE(anyEntryExists("dangling"));
}

}  // namespace

/*
 * Checks path building, the cutting of long names, environment lookups and the clock. The tests of
 * TMP change the environment of the whole process, so they note its value first and put it back at
 * the end. Lengths are chosen on both sides of the 255-byte limit, where a wrong count by one
 * would show.
 */
#include "paths.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "clock.h"
#include "testsupport.h"

using namespace platform;

namespace {

TEST(Paths, DirectoryPartAndJoin)
{
    EXPECT_EQ(directoryPart("/music/a.mp3"), "/music/");
    EXPECT_EQ(directoryPart("a.mp3"), "");
    EXPECT_EQ(directoryPart("C:\\x\\a.mp3"), "");  // '\' and ':' are ordinary bytes
    EXPECT_EQ(directoryPart("/"), "/");
    EXPECT_EQ(joinPath("/music", "a"), "/music/a");
    EXPECT_EQ(joinPath("/music/", "a"), "/music/a");
    EXPECT_EQ(joinPath("/", "a"), "/a");
}

TEST(Paths, TmpPathAlwaysInsertsOneSeparator)
{
    const char* saved = std::getenv("TMP");
    // A copy is needed because setenv may invalidate what getenv returned; afterwards saved only
    // tells whether TMP was set.
    std::string keep = saved ? saved : "";
    ::setenv("TMP", "/var/tmp", 1);
    EXPECT_EQ(tmpPath("sg.log"), "/var/tmp/sg.log");
    ::setenv("TMP", "/var/tmp/", 1);
    // Unlike joinPath, tmpPath does not look at how the directory ends, so two separators are
    // expected here.
    EXPECT_EQ(tmpPath("sg.log"), "/var/tmp//sg.log");
    ::setenv("TMP", "", 1);
    EXPECT_EQ(tmpPath("sg.log"), "/sg.log");
    ::unsetenv("TMP");
    EXPECT_EQ(tmpPath("sg.log"), "/sg.log");
    // If TMP was unset at the start, the unsetenv above has already restored that state.
    if (saved)
        ::setenv("TMP", keep.c_str(), 1);
}

TEST(Paths, TmpPathTooLongTellsACutName)
{
    const char* saved = std::getenv("TMP");
    std::string keep = saved ? saved : "";
    struct Row {
        std::size_t tmpLength;
        // 248 + 1 + 6 is 255, which just fits; 249 gives 256, one byte too many.
        bool tooLong;  // with the 6-byte name "sg.log"
    } rows[] = {{0, false}, {248, false}, {249, true}, {300, true}};
    for (Row row : rows) {
        std::string tmp(row.tmpLength, 't');
        ::setenv("TMP", tmp.c_str(), 1);
        EXPECT_EQ(tmpPathTooLong("sg.log"), row.tooLong) << row.tmpLength;
        // The uncut path has tmpLength + 7 bytes, so a shorter result proves a cut: for 249, 255
        // is less than 256. This ties tmpPathTooLong to what tmpPath really does.
        EXPECT_EQ(tmpPath("sg.log").size() < row.tmpLength + 7, row.tooLong) << row.tmpLength;
    }
    ::unsetenv("TMP");
    EXPECT_FALSE(tmpPathTooLong("sg.log"));
    if (saved)
        ::setenv("TMP", keep.c_str(), 1);
}

TEST(Paths, EnvironmentValueIsTheVariablesOrEmpty)
{
    ::setenv("SONGSUITE_PATHS_TEST", "4 x", 1);
    EXPECT_EQ(environmentValue("SONGSUITE_PATHS_TEST"), "4 x");
    ::unsetenv("SONGSUITE_PATHS_TEST");
    EXPECT_EQ(environmentValue("SONGSUITE_PATHS_TEST"), "");
}

TEST(Paths, CurrentDirectoryIsTheEnteredOne)
{
    testsupport::TempDir dir;
    // Holds only while the TempDir's directory is the current one and path() spells it as getcwd
    // does, absolute and without symbolic links.
    EXPECT_EQ(currentDirectory(), dir.path());
}

TEST(Paths, ArgumentsKeepTheirFirst255Bytes)
{
    std::string longArg(300, 'a');
    char prog[] = "prog";
    char* argv[] = {prog, longArg.data(), nullptr};
    auto args = programArguments(2, argv);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].size(), 255u);
}

TEST(Paths, ArgumentTooLongTellsACutArgument)
{
    std::string fits(255, 'a');
    std::string cut(256, 'b');
    char prog[] = "prog";
    char* argv[] = {prog, fits.data(), cut.data(), nullptr};
    struct Case { int index; bool tooLong; };
    // Index 0 is the program's name, 3 is argc, where the null pointer stands, and -1 lies before
    // the array; all three must give false without being measured.
    for (Case c : {Case{1, false}, Case{2, true}, Case{0, false}, Case{3, false}, Case{-1, false}})
        EXPECT_EQ(argumentTooLong(3, argv, c.index), c.tooLong) << "argument " << c.index;
}

TEST(Clock, SleepLastsAtLeastTheAskedTime)
{
    std::uint64_t before = monotonicMs();
    sleepMs(20);
    // Only a lower bound is checked, since a busy machine may sleep longer.
    EXPECT_GE(monotonicMs() - before, 20u);
    LocalDate today = localDate();
    // The day of the run is unknown, so the date is only held to plausible ranges.
    EXPECT_GE(today.year, 2000);
    EXPECT_GE(today.month, 1);
    EXPECT_LE(today.month, 12);
}

}  // namespace

// listmend, run as the built program on real files in a fresh directory, and
// its date-line test.

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "dateline.h"
#include "dirsearch.h"
#include "files.h"
#include "otheruser.h"
#include "testsupport.h"
#include "tmpfsmount.h"

using namespace testsupport;

namespace {

using Names = std::vector<std::string>;

unsigned modeOf(const std::string& path)
{
    return static_cast<unsigned>(std::filesystem::symlink_status(path).permissions());
}

const std::string strace = "/usr/bin/strace";

TEST(IsDateLine, LengthAndDotsAlone)
{
    struct Row {
        const char* line;
        bool date;
    } rows[] = {
        {"1.2.2000", true},     {"11.2.2000", true},    {"1.12.2000", true},    {"11.12.2000", true},
        {"1.2.3.mp3", true},    // a file name with its dots in the right places
        {"x.y.zzzz", true},     // nothing but the dots is looked at
        {"1.1.200", false},     // 7 bytes
        {"11.12.20000", false}, // 11 bytes
        {"12345678", false},    {"1-2-2000", false},    {"1.22.2000", true},    {"111.2.2000", false},
        {"", false},            {"a.mp3", false},       {"/m/1.2.mp3", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(listmend::isDateLine(row.line), row.date) << row.line;
}

// The files that the lists name; "tmp" is TMP.
void makeMusic()
{
    for (const char* name : {"a.mp3", "b.mp3", "B.mp3", "1.2.3.mp3", ".hidden.mp3", "ro.mp3"})
        writeFile(name, "");
    setMode("ro.mp3", 0444);
    makeDir("folder");
    makeDir("sub");
    writeFile("sub/c.mp3", "");
    makeDir("tmp");
}

RunResult listmend(std::vector<std::string> args, const std::string& tmp)
{
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TMP", tmp}, {"LC_ALL", "C"}};
    return run(LISTMEND_PATH, options);
}

void expectSilentRun(const RunResult& result, const std::string& name)
{
    EXPECT_BYTES("", result.out) << name;
    EXPECT_BYTES("", result.err) << name;
    EXPECT_EQ(result.exitCode, 0) << name;
}

TEST(Listmend, DropsTheLastRunsTracksAndWhatIsGone)
{
    struct Row {
        const char* name;
        std::string log, before, after;
    } rows[] = {
        {"several runs: only the last one's tracks go", "\r\n1.2.2000\r\na.mp3\r\n\r\n3.4.2001\r\nb.mp3\r\n",
         "a.mp3\r\nb.mp3\r\nsub/c.mp3\r\n", "a.mp3\r\nsub/c.mp3\r\n"},
        {"date D.M.YYYY", "\r\n1.2.2000\r\nb.mp3\r\n", "a.mp3\r\nb.mp3\r\n", "a.mp3\r\n"},
        {"date DD.M.YYYY", "\r\n11.2.2000\r\nb.mp3\r\n", "a.mp3\r\nb.mp3\r\n", "a.mp3\r\n"},
        {"date D.MM.YYYY", "\r\n1.12.2000\r\nb.mp3\r\n", "a.mp3\r\nb.mp3\r\n", "a.mp3\r\n"},
        {"date DD.MM.YYYY", "\r\n11.12.2000\r\nb.mp3\r\n", "a.mp3\r\nb.mp3\r\n", "a.mp3\r\n"},
        {"an 11-byte line is a track", "\r\n1.1.2000\r\na.mp3\r\n11.12.20000\r\nb.mp3\r\n",
         "a.mp3\r\nb.mp3\r\nsub/c.mp3\r\n", "sub/c.mp3\r\n"},
        {"a track named 1.2.3.mp3 opens a run", "\r\n1.1.2000\r\na.mp3\r\n1.2.3.mp3\r\nb.mp3\r\n",
         "a.mp3\r\nb.mp3\r\n1.2.3.mp3\r\n", "a.mp3\r\n1.2.3.mp3\r\n"},
        {"other letter case or path form is another entry", "\r\n1.1.2000\r\nb.mp3\r\n./a.mp3\r\n",
         "B.mp3\r\na.mp3\r\n./b.mp3\r\nsub/../b.mp3\r\n", "B.mp3\r\na.mp3\r\n./b.mp3\r\nsub/../b.mp3\r\n"},
        {"missing files, blank and comment lines go", "\r\n1.1.2000\r\n",
         "a.mp3\r\n#EXTM3U\r\n\r\n# a comment\r\nmissing.mp3\r\n  \r\nb.mp3", "a.mp3\r\nb.mp3\r\n"},
        // With the header first, the '#' lines are no entries and stay.
        {"an extended list keeps its header and comments", "\r\n1.1.2000\r\n",
         "#EXTM3U\r\na.mp3\r\n\r\n# a comment\r\nmissing.mp3\r\n  \r\nb.mp3",
         "#EXTM3U\r\na.mp3\r\n# a comment\r\nb.mp3\r\n"},
        {"equal entries are both kept or both dropped", "\r\n1.1.2000\r\nb.mp3\r\n",
         "a.mp3\r\nb.mp3\r\na.mp3\r\nb.mp3\r\n", "a.mp3\r\na.mp3\r\n"},
        {"a wildcard entry stays while something matches", "\r\n1.1.2000\r\nsub/*.mp3\r\n",
         "*.mp3\r\nsub/?.mp3\r\n*.ogg\r\nsub/*.mp3\r\n", "*.mp3\r\nsub/?.mp3\r\n"},
        {"hidden, directory and read-only entries exist", "\r\n1.1.2000\r\n", ".hidden.mp3\r\nfolder\r\nro.mp3\r\n",
         ".hidden.mp3\r\nfolder\r\nro.mp3\r\n"},
        {"the order is kept", "\r\n1.1.2000\r\nx\r\n", "sub/c.mp3\r\nb.mp3\r\n.hidden.mp3\r\na.mp3\r\n",
         "sub/c.mp3\r\nb.mp3\r\n.hidden.mp3\r\na.mp3\r\n"},
        {"a date line last: nothing was played", "\r\n1.1.2000\r\n", "a.mp3\r\n\r\n", "a.mp3\r\n"},
        {"a log without a final line end", "\r\n1.1.2000\r\nb.mp3", "a.mp3\r\nb.mp3\r\n", "a.mp3\r\n"},
        {"LF line ends in, CR LF out", "\n1.1.2000\nb.mp3\n", "a.mp3\nb.mp3\nsub/c.mp3", "a.mp3\r\nsub/c.mp3\r\n"},
        {"an empty list stays empty", "\r\n1.1.2000\r\na.mp3\r\n", "", ""},
        {"no date line: the list is left as it is", "a.mp3\r\nb.mp3\r\n", "b.mp3\nmissing\n", "b.mp3\nmissing\n"},
        {"an empty log has no date line", "", "b.mp3\nmissing\n", "b.mp3\nmissing\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        writeFile("tmp/sg.log", row.log);
        writeFile("list.m3u", row.before);
        expectSilentRun(listmend({"list.m3u", "ignored"}, dir / "tmp"), row.name);
        EXPECT_BYTES(row.after, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_BYTES(row.log, readFile("tmp/sg.log").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

TEST(Listmend, PlayedListLargerThanTheReadBuffer)
{
    TempDir dir;
    makeDir("tmp");
    makeDir("m");
    std::string log = "\r\n1.1.2000\r\n";
    std::string before;
    std::string after;
    for (int i = 0; i < 4000; ++i) {
        std::string name = "m/track number " + std::to_string(i) + " of the long run.mp3";
        if (i % 100 == 0) {
            writeFile(name, "");
            before += name + "\r\n";
            if (i % 200 == 0)
                log += name + "\r\n";  // played
            else
                after += name + "\r\n";
        } else {
            log += name + "\r\n";  // played, not in the list
        }
    }
    ASSERT_GT(log.size(), 65536u * 2);
    writeFile("tmp/sg.log", log);
    writeFile("list.m3u", before);
    expectSilentRun(listmend({"list.m3u"}, dir / "tmp"), "long run");
    EXPECT_BYTES(after, readFile("list.m3u").value_or("<missing>"));
    EXPECT_EQ(listDir("tmp"), Names{"sg.log"});
}

TEST(Listmend, Messages)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool log, list;
        std::string out;
        Names tmp;            // what TMP holds afterwards
    } rows[] = {
        {"no argument", {}, true, true, "usage: listmend listname\r\n", {"sg.log"}},
        {"no play log", {"list.m3u"}, false, true, "sg.log not found\r\n", {}},
        {"the play log is tested first", {"gone.m3u"}, false, false, "sg.log not found\r\n", {}},
        {"no list", {"gone.m3u"}, true, false, "error opening listfile\r\n", {"sg.log"}},
        {"a directory is no list", {"sub"}, true, true, "error opening listfile\r\n", {"sg.log"}},
    };
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        if (row.log)
            writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        if (row.list)
            writeFile("list.m3u", before);
        RunResult result = listmend(row.args, dir / "tmp");
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        if (row.list) {
            EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>")) << row.name;
        }
        EXPECT_EQ(listDir("tmp"), row.tmp) << row.name;
    }
}

// A TMP with room for no more files: the temporary file that finds none
// cannot be created. The new list, made first, stays behind empty.
TEST(Listmend, ATemporaryFileThatCannotBeCreated)
{
    struct Row {
        const char* name;
        const char* inodes;  // the folder itself, the play log, and what is left
        Names tmp;           // what TMP holds afterwards
    } rows[] = {
        {"the new list", "nr_inodes=2", {"sg.log"}},
        {"the played list", "nr_inodes=3", {"$listmend.tmp", "sg.log"}},
    };
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        TmpfsMount full(dir / "full", row.inodes);
        if (!full.mounted())
            GTEST_SKIP() << full.why();
        writeFile("full/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        writeFile("list.m3u", before);
        RunResult result = listmend({"list.m3u"}, dir / "full");
        EXPECT_BYTES("unable to create temp file\r\n", result.out) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("full"), row.tmp) << row.name;
        if (row.tmp.size() == 2) {
            EXPECT_BYTES("", readFile("full/$listmend.tmp").value_or("<missing>")) << row.name;
            EXPECT_EQ(modeOf("full/$listmend.tmp"), 0600u) << row.name;
        }
    }
}

// The temporary files are new files of the run's own: a list that bears the
// name of one of them (as a new list left in TMP by an earlier run may) is
// mended like any other, and another name of the file keeps the old text.
TEST(Listmend, AListNamedLikeATemporaryFileIsMendedLikeAnyOther)
{
    struct Row {
        const char* name;
        std::string list;
        std::string other;  // another name of the list's file, or ""
        Names tmp;          // what TMP holds afterwards
    } rows[] = {
        {"the new list's name", "tmp/$listmend.tmp", "", {"$listmend.tmp", "sg.log"}},
        {"the played list's name", "tmp/~listmend.tmp", "", {"sg.log", "~listmend.tmp"}},
        {"a hard link to the new list's name", "other.m3u", "tmp/$listmend.tmp", {"$listmend.tmp", "sg.log"}},
    };
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        writeFile(row.list, before);
        if (!row.other.empty())
            std::filesystem::create_hard_link(row.list, row.other);
        expectSilentRun(listmend({row.list}, dir / "tmp"), row.name);
        EXPECT_BYTES("a.mp3\r\n", readFile(row.list).value_or("<missing>")) << row.name;
        if (!row.other.empty()) {
            EXPECT_BYTES(before, readFile(row.other).value_or("<missing>")) << row.name;
        }
        EXPECT_EQ(listDir("tmp"), row.tmp) << row.name;
    }
}

// A TMP so long that a name in it would be cut to 255 bytes: the cut may name
// another file, which is neither read nor changed.
TEST(Listmend, NamesInAnOverlongTmpAreNeverCut)
{
    struct Row {
        const char* name;
        std::size_t tmpLength;
        std::string out;
        Names victims;  // the files that the cut names lead to
    } rows[] = {
        // TMP + "/sg.log" fits; the temporary names are cut to "$listmend" and "~listmend".
        {"temporary files", 245, "unable to create temp file\r\n", {"$listmend", "~listmend"}},
        // Even "sg.log" is cut, to "sg.l".
        {"play log", 250, "sg.log not found\r\n", {"sg.l"}},
    };
    const std::string log = "\r\n1.1.2000\r\nb.mp3\r\n";
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        std::string tmp = std::string(120, 'd') + "/" + std::string(row.tmpLength - 121, 'e');
        makeDir(std::string(120, 'd'));
        makeDir(tmp);
        if (row.tmpLength + 7 <= 255)
            writeFile(tmp + "/sg.log", log);
        for (const std::string& victim : row.victims)
            writeFile(tmp + "/" + victim, log);
        writeFile("list.m3u", before);
        RunResult result = listmend({"list.m3u"}, tmp);
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>")) << row.name;
        for (const std::string& victim : row.victims) {
            EXPECT_BYTES(log, readFile(tmp + "/" + victim).value_or("<missing>")) << row.name << ": " << victim;
        }
    }
}

// Without TMP (or with it empty) the play log is looked for in the root.
TEST(Listmend, WithoutTmpThePlayLogIsInTheRoot)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* name;
        bool unset;
    } rows[] = {{"TMP unset", true}, {"TMP empty", false}};
    for (const Row& row : rows) {
        TempDir dir;
        writeFile("list.m3u", "a.mp3\r\n");
        RunOptions options;
        options.args = {"-f", "-o", dir / "trace", "-e", "trace=open,openat", LISTMEND_PATH, "list.m3u"};
        if (row.unset)
            options.unset = {"TMP"};
        else
            options.env = {{"TMP", ""}};
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";
        RunResult result = run(strace, options);
        EXPECT_EQ(result.exitCode, 0) << row.name;
        if (!exists("/sg.log")) {
            EXPECT_BYTES("sg.log not found\r\n", result.out) << row.name;
        }
        std::string trace = readFile(dir / "trace").value_or("");
        EXPECT_NE(trace.find("\"/sg.log\""), std::string::npos) << row.name << "\n" << trace;
    }
}

TEST(Listmend, ReadOnlyListIsNotReplaced)
{
    TempDir dir;
    makeMusic();
    writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    writeFile("list.m3u", before);
    setMode("list.m3u", 0444);
    expectSilentRun(listmend({"list.m3u"}, dir / "tmp"), "read-only list");
    EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>"));
    platform::AttributeResult found = platform::fileAttributes("list.m3u");
    EXPECT_TRUE(found.attributes & platform::attr::readOnly);
    // The new list stays in TMP, private; the played list is gone.
    EXPECT_EQ(listDir("tmp"), (Names{"$listmend.tmp", "sg.log"}));
    EXPECT_BYTES("a.mp3\r\n", readFile("tmp/$listmend.tmp").value_or("<missing>"));
    EXPECT_EQ(modeOf("tmp/$listmend.tmp"), 0600u);
}

TEST(Listmend, TmpOnAnotherFileSystem)
{
    TempDir dir;
    makeMusic();
    TmpfsMount other(dir / "othertmp");
    if (!other.mounted())
        GTEST_SKIP() << other.why();
    makeDir("lists");
    struct Row {
        const char* name;
        std::string list;
        bool readOnly;
        std::string after;
    } rows[] = {
        {"list in the current directory", "list.m3u", false, "a.mp3\r\n"},
        {"list in another directory", "lists/list.m3u", false, "a.mp3\r\n"},
        {"read-only list", "list.m3u", true, "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n"},
    };
    for (const Row& row : rows) {
        writeFile("othertmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        writeFile(row.list, "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n");
        if (row.readOnly)
            setMode(row.list, 0444);
        expectSilentRun(listmend({row.list}, dir / "othertmp"), row.name);
        EXPECT_BYTES(row.after, readFile(row.list).value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("othertmp"), row.readOnly ? (Names{"$listmend.tmp", "sg.log"}) : Names{"sg.log"})
            << row.name;
        // No copy is left beside the list.
        EXPECT_EQ(listDir("lists"), row.list == "lists/list.m3u" ? Names{"list.m3u"} : Names{}) << row.name;
        EXPECT_FALSE(exists("$listmend.tmp")) << row.name;
        (void)std::remove((dir / row.list).c_str());
        (void)std::remove((dir / "othertmp/$listmend.tmp").c_str());
    }
}

// The new list keeps the old one's permission bits, whichever way it is put
// in place: a private list stays private.
TEST(Listmend, TheNewListKeepsThePermissionBits)
{
    TempDir dir;
    makeMusic();
    TmpfsMount other(dir / "othertmp");
    struct Row {
        const char* name;
        std::filesystem::perms mode;
    } rows[] = {
        {"private", std::filesystem::perms(0600)},
        {"group may read", std::filesystem::perms(0640)},
        {"more open than the umask gives", std::filesystem::perms(0666)},
        {"executable", std::filesystem::perms(0755)},
    };
    for (const char* tmp : {"tmp", "othertmp"}) {
        if (std::string(tmp) == "othertmp" && !other.mounted()) {
            std::printf("TMP on another file system not tried: %s\n", other.why().c_str());
            continue;
        }
        for (const Row& row : rows) {
            std::string at = std::string(tmp) + ", " + row.name;
            writeFile(dir / (std::string(tmp) + "/sg.log"), "\r\n1.1.2000\r\nb.mp3\r\n");
            writeFile("list.m3u", "a.mp3\r\nb.mp3\r\n");
            std::filesystem::permissions("list.m3u", row.mode);
            expectSilentRun(listmend({"list.m3u"}, dir / tmp), at);
            EXPECT_BYTES("a.mp3\r\n", readFile("list.m3u").value_or("<missing>")) << at;
            EXPECT_EQ(static_cast<unsigned>(std::filesystem::status("list.m3u").permissions()),
                      static_cast<unsigned>(row.mode))
                << at;
            EXPECT_EQ(listDir(dir / tmp), Names{"sg.log"}) << at;
        }
    }
}

// An argument longer than 255 bytes is kept only cut, and the cut may name
// another file: such a name is a list that cannot be opened, and the file of
// the cut name is neither read nor changed.
TEST(Listmend, AnOverlongNameIsAListThatCannotBeOpened)
{
    TempDir dir;
    makeMusic();
    makeDir(std::string(200, 'd'));
    std::string cut = std::string(200, 'd') + "/" + std::string(54, 'l');  // 255 bytes
    ASSERT_EQ(cut.size(), 255u);
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    writeFile(cut, before);
    struct Row {
        const char* name;
        bool log;
        std::string out;
    } rows[] = {
        {"with a play log", true, "error opening listfile\r\n"},
        {"the play log is tested first", false, "sg.log not found\r\n"},
    };
    for (const Row& row : rows) {
        (void)std::remove((dir / "tmp/sg.log").c_str());
        if (row.log)
            writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        RunResult result = listmend({cut + ".m3u"}, dir / "tmp");
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(before, readFile(cut).value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir(std::string(200, 'd')), Names{std::string(54, 'l')}) << row.name;
        EXPECT_EQ(listDir("tmp"), row.log ? Names{"sg.log"} : Names{}) << row.name;
    }
}

// A new list that could not be written whole never replaces the list. In a
// full TMP the temporary file could not be made: that is said.
TEST(Listmend, FullFileSystemLeavesTheList)
{
    TempDir dir;
    makeMusic();
    makeDir("m");
    std::string before;
    for (int i = 0; i < 400; ++i) {
        std::string name = "m/track " + std::to_string(i) + ".mp3";
        writeFile(name, "");
        before += name + "\r\n";
    }
    const std::string log = "\r\n1.1.2000\r\nnothing\r\n";
    struct Row {
        const char* name;
        std::string tmp, list, out;
    } rows[] = {
        // TMP holds the log and the played list; the new list finds no room.
        {"TMP full", "small", "list.m3u", "unable to create temp file\r\n"},
        // TMP elsewhere: the copy beside the list finds no room.
        {"the list's file system full", "tmp", "small/list.m3u", ""},
    };
    for (const Row& row : rows) {
        TmpfsMount small(dir / "small", "size=8k");
        if (!small.mounted())
            GTEST_SKIP() << small.why();
        writeFile(row.tmp + "/sg.log", log);
        writeFile(row.list, before);
        RunResult result = listmend({row.list}, dir / row.tmp);
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(before, readFile(row.list).value_or("<missing>")) << row.name;
        EXPECT_FALSE(exists("small/$listmend.tmp") && row.tmp != "small") << row.name;
        EXPECT_FALSE(exists(row.tmp + "/~listmend.tmp")) << row.name;
    }
}

// A played list that could not be written whole would keep played tracks in
// the list: the list is then left as it was, the new list, which was never
// written, is removed, and the temporary file that could not be made is
// named. (Its first write is the played list's; the new list is written
// after it.)
TEST(Listmend, APlayedListCutShortLeavesTheList)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeMusic();
    writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    writeFile("list.m3u", before);
    RunOptions options;
    options.args = {"-f", "-o", "/dev/null", "-e", "inject=write:error=ENOSPC:when=1", LISTMEND_PATH, "list.m3u"};
    options.env = {{"TMP", dir / "tmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    RunResult result = run(strace, options);
    EXPECT_BYTES("unable to create temp file\r\n", result.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>"));
    EXPECT_EQ(listDir("tmp"), (Names{"sg.log"}));
}

// Kills the program at every call, one run per call, of each system call that
// changes a file or a name, and looks at the list after each kill: it holds
// the old list or the new one, never anything else; a temporary file left
// behind is private, or has taken the list's bits on its way to replace it.
void killAtEveryStep(const TempDir& dir, const std::string& tmp)
{
    const std::string log = "\r\n1.1.2000\r\nb.mp3\r\n";
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\nsub/c.mp3\r\n";
    const std::string after = "a.mp3\r\nsub/c.mp3\r\n";
    int oldAfterKill = 0;
    int newAfterKill = 0;
    for (const char* call : {"openat", "write", "fsync", "close", "rename", "renameat", "renameat2", "unlink",
                             "unlinkat"}) {
        for (int n = 1;; ++n) {
            for (const char* name : {"$listmend.tmp", "~listmend.tmp"}) {
                (void)std::remove((tmp + "/" + name).c_str());
                (void)std::remove((dir / name).c_str());
            }
            writeFile(tmp + "/sg.log", log);
            writeFile(dir / "list.m3u", before);
            setMode(dir / "list.m3u", 0640);
            RunOptions options;
            options.args = {"-f", "-o", "/dev/null", "-e",
                            "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(n), LISTMEND_PATH,
                            "list.m3u"};
            options.env = {{"TMP", tmp}, {"ASAN_OPTIONS", "detect_leaks=0"}};
            RunResult result = run(strace, options);
            std::string now = readFile(dir / "list.m3u").value_or("<missing>");
            std::string at = std::string(call) + " #" + std::to_string(n);
            EXPECT_TRUE(now == before || now == after) << at << ": " << escaped(now);
            for (const std::string& folder : {tmp, dir.path()})
                for (const char* name : {"$listmend.tmp", "~listmend.tmp"})
                    if (exists(folder + "/" + name)) {
                        unsigned mode = modeOf(folder + "/" + name);
                        EXPECT_TRUE(mode == 0600u || mode == 0640u) << at << ": " << name << " " << std::oct << mode;
                    }
            if (result.exitCode == 0) {
                EXPECT_BYTES(after, now) << at << ", ran to its end";
                break;
            }
            ASSERT_EQ(result.signal, 9) << at << ": " << result.err;
            ASSERT_LT(n, 1000) << at;
            (now == before ? oldAfterKill : newAfterKill) += 1;
        }
    }
    // Kills before and after the list was replaced both happened.
    EXPECT_GT(oldAfterKill, 0);
    EXPECT_GT(newAfterKill, 0);
}

TEST(Listmend, KillAtEveryStepLeavesTheOldListOrTheNew)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeMusic();
    killAtEveryStep(dir, dir / "tmp");
}

TEST(Listmend, KillAtEveryStepWithTmpOnAnotherFileSystem)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeMusic();
    TmpfsMount other(dir / "othertmp");
    if (!other.mounted())
        GTEST_SKIP() << other.why();
    killAtEveryStep(dir, dir / "othertmp");
}

}  // namespace

namespace {

// ---- Entries that cannot be tested, and a played list that cannot be read ---------

// An entry longer than a line holds (255 bytes) is only ever seen cut, and the
// cut names nothing or another file: it is kept, whole, played or not.
TEST(Listmend, AnEntryTooLongToTestIsKeptWhole)
{
    TempDir dir;
    makeMusic();
    const std::string folder(200, 'd');
    makeDir(folder);
    const std::string existing = folder + "/" + std::string(100, 'f') + ".mp3";  // 305 bytes
    writeFile(existing, "");
    const std::string missing = folder + "/" + std::string(100, 'g') + ".mp3";
    const std::string cutToA = std::string("a.mp3") + std::string(251, ' ');  // its cut names nothing either
    struct Row {
        const char* name;
        std::string log, before, after;
    } rows[] = {
        {"an existing entry", "\r\n1.1.2000\r\nb.mp3\r\n", "a.mp3\r\n" + existing + "\r\nb.mp3\r\n",
         "a.mp3\r\n" + existing + "\r\n"},
        {"an entry that names nothing", "\r\n1.1.2000\r\n", missing + "\r\n", missing + "\r\n"},
        {"a played entry, the log's line cut the same way", "\r\n1.1.2000\r\n" + existing + "\r\n",
         existing + "\r\n", existing + "\r\n"},
        {"its CRs go, as in every line", "\r\n1.1.2000\r\n", "\r" + existing + "\r\r\n", existing + "\r\n"},
        {"the last line, without a line end", "\r\n1.1.2000\r\n", "a.mp3\r\n" + cutToA, "a.mp3\r\n" + cutToA + "\r\n"},
        {"before 0x1A", "\r\n1.1.2000\r\n", existing + "\x1A" "b.mp3\r\n", existing + "\r\n"},
    };
    for (const Row& row : rows) {
        writeFile("tmp/sg.log", row.log);
        writeFile("list.m3u", row.before);
        expectSilentRun(listmend({"list.m3u"}, dir / "tmp"), row.name);
        EXPECT_BYTES(row.after, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

// A dangling link, ".", "..", "dir/." and "dir/.." name no file of the
// folder, and go like missing files; a link to a file counts as the file.
// No file's name holds a NUL byte, and the part before it may name another
// file: such an entry cannot be tested and is kept whole.
TEST(Listmend, EntriesThatNameNoFileGoAndEntriesWithNulAreKeptWhole)
{
    TempDir dir;
    makeMusic();
    std::filesystem::create_symlink("nowhere.mp3", "dangling.mp3");
    std::filesystem::create_symlink("a.mp3", "link.mp3");
    std::filesystem::create_symlink("nowhere", "folder/dangling");
    writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
    const std::string withNul("a.mp3\0 the rest", 15);      // its cut name exists
    const std::string missingNul("gone.mp3\0x", 10);        // its cut name does not
    writeFile("list.m3u", "a.mp3\r\ndangling.mp3\r\nlink.mp3\r\n.\r\n..\r\nfolder/.\r\nfolder/..\r\nsub/./\r\n"
                          "folder/dangling\r\n./folder/../a.mp3\r\n" + withNul + "\r\n" + missingNul + "\r\nb.mp3\r\n");
    expectSilentRun(listmend({"list.m3u"}, dir / "tmp"), "entries");
    EXPECT_BYTES("a.mp3\r\nlink.mp3\r\n./folder/../a.mp3\r\n" + withNul + "\r\n" + missingNul + "\r\n",
                 readFile("list.m3u").value_or("<missing>"));
    EXPECT_EQ(listDir("tmp"), Names{"sg.log"});
}

// A list with entries none of which names anything that exists (the usual
// cause: it is read from another folder than its names start from) is left
// as it was, with one line saying so. Entries that cannot be tested, or one
// that exists but was played, show that the list was read where it belongs.
TEST(Listmend, AListOfWhichNothingExistsIsLeftAsItWas)
{
    const std::string message =
        "list left as it was: none of its entries names a file that exists here or in the list's folder\r\n";
    const std::string longMissing = std::string(200, 'd') + "/" + std::string(100, 'g') + ".mp3";
    struct Row {
        const char* name;
        std::string list, from, before, after, out;
    } rows[] = {
        {"every entry missing", "list.m3u", ".", "gone.mp3\nsub/gone.mp3\n# comment\n\n", "", message},
        {"every entry missing, one of them played", "list.m3u", ".", "b-gone.mp3\r\nother.mp3\r\n", "", message},
        {"an extended list of missing entries", "list.m3u", ".", "#EXTM3U\n#EXTINF:1,x\ngone.mp3\n", "", message},
        {"read from the wrong folder", "sub/list.m3u", "folder", "a.mp3\nb.mp3\n", "", message},
        {"read from the list's folder", "sub/list.m3u", "sub", "c.mp3\ngone.mp3\n", "c.mp3\r\n", ""},
        {"every entry played: the list is emptied", "list.m3u", ".", "b.mp3\nsub/gone.mp3\n", "", ""},
        {"a stream among missing entries", "list.m3u", ".", "http://radio.example/s\ngone.mp3\n",
         "http://radio.example/s\r\n", ""},
        {"an entry too long to test among missing ones", "list.m3u", ".", longMissing + "\ngone.mp3\n",
         longMissing + "\r\n", ""},
        {"no entries but the header and its lines", "list.m3u", ".", "#EXTM3U\n#EXTINF:1,x\n",
         "#EXTM3U\r\n#EXTINF:1,x\r\n", ""},
        {"blank lines only", "list.m3u", ".", "\n\n", "", ""},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\nb-gone.mp3\r\n");
        writeFile(row.list, row.before);
        RunOptions options;
        options.args = {dir / row.list};
        options.env = {{"TMP", dir / "tmp"}, {"LC_ALL", "C"}};
        options.workDir = dir / row.from;
        RunResult result = run(LISTMEND_PATH, options);
        const std::string& after = row.out.empty() ? row.after : row.before;
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES("", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(after, readFile(row.list).value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

// A fault once the temporary files are made: the played list cannot be
// opened again or read back, or the new list not flushed to the disk. The
// list is left as it was, without a message; a new list that was made whole
// stays in TMP, one that could not be made is removed.
TEST(Listmend, AFaultAfterTheTemporaryFilesAreMadeLeavesTheList)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* name;
        const char* path;  // the one file whose calls are faulted
        const char* inject;
        Names tmpAfter;
    } rows[] = {
        // Its first open creates it, the second reads it back.
        {"the played list is not opened again", "tmp/~listmend.tmp", "openat:error=EACCES:when=2", {"sg.log"}},
        {"the played list is not read back", "tmp/~listmend.tmp", "read:error=EIO:when=1", {"sg.log"}},
        {"the new list is not flushed", "tmp/$listmend.tmp", "fsync:error=EIO:when=1", {"$listmend.tmp", "sg.log"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
        writeFile("list.m3u", before);
        RunOptions options;
        options.args = {"-f", "-o", dir / "trace", "-P", dir / row.path, "-e", std::string("inject=") + row.inject,
                        LISTMEND_PATH, "list.m3u"};
        options.env = {{"TMP", dir / "tmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
        expectSilentRun(run(strace, options), row.name);
        EXPECT_NE(readFile(dir / "trace").value_or("").find("(INJECTED)"), std::string::npos) << row.name;
        EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), row.tmpAfter) << row.name;
    }
}

// ---- Files in TMP that somebody else controls ------------------------------------------

// A user that is not the caller, for files that belong to somebody else;
// only root can make them.
constexpr unsigned otherUser = 65534;

bool canGiveFilesAway()
{
    return ::geteuid() == 0;
}

struct Planted {
    const char* name;
    bool needsRoot;
    void (*plant)(const std::string& at);
};

// What may lie at a fixed name: a link to a victim's file, a link to where
// a file would be made, another user's file, a directory.
const Planted plants[] = {
    {"a link to another file", false, [](const std::string& at) { std::filesystem::create_symlink("../victim", at); }},
    {"a link to nowhere", false, [](const std::string& at) { std::filesystem::create_symlink("../made", at); }},
    {"another user's file", true,
     [](const std::string& at) {
         writeFile(at, "theirs\r\n");
         ASSERT_EQ(::chown(at.c_str(), otherUser, otherUser), 0);
     }},
    {"a directory", false, [](const std::string& at) { makeDir(at); }},
};

// What a name holds, to tell that nothing changed it.
std::string stateOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "(none)";
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode))
        return what + std::filesystem::read_symlink(path).string();
    return what + readFile(path).value_or("(no file)");
}

// At each fixed name of a temporary file, in TMP and beside the list: the
// run makes a file of its own instead, and what was planted there, and
// what it leads to, stay as they were.
TEST(Listmend, PlantedLinksAndOtherUsersFilesAtTheTemporaryNamesAreLeftAlone)
{
    TempDir top;
    TmpfsMount other(top / "othertmp");
    struct Place {
        const char* tmp;
        const char* name;  // relative to the test's folder
    } places[] = {
        {"tmp", "tmp/$listmend.tmp"},
        {"tmp", "tmp/~listmend.tmp"},
        {"othertmp", "$listmend.tmp"},  // the copy beside the list
    };
    for (const Place& place : places) {
        if (std::string(place.tmp) == "othertmp" && !other.mounted()) {
            std::printf("the copy beside the list not tried: %s\n", other.why().c_str());
            continue;
        }
        for (const Planted& planted : plants) {
            std::string at = std::string(place.name) + ", " + planted.name;
            if (planted.needsRoot && !canGiveFilesAway()) {
                std::printf("%s: not tried, another user's file needs root to make\n", at.c_str());
                continue;
            }
            TempDir dir;
            makeMusic();
            std::string tmp = std::string(place.tmp) == "tmp" ? dir / "tmp" : top / "othertmp";
            std::filesystem::remove_all(tmp + "/sg.log");
            writeFile(tmp + "/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
            writeFile("victim", "the victim's file\r\n");
            writeFile("list.m3u", "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n");
            std::string name = std::string(place.tmp) == "tmp" ? std::string(place.name) : dir / place.name;
            planted.plant(name);
            std::string was = stateOf(name);
            expectSilentRun(listmend({"list.m3u"}, tmp), at);
            EXPECT_BYTES("a.mp3\r\n", readFile("list.m3u").value_or("<missing>")) << at;
            EXPECT_BYTES("the victim's file\r\n", readFile("victim").value_or("<missing>")) << at;
            EXPECT_FALSE(exists("made")) << at;
            EXPECT_EQ(stateOf(name), was) << at;
            // Nothing of the run's own is left.
            Names left = listDir(tmp);
            Names expected = {"sg.log"};
            if (name.rfind("tmp/", 0) == 0)
                expected.push_back(name.substr(4));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(left, expected) << at;
            std::filesystem::remove_all(top / "othertmp/sg.log");
        }
    }
}

// A play log that is a link, or another user's file, is not the caller's
// log: it is not found, and the list is left as it was.
TEST(Listmend, APlayLogThatIsALinkOrAnotherUsersIsNotFound)
{
    struct Row {
        const char* name;
        bool needsRoot;
        void (*plant)();
    } rows[] = {
        {"a link to a log", false, [] { std::filesystem::create_symlink("../elsewhere.log", "tmp/sg.log"); }},
        {"another user's log", true,
         [] {
             writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
             ASSERT_EQ(::chown("tmp/sg.log", otherUser, otherUser), 0);
         }},
    };
    for (const Row& row : rows) {
        if (row.needsRoot && !canGiveFilesAway()) {
            std::printf("%s: not tried, another user's file needs root to make\n", row.name);
            continue;
        }
        TempDir dir;
        makeMusic();
        writeFile("elsewhere.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
        writeFile("list.m3u", before);
        row.plant();
        RunResult result = listmend({"list.m3u"}, dir / "tmp");
        EXPECT_BYTES("sg.log not found\r\n", result.out) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

// ---- The attributes of the new list and of the temporary files --------------------------

// The new list has the old one's permission bits, owner and group (another
// user's list, mended by root, stays theirs), and the time of its making.
TEST(Listmend, TheNewListKeepsTheOwnerAndGroupAndIsDatedNow)
{
    TempDir dir;
    makeMusic();
    writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
    writeFile("list.m3u", "a.mp3\r\nb.mp3\r\n");
    setMode("list.m3u", 0640);
    unsigned owner = canGiveFilesAway() ? otherUser : ::geteuid();
    unsigned group = canGiveFilesAway() ? otherUser : ::getegid();
    if (canGiveFilesAway()) {
        ASSERT_EQ(::chown("list.m3u", owner, group), 0);
    } else {
        std::printf("another user's list not tried: needs root\n");
    }
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "list.m3u", old, 0), 0);
    expectSilentRun(listmend({"list.m3u"}, dir / "tmp"), "owner");
    EXPECT_BYTES("a.mp3\r\n", readFile("list.m3u").value_or("<missing>"));
    struct stat st {};
    ASSERT_EQ(::stat("list.m3u", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
}

// While they exist, the temporary files are the caller's and private
// (mode 0600), whatever the umask and the list's bits: a run killed as it
// writes the new list leaves both so.
TEST(Listmend, TheTemporaryFilesArePrivateWhileTheyExist)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeMusic();
    writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
    writeFile("list.m3u", "a.mp3\r\nb.mp3\r\n");
    setMode("list.m3u", 0644);
    RunOptions options;
    // With no umask at all; the second write is the new list's (the played
    // list's comes first).
    options.args = {"-c", "umask 000; exec \"$0\" \"$@\"", strace, "-f", "-o", "/dev/null", "-e",
                    "inject=write:signal=KILL:when=2", LISTMEND_PATH, "list.m3u"};
    options.env = {{"TMP", dir / "tmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    RunResult result = run("/bin/sh", options);
    EXPECT_EQ(result.signal, 9);
    EXPECT_EQ(listDir("tmp"), (Names{"$listmend.tmp", "sg.log", "~listmend.tmp"}));
    for (const char* name : {"tmp/$listmend.tmp", "tmp/~listmend.tmp"}) {
        EXPECT_EQ(modeOf(name), 0600u) << name;
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
    EXPECT_BYTES("a.mp3\r\nb.mp3\r\n", readFile("list.m3u").value_or("<missing>"));
}

}  // namespace

namespace {

// ---- Runs side by side ----------------------------------------------------------------

// A list of count entries in music/, every tenth one played in the last run
// and every seventh one gone; and what a run makes of it.
struct BigList {
    std::string log, before, after;
};

BigList bigList(const std::string& name, int count)
{
    BigList list;
    list.log = "\r\n1.1.2000\r\nmusic/" + name + " 3.mp3\r\n\r\n2.1.2000\r\n";
    for (int i = 0; i < count; ++i) {
        std::string entry = "music/" + name + " " + std::to_string(i) + ".mp3";
        list.before += entry + "\r\n";
        if (i % 7 != 0)
            writeFile(entry, "");
        if (i % 10 == 3)
            list.log += entry + "\r\n";
        else if (i % 7 != 0)
            list.after += entry + "\r\n";
    }
    return list;
}

std::unique_ptr<ChildProcess> startListmend(const std::string& list, const std::string& tmp)
{
    RunOptions options;
    options.args = {list};
    options.env = {{"TMP", tmp}, {"LC_ALL", "C"}};
    return std::make_unique<ChildProcess>(LISTMEND_PATH, options);
}

// Two runs on one list, started together, many times: the second run waits
// for the first and mends what it left, so the list ends mended once, whole.
TEST(Listmend, TwoRunsOnOneListLeaveItMendedWhole)
{
    TempDir dir;
    makeDir("tmp");
    makeDir("music");
    BigList list = bigList("a", 2000);
    writeFile("tmp/sg.log", list.log);
    for (int pair = 0; pair < 40; ++pair) {
        writeFile("list.m3u", list.before);
        auto first = startListmend("list.m3u", dir / "tmp");
        auto second = startListmend("list.m3u", dir / "tmp");
        for (auto* run : {first.get(), second.get()})
            expectSilentRun(run->wait(), "pair " + std::to_string(pair));
        ASSERT_TRUE(readFile("list.m3u").value_or("<missing>") == list.after) << "pair " << pair;
        ASSERT_EQ(listDir("tmp"), Names{"sg.log"}) << "pair " << pair;
    }
}

// Two runs on two lists, sharing TMP: each list gets its own entries.
TEST(Listmend, TwoRunsOnTwoListsKeepTheirOwnEntries)
{
    TempDir dir;
    makeDir("tmp");
    makeDir("music");
    BigList a = bigList("a", 2000);
    BigList b = bigList("b", 2000);
    writeFile("tmp/sg.log", a.log + b.log.substr(b.log.find("2.1.2000\r\n") + 10));
    for (int pair = 0; pair < 40; ++pair) {
        writeFile("a.m3u", a.before);
        writeFile("b.m3u", b.before);
        auto first = startListmend("a.m3u", dir / "tmp");
        auto second = startListmend("b.m3u", dir / "tmp");
        for (auto* run : {first.get(), second.get()})
            expectSilentRun(run->wait(), "pair " + std::to_string(pair));
        ASSERT_TRUE(readFile("a.m3u").value_or("<missing>") == a.after) << "pair " << pair;
        ASSERT_TRUE(readFile("b.m3u").value_or("<missing>") == b.after) << "pair " << pair;
        ASSERT_EQ(listDir("tmp"), Names{"sg.log"}) << "pair " << pair;
    }
}

// listforge appending to the list while listmend replaces it: whichever
// comes first, the list ends mended, with every appended line once.
TEST(Listmend, AnAppendWhileTheListIsReplacedIsKept)
{
    TempDir dir;
    makeDir("tmp");
    makeDir("music");
    BigList list = bigList("a", 2000);
    writeFile("tmp/sg.log", list.log);
    std::string names, appended;
    std::string here = std::filesystem::canonical(dir.path()).string();
    for (int i = 0; i < 300; ++i) {
        std::string name = "music/new " + std::to_string(i) + ".mp3";
        writeFile(name, "");
        names += name + "\r\n";
        appended += here + "/" + name + "\r\n";
    }
    writeFile("names.lst", names);
    for (int pair = 0; pair < 40; ++pair) {
        writeFile("list.m3u", list.before);
        RunOptions forge;
        forge.args = {"names.lst", "list.m3u"};
        std::unique_ptr<ChildProcess> mend, append;
        // Half the pairs start the one first, half the other.
        if (pair % 2 == 0)
            mend = startListmend("list.m3u", dir / "tmp");
        append = std::make_unique<ChildProcess>(LISTFORGE_PATH, forge);
        if (pair % 2 == 1)
            mend = startListmend("list.m3u", dir / "tmp");
        for (auto* run : {mend.get(), append.get()})
            expectSilentRun(run->wait(), "pair " + std::to_string(pair));
        ASSERT_TRUE(readFile("list.m3u").value_or("<missing>") == list.after + appended) << "pair " << pair;
    }
}

// The same, with the append made at the worst moment: listmend is held up
// as it renames the new list over the list (its rename is delayed), and
// listforge starts then. It waits for listmend and appends to the new list.
TEST(Listmend, AnAppendWhileTheNewListIsRenamedIsKept)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeDir("tmp");
    makeDir("music");
    BigList list = bigList("a", 200);
    writeFile("tmp/sg.log", list.log);
    writeFile("music/new.mp3", "");
    writeFile("names.lst", "music/new.mp3\r\n");
    writeFile("list.m3u", list.before);
    std::string here = std::filesystem::canonical(dir.path()).string();
    RunOptions mendOptions;
    mendOptions.args = {"-o", dir / "trace", "-e", "trace=rename", "-e", "inject=rename:delay_enter=300000",
                        LISTMEND_PATH, "list.m3u"};
    mendOptions.env = {{"TMP", dir / "tmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    ChildProcess mend(strace, mendOptions);
    ASSERT_TRUE(waitUntil([&] { return readFile(dir / "trace").value_or("").find("rename(") != std::string::npos; }));
    RunOptions forge;
    forge.args = {"names.lst", "list.m3u"};
    ChildProcess append(LISTFORGE_PATH, forge);
    expectSilentRun(mend.wait(), "listmend");
    expectSilentRun(append.wait(), "listforge");
    EXPECT_BYTES(list.after + here + "/music/new.mp3\r\n", readFile("list.m3u").value_or("<missing>"));
}

// ---- The same result as reading the played list again for every entry -------------------

// The text rules, written out again: a line ends at LF, CRs go, 0x1A ends
// the text, a line keeps 255 bytes (and is known to be cut), and the input
// ends when nothing follows the last line end.
struct ModelLine {
    std::string kept;   // the first 255 bytes
    std::string whole;  // every byte
};

std::vector<ModelLine> modelLines(std::string text)
{
    text = text.substr(0, text.find('\x1A'));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<ModelLine> lines;
    std::size_t start = 0;
    do {
        std::size_t lf = text.find('\n', start);
        std::string whole = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        lines.push_back({whole.substr(0, 255), whole});
        start = lf == std::string::npos ? text.size() : lf + 1;
    } while (start < text.size());
    return lines;
}

// The pruning as it was first built: for every entry the played list is
// read from its start again, line by line, until a line equals the entry.
// An entry too long to test is kept whole. Returns the new list, or the
// old one when the log has no date line or when entries were there and none
// of them names anything that exists (the message then says so).
struct ModelResult {
    std::string list;
    std::string out;
};

ModelResult modelMend(const std::string& log, const std::string& list)
{
    std::vector<ModelLine> logLines = modelLines(log);
    std::size_t lastDate = 0;
    for (std::size_t i = 0; i < logLines.size(); ++i)
        if (listmend::isDateLine(logLines[i].kept))
            lastDate = i + 1;
    if (lastDate == 0)
        return {list, ""};
    std::vector<std::string> played;
    for (std::size_t i = lastDate; i < logLines.size(); ++i)
        played.push_back(logLines[i].kept);
    if (played.empty())
        played.push_back("");
    std::string out;
    int entries = 0, present = 0;
    for (const ModelLine& entry : modelLines(list)) {
        entries += entry.whole.empty() ? 0 : 1;
        if (entry.whole.size() > 255) {
            out += entry.whole + "\r\n";
            ++present;
            continue;
        }
        bool wasPlayed = false;
        for (const std::string& line : played)
            if (line == entry.kept) {
                wasPlayed = true;
                break;
            }
        bool exists = platform::anyEntryExists(entry.kept);
        present += exists ? 1 : 0;
        if (!wasPlayed && exists)
            out += entry.kept + "\r\n";
    }
    if (entries > 0 && present == 0)
        return {list, "list left as it was: none of its entries names a file that exists here or in the list's folder\r\n"};
    return {out, ""};
}

// Random logs and lists over a few names that exist, a few that do not,
// wildcards, letter case, blank and long lines, CRs, 0x1A and date lines:
// the program's new list is the model's, byte for byte.
TEST(Listmend, GivesTheSameListAsReadingThePlayedListForEveryEntry)
{
    TempDir dir;
    makeMusic();
    makeDir(std::string(200, 'd'));
    const std::string longName = std::string(200, 'd') + "/" + std::string(100, 'f') + ".mp3";
    writeFile(longName, "");
    const std::vector<std::string> names = {
        "a.mp3", "b.mp3", "B.mp3", "sub/c.mp3", "./a.mp3", "missing.mp3", "sub/gone.mp3", "*.mp3", "sub/?.mp3",
        "*.ogg", "", "# comment", "folder", ".hidden.mp3", "1.2.3.mp3", "1.1.2000", "11.12.2000", "a.mp3\r",
        "b.\rmp3", longName, longName.substr(0, 255), std::string(254, 'x') + "\r\r", "a.mp3 "};
    std::mt19937 random(20261225);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto text = [&](std::size_t lines, bool dates) {
        std::string out;
        for (std::size_t i = 0; i < lines; ++i) {
            out += dates && pick(6) == 0 ? (pick(2) ? "1.2.2000" : "") : names[pick(names.size())];
            if (i + 1 < lines || pick(2))
                out += pick(3) == 0 ? "\n" : "\r\n";
        }
        if (pick(10) == 0)
            out += std::string("\x1A") + names[pick(names.size())] + "\r\n";
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        std::string log = text(pick(25), true);
        std::string list = text(pick(25), false);
        writeFile("tmp/sg.log", log);
        writeFile("list.m3u", list);
        std::string at = "round " + std::to_string(round) + "\nlog: " + escaped(log) + "\nlist: " + escaped(list);
        ModelResult model = modelMend(log, list);
        RunResult result = listmend({"list.m3u"}, dir / "tmp");
        EXPECT_BYTES(model.out, result.out) << at;
        EXPECT_BYTES("", result.err) << at;
        EXPECT_EQ(result.exitCode, 0) << at;
        ASSERT_EQ(escaped(model.list), escaped(readFile("list.m3u").value_or("<missing>"))) << at;
    }
}

}  // namespace

namespace {

// ---- The play log as a list, a list through a link, a stop signal ------------------------

// The play log is no list: mended as one, it would lose its runs. Named so,
// through a link or by a second name, it is refused as a list that cannot be
// opened, and stays as it was.
TEST(Listmend, ThePlayLogIsRefusedAsAList)
{
    const std::string log = "\r\n1.1.2000\r\na.mp3\r\nb.mp3\r\n";
    struct Row {
        const char* name;
        const char* out;
    } rows[] = {
        {"tmp/sg.log", "error opening listfile\r\n"},
        {"log-link.m3u", "error opening listfile\r\n"},
        // A log with a second name is not the caller's own log at all.
        {"log-hard.m3u", "sg.log not found\r\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        writeFile("tmp/sg.log", log);
        std::filesystem::create_symlink("tmp/sg.log", "log-link.m3u");
        if (row.name == std::string("log-hard.m3u"))
            std::filesystem::create_hard_link("tmp/sg.log", "log-hard.m3u");
        RunResult result = listmend({row.name}, dir / "tmp");
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_EQ(result.exitCode, 0) << row.name;
        EXPECT_BYTES(log, readFile("tmp/sg.log").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

// A list given through a symbolic link (a list kept elsewhere and linked in,
// as dotfile managers do) is mended where the link leads, in that file's own
// folder; the link stays a link, and no temporary file is left anywhere.
TEST(Listmend, AListThroughALinkIsMendedWhereTheLinkLeads)
{
    struct Row {
        const char* name;
        const char* link;
        const char* leadsTo;  // as the link holds it
        const char* file;     // the file it leads to, from the test's folder
    } rows[] = {
        {"a link to a list in another folder", "list.m3u", "kept/real.m3u", "kept/real.m3u"},
        {"a link in a folder of its own, relative", "links/list.m3u", "../kept/real.m3u", "kept/real.m3u"},
        {"a link to a link", "list.m3u", "links/second.m3u", "kept/real.m3u"},
    };
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        TempDir dir;
        makeMusic();
        makeDir("kept");
        makeDir("links");
        writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        writeFile("kept/real.m3u", before);
        setMode("kept/real.m3u", 0640);
        std::filesystem::create_symlink("../kept/real.m3u", "links/second.m3u");
        std::filesystem::create_symlink(row.leadsTo, row.link);
        // Entries are looked up from the current folder, as always.
        expectSilentRun(listmend({row.link}, dir / "tmp"), row.name);
        EXPECT_TRUE(std::filesystem::is_symlink(row.link)) << row.name;
        EXPECT_EQ(std::filesystem::read_symlink(row.link).string(), row.leadsTo) << row.name;
        EXPECT_BYTES("a.mp3\r\n", readFile(row.file).value_or("<missing>")) << row.name;
        EXPECT_EQ(modeOf(row.file), 0640u) << row.name;
        EXPECT_EQ(listDir("kept"), Names{"real.m3u"}) << row.name;
        EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << row.name;
    }
}

// A stop signal (Ctrl+C, SIGTERM, SIGHUP) removes both temporary lists
// before the run ends, whenever it comes: while the new list is written
// (the list stays as it was), or as it replaces the list (then it is new).
TEST(Listmend, AStopSignalRemovesTheTemporaryLists)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* at;  // the call the signal comes with
        bool replaced;
    } rows[] = {
        {"write:when=2", false},  // the new list's first write (the played list's is the first)
        {"rename", true},
    };
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    for (const Row& row : rows) {
        for (const char* sig : {"INT", "TERM", "HUP"}) {
            std::string name = std::string(row.at) + " " + sig;
            TempDir dir;
            makeMusic();
            writeFile("tmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
            writeFile("list.m3u", before);
            const Names folder = listDir(dir.path());
            RunOptions options;
            std::string at(row.at);
            std::size_t colon = at.find(':');
            std::string call = at.substr(0, colon);
            std::string when = colon == std::string::npos ? "" : at.substr(colon);
            options.args = {"-f", "-o", "/dev/null", "-e", "inject=" + call + ":signal=" + sig + when,
                            LISTMEND_PATH, "list.m3u"};
            options.env = {{"TMP", dir / "tmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
            RunResult result = run(strace, options);
            EXPECT_NE(result.signal, 0) << name;
            EXPECT_BYTES(row.replaced ? "a.mp3\r\n" : before, readFile("list.m3u").value_or("<missing>")) << name;
            EXPECT_EQ(listDir("tmp"), Names{"sg.log"}) << name;
            EXPECT_EQ(listDir(dir.path()), folder) << name;
        }
    }
}

// With TMP on another file system the new list is copied into the list's
// folder in a file that has no name until it takes the list's place: a run
// killed at any write leaves nothing beside the list.
TEST(Listmend, AKilledCopyBesideTheListLeavesNoFile)
{
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    makeMusic();
    TmpfsMount other(dir / "othertmp");
    if (!other.mounted())
        GTEST_SKIP() << other.why();
    const std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    writeFile("list.m3u", before);
    const Names folder = listDir(dir.path());
    for (int n = 1;; ++n) {
        for (const std::string& name : listDir("othertmp"))
            (void)std::remove((dir / "othertmp/" + name).c_str());
        writeFile("othertmp/sg.log", "\r\n1.1.2000\r\nb.mp3\r\n");
        writeFile("list.m3u", before);
        RunOptions options;
        options.args = {"-f", "-o", "/dev/null", "-e", "inject=write:signal=KILL:when=" + std::to_string(n),
                        LISTMEND_PATH, "list.m3u"};
        options.env = {{"TMP", dir / "othertmp"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
        RunResult result = run(strace, options);
        std::string at = "write #" + std::to_string(n);
        EXPECT_EQ(listDir(dir.path()), folder) << at;
        if (result.exitCode == 0) {
            EXPECT_BYTES("a.mp3\r\n", readFile("list.m3u").value_or("<missing>")) << at;
            break;
        }
        ASSERT_EQ(result.signal, 9) << at << ": " << result.err;
        ASSERT_LT(n, 100) << at;
    }
}

}  // namespace

namespace {

// ---- A second user beside the run --------------------------------------------------------

// A victim that runs listmend, and another user who can write in TMP and read
// the victim's files there (the play log, 0644).
struct TwoUsers {
    testsupport::TestUser victim{"sgtest-victim"};
    testsupport::TestUser other{"sgtest-other"};
    bool available() const { return victim.available() && other.available(); }
    std::string why() const { return victim.available() ? other.why() : victim.why(); }
};

// The victim's files: a private folder with the list and the tracks, and a
// TMP; every file the victim's.
struct VictimFiles {
    std::string home, list, tmp, log;
    std::string before = "a.mp3\r\nb.mp3\r\nmissing.mp3\r\n";
    std::string after = "a.mp3\r\n";
};

VictimFiles victimFiles(const TempDir& dir, const TwoUsers& users)
{
    VictimFiles f;
    setMode(dir.path(), 0755);
    f.home = dir / "home";
    f.list = f.home + "/list.m3u";
    f.tmp = dir / "tmp";
    f.log = f.tmp + "/sg.log";
    makeDir(f.home);
    makeDir(f.tmp);
    writeFile(f.home + "/a.mp3", "");
    writeFile(f.home + "/b.mp3", "");
    users.victim.own(f.home);
    users.victim.own(f.tmp);
    setMode(f.home, 0700);
    return f;
}

// Writes the victim's list and play log afresh (0644 each, the victim's).
void resetVictim(const VictimFiles& f, const TwoUsers& users)
{
    writeFile(f.list, f.before);
    setMode(f.list, 0644);
    writeFile(f.log, "\r\n1.1.2000\r\nb.mp3\r\n");
    setMode(f.log, 0644);
    users.victim.own(f.list);
    users.victim.own(f.log);
}

RunResult victimListmend(const VictimFiles& f, const TwoUsers& users)
{
    RunOptions options;
    options.args = {"list.m3u"};
    options.workDir = f.home;
    options.env = {{"TMP", f.tmp}, {"LC_ALL", "C"}};
    options.timeoutMs = 30000;
    return testsupport::runAs(users.victim, LISTMEND_PATH, options);
}

// The list holds the victim's new list, is the victim's and keeps its bits;
// every other file of the victim's in TMP is the log or private.
void expectVictimsOwnList(const VictimFiles& f, const TwoUsers& users, const std::string& at)
{
    EXPECT_BYTES(f.after, readFile(f.list).value_or("<missing>")) << at;
    struct stat st {};
    ASSERT_EQ(::lstat(f.list.c_str(), &st), 0) << at;
    EXPECT_EQ(st.st_uid, users.victim.uid()) << at;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << at;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << at;
    for (const std::string& name : listDir(f.tmp)) {
        std::string path = f.tmp + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == users.victim.uid() && name != "sg.log") {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << at << ": " << name;
        }
    }
}

// In a TMP that others can write and that is not sticky (or that another user
// made), the other user renames every temporary file of the victim's away as
// it appears and puts a file of their own in its place, round after round.
// The list the victim gets is the victim's own new list all the same.
TEST(Listmend, AnotherUserInTmpNeverDecidesWhatBecomesTheList)
{
    TwoUsers users;
    if (!users.available())
        GTEST_SKIP() << users.why();
    for (bool madeByOther : {false, true}) {
        TempDir dir;
        VictimFiles f = victimFiles(dir, users);
        setMode(f.tmp, 0777);
        if (madeByOther)
            users.other.own(f.tmp);
        const std::string tmp = f.tmp;
        testsupport::Attacker swapper(users.other, [tmp] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(tmp, error)) {
                std::string name = entry.path().filename().string();
                if ((name.rfind("$listmend.tmp", 0) != 0 && name.rfind("~listmend.tmp", 0) != 0) ||
                    name.find(".away") != std::string::npos)
                    continue;
                struct stat st {};
                if (::lstat(entry.path().c_str(), &st) != 0 || st.st_uid == ::getuid())
                    continue;
                std::string path = entry.path().string();
                if (::rename(path.c_str(), (path + ".away").c_str()) != 0)
                    continue;
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd >= 0) {
                    (void)!::write(fd, "theirs\r\n", 8);
                    ::fchmod(fd, 0666);
                    ::close(fd);
                }
            }
        });
        ASSERT_TRUE(swapper.waitForRounds(1));
        for (int round = 0; round < 20; ++round) {
            std::string at = std::string(madeByOther ? "TMP made by the other user" : "TMP 0777") + ", round " +
                             std::to_string(round);
            resetVictim(f, users);
            RunResult result = victimListmend(f, users);
            EXPECT_FALSE(result.timedOut) << at;
            EXPECT_BYTES("", result.out) << at;
            expectVictimsOwnList(f, users, at);
        }
    }
}

// Another user who can read the list holds the tools' lock on it all along:
// listmend waits a while at most, then mends the list all the same, and is
// done while the lock is still held.
TEST(Listmend, AnotherUsersLockOnTheListDelaysButNeverStopsIt)
{
    TwoUsers users;
    if (!users.available())
        GTEST_SKIP() << users.why();
    TempDir dir;
    VictimFiles f = victimFiles(dir, users);
    setMode(f.home, 0755);  // the other user may read the list
    resetVictim(f, users);
    const std::string list = f.list;
    testsupport::Attacker holder(users.other, [list] {
        int fd = ::open(list.c_str(), O_RDONLY);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
            for (;;)
                ::pause();
    });
    int probe = ::open(f.list.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    // Held by the other user once the test's own try fails (a try that
    // succeeds lets go again at once).
    auto heldByOther = [&] { return ::flock(probe, LOCK_EX | LOCK_NB) != 0 || ::flock(probe, LOCK_UN) != 0; };
    ASSERT_TRUE(waitUntil(heldByOther));
    RunResult result = victimListmend(f, users);
    EXPECT_FALSE(result.timedOut);
    EXPECT_BYTES("", result.out);
    EXPECT_BYTES(f.after, readFile(f.list).value_or("<missing>"));
    // Done while the other user still holds the lock (on the old list).
    EXPECT_TRUE(heldByOther());
    ::close(probe);
}

// The process id the next process will get, as far as the test can choose
// it (root may); -1 when it cannot.
int nextProcessIdAt(int pid)
{
    std::FILE* ids = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (ids == nullptr)
        return -1;
    bool set = std::fprintf(ids, "%d", pid - 1) > 0;
    return std::fclose(ids) == 0 && set ? pid : -1;
}

// Another user makes, in a sticky TMP, every name that a count would have
// given listmend's temporary lists for 400 process ids (the name, name.PID,
// name.PID-1 to name.PID-98: 80,000 files), and listmend then runs under
// those ids: its names are drawn at random, and it mends the list.
TEST(Listmend, NamesMadeInAdvanceByAnotherUserDoNotStopIt)
{
    TwoUsers users;
    if (!users.available())
        GTEST_SKIP() << users.why();
    int lastId = 0;
    if (std::FILE* ids = std::fopen("/proc/sys/kernel/ns_last_pid", "r")) {
        if (std::fscanf(ids, "%d", &lastId) != 1)
            lastId = 0;
        std::fclose(ids);
    }
    // 400 ids well ahead of the ones in use now, below the host's highest.
    const int first = (lastId + 2000) % 30000 + 400;
    if (nextProcessIdAt(lastId + 1) < 0)
        GTEST_SKIP() << "the next process id cannot be chosen here (/proc/sys/kernel/ns_last_pid)";
    TempDir dir;
    VictimFiles f = victimFiles(dir, users);
    setMode(f.tmp, 01777);
    const std::string tmp = f.tmp;
    testsupport::Attacker squatter(users.other, [tmp, first] {
        for (int pid = first; pid < first + 400; ++pid)
            for (const char* name : {"$listmend.tmp", "~listmend.tmp"}) {
                std::string base = tmp + "/" + name;
                std::vector<std::string> names = {base, base + "." + std::to_string(pid)};
                for (int n = 1; n <= 98; ++n)
                    names.push_back(base + "." + std::to_string(pid) + "-" + std::to_string(n));
                for (const std::string& path : names) {
                    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        for (;;)
            ::pause();
    });
    const std::string lastName = tmp + "/~listmend.tmp." + std::to_string(first + 399) + "-98";
    ASSERT_TRUE(waitUntil([&] { return exists(lastName); }, 120000));
    for (int round = 0; round < 5; ++round) {
        std::string at = "round " + std::to_string(round);
        resetVictim(f, users);
        ASSERT_GT(nextProcessIdAt(first + 20 + round * 70), 0);
        RunResult result = victimListmend(f, users);
        EXPECT_BYTES("", result.out) << at;
        expectVictimsOwnList(f, users, at);
    }
}

}  // namespace

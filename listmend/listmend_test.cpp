// listmend, run as the built program on real files in a fresh directory, and
// its date-line test.

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dateline.h"
#include "files.h"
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
         "#EXTM3U\r\na.mp3\r\n\r\n# a comment\r\nmissing.mp3\r\n  \r\nb.mp3", "a.mp3\r\nb.mp3\r\n"},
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
    // The new list stays in TMP; the played list is gone.
    EXPECT_EQ(listDir("tmp"), (Names{"$listmend.tmp", "sg.log"}));
    EXPECT_BYTES("a.mp3\r\n", readFile("tmp/$listmend.tmp").value_or("<missing>"));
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

// A new list that could not be written whole never replaces the list.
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
        std::string tmp, list;
    } rows[] = {
        // TMP holds the log and the played list; the new list finds no room.
        {"TMP full", "small", "list.m3u"},
        // TMP elsewhere: the copy beside the list finds no room.
        {"the list's file system full", "tmp", "small/list.m3u"},
    };
    for (const Row& row : rows) {
        TmpfsMount small(dir / "small", "size=8k");
        if (!small.mounted())
            GTEST_SKIP() << small.why();
        writeFile(row.tmp + "/sg.log", log);
        writeFile(row.list, before);
        expectSilentRun(listmend({row.list}, dir / row.tmp), row.name);
        EXPECT_BYTES(before, readFile(row.list).value_or("<missing>")) << row.name;
        EXPECT_FALSE(exists("small/$listmend.tmp") && row.tmp != "small") << row.name;
        EXPECT_FALSE(exists(row.tmp + "/~listmend.tmp")) << row.name;
    }
}

// A played list that could not be written whole would keep played tracks in
// the list: the list is then left as it was. (Its first write is the played
// list's; the new list is written after it.)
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
    expectSilentRun(run(strace, options), "played list not written");
    EXPECT_BYTES(before, readFile("list.m3u").value_or("<missing>"));
    EXPECT_EQ(listDir("tmp"), (Names{"$listmend.tmp", "sg.log"}));
}

// Kills the program at every call, one run per call, of each system call that
// changes a file or a name, and looks at the list after each kill: it holds
// the old list or the new one, never anything else.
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
            RunOptions options;
            options.args = {"-f", "-o", "/dev/null", "-e",
                            "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(n), LISTMEND_PATH,
                            "list.m3u"};
            options.env = {{"TMP", tmp}, {"ASAN_OPTIONS", "detect_leaks=0"}};
            RunResult result = run(strace, options);
            std::string now = readFile(dir / "list.m3u").value_or("<missing>");
            std::string at = std::string(call) + " #" + std::to_string(n);
            EXPECT_TRUE(now == before || now == after) << at << ": " << escaped(now);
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

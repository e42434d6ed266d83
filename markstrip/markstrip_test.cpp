// markstrip, run as the built program on real files in a fresh directory.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "otheruser.h"
#include "testsupport.h"
#include "tmpfsmount.h"

using namespace testsupport;

namespace {

using Names = std::vector<std::string>;

RunResult markstrip(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TMP", "/nonexistent-tmp"}, {"LC_ALL", "C"}};
    return run(MARKSTRIP_PATH, options);
}

void expectCleanRun(const RunResult& result, const std::string& name)
{
    EXPECT_BYTES("", result.out) << name;
    EXPECT_BYTES("", result.err) << name;
    EXPECT_EQ(result.exitCode, 0) << name;
}

TEST(Markstrip, RebuildsTheFileWithoutQuotes)
{
    std::string longLine;
    std::string longClean;
    for (int i = 0; i < 400; ++i) {
        longLine += i % 7 == 0 ? '"' : static_cast<char>('a' + i % 26);
        if (i % 7 != 0)
            longClean += static_cast<char>('a' + i % 26);
    }
    struct Row {
        const char* name;
        std::string before, after;
    } rows[] = {
        {"empty file becomes one empty line", "", "\r\n"},
        {"last line without a line end gets CR LF", "one\r\ntwo", "one\r\ntwo\r\n"},
        {"quotes anywhere go", "say \"hi\" to \"x\"\r\n", "say hi to x\r\n"},
        {"a line of quotes becomes empty", "\"\"\"\"\r\nnext\r\n", "\r\nnext\r\n"},
        {"single quotes and other bytes stay", "it's `x` \x01\xff\t\r\n", "it's `x` \x01\xff\t\r\n"},
        {"lone CR ends a line", "a\rb\"\r", "a\r\nb\r\n"},
        {"LF alone is text in the line", "a\"\nb\n", "a\nb\n\r\n"},
        {"CR LF LF: the second LF is text", "a\r\n\nb\r\n", "a\r\n\nb\r\n"},
        {"a 400-byte line comes through whole", longLine + "\r\n", longClean + "\r\n"},
        // The text ends at 0x1A; that byte and all after it stay as they were.
        {"bytes from 0x1A on are kept", "a\"b\x1A\"tail\"\r\n\x1A", "ab\r\n\x1A\"tail\"\r\n\x1A"},
        {"0x1A right after a line end", "a\r\n\x1A" "x\"", "a\r\n\x1A" "x\""},
        {"0x1A alone", "\x1A", "\r\n\x1A"},
        {"NUL bytes stay", std::string("a\0\"b\r\n", 6), std::string("a\0b\r\n", 5)},
    };
    for (const Row& row : rows) {
        TempDir dir;
        writeFile("notes.txt", row.before);
        expectCleanRun(markstrip({"notes.txt"}), row.name);
        EXPECT_BYTES(row.after, readFile("notes.txt").value_or("<missing>")) << row.name;
        EXPECT_EQ(listDir(dir.path()), Names{"notes.txt"}) << row.name;
    }
}

TEST(Markstrip, CarriesALongLfOnlyFileThroughWhole)
{
    TempDir dir;
    std::string text;
    std::string clean;
    for (int i = 0; text.size() < 100000; ++i) {
        std::string line = "track \"" + std::to_string(i) + "\".mp3\n";
        text += line;
        clean += "track " + std::to_string(i) + ".mp3\n";
    }
    writeFile("list.txt", text);
    expectCleanRun(markstrip({"list.txt"}), "100 kB of LF lines");
    std::string after = readFile("list.txt").value_or("");
    // One line: the LFs are text, and only the final CR LF is added.
    EXPECT_EQ(after.size(), clean.size() + 2);
    EXPECT_TRUE(after == clean + "\r\n") << escaped(after.substr(0, 200));
}

TEST(Markstrip, WorksInTheTargetsOwnDirectory)
{
    TempDir dir;
    makeDir("sub");
    struct Row {
        const char* name;
        std::string arg;
    } rows[] = {
        {"relative path", "sub/notes.txt"},
        {"absolute path", dir / "sub/notes.txt"},
        {"name alone, in the current directory", "notes.txt"},
    };
    for (const Row& row : rows) {
        writeFile(row.arg, "\"x\"\r\n");
        expectCleanRun(markstrip({row.arg}), row.name);
        EXPECT_BYTES("x\r\n", readFile(row.arg).value_or("<missing>")) << row.name;
        std::string own = row.arg.find('/') == std::string::npos ? dir.path() : dir / "sub";
        EXPECT_FALSE(exists(own + "/$$mstemp.tmp")) << row.name;
    }
    EXPECT_EQ(listDir(dir.path()), (Names{"notes.txt", "sub"}));
    EXPECT_EQ(listDir(dir / "sub"), Names{"notes.txt"});
}

// A file at the temporary file's name (left over from an earlier run that
// failed, another run's, a link planted there) is never opened: the run
// makes a file of a name of its own, and what was there stays as it was.
TEST(Markstrip, ATakenTemporaryNameIsLeftAlone)
{
    struct Row {
        const char* name;
        void (*plant)();
    } rows[] = {
        {"a file left over", [] { writeFile("$$mstemp.tmp", "left over from before, longer than the result"); }},
        {"a directory", [] { makeDir("$$mstemp.tmp"); }},
        {"a link to another file", [] { std::filesystem::create_symlink("victim.txt", "$$mstemp.tmp"); }},
        {"a link to nowhere", [] { std::filesystem::create_symlink("made.txt", "$$mstemp.tmp"); }},
    };
    for (const Row& row : rows) {
        TempDir dir;
        writeFile("victim.txt", "\"victim\"\r\n");
        writeFile("notes.txt", "\"x\"\r\n");
        row.plant();
        std::filesystem::file_status planted = std::filesystem::symlink_status("$$mstemp.tmp");
        std::string plantedBytes = readFile("$$mstemp.tmp").value_or("");
        expectCleanRun(markstrip({"notes.txt"}), row.name);
        EXPECT_BYTES("x\r\n", readFile("notes.txt").value_or("<missing>")) << row.name;
        EXPECT_BYTES("\"victim\"\r\n", readFile("victim.txt").value_or("<missing>")) << row.name;
        EXPECT_EQ(std::filesystem::symlink_status("$$mstemp.tmp").type(), planted.type()) << row.name;
        EXPECT_BYTES(plantedBytes, readFile("$$mstemp.tmp").value_or("")) << row.name;
        EXPECT_EQ(listDir(dir.path()), (Names{"$$mstemp.tmp", "notes.txt", "victim.txt"})) << row.name;
    }
}

TEST(Markstrip, MessagesAndRuntimeErrors)
{
    const std::string text = "\"keep me\"\r\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
        int exitCode;
        Names files;            // what the directory holds afterwards
    } rows[] = {
        {"no argument", {}, "not enough params\r\n", "", 0, {"notes.txt", "sub"}},
        {"missing file", {"gone.txt"}, "", "Runtime error 2\r\n", 2, {"notes.txt", "sub"}},
        {"missing directory", {"nodir/gone.txt"}, "", "Runtime error 3\r\n", 3, {"notes.txt", "sub"}},
        {"a directory is no file", {"sub"}, "", "Runtime error 5\r\n", 5, {"notes.txt", "sub"}},
        {"further arguments are ignored", {"notes.txt", "other"}, "", "", 0, {"notes.txt", "sub"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir("sub");
        writeFile("notes.txt", text);
        writeFile("sub/$$mstemp.tmp", text);
        RunResult result = markstrip(row.args);
        EXPECT_BYTES(row.out, result.out) << row.name;
        EXPECT_BYTES(row.err, result.err) << row.name;
        EXPECT_EQ(result.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(listDir(dir.path()), row.files) << row.name;
        std::string expected = row.args.size() == 2 ? "keep me\r\n" : text;
        EXPECT_BYTES(expected, readFile("notes.txt").value_or("<missing>")) << row.name;
        EXPECT_BYTES(text, readFile("sub/$$mstemp.tmp").value_or("<missing>")) << row.name;
    }
}

// An argument longer than 255 bytes is kept only cut, and the cut may name
// another file: the name is a path that cannot be found, and the file of the
// cut name is neither read nor changed.
TEST(Markstrip, AnOverlongNameIsAPathNotFound)
{
    TempDir dir;
    std::string folder(200, 'd');
    makeDir(folder);
    std::string cut = folder + "/" + std::string(54, 'n');  // 255 bytes
    ASSERT_EQ(cut.size(), 255u);
    writeFile(cut, "\"keep me\"\r\n");
    RunResult result = markstrip({cut + ".txt"});
    EXPECT_BYTES("", result.out);
    EXPECT_BYTES("Runtime error 3\r\n", result.err);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_BYTES("\"keep me\"\r\n", readFile(cut).value_or("<missing>"));
    EXPECT_EQ(listDir(folder), Names{std::string(54, 'n')});
}

// Beside a name of up to 255 bytes the temporary file's name may be longer;
// it is used whole, never cut to a name that another file may have.
TEST(Markstrip, TheTemporaryNameIsNeverCut)
{
    TempDir dir;
    std::string folder = std::string(120, 'd') + "/" + std::string(125, 'e');
    makeDir(std::string(120, 'd'));
    makeDir(folder);
    std::string target = folder + "/n.txt";
    ASSERT_LE(target.size(), 255u);
    std::string cutTemp = folder + "/$$mstemp";  // the temporary name's first 255 bytes
    ASSERT_EQ(cutTemp.size(), 255u);
    writeFile(target, "\"a\"\r\n");
    writeFile(cutTemp, "another file\r\n");
    expectCleanRun(markstrip({target}), "long directory");
    EXPECT_BYTES("a\r\n", readFile(target).value_or("<missing>"));
    EXPECT_BYTES("another file\r\n", readFile(cutTemp).value_or("<missing>"));
    EXPECT_EQ(listDir(folder), (Names{"$$mstemp", "n.txt"}));
}

// The rebuilt file keeps the permission bits of the old one.
TEST(Markstrip, TheFileKeepsItsPermissionBits)
{
    for (unsigned mode : {0600u, 0640u, 0666u, 0755u}) {
        TempDir dir;
        writeFile("notes.txt", "\"a\"\r\n");
        std::filesystem::permissions("notes.txt", std::filesystem::perms(mode));
        expectCleanRun(markstrip({"notes.txt"}), std::to_string(mode));
        EXPECT_BYTES("a\r\n", readFile("notes.txt").value_or("<missing>")) << mode;
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status("notes.txt").permissions()), mode) << std::oct << mode;
        EXPECT_EQ(listDir(dir.path()), Names{"notes.txt"}) << mode;
    }
}

// A target that bears the temporary file's name, or is reached through a
// link to it, is cleaned like any other file: the copy is made under a name
// of the run's own. A name that is a symbolic link stays one: the file it
// leads to is cleaned. A second hard link keeps the old text.
TEST(Markstrip, ATargetNamedLikeTheTemporaryFileIsCleanedLikeAnyOther)
{
    struct Row {
        const char* name;
        Names cleaned;  // the names that read the new text afterwards
    } rows[] = {
        {"$$mstemp.tmp", {"$$mstemp.tmp", "soft.txt"}},
        {"soft.txt", {"$$mstemp.tmp", "soft.txt"}},
        {"hard.txt", {"hard.txt"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        writeFile("$$mstemp.tmp", "\"keep me\"\r\n");
        std::filesystem::create_symlink("$$mstemp.tmp", "soft.txt");
        std::filesystem::create_hard_link("$$mstemp.tmp", "hard.txt");
        expectCleanRun(markstrip({row.name}), row.name);
        for (const char* other : {"$$mstemp.tmp", "soft.txt", "hard.txt"}) {
            bool cleaned = std::find(row.cleaned.begin(), row.cleaned.end(), other) != row.cleaned.end();
            EXPECT_BYTES(cleaned ? "keep me\r\n" : "\"keep me\"\r\n", readFile(other).value_or("<missing>"))
                << row.name << ": " << other;
        }
        EXPECT_TRUE(std::filesystem::is_symlink("soft.txt")) << row.name;
        EXPECT_EQ(listDir(dir.path()), (Names{"$$mstemp.tmp", "hard.txt", "soft.txt"})) << row.name;
    }
}

// A file system with room for no more files: the copy cannot be created.
TEST(Markstrip, TemporaryFileThatCannotBeCreatedLeavesTheTarget)
{
    TempDir dir;
    TmpfsMount full(dir / "full", "nr_inodes=2");  // the folder itself and the file
    if (!full.mounted())
        GTEST_SKIP() << full.why();
    writeFile("full/notes.txt", "\"a\"\r\n");
    RunResult result = markstrip({"full/notes.txt"});
    EXPECT_BYTES("Runtime error 101\r\n", result.err);
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_BYTES("\"a\"\r\n", readFile("full/notes.txt").value_or("<missing>"));
    EXPECT_EQ(listDir("full"), Names{"notes.txt"});
}

// A read-only file is not replaced; the finished copy stays beside it.
TEST(Markstrip, ReadOnlyTargetStaysAndTheCompleteCopyRemains)
{
    struct Row {
        const char* name;
        std::string arg, temp;
    } rows[] = {
        {"name alone: the copy lies in the current directory", "notes.txt", "$$mstemp.tmp"},
        {"name with a directory: the copy lies there", "sub/notes.txt", "sub/$$mstemp.tmp"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir("sub");
        writeFile(row.arg, "\"a\"\r\nb");
        setMode(row.arg, 0444);
        RunResult result = markstrip({row.arg});
        EXPECT_BYTES("", result.out) << row.name;
        EXPECT_BYTES("Runtime error 5\r\n", result.err) << row.name;
        EXPECT_EQ(result.exitCode, 5) << row.name;
        EXPECT_BYTES("\"a\"\r\nb", readFile(row.arg).value_or("<missing>")) << row.name;
        EXPECT_BYTES("a\r\nb\r\n", readFile(row.temp).value_or("<missing>")) << row.name;
        // The copy stays private: it never took the file's bits.
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(row.temp).permissions()), 0600u) << row.name;
    }
}

TEST(Markstrip, FullDiskLeavesTheTargetAndReportsAWriteError)
{
    TempDir dir;
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    // 40 kB fit in the 64 kB file system, but not twice.
    std::string text(40000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 100)
        text[i] = '\r';
    std::string target = dir / "small/notes.txt";
    writeFile(target, text);
    std::string before = readFile(target).value_or("");
    RunResult result = markstrip({target});
    EXPECT_BYTES("Runtime error 101\r\n", result.err);
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_TRUE(readFile(target).value_or("") == before);
}

// A text of many lines, each with quotes, and the same without them.
struct QuotedText {
    std::string before, after;
};

QuotedText quotedText(const std::string& name, int lines)
{
    QuotedText text;
    for (int i = 0; i < lines; ++i) {
        text.before += "\"" + name + "\" line \"" + std::to_string(i) + "\"\r\n";
        text.after += name + " line " + std::to_string(i) + "\r\n";
    }
    return text;
}

std::unique_ptr<ChildProcess> startMarkstrip(const std::string& name)
{
    RunOptions options;
    options.args = {name};
    options.env = {{"LC_ALL", "C"}};
    return std::make_unique<ChildProcess>(MARKSTRIP_PATH, options);
}

// Two runs started together, many times, on one file or on two files in one
// folder: the second run on a file waits for the first and cleans what it
// left; each file ends cleaned, whole, and nothing is left beside it.
TEST(Markstrip, TwoRunsSideBySideLeaveEveryFileCleanedWhole)
{
    struct Row {
        const char* name;
        const char* first;
        const char* second;
    } rows[] = {
        {"one file", "x.txt", "x.txt"},
        {"two files in one folder", "x.txt", "y.txt"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        QuotedText x = quotedText("x", 20000);
        QuotedText y = quotedText("y", 20000);
        for (int pair = 0; pair < 30; ++pair) {
            std::string at = std::string(row.name) + ", pair " + std::to_string(pair);
            writeFile("x.txt", x.before);
            writeFile("y.txt", y.before);
            auto first = startMarkstrip(row.first);
            auto second = startMarkstrip(row.second);
            for (auto* run : {first.get(), second.get()})
                expectCleanRun(run->wait(), at);
            ASSERT_TRUE(readFile("x.txt").value_or("<missing>") == x.after) << at;
            ASSERT_TRUE(readFile("y.txt").value_or("<missing>") == (row.second == std::string("y.txt") ? y.after : y.before))
                << at;
            ASSERT_EQ(listDir(dir.path()), (Names{"x.txt", "y.txt"})) << at;
        }
    }
}

// A run killed while it writes its copy, with a second one started on the
// same file: the second one finds the file whole and cleans it. A copy left
// behind is private, or, killed the moment before it took the file's place,
// has the file's own bits (0644 here), never more.
TEST(Markstrip, AKilledRunLeavesTheFileWholeForTheNext)
{
    TempDir dir;
    QuotedText x = quotedText("x", 20000);
    for (int pair = 0; pair < 20; ++pair) {
        std::string at = "pair " + std::to_string(pair);
        writeFile("x.txt", x.before);
        setMode("x.txt", 0644);
        auto fileMode = std::filesystem::perms(0644);
        auto first = startMarkstrip("x.txt");
        // Its copy is there (or it has already ended).
        ASSERT_TRUE(waitUntil([&] { return listDir(dir.path()).size() > 1 || !first->running(); })) << at;
        auto second = startMarkstrip("x.txt");
        first->signal(SIGKILL);
        RunResult killed = first->wait();
        expectCleanRun(second->wait(), at);
        ASSERT_TRUE(readFile("x.txt").value_or("<missing>") == x.after) << at << (killed.signal ? ", killed" : "");
        for (const std::string& name : listDir(dir.path()))
            if (name != "x.txt") {
                EXPECT_EQ(name.rfind("$$mstemp.tmp", 0), 0u) << at << ": " << name;
                // The copy is private while it is written; just before the
                // rename it takes the file's permissions, and then it is whole.
                auto mode = std::filesystem::status(name).permissions();
                if (mode != fileMode) {
                    EXPECT_EQ(static_cast<unsigned>(mode), 0600u) << at;
                } else {
                    EXPECT_BYTES(x.after, readFile(name).value_or("<missing>")) << at;
                }
                std::filesystem::remove(name);
            }
    }
}

// The cleaned file keeps the old file's owner and group (another user's
// file, cleaned by root, stays theirs) and is dated now; the copy is the
// caller's and private while it is made, whatever the umask.
TEST(Markstrip, TheFileKeepsItsOwnerAndTheCopyIsPrivate)
{
    TempDir dir;
    writeFile("notes.txt", "\"a\"\r\n");
    setMode("notes.txt", 0644);
    bool root = ::geteuid() == 0;
    unsigned owner = root ? 65534 : ::geteuid();
    if (root) {
        ASSERT_EQ(::chown("notes.txt", owner, owner), 0);
    } else {
        std::printf("another user's file not tried: needs root\n");
    }
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "notes.txt", old, 0), 0);
    expectCleanRun(markstrip({"notes.txt"}), "owner");
    struct stat st {};
    ASSERT_EQ(::stat("notes.txt", &st), 0);
    EXPECT_BYTES("a\r\n", readFile("notes.txt").value_or("<missing>"));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, root ? owner : ::getegid());
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000);

    const char* strace = "/usr/bin/strace";
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    // Killed at its first write, with no umask at all.
    writeFile("notes.txt", "\"a\"\r\n");
    RunOptions options;
    options.args = {"-c", "umask 000; exec \"$0\" \"$@\"", strace, "-f", "-o", "/dev/null", "-e",
                    "inject=write:signal=KILL:when=1", MARKSTRIP_PATH, "notes.txt"};
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    RunResult killed = run("/bin/sh", options);
    EXPECT_EQ(killed.signal, 9);
    EXPECT_BYTES("\"a\"\r\n", readFile("notes.txt").value_or("<missing>"));
    ASSERT_EQ(::stat("$$mstemp.tmp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// At the copy's name in the file's folder, another user's file is never
// opened, nor changed.
TEST(Markstrip, AnotherUsersFileAtTheCopysNameIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to make";
    TempDir dir;
    writeFile("notes.txt", "\"a\"\r\n");
    writeFile("$$mstemp.tmp", "theirs\r\n");
    ASSERT_EQ(::chown("$$mstemp.tmp", 65534, 65534), 0);
    expectCleanRun(markstrip({"notes.txt"}), "another user's file");
    EXPECT_BYTES("a\r\n", readFile("notes.txt").value_or("<missing>"));
    EXPECT_BYTES("theirs\r\n", readFile("$$mstemp.tmp").value_or("<missing>"));
    struct stat st {};
    ASSERT_EQ(::stat("$$mstemp.tmp", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(listDir(dir.path()), (Names{"$$mstemp.tmp", "notes.txt"}));
}

// Another user's file that the caller may only read, in a folder where the
// caller may make files: read-only to the caller, so it stays as it was, its
// owner's; the cleaned copy stays beside it, private.
TEST(Markstrip, AFileTheCallerMayNotWriteIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to make";
    if (!exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed (util-linux)";
    TempDir dir;
    setMode(dir.path(), 0777);
    writeFile("notes.txt", "\"a\"\r\n");
    setMode("notes.txt", 0644);
    RunOptions options;
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", MARKSTRIP_PATH, "notes.txt"};
    options.env = {{"LC_ALL", "C"}};
    RunResult result = run("/usr/bin/setpriv", options);
    EXPECT_BYTES("Runtime error 5\r\n", result.err);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_BYTES("\"a\"\r\n", readFile("notes.txt").value_or("<missing>"));
    struct stat st {};
    ASSERT_EQ(::stat("notes.txt", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat("$$mstemp.tmp", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A flush that fails: nothing is renamed, and the failure is a write error.
TEST(Markstrip, AFlushThatFailsReplacesNothing)
{
    const char* strace = "/usr/bin/strace";
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    writeFile("notes.txt", "\"a\"\r\n");
    RunOptions options;
    options.args = {"-f", "-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=1", MARKSTRIP_PATH, "notes.txt"};
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    RunResult result = run(strace, options);
    EXPECT_BYTES("Runtime error 101\r\n", result.err);
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_BYTES("\"a\"\r\n", readFile("notes.txt").value_or("<missing>"));
    EXPECT_BYTES("a\r\n", readFile("$$mstemp.tmp").value_or("<missing>"));
}

}  // namespace

namespace {

// ---- Links, stop signals and another user's lock --------------------------------------------

// A file named through a symbolic link (a text kept elsewhere and linked in)
// is cleaned where the link leads, with its copy made in that file's own
// folder; the link stays, and no copy is left in either folder.
TEST(Markstrip, AFileThroughALinkIsCleanedWhereTheLinkLeads)
{
    struct Row {
        const char* name;
        const char* link;
        const char* leadsTo;
    } rows[] = {
        {"a link to a file in another folder", "notes.txt", "kept/real.txt"},
        {"a link in a folder of its own, relative", "links/notes.txt", "../kept/real.txt"},
        {"a link to a link", "notes.txt", "links/second.txt"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        makeDir("kept");
        makeDir("links");
        writeFile("kept/real.txt", "say \"hi\"\r\n");
        setMode("kept/real.txt", 0640);
        std::filesystem::create_symlink("../kept/real.txt", "links/second.txt");
        std::filesystem::create_symlink(row.leadsTo, row.link);
        expectCleanRun(markstrip({row.link}), row.name);
        EXPECT_TRUE(std::filesystem::is_symlink(row.link)) << row.name;
        EXPECT_EQ(std::filesystem::read_symlink(row.link).string(), row.leadsTo) << row.name;
        EXPECT_BYTES("say hi\r\n", readFile("kept/real.txt").value_or("<missing>")) << row.name;
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status("kept/real.txt").permissions()), 0640u) << row.name;
        EXPECT_EQ(listDir("kept"), Names{"real.txt"}) << row.name;
        EXPECT_EQ(listDir("links"), row.link == std::string("links/notes.txt") ? (Names{"notes.txt", "second.txt"})
                                                                               : Names{"second.txt"})
            << row.name;
    }
}

// A stop signal (Ctrl+C, SIGTERM, SIGHUP) removes the copy before the run
// ends: during the copy the file stays as it was, at the rename it is clean;
// either way no copy is left.
TEST(Markstrip, AStopSignalRemovesTheCopy)
{
    const char* strace = "/usr/bin/strace";
    if (!exists(strace))
        GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* call;
        const char* after;
    } rows[] = {
        {"write", "say \"hi\"\r\n"},
        {"rename", "say hi\r\n"},
    };
    for (const Row& row : rows) {
        for (const char* sig : {"INT", "TERM", "HUP"}) {
            std::string name = std::string(row.call) + " " + sig;
            TempDir dir;
            writeFile("notes.txt", "say \"hi\"\r\n");
            RunOptions options;
            options.args = {"-f", "-o", "/dev/null", "-e", "inject=" + std::string(row.call) + ":signal=" + sig,
                            MARKSTRIP_PATH, "notes.txt"};
            options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
            RunResult result = run(strace, options);
            EXPECT_NE(result.signal, 0) << name;
            EXPECT_BYTES(row.after, readFile("notes.txt").value_or("<missing>")) << name;
            EXPECT_EQ(listDir(dir.path()), Names{"notes.txt"}) << name;
        }
    }
}

// Another user who may read the file holds the tools' lock on it all along:
// markstrip waits a while at most, then cleans the file all the same, and is
// done while the lock is still held.
TEST(Markstrip, AnotherUsersLockDelaysButNeverStopsIt)
{
    testsupport::TestUser victim("sgtest-victim");
    testsupport::TestUser other("sgtest-other");
    if (!victim.available() || !other.available())
        GTEST_SKIP() << (victim.available() ? other.why() : victim.why());
    TempDir dir;
    setMode(dir.path(), 0755);
    makeDir("home");
    writeFile("home/notes.txt", "say \"hi\"\r\n");
    setMode("home/notes.txt", 0644);
    victim.own(dir / "home");
    const std::string file = dir / "home/notes.txt";
    testsupport::Attacker holder(other, [file] {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
            for (;;)
                ::pause();
    });
    int probe = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    auto heldByOther = [&] { return ::flock(probe, LOCK_EX | LOCK_NB) != 0 || ::flock(probe, LOCK_UN) != 0; };
    ASSERT_TRUE(waitUntil(heldByOther));
    RunOptions options;
    options.args = {"notes.txt"};
    options.workDir = dir / "home";
    options.timeoutMs = 30000;
    RunResult result = testsupport::runAs(victim, MARKSTRIP_PATH, options);
    EXPECT_FALSE(result.timedOut);
    expectCleanRun(result, "held by another user");
    EXPECT_BYTES("say hi\r\n", readFile(file).value_or("<missing>"));
    EXPECT_TRUE(heldByOther());
    ::close(probe);
}

}  // namespace

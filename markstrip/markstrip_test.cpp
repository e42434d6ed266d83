// markstrip, run as the built program on real files in a fresh directory.

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
// of the run's own. A name that is a link is replaced as a plain file; the
// file it leads to keeps its text.
TEST(Markstrip, ATargetNamedLikeTheTemporaryFileIsCleanedLikeAnyOther)
{
    for (const char* name : {"$$mstemp.tmp", "soft.txt", "hard.txt"}) {
        TempDir dir;
        writeFile("$$mstemp.tmp", "\"keep me\"\r\n");
        std::filesystem::create_symlink("$$mstemp.tmp", "soft.txt");
        std::filesystem::create_hard_link("$$mstemp.tmp", "hard.txt");
        expectCleanRun(markstrip({name}), name);
        EXPECT_BYTES("keep me\r\n", readFile(name).value_or("<missing>")) << name;
        for (const char* other : {"$$mstemp.tmp", "hard.txt"})
            if (std::string(other) != name) {
                EXPECT_BYTES("\"keep me\"\r\n", readFile(other).value_or("<missing>")) << name << ": " << other;
            }
        EXPECT_EQ(listDir(dir.path()), (Names{"$$mstemp.tmp", "hard.txt", "soft.txt"})) << name;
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

}  // namespace

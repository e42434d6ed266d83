#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testsupport.h"

using namespace platform;
using namespace testsupport;

namespace {

std::string appendThroughLayer(const std::string& start, std::string_view added)
{
    writeFile("f", start);
    OpenResult opened = openForAppend("f");
    EXPECT_TRUE(opened.ok());
    EXPECT_EQ(write(opened.file, added), FileStatus::Ok);
    EXPECT_EQ(opened.file.close(), FileStatus::Ok);
    return *readFile("f");
}

TEST(Append, CutsBeforeTheFirstCtrlZAmongTheLast128Bytes)
{
    TempDir dir;
    struct Row {
        const char* name;
        std::string start, expected;
    } rows[] = {
        {"no mark", "abc", "abcNEW"},
        {"mark at the end", "abc\x1A", "abcNEW"},
        {"first of two marks", "a\x1A" "b\x1A" "c", "aNEW"},
        {"mark exactly 128 bytes from the end", "x\x1A" + std::string(127, 'y'), "xNEW"},
        {"mark 129 bytes from the end stays", "x\x1A" + std::string(128, 'y'), "x\x1A" + std::string(128, 'y') + "NEW"},
        {"empty file", "", "NEW"},
    };
    for (const Row& row : rows)
        EXPECT_BYTES(row.expected, appendThroughLayer(row.start, "NEW")) << row.name;
}

TEST(Append, FailsWhenTheFileIsMissing)
{
    TempDir dir;
    EXPECT_EQ(openForAppend("missing").status, FileStatus::NotFound);
    EXPECT_FALSE(exists("missing"));
}

// Appending to a FIFO that nobody reads would fill its buffer and then wait
// for ever; with a reader the bytes reach it.
TEST(Append, ToAFifoOnlyWhileSomebodyReadsIt)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo("fifo", 0666), 0);
    EXPECT_EQ(openForAppend("fifo").status, FileStatus::AccessDenied);
    int reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OpenResult opened = openForAppend("fifo");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(write(opened.file, "line\r\n"), FileStatus::Ok);
    EXPECT_EQ(opened.file.close(), FileStatus::Ok);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_BYTES("line\r\n", std::string(got, 6));
    ::close(reader);
}

TEST(Move, NeverReplacesAnExistingFile)
{
    TempDir dir;
    writeFile("a", "first");
    writeFile("b", "second");
    EXPECT_EQ(moveFile("a", "b"), FileStatus::Exists);
    EXPECT_EQ(*readFile("a"), "first");
    EXPECT_EQ(*readFile("b"), "second");
}

TEST(Move, RenamesAndTreatsTheSameFileAsDone)
{
    TempDir dir;
    writeFile("a", "bytes");
    EXPECT_EQ(moveFile("a", "a"), FileStatus::Ok);
    EXPECT_EQ(*readFile("a"), "bytes");
    EXPECT_EQ(moveFile("a", "./a"), FileStatus::Ok);
    EXPECT_EQ(moveFile("a", "c"), FileStatus::Ok);
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(*readFile("c"), "bytes");
    EXPECT_EQ(moveFile("a", "d"), FileStatus::NotFound);
    EXPECT_EQ(moveFile("c", "nodir/d"), FileStatus::PathNotFound);
}

TEST(Replace, PutsTheNewFileInPlaceInOneStep)
{
    TempDir dir;
    writeFile("new", "new");
    writeFile("list", "old");
    EXPECT_EQ(replaceFile("new", "list"), FileStatus::Ok);
    EXPECT_EQ(*readFile("list"), "new");
    EXPECT_FALSE(exists("new"));
}

TEST(Create, EmptiesAnExistingFileInPlace)
{
    TempDir dir;
    writeFile("track", "music");
    OpenResult holder = openForReading("track");
    ASSERT_TRUE(holder.ok());
    OpenResult created = openForCreate("track");
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.file.close(), FileStatus::Ok);
    // The reader still holds the same file, which is empty now.
    char buf[8];
    EXPECT_EQ(read(holder.file, buf).count, 0u);
    EXPECT_EQ(fileSize(holder.file).size, 0u);
}

TEST(Open, ReadsOnlyRegularFiles)
{
    TempDir dir;
    makeDir("sub");
    ASSERT_EQ(::mkfifo("fifo", 0666), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = dir / "sock";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"sub", "fifo", "/dev/zero", "sock"})
        EXPECT_EQ(openForReading(name).status, FileStatus::AccessDenied) << name;
    ::close(sock);
    EXPECT_EQ(openForReading("missing").status, FileStatus::NotFound);
    EXPECT_EQ(openForReading("").status, FileStatus::NotFound);
    EXPECT_EQ(openForCreate("sub").status, FileStatus::AccessDenied);
    // A FIFO without a reader does not hold a writer up.
    EXPECT_FALSE(openForCreate("fifo").ok());
}

// A name cut at a NUL byte would be another file's: a path holding one names
// no file, for every operation, and the file before the NUL is left alone.
TEST(Names, APathHoldingANulByteNamesNoFile)
{
    TempDir dir;
    writeFile("a", "keep");
    writeFile("b", "other");
    const std::string_view withNul("a\0b", 3);
    EXPECT_FALSE(openForReading(withNul).ok());
    EXPECT_FALSE(openForCreate(withNul).ok());
    EXPECT_FALSE(openForAppend(withNul).ok());
    EXPECT_NE(fileAttributes(withNul).status, FileStatus::Ok);
    EXPECT_NE(deleteFile(withNul), FileStatus::Ok);
    EXPECT_NE(moveFile("b", withNul), FileStatus::Ok);
    EXPECT_NE(moveFile(withNul, "c"), FileStatus::Ok);
    EXPECT_NE(replaceFile("b", withNul), FileStatus::Ok);
    EXPECT_FALSE(isSameFile(withNul, "a"));
    EXPECT_FALSE(hasOtherNames(withNul));
    EXPECT_FALSE(fileIdentity(withNul).known);
    EXPECT_EQ(readFile("a"), "keep");
    EXPECT_EQ(readFile("b"), "other");
    EXPECT_EQ(listDir("."), (std::vector<std::string>{"a", "b"}));
}

// One directory or file under every spelling and through a link; another
// one, or nothing, differs.
TEST(Identity, IsTheSameForEveryNameOfOneFile)
{
    TempDir dir;
    makeDir("m");
    makeDir("n");
    writeFile("m/a", "");
    ASSERT_EQ(::symlink("m", "l"), 0);
    const FileIdentity m = fileIdentity("m");
    ASSERT_TRUE(m.known);
    for (const char* name : {"m/", "./m", "m/.", "m//", "l", "n/../m", "m/../m/"})
        EXPECT_EQ(fileIdentity(name), m) << name;
    EXPECT_EQ(fileIdentity("."), fileIdentity("./"));
    EXPECT_EQ(fileIdentity("."), fileIdentity(dir.path()));
    EXPECT_NE(fileIdentity("n"), m);
    EXPECT_NE(fileIdentity("m/a"), m);
    EXPECT_EQ(fileIdentity("l/a"), fileIdentity("m/a"));
    EXPECT_FALSE(fileIdentity("missing").known);
    EXPECT_FALSE(fileIdentity("").known);
}

TEST(Attributes, FollowTheOwnersWriteBitNameAndKind)
{
    TempDir dir;
    writeFile("plain", "");
    writeFile(".hidden", "");
    writeFile("locked", "");
    setMode("locked", 0444);
    makeDir("sub");
    ASSERT_EQ(::symlink("plain", "link"), 0);
    struct Row {
        const char* name;
        unsigned bits;
    } rows[] = {
        {"plain", attr::archive},
        {".hidden", attr::archive | attr::hidden},
        {"locked", attr::archive | attr::readOnly},
        {"sub", attr::directory},
        {"link", attr::archive},
        {"/dev/null", attr::system},
    };
    for (const Row& row : rows) {
        AttributeResult got = fileAttributes(row.name);
        EXPECT_EQ(got.status, FileStatus::Ok) << row.name;
        EXPECT_EQ(got.attributes, row.bits) << row.name;
    }
    EXPECT_EQ(fileAttributes("missing").status, FileStatus::NotFound);
}

TEST(Attributes, CopyPermissionsGivesTheModeBitsOnly)
{
    TempDir dir;
    struct Row {
        const char* name;
        unsigned from, expected;
    } rows[] = {
        {"private", 0600, 0600},
        {"shared and executable", 0755, 0755},
        {"read-only", 0444, 0444},
        {"set-user-id and sticky bits are not carried", 04751 | 01000, 0751},
    };
    for (const Row& row : rows) {
        writeFile("old", "");
        writeFile("new", "");
        ASSERT_EQ(::chmod("old", row.from), 0) << row.name;
        ASSERT_EQ(::chmod("new", 0666), 0) << row.name;
        EXPECT_EQ(copyPermissions("old", "new"), FileStatus::Ok) << row.name;
        struct stat st {};
        ASSERT_EQ(::stat("new", &st), 0) << row.name;
        EXPECT_EQ(st.st_mode & 07777, row.expected) << row.name;
    }
    // Root gives the new file the old one's owner and group, who would
    // otherwise lose the use of a private file.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown("old", 1234, 5678), 0);
        ASSERT_EQ(::chmod("old", 0600), 0);
        EXPECT_EQ(copyPermissions("old", "new"), FileStatus::Ok);
        struct stat st {};
        ASSERT_EQ(::stat("new", &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(copyPermissions("missing", "new"), FileStatus::NotFound);
    EXPECT_EQ(copyPermissions("old", "missing"), FileStatus::NotFound);
    EXPECT_EQ(copyPermissions("old", "nodir/new"), FileStatus::PathNotFound);
}

TEST(ReadWrite, SeekSizeAndSetSize)
{
    TempDir dir;
    OpenResult created = openForCreate("f");
    ASSERT_TRUE(created.ok());
    ASSERT_EQ(write(created.file, "0123456789"), FileStatus::Ok);
    EXPECT_EQ(fileSize(created.file).size, 10u);
    EXPECT_EQ(setFileSize(created.file, 4), FileStatus::Ok);
    ASSERT_EQ(created.file.close(), FileStatus::Ok);
    OpenResult opened = openForReading("f");
    ASSERT_TRUE(opened.ok());
    char buf[16];
    ASSERT_EQ(seek(opened.file, 2), FileStatus::Ok);
    ReadResult got = read(opened.file, buf);
    EXPECT_EQ(std::string(buf, got.count), "23");
    got = readAt(opened.file, 1, std::span<char>(buf, 2));
    EXPECT_EQ(std::string(buf, got.count), "12");
    EXPECT_EQ(deleteFile("f"), FileStatus::Ok);
    EXPECT_EQ(deleteFile("f"), FileStatus::NotFound);
}

}  // namespace

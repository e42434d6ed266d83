#include "files.h"

#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport.h"
#include "tmpfsmount.h"

using namespace platform;
using namespace testsupport;

namespace {

// Gives the bytes of a file that held start after added went through openForAppend and write. The
// cut at 0x1A happens inside the open, so it shows in the result even though write knows nothing
// of it. The checks are EXPECT because a gtest ASSERT returns without a value and would not
// compile in a function that returns a string.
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
    // The two rows with 'y' pin the edge of the window. With 127 of them the file is 129 bytes
    // long, so the last 128 begin at offset 1, on the mark, and the cut leaves "x". With 128 the
    // file is 130 bytes, the window begins at offset 2, and the mark at offset 1 stays.
    struct Row {
        const char* name;
        // In the row with two marks the literal is split after each \x1A because b and c are hex
        // digits: unsplit, the escape would take them in as part of its number.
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

// The failed open must also leave no empty file behind, hence the second check.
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
    // O_NONBLOCK lets this open return at once although no writer exists yet; a blocking open
    // would hang the test here, since the writer comes later in the same thread.
    int reader = ::open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OpenResult opened = openForAppend("fifo");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(write(opened.file, "line\r\n"), FileStatus::Ok);
    EXPECT_EQ(opened.file.close(), FileStatus::Ok);
    char got[16] = {};
    // The six bytes already lie in the FIFO's buffer after the writer has closed, so the read gets
    // them without waiting.
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_BYTES("line\r\n", std::string(got, 6));
    ::close(reader);
}

// The contents of both files are compared because a refused move must leave the source in place as
// well as the target.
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
    // The same file under another spelling: comparing the two strings would not recognise it, so
    // the move has to look at the file itself.
    EXPECT_EQ(moveFile("a", "./a"), FileStatus::Ok);
    EXPECT_EQ(moveFile("a", "c"), FileStatus::Ok);
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(*readFile("c"), "bytes");
    // "a" has become "c" by now, so the source is missing. The next line has a good source but a
    // missing directory in the target, which is told apart as PathNotFound.
    EXPECT_EQ(moveFile("a", "d"), FileStatus::NotFound);
    EXPECT_EQ(moveFile("c", "nodir/d"), FileStatus::PathNotFound);
}

// Unlike moveFile, the target exists here and gives way. The source name must be gone afterwards,
// as this is a rename and not a copy.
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
    // Opened before the create, so that this descriptor stays on the original file. Had
    // openForCreate deleted the name and made a new file, the holder would still read the five
    // bytes of "music".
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
    // Binding the socket is what makes the entry "sock" in the directory; no connection is needed
    // for the open to be tried on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"sub", "fifo", "/dev/zero", "sock"})
        EXPECT_EQ(openForReading(name).status, FileStatus::AccessDenied) << name;
    ::close(sock);
    EXPECT_EQ(openForReading("missing").status, FileStatus::NotFound);
    EXPECT_EQ(openForReading("").status, FileStatus::NotFound);
    // A directory is reported as AccessDenied for writing just as for reading, not as Other.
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
    // The length is given because a string_view made from the literal alone would stop at the NUL
    // and be plain "a", and the test would then work on the real file.
    const std::string_view withNul("a\0b", 3);
    EXPECT_FALSE(openForReading(withNul).ok());
    EXPECT_FALSE(openForCreate(withNul).ok());
    EXPECT_FALSE(openForAppend(withNul).ok());
    EXPECT_NE(fileAttributes(withNul).status, FileStatus::Ok);
    EXPECT_NE(deleteFile(withNul), FileStatus::Ok);
    // Each call would do visible harm or give another answer with the name cut to "a": the replace
    // would put "other" into "a", the second move would turn "a" into "c", and isSameFile would be
    // true. "b" serves as a good source, so that the bad name alone can be the cause of a failure.
    EXPECT_NE(moveFile("b", withNul), FileStatus::Ok);
    EXPECT_NE(moveFile(withNul, "c"), FileStatus::Ok);
    EXPECT_NE(replaceFile("b", withNul), FileStatus::Ok);
    EXPECT_FALSE(isSameFile(withNul, "a"));
    EXPECT_FALSE(hasOtherNames(withNul));
    EXPECT_FALSE(fileIdentity(withNul).known);
    EXPECT_EQ(readFile("a"), "keep");
    EXPECT_EQ(readFile("b"), "other");
    // The full listing also catches a stray new file, such as "c" or one made under a part of the
    // bad name.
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
    // Trailing slashes, dots, a detour over a sibling and the link "l" must all give the same
    // device and inode, since the identity comes from the file and not from the text of the name.
    for (const char* name : {"m/", "./m", "m/.", "m//", "l", "n/../m", "m/../m/"})
        EXPECT_EQ(fileIdentity(name), m) << name;
    EXPECT_EQ(fileIdentity("."), fileIdentity("./"));
    EXPECT_EQ(fileIdentity("."), fileIdentity(dir.path()));
    EXPECT_NE(fileIdentity("n"), m);
    // A directory and a file inside it share the device, so the inode has to tell them apart.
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
    // The expected bits are compared as a whole, so an extra bit fails too. "link" has the bits of
    // "plain" because links are followed, and "/dev/null" has system without archive because it is
    // no regular file.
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

// The attributes that another user (uid 65534) finds at a name, from a child
// that has become that user; 0xFF when the look failed.
unsigned attributesForAnotherUser(const std::string& path)
{
    // The user is changed in a child because a process that has given up root cannot take it back,
    // and the tests that follow still need it.
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once setuid has dropped root, setgid to another group would be
        // refused. 0xFE marks a failed change, apart from the 0xFF of a failed look.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(0xFE);
        // The result travels as the exit code, which holds eight bits. All attribute bits together
        // make 0x37, so they fit and cannot be mistaken for 0xFE or 0xFF. _exit is used so that
        // the child does not run the parent's destructors or exit handlers.
        AttributeResult got = fileAttributes(path);
        ::_exit(got.status == FileStatus::Ok ? static_cast<int>(got.attributes) : 0xFF);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status)) : 0xFF;
}

// A file that the caller may not write is read-only too, whatever its
// owner's write bit says: another user's file, open to the caller for
// reading only.
TEST(Attributes, AFileTheCallerMayNotWriteIsReadOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files that belong to another user (uid 65534)";
    TempDir dir;
    // The other user needs search permission on the directory to reach "f" at all; without it the
    // look would fail and the file's own mode would not be tested.
    setMode(dir.path(), 0755);
    // In the first row the owner's write bit is set, yet the caller is neither the owner nor root,
    // so 0644 gives it reading alone and readOnly is expected. The third row has the same mode but
    // the caller owns the file, and the bit goes away.
    struct Row {
        const char* name;
        unsigned mode, owner, bits;
    } rows[] = {
        {"another user's file, writable by its owner only", 0644, 0, attr::archive | attr::readOnly},
        {"another user's file that everybody may write", 0666, 0, attr::archive},
        {"the caller's own file", 0644, 65534, attr::archive},
        {"the caller's own file, its write bit clear", 0444, 65534, attr::archive | attr::readOnly},
    };
    for (const Row& row : rows) {
        writeFile("f", "");
        ASSERT_EQ(::chown("f", row.owner, row.owner), 0) << row.name;
        setMode("f", row.mode);
        EXPECT_EQ(attributesForAnotherUser(dir / "f"), row.bits) << row.name;
        // Removed so that the next row starts from a fresh file, not one that has the last row's
        // owner and mode.
        ASSERT_EQ(::unlink("f"), 0);
    }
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
        // Each row makes its files anew: the row before may have left them
        // read-only, which only root could write again.
        ::unlink("old");
        ::unlink("new");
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
    // The file was cut to "0123", so a read of up to 16 bytes from offset 2 delivers just "23": a
    // short count at the end of the file is no error.
    ASSERT_EQ(seek(opened.file, 2), FileStatus::Ok);
    ReadResult got = read(opened.file, buf);
    EXPECT_EQ(std::string(buf, got.count), "23");
    // The read before left the offset at the end of the file. readAt takes its own offset, so it
    // still finds the two bytes at 1, "12".
    got = readAt(opened.file, 1, std::span<char>(buf, 2));
    EXPECT_EQ(std::string(buf, got.count), "12");
    EXPECT_EQ(deleteFile("f"), FileStatus::Ok);
    EXPECT_EQ(deleteFile("f"), FileStatus::NotFound);
}

}  // namespace

// ---- Files a tool makes for itself, appends and locks ----------------------------

namespace {

// Uses lstat so that a symbolic link at the name shows its own mode and cannot pass for a private
// file by way of its target.
unsigned modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A user that is not the caller, for files that belong to somebody else;
// only root can make them.
constexpr uid_t otherUser = 65534;

}  // namespace

TEST(PrivateFile, IsNewAndPrivateAndTakesAnotherNameWhenItsOwnIsTaken)
{
    TempDir dir;
    writeFile("victim", "keep me");
    ASSERT_EQ(::symlink("victim", "probe"), 0);
    writeFile("probe.x", "");

    PrivateFile first = createPrivateFile("", "fresh");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.path, "fresh");
    EXPECT_EQ(modeOf("fresh"), 0600u);

    // A link at the name is never followed; the file gets a name of its own:
    // the name, ".", and six letters and digits drawn at random.
    auto randomName = [&](const std::string& path) {
        std::string prefix = dir / "probe.";
        if (path.size() != prefix.size() + 6 || path.compare(0, prefix.size(), prefix) != 0)
            return false;
        return path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                      prefix.size()) == std::string::npos;
    };
    PrivateFile second = createPrivateFile(dir.path(), "probe");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(randomName(second.path)) << second.path;
    EXPECT_EQ(write(second.file, "new"), FileStatus::Ok);
    EXPECT_EQ(*readFile("victim"), "keep me");

    PrivateFile third = createPrivateFile(dir.path() + "/", "probe");
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(randomName(third.path)) << third.path;
    EXPECT_NE(third.path, second.path);

    EXPECT_EQ(createPrivateFile("missing-dir", "x").status, FileStatus::PathNotFound);
    EXPECT_EQ(createPrivateFile("", std::string(256, 'n')).status, FileStatus::AccessDenied);
    // Where no message shows the name, a longer path is allowed.
    makeDir(std::string(200, 'd'));
    PrivateFile longer = createPrivateFile(std::string(200, 'd'), std::string(60, 'n'), longestHostPath);
    ASSERT_TRUE(longer.ok());
    EXPECT_EQ(longer.path, std::string(200, 'd') + "/" + std::string(60, 'n'));
    EXPECT_EQ(modeOf(longer.path), 0600u);
    EXPECT_EQ(createPrivateFile("", std::string(20, 'm'), 19).status, FileStatus::AccessDenied);
}

TEST(Append, WritesAtTheEndWhateverTheOffsetAndCreatesOnlyWhenAsked)
{
    TempDir dir;
    // The result is a temporary, so its file is closed and its lock released at the end of this
    // statement.
    EXPECT_EQ(openForAppend("new", {.createWhenMissing = true}).status, FileStatus::Ok);
    EXPECT_EQ(*readFile("new"), "");

    writeFile("f", "abc");
    OpenResult opened = openForAppend("f");
    ASSERT_TRUE(opened.ok());
    // Bytes that another program appends meanwhile are never written over.
    int other = ::open("f", O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    // This writer takes no lock and is not held up, since the tools' lock is advisory. The file is
    // now "abcXY", longer than when the layer opened it.
    ASSERT_EQ(::write(other, "XY", 2), 2);
    ::close(other);
    // Moving the offset to 0 succeeds but has no effect on where the write lands: O_APPEND places
    // it at the end, behind "XY".
    EXPECT_EQ(seek(opened.file, 0), FileStatus::Ok);
    EXPECT_EQ(write(opened.file, "NEW"), FileStatus::Ok);
    EXPECT_EQ(opened.file.close(), FileStatus::Ok);
    EXPECT_BYTES("abcXYNEW", *readFile("f"));
}

// The owner's write bit clear is the read-only attribute, for root as well.
TEST(Append, RefusesAReadOnlyFile)
{
    TempDir dir;
    writeFile("ro", "old");
    setMode("ro", 0444);
    EXPECT_EQ(openForAppend("ro").status, FileStatus::AccessDenied);
    EXPECT_EQ(*readFile("ro"), "old");
}

TEST(Append, WholeOrNotAtAllOnAFullDisk)
{
    TempDir dir;
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    writeFile("small/f", "abc");
    OpenResult opened = openForAppend("small/f");
    ASSERT_TRUE(opened.ok());
    // This append fits and must survive the failure that follows, which shows that the file is
    // taken back to 3 + 6 = 9 bytes and not to its size at the open.
    EXPECT_EQ(appendWhole(opened.file, "line\r\n"), FileStatus::Ok);
    // Far more than the file system holds: nothing of it stays.
    EXPECT_EQ(appendWhole(opened.file, std::string(200 * 1024, 'x')), FileStatus::NoSpace);
    EXPECT_EQ(opened.file.close(), FileStatus::Ok);
    EXPECT_BYTES("abcline\r\n", *readFile("small/f"));
}

TEST(Trust, OwnFileRefusesLinksAndOtherUsersFiles)
{
    TempDir dir;
    writeFile("mine", "m");
    writeFile("target", "t");
    ASSERT_EQ(::symlink("target", "link"), 0);
    EXPECT_TRUE(openForReading("mine", Trust::OwnFile).ok());
    EXPECT_TRUE(openForReading("link").ok());
    EXPECT_EQ(openForReading("link", Trust::OwnFile).status, FileStatus::AccessDenied);
    EXPECT_EQ(openForAppend("link", {.trust = Trust::OwnFile}).status, FileStatus::AccessDenied);
    // With OwnFile a missing file may still be made: the new one belongs to the caller, so it
    // meets the condition.
    EXPECT_EQ(openForAppend("gone", {.createWhenMissing = true, .trust = Trust::OwnFile}).status, FileStatus::Ok);
    EXPECT_EQ(*readFile("target"), "t");
    // The entry itself counts for AnyFile, while OwnFile turns the same link down. Callers that
    // ask for different trust can therefore get different answers for one name.
    EXPECT_TRUE(entryExists("link"));
    EXPECT_FALSE(entryExists("link", Trust::OwnFile));
    EXPECT_TRUE(entryExists("mine", Trust::OwnFile));
    EXPECT_FALSE(entryExists("nothing"));
    // A second name made by a hard link leads to a file kept elsewhere.
    ASSERT_EQ(::link("target", "hard"), 0);
    EXPECT_EQ(openForReading("hard", Trust::OwnFile).status, FileStatus::AccessDenied);
    EXPECT_EQ(openForAppend("hard", {.trust = Trust::OwnFile}).status, FileStatus::AccessDenied);
    EXPECT_FALSE(entryExists("hard", Trust::OwnFile));
    EXPECT_TRUE(openForReading("hard").ok());

    // Placed after the checks that any user can run, so that without root just the part about
    // another user's file is left out.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to make";
    writeFile("theirs", "x");
    ASSERT_EQ(::chown("theirs", otherUser, otherUser), 0);
    EXPECT_TRUE(openForReading("theirs").ok());
    EXPECT_EQ(openForReading("theirs", Trust::OwnFile).status, FileStatus::AccessDenied);
    // Asking to create the file does not help against one that exists and belongs to somebody
    // else.
    EXPECT_EQ(openForAppend("theirs", {.createWhenMissing = true, .trust = Trust::OwnFile}).status,
              FileStatus::AccessDenied);
    EXPECT_FALSE(entryExists("theirs", Trust::OwnFile));
    EXPECT_EQ(*readFile("theirs"), "x");
}

// A file replaced by a rename just as it is opened has lost its one name,
// not gained a second: it is still the caller's own file (a peer that keeps
// a file up to date by renames must never make it look foreign).
TEST(Trust, OwnFileReplacedAsItIsOpenedIsStillOwn)
{
    TempDir dir;
    writeFile("f", "0");
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        for (int i = 0; !stop; ++i) {
            writeFile("f.new", std::to_string(i));
            (void)::rename("f.new", "f");
        }
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i)
        refused += openForReading("f", Trust::OwnFile).status != FileStatus::Ok;
    stop = true;
    replacer.join();
    EXPECT_EQ(refused, 0) << "of 20000 opens";
}

TEST(Lock, ASecondRunWaitsOrIsRefused)
{
    TempDir dir;
    writeFile("list", "a");
    OpenResult held = openForReadingLocked("list");
    ASSERT_TRUE(held.ok());
    // The second lock is refused although both come from one process: it is held by the open file,
    // not by the process. That is why one process can play two runs here.
    EXPECT_EQ(lockPath("list", LockWait::DontWait).status, FileStatus::Busy);
    EXPECT_TRUE(lockPath(".", LockWait::DontWait).ok());  // a directory can be locked too
    EXPECT_EQ(held.file.close(), FileStatus::Ok);
    // Closing the first file was enough to free the lock; there is no separate unlock call.
    EXPECT_TRUE(lockPath("list", LockWait::DontWait).ok());
}

// A run that replaces the file while another waits for its lock leaves the
// name on a new file: the waiting run gets the new one.
TEST(Lock, AWaitingAppendReachesTheFileThatReplacedTheOldOne)
{
    TempDir dir;
    writeFile("list", "old\r\n");
    OpenResult held = openForReadingLocked("list");
    ASSERT_TRUE(held.ok());
    // The appender needs a thread of its own because openForAppend blocks until held is closed
    // further down.
    std::thread appender([] {
        OpenResult appended = openForAppend("list");
        ASSERT_TRUE(appended.ok());
        EXPECT_EQ(appendWhole(appended.file, "added\r\n"), FileStatus::Ok);
        EXPECT_EQ(appended.file.close(), FileStatus::Ok);
    });
    // The appender is waiting for the lock (it cannot have written yet).
    pauseMs(50);
    EXPECT_BYTES("old\r\n", *readFile("list"));
    writeFile("new", "new\r\n");
    // The rename goes through while the lock is held, as the lock belongs to the old file and not
    // to the name. From here on the appender waits on a file that "list" no longer leads to.
    ASSERT_EQ(replaceFile("new", "list"), FileStatus::Ok);
    // Wakes the appender. Had it kept the file it waited for, "added" would have gone into the
    // replaced one and been lost.
    EXPECT_EQ(held.file.close(), FileStatus::Ok);
    appender.join();
    EXPECT_BYTES("new\r\nadded\r\n", *readFile("list"));
}

TEST(Adopt, GivesPermissionsOwnerAndTimes)
{
    TempDir dir;
    writeFile("model", "m");
    setMode("model", 0640);
    // utimensat takes the access time first and the modification time second. The odd nanoseconds
    // show whether the part below a second is carried over.
    struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "model", times, 0), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown("model", otherUser, otherUser), 0);
    }
    // Taken once as a plain value and used for both copies below, so the model need not be open.
    FileInfo model = fileInfo("model");
    ASSERT_TRUE(model.ok());

    PrivateFile copy = createPrivateFile("", "copy");
    ASSERT_TRUE(copy.ok());
    AdoptResult adopted = adoptAttributes(copy.file, model, true);
    EXPECT_EQ(adopted.status, FileStatus::Ok);
    EXPECT_EQ(adopted.ownerKept, true);  // root gives it away; others own the model already
    struct stat st {};
    ASSERT_EQ(::stat("copy", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, root ? otherUser : ::geteuid());
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);

    PrivateFile plain = createPrivateFile("", "plain");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(adoptAttributes(plain.file, model, false).status, FileStatus::Ok);
    ASSERT_EQ(::stat("plain", &st), 0);
    // Without withTimes the file keeps the time of its making, while its permissions are still
    // taken from the model.
    EXPECT_NE(st.st_mtim.tv_sec, 1100000000);
}

namespace {

// Copies all of from into to with copyBytes, a buffer at a time; the status
// of the first failed step, or Ok.
FileStatus copyAll(File& from, File& to, std::size_t bufferSize, std::uint64_t& moved)
{
    std::string buffer(bufferSize, '\0');
    moved = 0;
    for (;;) {
        ReadResult step = copyBytes(from, to, std::span<char>(buffer.data(), buffer.size()));
        if (step.status != FileStatus::Ok)
            return step.status;
        if (step.count == 0)
            return FileStatus::Ok;
        EXPECT_LE(step.count, bufferSize);
        moved += step.count;
    }
}

}  // namespace

// Inside the host (two files of one file system) or through the buffer (a
// destination opened for appending, which the host's copy refuses): the
// same bytes, both offsets moved on, so that a write that follows lands
// after them.
TEST(CopyBytes, MovesEveryByteFromOffsetToOffset)
{
    TempDir dir;
    // 200017 is a multiple of none of the buffer sizes, so each run ends in a short step: with
    // 65536 three full steps leave 3409 bytes, with 1000 there are 17 left.
    std::string bytes(200000 + 17, '\0');
    // i * 31 alone repeats after 256 bytes, so a block copied to the wrong place could go
    // unnoticed. Adding i / 4096 shifts the pattern by one for each block of 4096 and makes the
    // blocks differ.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 4096);
    writeFile("source", "skip" + bytes);
    struct Row {
        const char* name;
        bool append;
        std::size_t buffer;
    };
    for (const Row& row : {Row{"kernel copy, 64 KiB steps", false, 65536}, Row{"through the buffer", true, 65536},
                           Row{"odd steps", false, 1000}, Row{"odd steps through the buffer", true, 999}}) {
        SCOPED_TRACE(row.name);
        OpenResult from = openForReading("source");
        ASSERT_TRUE(from.ok());
        // Skips the four bytes of "skip", so that a copy that started at the beginning of the file
        // and not at the current offset would show.
        ASSERT_EQ(seek(from.file, 4), FileStatus::Ok);
        writeFile("copy", row.append ? "head" : "");
        OpenResult to = row.append ? openForAppend("copy") : openForCreate("copy");
        ASSERT_TRUE(to.ok());
        std::uint64_t moved = 0;
        EXPECT_EQ(copyAll(from.file, to.file, row.buffer, moved), FileStatus::Ok);
        EXPECT_EQ(moved, bytes.size());
        // Lands right behind the copied bytes only if the copy moved the destination's offset on,
        // at least for the file opened without O_APPEND.
        EXPECT_EQ(write(to.file, "tail"), FileStatus::Ok);
        EXPECT_EQ(to.file.close(), FileStatus::Ok);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 200 KB
        // each.
        EXPECT_TRUE(*readFile("copy") == (row.append ? "head" : "") + bytes + "tail") << "the copy's bytes differ";
    }
}

TEST(CopyBytes, FullDiskIsNoSpace)
{
    TempDir dir;
    TmpfsMount small(dir / "small", "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << small.why();
    // The source lies outside the small file system, so its 256 KiB do not use up the 64 KiB meant
    // for the copy.
    writeFile("source", std::string(256 * 1024, 'x'));
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "opened for appending" : "opened for creating");
        OpenResult from = openForReading("source");
        ASSERT_TRUE(from.ok());
        // Empties the copy again, which gives the second round back the space that the first one
        // had filled.
        writeFile(dir / "small/copy", "");
        OpenResult to = append ? openForAppend(dir / "small/copy") : openForCreate(dir / "small/copy");
        ASSERT_TRUE(to.ok());
        std::uint64_t moved = 0;
        EXPECT_EQ(copyAll(from.file, to.file, 65536, moved), FileStatus::NoSpace);
        // Part of the bytes may have arrived before the disk was full; copyBytes, unlike
        // appendWhole, does not take them back.
        EXPECT_LT(moved, 256u * 1024);
    }
}

// ---- Working through descriptors ---------------------------------------------------------

// A name swapped after the open (for another file, for a link to the file
// itself) never counts as the open file, and nothing done through the
// descriptor reaches what the name holds now.
TEST(Descriptors, ANameCountsOnlyWhileItHoldsTheOpenFileItself)
{
    TempDir dir;
    writeFile("f", "first");
    OpenResult opened = openForReading("f");
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(namesOpenFile("f", opened.file));
    EXPECT_EQ(fileIdentity(opened.file), fileIdentity("f"));
    EXPECT_EQ(fileInfo(opened.file).links, 1u);

    ASSERT_EQ(::rename("f", "kept"), 0);
    ASSERT_EQ(::symlink("kept", "f"), 0);  // a link to the very file
    EXPECT_FALSE(namesOpenFile("f", opened.file));
    EXPECT_EQ(deleteName("f", opened.file), FileStatus::Other);
    EXPECT_TRUE(exists("f"));
    ASSERT_EQ(::unlink("f"), 0);
    writeFile("f", "another file");
    EXPECT_FALSE(namesOpenFile("f", opened.file));
    EXPECT_EQ(deleteName("f", opened.file), FileStatus::Other);

    // Reopened for writing, it is the file first opened, now named kept.
    OpenResult again = reopenFile(opened.file, true);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(setFileSize(again.file, 0), FileStatus::Ok);
    EXPECT_EQ(write(again.file, "rewritten"), FileStatus::Ok);
    EXPECT_EQ(again.file.close(), FileStatus::Ok);
    EXPECT_BYTES("rewritten", *readFile("kept"));
    EXPECT_BYTES("another file", *readFile("f"));
    EXPECT_TRUE(namesOpenFile("kept", opened.file));
    EXPECT_EQ(deleteName("kept", opened.file), FileStatus::Ok);
    EXPECT_FALSE(exists("kept"));
    EXPECT_EQ(fileInfo(opened.file).links, 0u);
}

// A reopen for reading starts at the file's first byte, wherever the first
// descriptor stands, and reads the very file opened, not what its name holds.
TEST(Descriptors, ReopenForReadingReadsTheVeryFileFromItsStart)
{
    TempDir dir;
    writeFile("f", "the file's bytes");
    OpenResult opened = openForReading("f");
    ASSERT_TRUE(opened.ok());
    char skipped[4];
    ASSERT_EQ(read(opened.file, skipped).count, sizeof skipped);
    ASSERT_EQ(::rename("f", "moved"), 0);
    writeFile("f", "somebody's file");
    OpenResult again = reopenFile(opened.file, false);
    ASSERT_TRUE(again.ok());
    char buffer[64];
    ReadResult got = read(again.file, buffer);
    ASSERT_EQ(got.status, FileStatus::Ok);
    EXPECT_BYTES("the file's bytes", std::string(buffer, got.count));
    EXPECT_EQ(write(again.file, "x"), FileStatus::WriteFault);  // opened for reading only
}

// What fileInfo tells of an open file: which file it is, its names, and the
// host's change time, which setting the times leaves as it is.
TEST(Descriptors, FileInfoOfAnOpenFile)
{
    TempDir dir;
    writeFile("f", "abc");
    OpenResult opened = openForReading("f");
    ASSERT_TRUE(opened.ok());
    struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "f", times, 0), 0);
    FileInfo info = fileInfo(opened.file);
    ASSERT_TRUE(info.ok());
    struct stat st {};
    ASSERT_EQ(::stat("f", &st), 0);
    EXPECT_EQ(info.identity(), fileIdentity("f"));
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.modified.seconds, 946684800);
    EXPECT_EQ(info.changed.seconds, st.st_ctim.tv_sec);
    EXPECT_EQ(info.changed.nanoseconds, st.st_ctim.tv_nsec);
    EXPECT_NE(info.changed.seconds, info.modified.seconds);
    ASSERT_EQ(::link("f", "g"), 0);
    EXPECT_EQ(fileInfo(opened.file).links, 2u);
    File closed;
    EXPECT_FALSE(fileInfo(closed).ok());
    EXPECT_FALSE(fileIdentity(closed).known);
    EXPECT_FALSE(fileInfo(closed).identity().known);
}

TEST(Descriptors, ReopenRefusesWhatIsNoRegularFile)
{
    TempDir dir;
    makeDir("d");
    int fd = ::open("d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    File directory(fd);
    EXPECT_EQ(reopenFile(directory, false).status, FileStatus::AccessDenied);
    ASSERT_EQ(::mkfifo("p", 0600), 0);
    fd = ::open("p", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    File fifo(fd);
    EXPECT_EQ(reopenFile(fifo, false).status, FileStatus::AccessDenied);
    File closed;
    EXPECT_FALSE(reopenFile(closed, false).ok());
}

// The new name holds the open file whatever its old name holds by now, and
// never replaces a file; a file without a name left gets none.
TEST(Descriptors, LinkNameGivesTheOpenFileANewNameAndNeverReplaces)
{
    TempDir dir;
    writeFile("copy", "the copy's bytes");
    OpenResult opened = openForReading("copy");
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(::rename("copy", "moved"), 0);
    writeFile("copy", "somebody's file");
    writeFile("taken", "taken");

    EXPECT_EQ(linkName(opened.file, "taken"), FileStatus::Exists);
    EXPECT_BYTES("taken", *readFile("taken"));
    EXPECT_EQ(linkName(opened.file, "track"), FileStatus::Ok);
    EXPECT_BYTES("the copy's bytes", *readFile("track"));
    EXPECT_TRUE(namesOpenFile("track", opened.file));
    EXPECT_EQ(fileInfo(opened.file).links, 2u);

    ASSERT_EQ(::unlink("moved"), 0);
    ASSERT_EQ(::unlink("track"), 0);
    EXPECT_NE(linkName(opened.file, "again"), FileStatus::Ok);
    EXPECT_FALSE(exists("again"));
}

// linkOpenFile chooses the name as createPrivateFile does: the plain one
// when it is free, another beside a taken one, which stays as it was.
TEST(Descriptors, LinkOpenFileTakesAFreeNameBesideATakenOne)
{
    TempDir dir;
    makeDir("dest");
    writeFile("dest/new", "somebody's file");
    PrivateFile made = createPrivateFile("", "made");
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(write(made.file, "mine"), FileStatus::Ok);
    PathResult first = linkOpenFile(made.file, "dest", "new");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.path.rfind("dest/new.", 0), 0u) << first.path;
    EXPECT_EQ(first.path.size(), std::string("dest/new.").size() + 6) << first.path;
    EXPECT_TRUE(namesOpenFile(first.path, made.file));
    EXPECT_BYTES("somebody's file", *readFile("dest/new"));
    ASSERT_EQ(::unlink("dest/new"), 0);
    PathResult second = linkOpenFile(made.file, "dest", "new");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.path, "dest/new");
    EXPECT_BYTES("mine", *readFile("dest/new"));
    releaseRunFile(first.path);
    releaseRunFile(second.path);
    EXPECT_EQ(linkOpenFile(made.file, "missing", "new").status, FileStatus::PathNotFound);
}

TEST(Descriptors, CreateNewFileIsExclusiveAndPrivate)
{
    TempDir dir;
    writeFile("victim", "the victim's bytes");
    ASSERT_EQ(::symlink("victim", "link"), 0);
    writeFile("taken", "taken");
    EXPECT_EQ(createNewFile("link").status, FileStatus::Exists);
    EXPECT_EQ(createNewFile("taken").status, FileStatus::Exists);
    EXPECT_BYTES("the victim's bytes", *readFile("victim"));
    EXPECT_BYTES("taken", *readFile("taken"));
    OpenResult made = createNewFile("new");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(write(made.file, "x"), FileStatus::Ok);
    struct stat st {};
    ASSERT_EQ(::stat("new", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(createNewFile(std::string_view("a\0b", 3)).status, FileStatus::NotFound);
}

// The lock that lockPath takes: a second holder is refused while the first
// holds it, and gets it once the first has closed.
TEST(Descriptors, LockFileIsTheLockOfLockPath)
{
    TempDir dir;
    writeFile("f", "");
    OpenResult first = lockPath("f");
    ASSERT_TRUE(first.ok());
    OpenResult other = openForReading("f");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(lockFile(other.file, LockWait::DontWait), FileStatus::Busy);
    EXPECT_EQ(first.file.close(), FileStatus::Ok);
    EXPECT_EQ(lockFile(other.file, LockWait::DontWait), FileStatus::Ok);
    EXPECT_EQ(lockPath("f", LockWait::DontWait).status, FileStatus::Busy);
}

namespace {

// ---- Names nobody can take in advance, and locks of other users -----------------------

// Every name that a run of this process would have got from a count: the
// name, name.PID and name.PID-1 to name.PID-98, made in advance (by another
// user, where the test may make one): the file is made all the same.
TEST(PrivateFile, NamesMadeInAdvanceDoNotStopIt)
{
    TempDir dir;
    std::string pid = std::to_string(::getpid());
    std::vector<std::string> taken = {"t", "t." + pid};
    for (int n = 1; n <= 98; ++n)
        taken.push_back("t." + pid + "-" + std::to_string(n));
    for (const std::string& name : taken) {
        writeFile(name, "theirs");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(name.c_str(), otherUser, otherUser), 0);
        }
    }
    for (int run = 0; run < 50; ++run) {
        PrivateFile made = createPrivateFile(dir.path(), "t");
        ASSERT_TRUE(made.ok()) << run;
        EXPECT_EQ(made.path.find(dir / ("t." + pid)), std::string::npos) << made.path;
    }
    for (const std::string& name : taken)
        EXPECT_EQ(*readFile(name), "theirs") << name;
}

// A lock that another user holds on a file that user may read delays the
// caller at most a bounded time: the file is opened, appended to and
// rewritten while the other user still holds the lock.
TEST(Locks, AnotherUsersLockDelaysButNeverStops)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's lock needs root to take that user's rights";
    TempDir dir;
    writeFile("list", "old\r\n");
    setMode("list", 0644);
    setMode(dir.path(), 0755);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
            ::_exit(1);
        int fd = ::open((dir / "list").c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    {
        OpenResult appended = openForAppend(dir / "list");
        ASSERT_TRUE(appended.ok());
        EXPECT_EQ(write(appended.file, "new\r\n"), FileStatus::Ok);
    }
    EXPECT_TRUE(openForReadingLocked(dir / "list").ok());
    OpenResult plain = openForReading(dir / "list");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(lockFile(plain.file, LockWait::Wait), FileStatus::Ok);
    EXPECT_EQ(lockFile(plain.file, LockWait::DontWait), FileStatus::Busy);
    EXPECT_EQ(plain.file.close(), FileStatus::Ok);
    EXPECT_TRUE(openForRewrite(dir / "list").ok());
    EXPECT_EQ(*readFile(dir / "list"), "");
    // The other user holds the lock still.
    int probe = ::open((dir / "list").c_str(), O_RDONLY);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// A file installed from its descriptor lands in the target's own folder; a
// link given as the target is resolved first, and stays.
TEST(Install, LinksTheOpenFileIntoTheTargetsFolder)
{
    TempDir dir;
    makeDir("real");
    makeDir("elsewhere");
    writeFile("real/list", "old");
    ASSERT_EQ(::symlink("real/list", "link"), 0);
    PrivateFile made = createPrivateFile("elsewhere", "new");
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(write(made.file, "fresh"), FileStatus::Ok);
    PathResult target = resolvePath("link");
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(target.path, dir / "real/list");
    EXPECT_EQ(installFile(made.file, target.path, "new"), FileStatus::Ok);
    EXPECT_EQ(*readFile("link"), "fresh");
    EXPECT_TRUE(std::filesystem::is_symlink("link"));
    EXPECT_EQ(listDir("real"), std::vector<std::string>{"list"});
    EXPECT_TRUE(namesOpenFile("elsewhere/new", made.file));
    EXPECT_FALSE(namesOpenFile("link", made.file));  // a link never counts
}

}  // namespace

// ---- Opening for reading -----------------------------------------------------------

namespace {

// The open tells the file's size, and the descriptor of a regular file
// reads as any other (its open without blocking has no effect on it).
TEST(OpenForReading, GivesTheSizeAndReads)
{
    TempDir dir;
    for (std::size_t size : {0u, 1u, 5000u}) {
        writeFile("f", std::string(size, 'x'));
        OpenResult opened = openForReading("f");
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened.size, size);
        std::string buffer(size + 10, '\0');
        ReadResult got = readAt(opened.file, 0, buffer);
        EXPECT_EQ(got.status, FileStatus::Ok);
        EXPECT_EQ(got.count, size);
    }
}

}  // namespace

// ---- A look at a file that is no use of it ------------------------------------------

namespace {

// The file's access time, set back two days first, after one read through
// the file opened by open.
template <typename Open>
std::int64_t accessTimeAfterARead(const std::string& path, Open open)
{
    struct timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    OpenResult opened = open(path);
    EXPECT_TRUE(opened.ok());
    char buffer[16];
    EXPECT_EQ(readAt(opened.file, 0, buffer).count, 5u);
    (void)opened.file.close();
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_atim.tv_sec - times[0].tv_sec;
}

// A tag's reader leaves the access time as it was; an ordinary read moves
// it on (where the file system keeps access times at all). Another owner's
// file, whose access time only its owner may spare, is read all the same.
TEST(OpenForPeeking, LeavesTheAccessTimeAlone)
{
    TempDir dir;
    writeFile("song", "bytes");
    if (accessTimeAfterARead("song", [](const std::string& p) { return openForReading(p); }) == 0)
        GTEST_SKIP() << "this file system keeps no access times";
    EXPECT_EQ(accessTimeAfterARead("song", [](const std::string& p) { return openForPeeking(p); }), 0);

    if (::geteuid() != 0)
        return;
    setMode(dir.path(), 0755);
    setMode("song", 0644);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)
            ::_exit(1);
        OpenResult opened = openForPeeking(dir / "song");
        char buffer[16];
        ::_exit(opened.ok() && readAt(opened.file, 0, buffer).count == 5 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

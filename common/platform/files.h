// Files: open, read, write, seek, size, delete, move and attributes, with the
// host's descriptors behind a move-only handle. Opening a file to read it as
// data opens only regular files: a FIFO, a device, a socket or a directory is
// a file that cannot be opened. A move never replaces an existing file.
// Nothing here prints, exits or throws; every result is a status value.
//
// Folders that others share. TMP, a music folder of a group, a list's folder
// may be folders where other users can write, and any file that another user
// can read, another user can lock. A tool keeps to these rules there, and the
// routines below are made for them:
// - Own files. A fixed name in a shared folder (the play log, a list or file
//   the tool reads back) is used only when it is the caller's own file and no
//   link (Trust::OwnFile).
// - Descriptors. A name can come to hold another file or a symbolic link at
//   any moment. A file that the tool has opened or made is used through its
//   descriptor from then on: read, emptied, rewritten, reopened, locked and
//   given a new name without any name of its own. A name is used only where
//   the name itself is the point (a delete, a rename), and only while it
//   holds that very file itself, no link followed (namesOpenFile); the short
//   moment between that check and the change lets nobody reach a file of the
//   caller's that the other could not reach anyway.
// - Names. A file that a tool makes for itself is created exclusively (never
//   through a link, never over an existing file), mode 0600, under the
//   system's name, or, when that name is taken, the name followed by "." and
//   six random letters and digits: nobody can guess it in advance, so nobody
//   can take it first (createPrivateFile).
// - Locks. The tools' lock keeps the caller's own runs apart: a run of the
//   caller's waits for another run of the caller's for as long as that holds
//   the lock. A lock that another user holds (anyone who can read a file can
//   lock it) is waited for at most foreignLockWaitMs; then the caller goes on
//   without the lock. A stop signal that a program catches ends any wait.
//   Every routine that takes the lock (lockPath, lockFile, the locked opens)
//   waits so.
// - Installs by rename. A file that takes another's place is moved there from
//   the target's own folder only, never renamed in from another folder where
//   others could have put a file of their own under its name: a file made
//   elsewhere (in TMP) is linked into the target's folder through its
//   descriptor (installFile), or copied into a file made there. A symbolic
//   link given as the target is followed: the file it leads to is replaced,
//   in its own folder, and the link stays (resolvePath).
// - Signals. A file of the run's own that is of no use once the run ends
//   (createRunFile) is removed by a stop signal (SIGINT, SIGTERM, SIGHUP)
//   before the program ends; one that needs no name until it is installed is
//   made without one (createUnnamedFile), so that not even SIGKILL leaves it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class FileStatus : std::uint8_t {
    Ok,
    NotFound,      // no such file
    PathNotFound,  // a directory on the way does not exist
    AccessDenied,  // permissions, a read-only file system, not a regular file
    Exists,        // the target of a move already exists
    TooManyOpen,
    CrossDevice,   // a move between two file systems
    NoSpace,
    ReadFault,
    WriteFault,
    Busy,          // another run holds the lock and the caller would not wait
    Other,
};

// Whose file a name may lead to. The files in TMP are shared with whoever
// else may write there: a tool uses one only when it is its own.
enum class Trust : std::uint8_t {
    AnyFile,  // links followed, any owner: the files a user names
    OwnFile,  // not a symbolic link, no second hard link, and it belongs to the calling user
};

// OS/2 file attribute bits, as the directory search and the tools use them.
namespace attr {
inline constexpr unsigned readOnly = 0x01;  // the owner's write bit is clear, or the caller's rights deny writing
inline constexpr unsigned hidden = 0x02;    // the name begins with '.'
inline constexpr unsigned system = 0x04;    // neither a regular file nor a directory
inline constexpr unsigned directory = 0x10;
inline constexpr unsigned archive = 0x20;   // a regular file
}  // namespace attr

// An open file. Closes itself; close() reports the status of the close.
class File {
public:
    File() noexcept = default;
    explicit File(int fd) noexcept : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const noexcept { return fd_ >= 0; }
    int descriptor() const noexcept { return fd_; }
    [[nodiscard]] FileStatus close() noexcept;

private:
    int fd_ = -1;
};

struct OpenResult {
    FileStatus status = FileStatus::Other;
    File file;
    std::uint64_t size = 0;  // the file's size when it was opened
    bool ok() const noexcept { return status == FileStatus::Ok; }
};

struct ReadResult {
    FileStatus status = FileStatus::Ok;
    std::size_t count = 0;  // bytes delivered; 0 at the end of the file
};

// ---- Opening -----------------------------------------------------------------

// Read only; regular files only. With Trust::OwnFile a link or another
// user's file is AccessDenied.
[[nodiscard]] OpenResult openForReading(std::string_view path, Trust trust = Trust::AnyFile);

// The same, for a look at a few bytes of a file (a tag) that is no use of
// the file: its access time stays as it was, so that a folder of songs whose
// tags were read does not look just played to whatever goes by access times.
// For a file of another owner, whose access time only its owner may spare,
// it is an ordinary read.
[[nodiscard]] OpenResult openForPeeking(std::string_view path);

// The same, and then the tools' exclusive lock on the file (see Locks): the
// caller reads the file while no other run changes or appends to it.
[[nodiscard]] OpenResult openForReadingLocked(std::string_view path, Trust trust = Trust::AnyFile);

// Create or replace: an existing file is emptied in place (same file, so a
// program that holds it open sees it empty), a new one gets mode 0666 less
// the umask. Never blocks on a FIFO without a reader.
[[nodiscard]] OpenResult openForCreate(std::string_view path);

// The same under the tools' lock (see Locks), for a file that is written
// whole again and again: the file is opened (made when missing), locked,
// waiting while another run holds it, and only then emptied, so that two
// runs that rewrite one file never mix their texts. Held until the file is
// closed. A FIFO or a device is not emptied.
[[nodiscard]] OpenResult openForRewrite(std::string_view path);

struct AppendOptions {
    bool createWhenMissing = false;  // a missing file is made, 0666 less the umask
    Trust trust = Trust::AnyFile;
};

// A file for writing at its end: opened with O_APPEND, so that every write
// lands at the end whoever else appends, and under the tools' lock, held
// until the file is closed. When one of its last 128 bytes is 0x1A, the file
// is first cut before the first such byte (under the lock). Fails when the
// file does not exist (unless it is to be created), when it has the
// read-only attribute (for root too: AccessDenied), and for a FIFO that
// nobody reads (AccessDenied); a FIFO that somebody reads is not locked.
[[nodiscard]] OpenResult openForAppend(std::string_view path, AppendOptions options = {});

// ---- Files a tool makes for itself ----------------------------------------------

struct PrivateFile {
    FileStatus status = FileStatus::Other;
    File file;
    std::string path;  // the name the file got
    bool ok() const noexcept { return status == FileStatus::Ok; }
};

// A new, empty file at exactly path, for reading and writing: created
// exclusively, so never through a symbolic link and never over an existing
// file (Exists when the name is taken, a link included), with mode 0600.
// For a name that must be that very one (a track put back under its own
// name); a file that may take any free name is made by createPrivateFile.
[[nodiscard]] OpenResult createNewFile(std::string_view path);

// A new, empty file in directory (empty: the current directory), for writing
// and reading back: created exclusively, so never through a symbolic link and
// never over an existing file, with mode 0600. It is called name; when that
// name is taken (another run's file, a leftover, a link, a name that somebody
// made in advance), name + "." + six letters and digits drawn at random, as
// mkstemp draws them, tried many times over. A path longer than 255 bytes is
// never made (AccessDenied): the tools' names hold 255 bytes at most.
[[nodiscard]] PrivateFile createPrivateFile(std::string_view directory, std::string_view name);
// The longest path the host takes.
inline constexpr std::size_t longestHostPath = 4095;
// The same for a file whose name no message shows and no other tool looks
// up (the copy that a file is rebuilt in, beside it): its path may be up to
// longestPath bytes long.
[[nodiscard]] PrivateFile createPrivateFile(std::string_view directory, std::string_view name,
                                            std::size_t longestPath);

// The same, for a file of the run's own that is of no use once the run ends:
// from the moment it exists until releaseRunFile, a stop signal that ends the
// program (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes it first, as long as its
// name still holds that very file (see signals.h). At most four at a time.
[[nodiscard]] PrivateFile createRunFile(std::string_view directory, std::string_view name,
                                        std::size_t longestPath = 255);
// From now on a stop signal leaves the file at path: it has been installed,
// removed, or is to stay.
void releaseRunFile(std::string_view path) noexcept;

// A new, empty, private file in directory that has no name at all
// (O_TMPFILE) until installFile gives it one: no signal, not even SIGKILL,
// leaves it behind. Where the file system cannot make such a file, it is made
// as createRunFile(directory, fallbackName, longestHostPath) makes it; path
// is then its name, otherwise empty.
[[nodiscard]] PrivateFile createUnnamedFile(std::string_view directory, std::string_view fallbackName);

// ---- Reading and writing -------------------------------------------------------

// Reads up to buffer.size() bytes at the current offset.
[[nodiscard]] ReadResult read(File& file, std::span<char> buffer);
// Reads up to buffer.size() bytes at offset, without moving the offset.
[[nodiscard]] ReadResult readAt(File& file, std::uint64_t offset, std::span<char> buffer);
// Writes all bytes (or fails).
[[nodiscard]] FileStatus write(File& file, std::string_view bytes);
[[nodiscard]] FileStatus seek(File& file, std::uint64_t offset);

struct SizeResult {
    FileStatus status = FileStatus::Ok;
    std::uint64_t size = 0;
};
[[nodiscard]] SizeResult fileSize(File& file);
[[nodiscard]] FileStatus setFileSize(File& file, std::uint64_t size);
// Waits until the file's bytes are on the disk.
[[nodiscard]] FileStatus syncFile(File& file);

// Moves up to buffer.size() bytes from the current offset of from to the
// current offset of to, both offsets advancing by the count moved: inside
// the host where it can (copy_file_range), otherwise read into buffer and
// written. A count of 0: from is at its end. A failure may leave part of the
// bytes written.
[[nodiscard]] ReadResult copyBytes(File& from, File& to, std::span<char> buffer);

// Writes all bytes at the end of a file opened for appending, or none: a
// write that fails part of the way is taken back to the size the file had
// before it (the caller holds the tools' lock, so no other run's bytes lie
// behind them).
[[nodiscard]] FileStatus appendWhole(File& file, std::string_view bytes);

// ---- Locks among the tools -------------------------------------------------------

enum class LockWait : std::uint8_t { Wait, DontWait };

// How a wait for the tools' lock ends (openForReadingLocked, openForRewrite,
// openForAppend, lockPath with LockWait::Wait): the lock is taken once no
// other holds it. While a run of the calling user holds it, the caller waits
// as long as that takes. While a process of another user holds it (or one
// whose owner cannot be learnt), the caller waits at most this long and then
// goes on without the lock: another user may delay a tool, never stop it. A
// stop signal that the program catches (catchStopSignals) ends the wait at
// once, and the caller goes on without the lock as well, to its end.
inline constexpr unsigned foreignLockWaitMs = 1000;

// Opens path (a file or a directory, links followed, read only) and takes the
// tools' exclusive advisory lock on it, waiting while another run holds it
// (see above; or Busy, with DontWait). The lock is held until the returned
// file is closed. When the name has come to hold another file while the
// caller waited (a run before replaced it), the new file is locked instead.
[[nodiscard]] OpenResult lockPath(std::string_view path, LockWait wait = LockWait::Wait);

// The same lock on a file the caller holds open, held until it is closed:
// Busy when another holds it and the caller would not wait; a wait ends as
// above, with the lock or, at a stop or once another user's holder has had
// its grace, Ok without it.
[[nodiscard]] FileStatus lockFile(File& file, LockWait wait);

// ---- Names -------------------------------------------------------------------------

// A name that a routine below found or gave.
struct PathResult {
    FileStatus status = FileStatus::Other;
    std::string path;
    bool ok() const noexcept { return status == FileStatus::Ok; }
};

[[nodiscard]] FileStatus deleteFile(std::string_view path);

// Renames within one file system. Fails with Exists, changing nothing, when
// the target name is taken; a move of a name onto the very same file succeeds
// and changes nothing.
[[nodiscard]] FileStatus moveFile(std::string_view from, std::string_view to);

// Renames over the target in one step: the target's name holds the old file
// or the new one at every moment, a crash of the system included (the new
// file is flushed to the disk first; when that fails nothing is renamed).
// Within one file system only.
[[nodiscard]] FileStatus replaceFile(std::string_view from, std::string_view to);

// The name of the file that path leads to, every symbolic link on the way
// followed: the name under which that file can be replaced in its own folder.
[[nodiscard]] PathResult resolvePath(std::string_view path);

// True when the file at path is reached under another name too: the name is
// a symbolic link, or the file has more than one hard link. Putting another
// file in its place would leave the other names on the old file.
[[nodiscard]] bool hasOtherNames(std::string_view path);

// True when both names lead to one and the same file (links followed).
[[nodiscard]] bool isSameFile(std::string_view a, std::string_view b);

// Which file or directory a name leads to (links followed): its device and
// inode, equal for every name of it; known is false when it leads nowhere.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};
[[nodiscard]] FileIdentity fileIdentity(std::string_view path);
// The same for an open file.
[[nodiscard]] FileIdentity fileIdentity(const File& file);

struct AttributeResult {
    FileStatus status = FileStatus::Ok;
    unsigned attributes = 0;  // attr:: bits
};
// Follows symbolic links.
[[nodiscard]] AttributeResult fileAttributes(std::string_view path);

// True when a directory entry of that name exists (no wildcards; a link is
// not followed) and, with Trust::OwnFile, is no link and belongs to the
// calling user.
[[nodiscard]] bool entryExists(std::string_view path, Trust trust = Trust::AnyFile);

// What a file is and whose: enough to make another file in its likeness.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};
struct FileInfo {
    FileStatus status = FileStatus::Other;
    std::uint32_t permissions = 0;  // read, write and execute bits of owner, group, others
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    FileTime accessed;
    FileTime modified;
    std::uint64_t size = 0;
    std::uint64_t device = 0;  // with inode: which file it is
    std::uint64_t inode = 0;
    std::uint64_t links = 0;   // its names (hard links); 0 for an open file that has none
    // When it last changed in any way (its bytes, size, names, mode or
    // owner): the host's change time, which nobody can set.
    FileTime changed;
    bool ok() const noexcept { return status == FileStatus::Ok; }
    FileIdentity identity() const noexcept { return ok() ? FileIdentity{true, device, inode} : FileIdentity{}; }
};
// Links followed. Zeros (and a failed status) where it cannot be learnt.
[[nodiscard]] FileInfo fileInfo(std::string_view path);
[[nodiscard]] FileInfo fileInfo(const File& file);

struct AdoptResult {
    FileStatus status = FileStatus::Ok;  // of the permission bits (and times)
    bool ownerKept = false;  // the file has the model's owner and group now
};
// Gives the open file the model's permission bits, and its owner and group
// as far as the caller may (root may; others may give their own files only
// a group they belong to); with withTimes also the model's access and
// modification times. The bits are given after the owner, so that no moment
// finds the file more open than the model.
[[nodiscard]] AdoptResult adoptAttributes(File& file, const FileInfo& model, bool withTimes);

// Gives the file at to the permission bits (read, write and execute for the
// owner, the group and others) of the file at from, so that a file put in
// another's place is no more open than the one it replaces; and its owner and
// group too, as far as the caller may give them (root may), so that the owner
// keeps the use of it. Links followed.
[[nodiscard]] FileStatus copyPermissions(std::string_view from, std::string_view to);

// ---- Working through descriptors ---------------------------------------------------------
// The open file itself, whatever its names hold by now (see Descriptors at
// the top); a name only while it holds that very file.

// The open file opened once more, for reading from its start, or for reading
// and writing: reached through its descriptor, not through any name it has
// now. Regular files only (AccessDenied); never blocks; AccessDenied where
// the caller may not write it.
[[nodiscard]] OpenResult reopenFile(const File& file, bool forWriting);

// True when the directory entry path, a symbolic link not followed, is the
// open file itself (a link to it never counts).
[[nodiscard]] bool namesOpenFile(std::string_view path, const File& file);

// Deletes the name path when it holds the open file itself; Other, deleting
// nothing, when it holds anything else (a link to it included).
[[nodiscard]] FileStatus deleteName(std::string_view path, const File& file);

// Gives the open file exactly the name path too (a hard link made through
// its descriptor), never replacing what the name holds: Exists when it is
// taken. CrossDevice when path lies on another file system, or the file
// cannot be linked through its descriptor (no /proc): the caller copies it
// instead. AccessDenied for a file whose last name is gone (unless it was
// made without one, createUnnamedFile), and where the file system has no
// hard links.
[[nodiscard]] FileStatus linkName(File& file, std::string_view path);

// Gives the open file one more name, in directory, of the run's own: name,
// or, when that is taken, name + "." + random letters and digits, as
// createPrivateFile chooses one, each linked as linkName links it (through
// the descriptor, never through a name that somebody else could have swapped
// meanwhile). Until releaseRunFile, a stop signal removes that name (as
// createRunFile's). Fails as linkName does: CrossDevice when the caller is to
// copy the file instead.
[[nodiscard]] PathResult linkOpenFile(File& file, std::string_view directory, std::string_view name);

// Puts the open file in target's place in one step, as replaceFile does: it
// is given a name in target's folder (linkOpenFile, with nameBeside) and that
// name is renamed over target (replaceFile above); a name that was not renamed
// is removed again. target must be no link (see resolvePath). CrossDevice as
// for linkOpenFile: the caller then copies the file into one made in target's
// folder and installs that.
[[nodiscard]] FileStatus installFile(File& file, std::string_view target, std::string_view nameBeside);

// replaceFile for a file that the caller holds open under the name from, in
// target's own folder: its bytes flushed through its descriptor, and renamed
// only while from still names that very file (AccessDenied otherwise). A
// caller that flushes the file (syncFile) before it gives it the target's
// bits keeps the moment short in which a kill would leave a copy with them.
[[nodiscard]] FileStatus replaceFile(File& file, std::string_view from, std::string_view to);

}  // namespace platform

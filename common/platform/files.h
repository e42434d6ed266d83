// Files: open, read, write, seek, size, delete, move and attributes, with the
// host's descriptors behind a move-only handle. Opening a file to read it as
// data opens only regular files: a FIFO, a device, a socket or a directory is
// a file that cannot be opened. A move never replaces an existing file.
// A file that a tool makes for itself is created exclusively and private,
// under a name that no other run holds. The tools that change or append to a
// file serialise on an advisory lock of that file; nobody else is locked out.
// Nothing here prints, exits or throws; every result is a status value.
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

// A new, empty file in directory (empty: the current directory), for writing:
// created exclusively, so never through a symbolic link and never over an
// existing file, with mode 0600. It is called name; when that name is taken
// (another run's file, a leftover, a link), name + "." + the process id, and
// then name + "." + process id + "-" + a count. A path longer than 255 bytes
// is never made (AccessDenied): the tools' names hold 255 bytes at most.
[[nodiscard]] PrivateFile createPrivateFile(std::string_view directory, std::string_view name);
// The longest path the host takes.
inline constexpr std::size_t longestHostPath = 4095;
// The same for a file whose name no message shows and no other tool looks
// up (the copy that a file is rebuilt in, beside it): its path may be up to
// longestPath bytes long.
[[nodiscard]] PrivateFile createPrivateFile(std::string_view directory, std::string_view name,
                                            std::size_t longestPath);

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

// Opens path (a file or a directory, links followed, read only) and takes the
// tools' exclusive advisory lock on it, waiting while another run holds it
// (or Busy, with DontWait). The lock is held until the returned file is
// closed. When the name has come to hold another file while the caller
// waited (a run before replaced it), the new file is locked instead.
[[nodiscard]] OpenResult lockPath(std::string_view path, LockWait wait = LockWait::Wait);

// ---- Names -------------------------------------------------------------------------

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
    bool ok() const noexcept { return status == FileStatus::Ok; }
};
// Links followed.
[[nodiscard]] FileInfo fileInfo(std::string_view path);
[[nodiscard]] FileInfo fileInfo(File& file);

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

}  // namespace platform

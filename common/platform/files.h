// Files: open, read, write, seek, size, delete, move and attributes, with the
// host's descriptors behind a move-only handle. Opening a file to read it as
// data opens only regular files: a FIFO, a device, a socket or a directory is
// a file that cannot be opened. A move never replaces an existing file.
// Nothing here prints, exits or throws; every result is a status value.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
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
    Other,
};

// OS/2 file attribute bits, as the directory search and the tools use them.
namespace attr {
inline constexpr unsigned readOnly = 0x01;  // the owner's write bit is clear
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
    bool ok() const noexcept { return status == FileStatus::Ok; }
};

struct ReadResult {
    FileStatus status = FileStatus::Ok;
    std::size_t count = 0;  // bytes delivered; 0 at the end of the file
};

// ---- Opening -----------------------------------------------------------------

// Read only; regular files only.
[[nodiscard]] OpenResult openForReading(std::string_view path);

// Create or replace: an existing file is emptied in place (same file, so a
// program that holds it open sees it empty), a new one gets mode 0666 less
// the umask. Never blocks on a FIFO without a reader.
[[nodiscard]] OpenResult openForCreate(std::string_view path);

// An existing file, for writing at its end. When one of its last 128 bytes is
// 0x1A, the file is first cut before the first such byte. Fails when the file
// does not exist, and for a FIFO that nobody reads (AccessDenied).
[[nodiscard]] OpenResult openForAppend(std::string_view path);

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

// ---- Names -------------------------------------------------------------------------

[[nodiscard]] FileStatus deleteFile(std::string_view path);

// Renames within one file system. Fails with Exists, changing nothing, when
// the target name is taken; a move of a name onto the very same file succeeds
// and changes nothing.
[[nodiscard]] FileStatus moveFile(std::string_view from, std::string_view to);

// Renames over the target in one step: the target's name holds the old file
// or the new one at every moment, a crash of the system included (the new
// file is flushed to the disk first). Within one file system only.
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

// Gives the file at to the permission bits (read, write and execute for the
// owner, the group and others) of the file at from, so that a file put in
// another's place is no more open than the one it replaces; and its owner and
// group too, as far as the caller may give them (root may), so that the owner
// keeps the use of it. Links followed.
[[nodiscard]] FileStatus copyPermissions(std::string_view from, std::string_view to);

}  // namespace platform

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shorttext.h"

#include "errors.h"

namespace platform {

namespace detail {

FileStatus statusFromErrno(int error, std::string_view path)
{
    switch (error) {
    case 0: return FileStatus::Ok;
    case ENOENT: {
        // A missing directory on the way is another failure than a missing file.
        std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos && slash > 0) {
            struct stat st {};
            std::string dir(path.substr(0, slash));
            if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return FileStatus::PathNotFound;
        }
        return FileStatus::NotFound;
    }
    case ENOTDIR: return FileStatus::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENXIO:
    case ELOOP: return FileStatus::AccessDenied;
    case EEXIST:
    case ENOTEMPTY: return FileStatus::Exists;
    case EMFILE:
    case ENFILE: return FileStatus::TooManyOpen;
    case EXDEV: return FileStatus::CrossDevice;
    case ENOSPC:
    case EDQUOT: return FileStatus::NoSpace;
    default: return FileStatus::Other;
    }
}

}  // namespace detail

using detail::cPath;
using detail::statusFromErrno;

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileStatus File::close() noexcept
{
    if (fd_ < 0)
        return FileStatus::Ok;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? FileStatus::Ok : statusFromErrno(errno);
}

namespace {

// The caller's own file, reached by its one name: a hard link that somebody
// planted would lead to another file of the caller's (where the host lets
// users link to files that are not theirs). An open file that has no name
// any more (replaced by a rename, or deleted, since it was opened) has no
// second name either.
bool isOwnFile(const struct stat& st)
{
    return st.st_uid == ::geteuid() && (S_ISDIR(st.st_mode) || st.st_nlink <= 1);
}

// Opens without blocking (a FIFO never holds the caller up), checks what the
// name turned out to be, then makes the descriptor blocking again. With
// Trust::OwnFile a link is not followed and the file must be the caller's.
OpenResult openChecked(std::string_view path, int flags, bool regularOnly, Trust trust = Trust::AnyFile)
{
    OpenResult result;
    if (path.empty()) {
        result.status = FileStatus::NotFound;
        return result;
    }
    std::string name = cPath(path);
    if (trust == Trust::OwnFile)
        flags |= O_NOFOLLOW;
    int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.status = statusFromErrno(errno, path);
        return result;
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.status = statusFromErrno(errno, path);
        return result;
    }
    if ((regularOnly && !S_ISREG(st.st_mode)) || (trust == Trust::OwnFile && !isOwnFile(st))) {
        result.status = FileStatus::AccessDenied;
        return result;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    result.status = FileStatus::Ok;
    result.file = std::move(file);
    return result;
}

}  // namespace

OpenResult openForReading(std::string_view path, Trust trust)
{
    return openChecked(path, O_RDONLY, true, trust);
}

namespace {

// True when path (links followed unless trust says otherwise) still names
// the open file.
bool stillNamed(int fd, std::string_view path, Trust trust)
{
    std::string name = cPath(path);
    struct stat byName {}, byFile {};
    int named = trust == Trust::OwnFile ? ::lstat(name.c_str(), &byName) : ::stat(name.c_str(), &byName);
    return named == 0 && ::fstat(fd, &byFile) == 0 && byName.st_dev == byFile.st_dev &&
           byName.st_ino == byFile.st_ino;
}

// Takes the exclusive lock on an open file; Busy when another holds it and
// the caller would not wait.
FileStatus takeLock(File& file, LockWait wait)
{
    int operation = LOCK_EX | (wait == LockWait::DontWait ? LOCK_NB : 0);
    while (::flock(file.descriptor(), operation) != 0) {
        if (errno == EWOULDBLOCK && wait == LockWait::DontWait)
            return FileStatus::Busy;
        if (errno != EINTR)
            return statusFromErrno(errno);
    }
    return FileStatus::Ok;
}

// A run that replaced the file while the caller waited leaves the name on a
// new file: the caller opens the name again. The count only guards against
// a name that keeps changing for ever.
constexpr int relockLimit = 1000;

template <typename Open>
OpenResult openAndLock(std::string_view path, Trust trust, LockWait wait, Open open)
{
    for (int attempt = 0;; ++attempt) {
        OpenResult opened = open();
        if (!opened.ok())
            return opened;
        if (FileStatus locked = takeLock(opened.file, wait); locked != FileStatus::Ok)
            return {locked, File()};
        if (stillNamed(opened.file.descriptor(), path, trust))
            return opened;
        if (attempt == relockLimit)
            return {FileStatus::Other, File()};
    }
}

}  // namespace

OpenResult openForReadingLocked(std::string_view path, Trust trust)
{
    return openAndLock(path, trust, LockWait::Wait, [&] { return openForReading(path, trust); });
}

OpenResult lockPath(std::string_view path, LockWait wait)
{
    return openAndLock(path, Trust::AnyFile, wait, [&] { return openChecked(path, O_RDONLY, false); });
}

OpenResult openForCreate(std::string_view path)
{
    // A directory is refused by open itself (EISDIR).
    return openChecked(path, O_WRONLY | O_CREAT | O_TRUNC, false);
}

OpenResult openForRewrite(std::string_view path)
{
    OpenResult result = openAndLock(path, Trust::AnyFile, LockWait::Wait,
                                    [&] { return openChecked(path, O_WRONLY | O_CREAT, false); });
    if (!result.ok())
        return result;
    struct stat st {};
    if (::fstat(result.file.descriptor(), &st) != 0)
        return {statusFromErrno(errno, path), File()};
    if (S_ISREG(st.st_mode)) {
        if (FileStatus emptied = setFileSize(result.file, 0); emptied != FileStatus::Ok)
            return {emptied, File()};
    }
    return result;
}

namespace {

// The 0x1A cut: when one of the last 128 bytes is 0x1A, the file ends before
// the first such byte.
FileStatus cutAtEndMark(File& file, std::uint64_t size)
{
    std::uint64_t tailStart = size > 128 ? size - 128 : 0;
    char tail[128];
    ReadResult got = readAt(file, tailStart, std::span<char>(tail, static_cast<std::size_t>(size - tailStart)));
    if (got.status != FileStatus::Ok)
        return got.status;
    for (std::size_t i = 0; i < got.count; ++i)
        if (tail[i] == 0x1A)
            return setFileSize(file, tailStart + i);
    return FileStatus::Ok;
}

OpenResult openAppending(std::string_view path, const AppendOptions& options)
{
    // Opened for reading too, for the look at the last 128 bytes.
    OpenResult result = openChecked(path, O_RDWR | O_APPEND, false, options.trust);
    if (result.status == FileStatus::NotFound && options.createWhenMissing)
        result = openChecked(path, O_RDWR | O_APPEND | O_CREAT, false, options.trust);
    if (!result.ok())
        return result;
    struct stat st {};
    if (::fstat(result.file.descriptor(), &st) != 0)
        return {statusFromErrno(errno, path), File()};
    // Opened for reading too, a FIFO would take the writer for its reader:
    // writing into one without a reader would hold the caller up for ever.
    // Write only, it opens only while somebody reads it.
    if (S_ISFIFO(st.st_mode)) {
        result.file = File();  // it would be the reader itself
        return openChecked(path, O_WRONLY | O_APPEND, false, options.trust);
    }
    // Read-only holds for root too, who could write it anyway.
    if (!(st.st_mode & S_IWUSR))
        return {FileStatus::AccessDenied, File()};
    return result;
}

}  // namespace

OpenResult openForAppend(std::string_view path, AppendOptions options)
{
    OpenResult result = openAndLock(path, options.trust, LockWait::Wait, [&] { return openAppending(path, options); });
    if (!result.ok())
        return result;
    struct stat st {};
    if (::fstat(result.file.descriptor(), &st) != 0)
        return {statusFromErrno(errno, path), File()};
    if (S_ISREG(st.st_mode)) {
        if (FileStatus cut = cutAtEndMark(result.file, static_cast<std::uint64_t>(st.st_size)); cut != FileStatus::Ok)
            return {cut, File()};
    }
    return result;
}

PrivateFile createPrivateFile(std::string_view directory, std::string_view name)
{
    return createPrivateFile(directory, name, ShortText::capacity);
}

PrivateFile createPrivateFile(std::string_view directory, std::string_view name, std::size_t longestPath)
{
    std::string base(directory);
    if (!base.empty() && base.back() != '/')
        base += '/';
    base.append(name);
    std::string pid = std::to_string(::getpid());
    constexpr int attempts = 100;
    PrivateFile result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string path = base;
        if (attempt > 0)
            path += "." + pid;
        if (attempt > 1)
            path += "-" + std::to_string(attempt - 1);
        if (path.size() > longestPath || cPath(path).empty()) {
            result.status = FileStatus::AccessDenied;
            return result;
        }
        // O_EXCL: an existing name, a symbolic link included, is never opened.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            result.status = FileStatus::Ok;
            result.file = File(fd);
            result.path = std::move(path);
            return result;
        }
        if (errno != EEXIST) {
            result.status = statusFromErrno(errno, path);
            return result;
        }
    }
    result.status = FileStatus::Exists;
    return result;
}

ReadResult read(File& file, std::span<char> buffer)
{
    ReadResult result;
    for (;;) {
        ssize_t n = ::read(file.descriptor(), buffer.data(), buffer.size());
        if (n >= 0) {
            result.count = static_cast<std::size_t>(n);
            return result;
        }
        if (errno != EINTR) {
            result.status = errno == EISDIR ? FileStatus::AccessDenied : FileStatus::ReadFault;
            return result;
        }
    }
}

ReadResult readAt(File& file, std::uint64_t offset, std::span<char> buffer)
{
    ReadResult result;
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(file.descriptor(), buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.status = FileStatus::ReadFault;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    result.count = done;
    return result;
}

FileStatus write(File& file, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.descriptor(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == ENOSPC || errno == EDQUOT ? FileStatus::NoSpace : FileStatus::WriteFault;
        }
        if (n == 0)
            return FileStatus::WriteFault;
        done += static_cast<std::size_t>(n);
    }
    return FileStatus::Ok;
}

FileStatus seek(File& file, std::uint64_t offset)
{
    return ::lseek(file.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0 ? statusFromErrno(errno)
                                                                                 : FileStatus::Ok;
}

SizeResult fileSize(File& file)
{
    SizeResult result;
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) {
        result.status = statusFromErrno(errno);
        return result;
    }
    result.size = static_cast<std::uint64_t>(st.st_size);
    return result;
}

FileStatus setFileSize(File& file, std::uint64_t size)
{
    return ::ftruncate(file.descriptor(), static_cast<off_t>(size)) == 0 ? FileStatus::Ok : statusFromErrno(errno);
}

FileStatus syncFile(File& file)
{
    return ::fsync(file.descriptor()) == 0 ? FileStatus::Ok : statusFromErrno(errno);
}

ReadResult copyBytes(File& from, File& to, std::span<char> buffer)
{
    ReadResult result;
    if (buffer.empty())
        return result;
    for (;;) {
        ssize_t n = ::copy_file_range(from.descriptor(), nullptr, to.descriptor(), nullptr, buffer.size(), 0);
        if (n > 0) {
            result.count = static_cast<std::size_t>(n);
            return result;
        }
        // 0 is the end, or a file system that cannot tell: a read makes sure.
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        // Not between these two files (another file system, a file opened
        // for appending, a host without the call): read and write instead.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            break;
        result.status = errno == ENOSPC || errno == EDQUOT ? FileStatus::NoSpace : FileStatus::WriteFault;
        return result;
    }
    ReadResult got = read(from, buffer);
    if (got.status != FileStatus::Ok || got.count == 0)
        return got;
    result.status = write(to, std::string_view(buffer.data(), got.count));
    result.count = result.status == FileStatus::Ok ? got.count : 0;
    return result;
}

FileStatus appendWhole(File& file, std::string_view bytes)
{
    SizeResult before = fileSize(file);
    if (before.status != FileStatus::Ok)
        return before.status;
    FileStatus written = write(file, bytes);
    if (written != FileStatus::Ok)
        (void)setFileSize(file, before.size);
    return written;
}

FileStatus deleteFile(std::string_view path)
{
    std::string name = cPath(path);
    return ::unlink(name.c_str()) == 0 ? FileStatus::Ok : statusFromErrno(errno, path);
}

namespace {

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

FileStatus moveFile(std::string_view from, std::string_view to)
{
    std::string source = cPath(from);
    std::string target = cPath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return FileStatus::Ok;
    int error = errno;
    // A name moved onto the very same file: done, nothing changes.
    if (error == EEXIST && sameFile(source, target))
        return FileStatus::Ok;
    if (error == ENOENT && ::access(source.c_str(), F_OK) == 0)
        return statusFromErrno(error, to);  // the target's directory is missing
    if (error != EINVAL && error != ENOSYS)
        return statusFromErrno(error, from);
    // A file system without the no-replace rename: a hard link cannot replace
    // either. (Directories cannot be linked; they are not moved here.)
    if (::link(source.c_str(), target.c_str()) != 0)
        return errno == EEXIST && sameFile(source, target) ? FileStatus::Ok : statusFromErrno(errno, to);
    if (::unlink(source.c_str()) != 0) {
        int unlinkError = errno;
        ::unlink(target.c_str());
        return statusFromErrno(unlinkError, from);
    }
    return FileStatus::Ok;
}

FileStatus replaceFile(std::string_view from, std::string_view to)
{
    std::string source = cPath(from);
    std::string target = cPath(to);
    // The new file's bytes reach the disk before its name does, so that not
    // even a crash of the whole system leaves the target's name on a file cut
    // short; a file that cannot be flushed keeps the old one in place.
    int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return statusFromErrno(errno, from);
    int synced = ::fsync(fd);
    int syncError = errno;
    ::close(fd);
    if (synced != 0)
        return statusFromErrno(syncError, from);
    return ::rename(source.c_str(), target.c_str()) == 0 ? FileStatus::Ok : statusFromErrno(errno, from);
}

bool isSameFile(std::string_view a, std::string_view b)
{
    std::string first = cPath(a);
    std::string second = cPath(b);
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && ::stat(first.c_str(), &sa) == 0 && ::stat(second.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileIdentity fileIdentity(std::string_view path)
{
    std::string name = cPath(path);
    struct stat st {};
    if (path.empty() || ::stat(name.c_str(), &st) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool hasOtherNames(std::string_view path)
{
    std::string name = cPath(path);
    struct stat st {};
    if (path.empty() || ::lstat(name.c_str(), &st) != 0)
        return false;
    return S_ISLNK(st.st_mode) || st.st_nlink > 1;
}

AttributeResult fileAttributes(std::string_view path)
{
    AttributeResult result;
    std::string name = cPath(path);
    struct stat st {};
    if (path.empty() || ::stat(name.c_str(), &st) != 0) {
        result.status = path.empty() ? FileStatus::NotFound : statusFromErrno(errno, path);
        return result;
    }
    unsigned bits = 0;
    // Read-only: the owner's write bit is clear (for root too), or the
    // caller's rights do not let it write the file (another user's file;
    // for the owner the owner's bits are the rights). A file system mounted
    // read-only is a read-only drive, not this.
    if (!(st.st_mode & S_IWUSR) ||
        (st.st_uid != ::geteuid() && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
        bits |= attr::readOnly;
    std::size_t slash = path.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..")
        bits |= attr::hidden;
    if (S_ISDIR(st.st_mode))
        bits |= attr::directory;
    else if (S_ISREG(st.st_mode))
        bits |= attr::archive;
    else
        bits |= attr::system;
    result.attributes = bits;
    return result;
}

bool entryExists(std::string_view path, Trust trust)
{
    std::string name = cPath(path);
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0)
        return false;
    return trust == Trust::AnyFile || (!S_ISLNK(st.st_mode) && isOwnFile(st));
}

namespace {

FileInfo infoFromStat(const struct stat& st)
{
    FileInfo info;
    info.status = FileStatus::Ok;
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.accessed = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

FileInfo failedInfo(FileStatus status)
{
    FileInfo info;
    info.status = status;
    return info;
}

}  // namespace

FileInfo fileInfo(std::string_view path)
{
    std::string name = cPath(path);
    struct stat st {};
    if (name.empty())
        return failedInfo(FileStatus::NotFound);
    if (::stat(name.c_str(), &st) != 0)
        return failedInfo(statusFromErrno(errno, path));
    return infoFromStat(st);
}

FileInfo fileInfo(File& file)
{
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0)
        return failedInfo(statusFromErrno(errno));
    return infoFromStat(st);
}

AdoptResult adoptAttributes(File& file, const FileInfo& model, bool withTimes)
{
    AdoptResult result;
    int fd = file.descriptor();
    // Only root may give a file away; others keep it, with the model's group
    // where they belong to it.
    result.ownerKept = ::fchown(fd, model.owner, model.group) == 0;
    if (!result.ownerKept)
        (void)::fchown(fd, static_cast<uid_t>(-1), model.group);
    if (::fchmod(fd, static_cast<mode_t>(model.permissions)) != 0) {
        result.status = statusFromErrno(errno);
        return result;
    }
    if (withTimes) {
        struct timespec times[2] = {{static_cast<time_t>(model.accessed.seconds), static_cast<long>(model.accessed.nanoseconds)},
                                    {static_cast<time_t>(model.modified.seconds), static_cast<long>(model.modified.nanoseconds)}};
        if (::futimens(fd, times) != 0)
            result.status = statusFromErrno(errno);
    }
    return result;
}

FileStatus copyPermissions(std::string_view from, std::string_view to)
{
    std::string source = cPath(from);
    std::string target = cPath(to);
    struct stat st {};
    if (from.empty() || ::stat(source.c_str(), &st) != 0)
        return from.empty() ? FileStatus::NotFound : statusFromErrno(errno, from);
    // Only root may give a file away; others keep it as it is.
    if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0)
        (void)::chown(target.c_str(), static_cast<uid_t>(-1), st.st_gid);
    if (::chmod(target.c_str(), st.st_mode & 0777) != 0)
        return statusFromErrno(errno, to);
    return FileStatus::Ok;
}

}  // namespace platform

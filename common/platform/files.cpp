#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Opens without blocking (a FIFO never holds the caller up), checks what the
// name turned out to be, then makes the descriptor blocking again.
OpenResult openChecked(std::string_view path, int flags, bool regularOnly)
{
    OpenResult result;
    if (path.empty()) {
        result.status = FileStatus::NotFound;
        return result;
    }
    std::string name = cPath(path);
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
    if (regularOnly && !S_ISREG(st.st_mode)) {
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

OpenResult openForReading(std::string_view path)
{
    return openChecked(path, O_RDONLY, true);
}

OpenResult openForCreate(std::string_view path)
{
    // A directory is refused by open itself (EISDIR).
    return openChecked(path, O_WRONLY | O_CREAT | O_TRUNC, false);
}

OpenResult openForAppend(std::string_view path)
{
    OpenResult result = openChecked(path, O_RDWR, false);
    if (!result.ok())
        return result;
    File& file = result.file;
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) {
        result.status = statusFromErrno(errno, path);
        result.file = File();
        return result;
    }
    // Opened for reading too, a FIFO would take the writer for its reader:
    // writing into one without a reader would hold the caller up for ever.
    // Write only, it opens only while somebody reads it.
    if (S_ISFIFO(st.st_mode)) {
        result.file = File();  // it would be the reader itself
        return openChecked(path, O_WRONLY, false);
    }
    std::uint64_t end = 0;
    if (S_ISREG(st.st_mode)) {
        end = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t tailStart = end > 128 ? end - 128 : 0;
        char tail[128];
        ReadResult got = readAt(file, tailStart, std::span<char>(tail, static_cast<std::size_t>(end - tailStart)));
        if (got.status != FileStatus::Ok) {
            result.status = got.status;
            result.file = File();
            return result;
        }
        for (std::size_t i = 0; i < got.count; ++i) {
            if (tail[i] == 0x1A) {
                end = tailStart + i;
                if (::ftruncate(file.descriptor(), static_cast<off_t>(end)) != 0) {
                    result.status = statusFromErrno(errno, path);
                    result.file = File();
                    return result;
                }
                break;
            }
        }
        if (::lseek(file.descriptor(), static_cast<off_t>(end), SEEK_SET) < 0) {
            result.status = statusFromErrno(errno, path);
            result.file = File();
        }
    }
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
    // even a crash of the whole system leaves the target's name on a file cut short.
    int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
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
    if (!(st.st_mode & S_IWUSR))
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

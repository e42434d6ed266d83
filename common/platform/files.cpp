#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shorttext.h"

#include "errors.h"
#include "heldsignals.h"
#include "paths.h"
#include "signals.h"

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
using detail::StopSignalsHeld;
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
// name turned out to be, then makes a descriptor that is no regular file
// blocking again. With Trust::OwnFile a link is not followed and the file
// must be the caller's.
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
    // O_NONBLOCK has no effect on a regular file; anything else is made
    // blocking again (F_SETFL takes only the status flags of the open).
    if (!S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, flags);
    result.status = FileStatus::Ok;
    result.size = static_cast<std::uint64_t>(st.st_size);
    result.file = std::move(file);
    return result;
}

}  // namespace

OpenResult openForReading(std::string_view path, Trust trust)
{
    return openChecked(path, O_RDONLY, true, trust);
}

OpenResult openForPeeking(std::string_view path)
{
    errno = 0;
    OpenResult opened = openChecked(path, O_RDONLY | O_NOATIME, true);
    // Only the owner (and root) may leave the access time alone.
    if (opened.status == FileStatus::AccessDenied && errno == EPERM)
        return openChecked(path, O_RDONLY, true);
    return opened;
}

namespace {

// True when path (links followed unless trust says otherwise) still names
// the open file.
bool stillNamed(const File& file, std::string_view path, Trust trust)
{
    if (trust == Trust::OwnFile)
        return namesOpenFile(path, file);
    FileIdentity named = fileIdentity(path);
    return named.known && named == fileIdentity(file);
}

// True when every holder of a lock on the file (as the host lists them in
// /proc/locks, by process, device and inode) is a process of the calling
// user. A holder that cannot be told (no list, a process that has gone or
// cannot be seen) counts as somebody else's.
bool heldByOwnRunsOnly(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    char key[64];
    std::snprintf(key, sizeof key, " %02x:%02x:%llu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return false;
    bool ownOnly = true;
    bool found = false;
    char line[512];
    while (ownOnly && std::fgets(line, sizeof line, locks) != nullptr) {
        std::string_view text(line);
        // A line "N: -> ..." is a waiter, not a holder.
        if (text.find(key) == std::string_view::npos || text.find("->") != std::string_view::npos)
            continue;
        // "N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END"
        std::size_t at = text.find(key);
        std::size_t pidStart = text.rfind(' ', at - 1);
        std::string pid(text.substr(pidStart + 1, at - pidStart - 1));
        found = true;
        struct stat process {};
        std::string dir = "/proc/" + pid;
        ownOnly = !pid.empty() && pid != "0" && pid.find_first_not_of("0123456789") == std::string::npos &&
                  ::stat(dir.c_str(), &process) == 0 && process.st_uid == ::geteuid();
    }
    std::fclose(locks);
    return ownOnly && found;
}

// The time on the monotonic clock, in milliseconds.
std::uint64_t nowMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// While a wait for a lock lasts: SIGALRM every 20 ms, caught by a handler
// that does nothing and restarts nothing, so that the wait in flock ends
// then, to look whether a stop has come or a foreign holder's grace is over.
// The wait itself stays in the host's queue of waiters, first come, first
// served. Afterwards the timer and SIGALRM are as they were.
void onTick(int) {}

class LockWaitTicks {
public:
    LockWaitTicks() noexcept
    {
        struct sigaction tick {};
        tick.sa_handler = onTick;
        sigemptyset(&tick.sa_mask);
        tick.sa_flags = 0;
        ::sigaction(SIGALRM, &tick, &savedAction_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarm, &savedMask_);
        struct itimerval every {{0, 20000}, {0, 20000}};
        ::setitimer(ITIMER_REAL, &every, &savedTimer_);
    }
    ~LockWaitTicks()
    {
        ::setitimer(ITIMER_REAL, &savedTimer_, nullptr);
        ::sigaction(SIGALRM, &savedAction_, nullptr);
        ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    LockWaitTicks(const LockWaitTicks&) = delete;
    LockWaitTicks& operator=(const LockWaitTicks&) = delete;

private:
    struct sigaction savedAction_ {};
    sigset_t savedMask_ {};
    struct itimerval savedTimer_ {};
};

}  // namespace

// A wait ends with the lock, or without it (Ok all the same) at a stop or
// once a foreign holder's grace is over.
FileStatus lockFile(File& file, LockWait wait)
{
    int fd = file.descriptor();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return statusFromErrno(errno);
        if (wait == LockWait::DontWait)
            return FileStatus::Busy;
        LockWaitTicks ticks;
        std::uint64_t foreignSince = 0;
        for (;;) {
            if (stopRequested())
                return FileStatus::Ok;
            if (heldByOwnRunsOnly(fd)) {
                foreignSince = 0;
            } else {
                std::uint64_t now = nowMs();
                if (foreignSince == 0)
                    foreignSince = now;
                else if (now - foreignSince >= foreignLockWaitMs)
                    return FileStatus::Ok;
            }
            if (::flock(fd, LOCK_EX) == 0)
                return FileStatus::Ok;
            if (errno != EINTR)
                return statusFromErrno(errno);
        }
    }
    return FileStatus::Ok;
}

namespace {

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
        if (FileStatus locked = lockFile(opened.file, wait); locked != FileStatus::Ok)
            return {locked, File()};
        if (stillNamed(opened.file, path, trust))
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

namespace {

// Letters and digits drawn at random, as mkstemp draws them: from the host's
// random source, or, where that fails, from the clock, the process and a count
// mixed together.
constexpr std::string_view nameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t randomPartLength = 6;

std::string randomPart()
{
    unsigned char bytes[randomPartLength] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::uint64_t count = 0;
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                            (static_cast<std::uint64_t>(::getpid()) << 17) ^ (++count * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& b : bytes) {
            mix ^= mix >> 33;
            mix *= 0xff51afd7ed558ccdULL;
            mix ^= mix >> 29;
            b = static_cast<unsigned char>(mix);
        }
    }
    std::string part;
    for (unsigned char b : bytes)
        part += nameLetters[b % nameLetters.size()];
    return part;
}

// The names to try for a file of the tool's own: name, then name + "." + a
// random part, many times over.
constexpr int nameAttempts = 1000;

std::string candidateName(const std::string& base, int attempt)
{
    return attempt == 0 ? base : base + "." + randomPart();
}

std::string joined(std::string_view directory, std::string_view name)
{
    std::string base(directory);
    if (!base.empty() && base.back() != '/')
        base += '/';
    base.append(name);
    return base;
}

}  // namespace

OpenResult createNewFile(std::string_view path)
{
    std::string name = cPath(path);
    if (name.empty())
        return {FileStatus::NotFound, File()};
    // O_EXCL: an existing name, a symbolic link included, is never opened.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {statusFromErrno(errno, path), File()};
    return {FileStatus::Ok, File(fd)};
}

PrivateFile createPrivateFile(std::string_view directory, std::string_view name, std::size_t longestPath)
{
    std::string base = joined(directory, name);
    PrivateFile result;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string path = candidateName(base, attempt);
        if (path.size() > longestPath || cPath(path).empty()) {
            result.status = FileStatus::AccessDenied;
            return result;
        }
        OpenResult made = createNewFile(path);
        if (made.status == FileStatus::Exists)
            continue;
        result.status = made.status;
        if (made.ok()) {
            result.file = std::move(made.file);
            result.path = std::move(path);
        }
        return result;
    }
    result.status = FileStatus::Exists;
    return result;
}

PrivateFile createRunFile(std::string_view directory, std::string_view name, std::size_t longestPath)
{
    // Held from before the file exists until it is noted, so that no stop
    // comes between.
    StopSignalsHeld held;
    PrivateFile made = createPrivateFile(directory, name, longestPath);
    struct stat st {};
    if (made.ok() && ::fstat(made.file.descriptor(), &st) == 0)
        removeAtStop(made.path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    return made;
}

void releaseRunFile(std::string_view path) noexcept
{
    keepAtStop(path);
}

PrivateFile createUnnamedFile(std::string_view directory, std::string_view fallbackName)
{
    std::string folder = directory.empty() ? std::string(".") : std::string(directory);
    PrivateFile result;
    // Only where the file can be given its name later, through its descriptor.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd >= 0) {
            result.status = FileStatus::Ok;
            result.file = File(fd);
            return result;
        }
        // A file system without unnamed files: a named one instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            result.status = statusFromErrno(errno, folder);
            return result;
        }
    }
    return createRunFile(directory, fallbackName, longestHostPath);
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

PathResult resolvePath(std::string_view path)
{
    PathResult result;
    std::string name = cPath(path);
    if (name.empty()) {
        result.status = FileStatus::NotFound;
        return result;
    }
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) {
        result.status = statusFromErrno(errno, path);
        return result;
    }
    result.path = resolved;
    std::free(resolved);
    result.status = FileStatus::Ok;
    return result;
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
    return fileInfo(path).identity();
}

FileIdentity fileIdentity(const File& file)
{
    return fileInfo(file).identity();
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
    return detail::attributesFor(path, ::geteuid());
}

AttributeResult detail::attributesFor(std::string_view path, std::uint32_t user)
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
        (st.st_uid != user && ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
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
    info.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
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

FileInfo fileInfo(const File& file)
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

// ---- Working through descriptors ---------------------------------------------------------

namespace {

// The host's own name for an open file (/proc/self/fd), which reaches that
// very file whatever its names hold now, and whether it has any.
std::string descriptorPath(const File& file)
{
    return "/proc/self/fd/" + std::to_string(file.descriptor());
}

}  // namespace

OpenResult reopenFile(const File& file, bool forWriting)
{
    struct stat st {};
    if (!file.isOpen() || ::fstat(file.descriptor(), &st) != 0)
        return {FileStatus::Other, File()};
    if (!S_ISREG(st.st_mode))
        return {FileStatus::AccessDenied, File()};
    FileIdentity held{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::string self = descriptorPath(file);
    int fd = ::open(self.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {statusFromErrno(errno), File()};
    File again(fd);
    // The host's name for the descriptor leads to the file itself; checked
    // all the same, since a file is never to be taken for another.
    if (fileIdentity(again) != held)
        return {FileStatus::Other, File()};
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {FileStatus::Ok, std::move(again)};
}

bool namesOpenFile(std::string_view path, const File& file)
{
    std::string name = cPath(path);
    struct stat byName {}, byFile {};
    // A symbolic link has an inode of its own: a link to the file never counts.
    return !name.empty() && ::lstat(name.c_str(), &byName) == 0 && ::fstat(file.descriptor(), &byFile) == 0 &&
           byName.st_dev == byFile.st_dev && byName.st_ino == byFile.st_ino;
}

FileStatus deleteName(std::string_view path, const File& file)
{
    if (!namesOpenFile(path, file))
        return FileStatus::Other;
    return deleteFile(path);
}

FileStatus linkName(File& file, std::string_view path)
{
    std::string target = cPath(path);
    if (target.empty() || !file.isOpen())
        return FileStatus::NotFound;
    std::string self = descriptorPath(file);
    // The host's name for the descriptor, followed, is the file itself: the
    // new name holds that very file, whatever its other names hold by now.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return FileStatus::Ok;
    int error = errno;
    // No way to name the file through its descriptor (no /proc).
    if ((error == ENOENT || error == EPERM) && ::access(self.c_str(), F_OK) != 0)
        return FileStatus::CrossDevice;
    // A file without a name left cannot be given one.
    if (error == ENOENT && fileInfo(file).links == 0)
        return FileStatus::AccessDenied;
    if (error == EMLINK || error == EOPNOTSUPP)
        return FileStatus::AccessDenied;
    return statusFromErrno(error, path);
}

PathResult linkOpenFile(File& file, std::string_view directory, std::string_view name)
{
    PathResult result;
    std::string base = joined(directory, name);
    FileIdentity identity = fileIdentity(file);
    if (!identity.known) {
        result.status = FileStatus::Other;
        return result;
    }
    // Held from before the name exists until it is noted.
    StopSignalsHeld held;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string path = candidateName(base, attempt);
        if (path.size() > longestHostPath) {
            result.status = FileStatus::AccessDenied;
            return result;
        }
        result.status = linkName(file, path);
        if (result.status == FileStatus::Exists)
            continue;
        if (result.ok()) {
            removeAtStop(path, identity.device, identity.inode);
            result.path = std::move(path);
        }
        return result;
    }
    result.status = FileStatus::Exists;
    return result;
}

FileStatus installFile(File& file, std::string_view target, std::string_view nameBeside)
{
    if (cPath(target).empty())
        return FileStatus::NotFound;
    PathResult linked = linkOpenFile(file, directoryPart(target), nameBeside);
    if (!linked.ok())
        return linked.status;
    FileStatus replaced = replaceFile(file, linked.path, target);
    if (replaced != FileStatus::Ok)
        (void)deleteName(linked.path, file);
    releaseRunFile(linked.path);
    return replaced;
}

FileStatus replaceFile(File& file, std::string_view from, std::string_view to)
{
    // The bytes and the size; a caller that flushed the file before it gave
    // it the target's bits finds nothing left to wait for.
    if (::fdatasync(file.descriptor()) != 0)
        return statusFromErrno(errno);
    if (!namesOpenFile(from, file))
        return FileStatus::AccessDenied;
    std::string source = cPath(from);
    std::string target = cPath(to);
    return ::rename(source.c_str(), target.c_str()) == 0 ? FileStatus::Ok : statusFromErrno(errno, from);
}

}  // namespace platform

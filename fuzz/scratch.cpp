/*
 * Gives fuzz targets paths and descriptors for code that reads from files. The first directory()
 * call creates the directory, makes it the working directory, keeps its path in made and registers
 * removeAll; writeFile goes through it, so no setup call is needed. memoryFile and piecewise use
 * no directory. Failures to create, open or write end in abort(), which skips removeAll and leaves
 * the directory behind.
 */
#include "scratch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzscratch {

namespace {

std::string made;

void removeAll()
{
    if (made.empty())
        return;
    std::string command = "rm -rf '" + made + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", made.c_str());
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            std::perror("scratch write");
            std::abort();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

const std::string& directory()
{
    if (made.empty()) {
        struct stat st {};
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/suite-fuzz-XXXXXX";
        // mkdtemp replaces the X's inside pattern, so chdir, tried second, already sees the real
        // name.
        if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
            std::perror("scratch directory");
            std::abort();
        }
        made = pattern;
        std::atexit(removeAll);
    }
    return made;
}

std::string writeFile(std::string_view name, std::string_view bytes)
{
    std::string path = directory() + "/" + std::string(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    writeAll(fd, bytes);
    ::close(fd);
    return path;
}

void removeFile(const std::string& path)
{
    ::unlink(path.c_str());
}

int memoryFile(std::string_view bytes)
{
    int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    writeAll(fd, bytes);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

int piecewise(std::string_view bytes, std::size_t piece)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    // All packets are queued before anyone can read, so their number is limited to 64: 100 bytes
    // in pieces of 1 become 63 packets of 1 byte and one of 37.
    for (int sent = 0; !bytes.empty(); ++sent) {
        std::size_t n = sent == 63 ? bytes.size() : std::min(piece, bytes.size());
        if (::send(ends[1], bytes.data(), n, 0) != static_cast<ssize_t>(n)) {
            std::perror("send");
            std::abort();
        }
        bytes.remove_prefix(n);
    }
    ::close(ends[1]);
    return ends[0];
}

}  // namespace fuzzscratch

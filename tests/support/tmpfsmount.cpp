/*
 * Makes the directory, mounts the tmpfs and records a failure in why_ instead of throwing, so
 * callers check mounted() first.
 */
#include "tmpfsmount.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testsupport {

TmpfsMount::TmpfsMount(const std::string& path, const std::string& options) : path_(path)
{
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        why_ = "cannot make " + path + ": " + std::strerror(errno);
        return;
    }
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) != 0) {
        why_ = "cannot mount a tmpfs (needs root): " + std::string(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH unhooks the mount even while files in it are open.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace testsupport

// A tmpfs mounted on a fresh directory for the life of the object, so that a
// test can put a file on another file system than its own, or on a small one
// that fills up. Mounting needs root; when it fails, the test skips itself
// with the reason in why().
#pragma once

#include <string>

namespace testsupport {

class TmpfsMount {
public:
    // Makes the directory at path and mounts a tmpfs there; options as for
    // mount(8), e.g. "size=8k".
    explicit TmpfsMount(const std::string& path, const std::string& options = "");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testsupport

// Internal: the host's errno values as the layer's statuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"

namespace platform::detail {

FileStatus statusFromErrno(int error, std::string_view path = {});

// The path as a NUL-terminated string for the host's calls. No file's name
// holds a NUL byte, and the host would read such a path only up to it, so
// reaching another file: it becomes the empty name, which every call refuses.
inline std::string cPath(std::string_view path)
{
    return path.find('\0') == std::string_view::npos ? std::string(path) : std::string();
}

// fileAttributes for the calling user, whose id the caller has asked for
// already (a directory search asks once, not once an entry).
[[nodiscard]] AttributeResult attributesFor(std::string_view path, std::uint32_t user);

}  // namespace platform::detail

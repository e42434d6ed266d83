// Internal: the host's errno values as the layer's statuses.
#pragma once

#include <string>
#include <string_view>

#include "files.h"

namespace platform::detail {

FileStatus statusFromErrno(int error, std::string_view path = {});

// The path as a NUL-terminated string for the host's calls.
inline std::string cPath(std::string_view path) { return std::string(path); }

}  // namespace platform::detail

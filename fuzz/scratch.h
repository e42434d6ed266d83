// Scratch files for fuzz targets whose input must be a file: one directory
// per process (on tmpfs when /dev/shm is there), entered at the first use and
// removed at the normal end of the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzzscratch {

// The process's scratch directory, absolute, without a trailing '/'.
const std::string& directory();

// Writes bytes to name inside the scratch directory (replacing it) and
// returns the full path.
std::string writeFile(std::string_view name, std::string_view bytes);

void removeFile(const std::string& path);

// A descriptor of an anonymous in-memory file that holds bytes, positioned at
// its start; the caller owns it.
int memoryFile(std::string_view bytes);

// A descriptor that delivers the bytes in reads of at most piece bytes (the
// last read takes what is left after 63 pieces), then the end: a packet
// socket, one read per packet. The caller owns it.
int piecewise(std::string_view bytes, std::size_t piece);

}  // namespace fuzzscratch

// Directory search: the entries of one directory whose names match a pattern
// and whose attributes the mask admits. '*' (any run of bytes) and '?' (one
// byte) stand only in the last component; nothing else is special, and
// matching is byte for byte, letter case included. Plain files always match;
// hidden, system and directory entries only when their bit is in the mask;
// "." and ".." never. Symbolic links are followed.
#pragma once

#include <memory>
#include <string_view>

#include "files.h"
#include "shorttext.h"

namespace platform {

struct FoundEntry {
    ShortText name;          // the name alone, without the directory
    unsigned attributes = 0; // attr:: bits that decide the match: hidden, system,
                             // directory, archive (fileAttributes tells read-only)
};

// True when name matches the wildcard pattern ('*', '?'), byte for byte.
[[nodiscard]] bool matchesPattern(std::string_view pattern, std::string_view name) noexcept;

class DirSearch {
public:
    DirSearch() noexcept;
    DirSearch(DirSearch&&) noexcept;
    DirSearch& operator=(DirSearch&&) noexcept;
    ~DirSearch();

    // Starts a search and delivers its first entry. NotFound when nothing
    // matches (or the directory cannot be read).
    [[nodiscard]] FileStatus first(std::string_view pattern, unsigned attributeMask, FoundEntry& entry);
    // The next entry; false when there is none.
    [[nodiscard]] bool next(FoundEntry& entry);
    // Releases the search; the destructor does it too.
    void close() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when any directory entry matches the pattern, whatever its attributes.
[[nodiscard]] bool anyEntryExists(std::string_view pattern);

}  // namespace platform

#include "dirsearch.h"

#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace platform {

bool matchesPattern(std::string_view pattern, std::string_view name) noexcept
{
    // Iterative match with one backtrack point for the latest '*'.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        // A '*' in the pattern is a wildcard even where the name holds one.
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the '*' and lets it match nothing at first.
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the latest '*' takes one more byte and the rest is tried again. With
            // "*.mp3" and "a.b.mp3" the first '.' fails at 'b', so the '*' grows until it covers
            // "a.b". Earlier stars need no second try: the latest one can take up whatever they
            // would.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so whatever is left of the pattern must be stars, which match nothing:
    // "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

constexpr unsigned everyAttribute = attr::readOnly | attr::hidden | attr::system | attr::directory | attr::archive;

bool hasWildcard(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

// An entry is refused when it has a restricted bit that the mask lacks, so a hidden directory
// needs both bits. Read-only and archive never keep an entry out.
bool admitted(unsigned attributes, unsigned mask)
{
    constexpr unsigned restricted = attr::hidden | attr::system | attr::directory;
    return (attributes & restricted & ~mask) == 0;
}

}  // namespace

struct DirSearch::State {
    DIR* dir = nullptr;
    std::string directory;  // with its trailing '/', or empty for the current one
    std::string pattern;    // the last component
    unsigned mask = 0;
    bool single = false;    // the pattern has no wildcard: one lookup, done
    std::uint32_t user = 0; // the calling user, asked once a search
    ~State()
    {
        if (dir)
            ::closedir(dir);
    }
};

// Defaulted here, not in the header, because unique_ptr can destroy a State only where that type
// is complete.
DirSearch::DirSearch() noexcept = default;
DirSearch::DirSearch(DirSearch&&) noexcept = default;
DirSearch& DirSearch::operator=(DirSearch&&) noexcept = default;
DirSearch::~DirSearch() = default;

void DirSearch::close() noexcept
{
    state_.reset();
}

FileStatus DirSearch::first(std::string_view pattern, unsigned attributeMask, FoundEntry& entry)
{
    close();
    auto state = std::make_unique<State>();
    std::size_t slash = pattern.rfind('/');
    state->directory = slash == std::string_view::npos ? std::string() : std::string(pattern.substr(0, slash + 1));
    state->pattern = std::string(slash == std::string_view::npos ? pattern : pattern.substr(slash + 1));
    state->mask = attributeMask;
    state->user = ::geteuid();
    if (state->pattern.empty() || state->pattern == "." || state->pattern == "..")
        return FileStatus::NotFound;

    if (!hasWildcard(state->pattern)) {
        AttributeResult found = detail::attributesFor(pattern, state->user);
        if (found.status != FileStatus::Ok)
            return found.status;
        if (!admitted(found.attributes, attributeMask))
            return FileStatus::NotFound;
        entry.name = state->pattern;
        entry.attributes = found.attributes & ~attr::readOnly;
        state->single = true;
        state_ = std::move(state);
        return FileStatus::Ok;
    }

    std::string dirName = state->directory.empty() ? std::string(".") : state->directory;
    state->dir = ::opendir(dirName.c_str());
    if (!state->dir)
        return detail::statusFromErrno(errno, dirName + "/x");
    state_ = std::move(state);
    if (next(entry))
        return FileStatus::Ok;
    close();
    return FileStatus::NotFound;
}

bool DirSearch::next(FoundEntry& entry)
{
    if (!state_ || state_->single || !state_->dir)
        return false;
    while (struct dirent* d = ::readdir(state_->dir)) {
        std::string_view name(d->d_name);
        if (name == "." || name == ".." || name.size() > ShortText::capacity)
            continue;
        if (!matchesPattern(state_->pattern, name))
            continue;
        // A regular file as the directory lists it (not a link) needs no
        // look-up of its own: its type is all that the match asks.
        AttributeResult found;
        if (d->d_type == DT_REG)
            found.attributes = attr::archive | (name[0] == '.' ? attr::hidden : 0u);
        else
            found = detail::attributesFor(state_->directory + std::string(name), state_->user);
        if (found.status != FileStatus::Ok) {
            // A dangling link or an entry gone meanwhile: a system entry.
            found.attributes = attr::system | (name[0] == '.' ? attr::hidden : 0u);
        }
        if (!admitted(found.attributes, state_->mask))
            continue;
        entry.name = name;
        entry.attributes = found.attributes & ~attr::readOnly;
        return true;
    }
    return false;
}

bool anyEntryExists(std::string_view pattern)
{
    DirSearch search;
    FoundEntry entry;
    bool found = search.first(pattern, everyAttribute, entry) == FileStatus::Ok;
    search.close();
    if (found)
        return true;
    // A name that the search cannot see (a dangling link) still exists.
    std::size_t slash = pattern.rfind('/');
    std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
    // With a wildcard the search has already counted dangling links as system entries, so only an
    // exact name needs the second look; lstat sees the link itself.
    if (hasWildcard(last) || last.empty())
        return false;
    struct stat st {};
    std::string name(pattern);
    return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace platform

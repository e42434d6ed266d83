// Fuzz target: the directory search's wildcard match on arbitrary patterns
// and names. matchesPattern holds exactly when a plain model of the rule
// holds ('*' any run of bytes, the empty one included; '?' exactly one byte;
// every other byte itself, letter case included), and it ends in bounded
// time however many stars a pattern holds. A pattern without wildcards
// matches only itself; "*" matches everything.

#include <cstdint>
#include <string>
#include <vector>

#include "dirsearch.h"
#include "fuzzcheck.h"

using namespace fuzzcheck;

namespace {

// Dynamic programming over the pattern and the name.
__attribute__((no_sanitize("coverage"))) bool modelMatch(const std::string& p, const std::string& n)
{
    std::vector<std::vector<char>> can(p.size() + 1, std::vector<char>(n.size() + 1, 0));
    can[p.size()][n.size()] = 1;
    for (std::size_t i = p.size(); i-- > 0;)
        for (std::size_t j = n.size() + 1; j-- > 0;) {
            if (p[i] == '*')
                can[i][j] = can[i + 1][j] || (j < n.size() && can[i][j + 1]);
            else
                can[i][j] = j < n.size() && (p[i] == '?' || p[i] == n[j]) && can[i + 1][j + 1];
        }
    return can[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string pattern = nextField(input, 255);
    std::string name = nextField(input, 255);

    bool got = platform::matchesPattern(pattern, name);
    if (got != modelMatch(pattern, name))
        fail("matchesPattern: '*' any run, '?' one byte, all else itself", modelMatch(pattern, name) ? "match" : "no match",
             (got ? "match for " : "no match for ") + pattern + " / " + name);
    if (pattern.find_first_of("*?") == std::string::npos)
        require(got == (pattern == name), "a pattern without wildcards matches only itself");
    require(platform::matchesPattern("*", name), "\"*\" matches every name");
    require(platform::matchesPattern(name + "*", name), "a name followed by \"*\" matches it");
    return 0;
}

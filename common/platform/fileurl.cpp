// fileurl: a file:// URL as the local path it names.
#include "fileurl.h"

#include "textutil.h"

namespace {

constexpr std::string_view fileScheme = "file://";
constexpr std::string_view localHost = "localhost";

// Folds only A to Z, by hand, so no locale changes the result; other bytes must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::string localPathOfUrl(std::string_view url)
{
    if (url.size() < fileScheme.size() || !equalIgnoringCase(url.substr(0, fileScheme.size()), fileScheme))
        return {};
    std::string_view rest = url.substr(fileScheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalIgnoringCase(host, localHost))
        return {};

    std::string path;
    for (std::size_t i = slash; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%' && i + 2 < rest.size() && hexDigit(rest[i + 1]) >= 0 && hexDigit(rest[i + 2]) >= 0) {
            c = static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
            // Skips both digits, so a decoded '%' is not looked at again: "%2541" gives "%41", not
            // "A".
            i += 2;
        }
        // Tested after decoding, this catches a raw NUL as well as %00; a C string would end there
        // and name another file.
        if (c == '\0')
            return {};
        path += c;
    }
    return path;
}

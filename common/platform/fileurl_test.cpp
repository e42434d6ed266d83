// fileurl: which URLs name a local file, and the bytes of its path.

#include <gtest/gtest.h>

#include <string>

#include "fileurl.h"
#include "testsupport.h"

namespace {

TEST(LocalPathOfUrl, DecodesFileUrlsAndRefusesEverythingElse)
{
    // A \x escape in a literal runs on through every hex digit after it, so an expected byte needs
    // a non-hex character or another escape next: the 't' in "\xE9t" ends the first one, where an
    // 'a' would be taken into it.
    struct Row {
        const char* name;
        // Built from a literal, which ends at its first NUL, so the NUL row has to write that byte
        // as %00.
        std::string url;
        std::string path;  // empty: not a local file
    } rows[] = {
        {"plain", "file:///music/a.mp3", "/music/a.mp3"},
        {"blank escaped", "file:///music/Kora%20-%20Blue%20Rain.mp3", "/music/Kora - Blue Rain.mp3"},
        {"UTF-8 escaped, both cases of hex", "file:///m/%D0%9A%d0%be%D1%80%D0%B0.mp3", "/m/\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0.mp3"},
        {"UTF-8 unescaped", "file:///m/\xD0\x9A\xD0\xBE.mp3", "/m/\xD0\x9A\xD0\xBE.mp3"},
        {"a byte that is not UTF-8", "file:///m/%E9t%E9.mp3", "/m/\xE9t\xE9.mp3"},
        {"escaped percent is not decoded twice", "file:///m/100%2541.mp3", "/m/100%41.mp3"},
        {"percent without two hex digits stays", "file:///m/100%.mp3", "/m/100%.mp3"},
        {"percent with one hex digit stays", "file:///m/a%4", "/m/a%4"},
        {"percent with a non-hex byte stays", "file:///m/%g0.mp3", "/m/%g0.mp3"},
        {"question mark and hash belong to the path", "file:///m/#1 hit?.mp3", "/m/#1 hit?.mp3"},
        {"escaped slash", "file:///m/a%2Fb.mp3", "/m/a/b.mp3"},
        {"localhost", "file://localhost/music/a.mp3", "/music/a.mp3"},
        {"localhost and scheme in capitals", "FILE://LocalHost/music/a.mp3", "/music/a.mp3"},
        {"the root", "file:///", "/"},
        {"another host", "file://server/music/a.mp3", ""},
        {"no path after the host", "file://localhost", ""},
        {"escaped NUL", "file:///m/a%00b.mp3", ""},
        {"a stream", "http://radio.example/stream.mp3", ""},
        {"a secure stream", "https://radio.example/live", ""},
        {"scheme only in part", "file:/music/a.mp3", ""},
        {"a bare path", "/music/a.mp3", ""},
        {"empty", "", ""},
    };
    // The row's name goes into the failure message, since all rows fail at this same line.
    for (const Row& row : rows)
        EXPECT_BYTES(row.path, localPathOfUrl(row.url)) << row.name;
}

// 300 bytes are more than the 255 a ShortText keeps, so passing the path through one would cut it
// and fail here; the whole result has 303 bytes.
TEST(LocalPathOfUrl, KeepsALongPathWhole)
{
    std::string name(300, 'x');
    EXPECT_BYTES("/m/" + name, localPathOfUrl("file:///m/" + name));
}

}  // namespace

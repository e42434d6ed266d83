// Playlist lines: extended lists, URLs, lexical joins, and which entries
// name something that exists, against real files in a temporary folder.
#include "playlist.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "testsupport.h"

using namespace platform;
using namespace testsupport;

namespace {

TEST(Playlist, ExtendedHeaderAndTheLinesOfAnExtendedList)
{
    // The three flags are not independent: a header is always a comment too, and an entry's own
    // line is a comment that is no header. A leading blank, as in " #EXTM3U", turns the line into
    // an ordinary entry because only the first byte is looked at.
    struct Row {
        std::string line;
        bool header, comment, entryOwn;
    } rows[] = {
        {"#EXTM3U", true, true, false},
        {"#EXTM3U url-tvg=\"x\"", true, true, false},
        {"#EXTM3U\tx", true, true, false},
        {"#EXTM3Ux", false, true, true},  // no header: an #EXT line of its own
        {"#extm3u", false, true, false},
        {" #EXTM3U", false, false, false},
        {"#EXTINF:123,Kora - Blue Rain", false, true, true},
        {"#EXTVLCOPT:start-time=3", false, true, true},
        {"#EXTGRP:Evening", false, true, true},
        {"#EXT", false, true, true},
        {"#PLAYLIST:Evening", false, true, false},
        {"# a comment", false, true, false},
        {"#", false, true, false},
        {"", false, false, false},
        {"a.mp3", false, false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isExtendedHeader(row.line), row.header) << row.line;
        EXPECT_EQ(isListComment(row.line), row.comment) << row.line;
        EXPECT_EQ(isEntryOwnLine(row.line), row.entryOwn) << row.line;
    }
    // Only the whole three-byte mark at the very start comes off; two of its bytes, or the mark
    // after other text, stay. In such literals a hex escape swallows any hex digit after it, so
    // text beginning with a to f or a digit would need a split literal.
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB\xBF#EXTM3U"), "#EXTM3U");
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB#EXTM3U"), "\xEF\xBB#EXTM3U");
    EXPECT_EQ(withoutByteOrderMark("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
    EXPECT_EQ(withoutByteOrderMark(""), "");
}

TEST(Playlist, LexicalJoins)
{
    // The rows reach each way through the join: two plain parts put together as they are, an empty
    // folder or absolute name normalized alone, and the rest joined first and then normalized. For
    // "/m" and "x/../../../a.mp3" the first ".." takes x, the second takes m, and the third is
    // dropped at the root, leaving "/a.mp3".
    struct Row {
        const char* folder;
        const char* name;
        const char* joined;
    } rows[] = {
        {"/m", "a.mp3", "/m/a.mp3"},
        {"/m/", "a.mp3", "/m/a.mp3"},
        {"/m", "./a.mp3", "/m/a.mp3"},
        {"/m/lists", "../Kora/a.mp3", "/m/Kora/a.mp3"},
        {"/m", "x/../../../a.mp3", "/a.mp3"},  // ".." at the root stays the root
        {"/m", "x//y/./a.mp3", "/m/x/y/a.mp3"},
        {"/m", "/abs/a.mp3", "/abs/a.mp3"},   // an absolute name stands for itself
        {"/m", "/abs//x/../a.mp3", "/abs/a.mp3"},
        {"/m", "sub/", "/m/sub"},
        {"/m", "", "/m"},
        {"/", "a", "/a"},
        {"", "a/./b", "a/b"},
        {"", "../a", "../a"},                  // a relative path keeps a leading ".."
        {"x", "../../a", "../a"},
        {"x", "..", "."},
        {"/m", "*.mp3", "/m/*.mp3"},
        {"/m", "a/b/../c", "/m/a/c"},
        {"/m/./x/", "a", "/m/x/a"},            // a folder that is not plain yet
        {"/m/x/..", "a", "/m/a"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(joinLexically(row.folder, row.name), row.joined) << row.folder << " + " << row.name;
    // A list named without a folder yields the current folder itself; an absolute list path makes
    // the current folder irrelevant.
    EXPECT_EQ(listFolder("/home/u", "list.m3u"), "/home/u");
    EXPECT_EQ(listFolder("/home/u", "lists/x.m3u"), "/home/u/lists");
    EXPECT_EQ(listFolder("/home/u", "../v/x.m3u"), "/home/v");
    EXPECT_EQ(listFolder("/home/u", "/srv/lists/x.m3u"), "/srv/lists");
    EXPECT_EQ(listFolder("/", "x.m3u"), "/");
}

// The rules written out once more, on a stack of components, over random
// paths of a few components: the join gives what they give.
TEST(Playlist, LexicalJoinsFollowTheRules)
{
    // Keeps whole components in a vector where normalizeLexically cuts its output string in place,
    // so a slip in the position arithmetic there is not repeated here.
    auto model = [](const std::string& path) {
        bool absolute = !path.empty() && path[0] == '/';
        std::vector<std::string> kept;
        std::size_t start = 0;
        while (start <= path.size()) {
            // The min turns "not found" into the path's length, so the last component is handled
            // like the others and the next start, one past the end, stops the loop.
            std::size_t end = std::min(path.find('/', start), path.size());
            std::string part = path.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".")
                continue;
            // A ".." removes a real component only. With nothing to remove it is kept in a
            // relative path, where "../../a" must stay whole, and dropped in an absolute one.
            if (part == ".." && !kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (part != ".." || !absolute)
                kept.push_back(part);
        }
        std::string out = absolute ? "/" : "";
        for (std::size_t i = 0; i < kept.size(); ++i)
            out += (i ? "/" : "") + kept[i];
        return out.empty() ? std::string(".") : out;
    };
    // "..x" and ".h" are ordinary names that merely begin with dots, and the empty part produces
    // doubled separators.
    const char* parts[] = {"a", "bb", ".", "..", "", "c.mp3", "..x", ".h"};
    // The seed is fixed so that a failing round comes back when the test is run again.
    std::mt19937 random(20270102);
    auto path = [&] {
        std::string out = random() % 2 ? "/" : "";
        // Zero to five parts, counted down: a separator follows every part but the last, which
        // gets one about one time in four.
        for (int n = static_cast<int>(random() % 6); n > 0; --n)
            out += std::string(parts[random() % 8]) + (n > 1 || random() % 4 == 0 ? "/" : "");
        return out;
    };
    for (int round = 0; round < 5000; ++round) {
        // The added "/" keeps the folder absolute and never empty. An empty folder would be joined
        // without a separator, and the expected string built below would then be wrong.
        std::string folder = "/" + path(), name = path();
        std::string joined = name.starts_with("/") ? name : folder + "/" + name;
        ASSERT_EQ(joinLexically(folder, name), model(joined)) << folder << " + " << name;
        // Unlike the folder, this path may be relative or empty, which brings in the kept leading
        // ".." and the "." result.
        std::string alone = path();
        ASSERT_EQ(normalizeLexically(alone), model(alone)) << alone;
    }
}

TEST(Playlist, UrlSchemes)
{
    struct Row {
        std::string text;
        bool url;
    } rows[] = {
        {"http://radio/x", true},    {"https://a", true},       {"file:///m/a.mp3", true},
        {"svn+ssh://h/p", true},     {"a.b-c+d://x", true},     {"F://x", true},
        {"1http://x", false},        {"+a://x", false},         {"ht tp://x", false},
        {"http:/x", false},          {"http:x", false},         {"://x", false},
        {"/m/http://x", false},      {"a.mp3", false},          {"", false},
        {"C:\\music\\a.mp3", false}, {"x_y://a", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hasUrlScheme(row.text), row.url) << row.text;
}

TEST(Playlist, TheFormsAndPlacesOfAnEntry)
{
    struct Row {
        const char* name;
        // A std::string so that a row can hold a NUL: the explicit length 7 keeps the bytes after
        // it, while the bare literal would end at "a.mp3" and pass as a plain name.
        std::string entry;
        EntryForm form;
        std::string here, inListFolder, fromCurrentFolder;
    } rows[] = {
        {"relative", "Kora/a b.mp3", EntryForm::Name, "Kora/a b.mp3", "/l/Kora/a b.mp3", "/c/Kora/a b.mp3"},
        {"relative with ..", "../m/a.mp3", EntryForm::Name, "../m/a.mp3", "/m/a.mp3", "/m/a.mp3"},
        {"absolute", "/m/a.mp3", EntryForm::Name, "/m/a.mp3", "", ""},
        {"a file URL, decoded", "file:///m/a%20b+c.mp3", EntryForm::FileUrl, "/m/a b+c.mp3", "", ""},
        {"a file URL of localhost", "FILE://LocalHost/m/%C3%A9.mp3", EntryForm::FileUrl, "/m/\xC3\xA9.mp3", "", ""},
        {"a file URL of another host", "file://nas/m/a.mp3", EntryForm::Untestable, "", "", ""},
        {"a file URL that decodes to NUL", "file:///m/a%00.mp3", EntryForm::Untestable, "", "", ""},
        {"a stream", "http://radio.example/stream", EntryForm::Untestable, "", "", ""},
        {"a NUL byte", std::string("a.mp3\0x", 7), EntryForm::Untestable, "", "", ""},
        {"empty", "", EntryForm::Name, "", "", ""},
    };
    for (const Row& row : rows) {
        // The two folders differ so that swapped arguments would show, and so that the second join
        // is really made instead of copied from the first.
        EntryPlaces places = entryPlaces(row.entry, "/c", "/l");
        EXPECT_EQ(places.form, row.form) << row.name;
        EXPECT_EQ(places.here, row.here) << row.name;
        EXPECT_EQ(places.inListFolder, row.inListFolder) << row.name;
        EXPECT_EQ(places.fromCurrentFolder, row.fromCurrentFolder) << row.name;
    }
    EXPECT_EQ(entryPlaces("a.mp3", "", "/l").fromCurrentFolder, "");
}

// In the test's folder: here/ is the current folder, lists/ the list's.
TEST(Playlist, WhichEntriesNameSomethingThatExists)
{
    TempDir dir;
    makeDir("here");
    makeDir("lists");
    makeDir("lists/Kora");
    writeFile("here/a.mp3", "");
    writeFile("here/.hidden.mp3", "");
    // This folder exists, so "folder/." and "folder/" give false by the rule on last components,
    // not because nothing is there.
    makeDir("here/folder");
    writeFile("lists/Kora/b.mp3", "");
    // The star is part of the file's real name; the URL row finds it only if the path is taken
    // literally.
    writeFile("lists/with*star.mp3", "");
    writeFile("here/x.mp3", "");
    ASSERT_EQ(::symlink("a.mp3", "here/link.mp3"), 0);
    ASSERT_EQ(::symlink("nowhere.mp3", "here/dangling.mp3"), 0);
    // The only .ogg name, so "*.ogg" does find a match in the search and is turned down when the
    // link's target is checked.
    ASSERT_EQ(::symlink("nowhere.mp3", "here/only-dangling.ogg"), 0);
    // Comes after the files are made, since their names are relative. It is needed because
    // entryExists tests the name as it stands, against the process's own working directory.
    ASSERT_EQ(::chdir("here"), 0);
    const std::string lists = dir / "lists";
    struct Row {
        std::string entry;
        bool exists;
    } rows[] = {
        {"a.mp3", true},
        {".hidden.mp3", true},
        {"folder", true},
        {"Kora/b.mp3", true},            // from the list's folder
        {"../lists/Kora/b.mp3", true},
        {"missing.mp3", false},
        {"Kora/missing.mp3", false},
        {"*.mp3", true},
        {"Kora/?.mp3", true},            // a pattern from the list's folder
        {"*.ogg", false},                // only a dangling link matches
        {"link.mp3", true},              // a link counts as what it leads to
        {"dangling.mp3", false},
        {".", false},
        {"..", false},
        {"folder/.", false},
        {"folder/..", false},
        {"folder/", false},
        {"", false},
        {std::string("a.mp3\0x", 7), false},  // untestable, never its cut name
        {"file://" + dir.path() + "/here/a.mp3", true},
        {"file://" + dir.path() + "/here/a%2Emp3", true},
        {"file://" + dir.path() + "/here/missing.mp3", false},
        {"file://" + dir.path() + "/here/*.mp3", false},        // a URL's path is no pattern
        {"file://" + dir.path() + "/lists/with*star.mp3", true},
        {"file://" + dir.path() + "/here/dangling.mp3", false},
        {"file://" + dir.path() + "/here/folder/.", false},
        {"http://" + dir.path() + "/here/a.mp3", false},
        {dir.path() + "/here/a.mp3", true},
        {dir.path() + "/lists/../here/a.mp3", true},
    };
    // EXPECT lets the loop finish after a failed row, so the step back out of here/ is still
    // reached. The current folder passed here only fills fromCurrentFolder, which entryExists does
    // not read.
    for (const Row& row : rows)
        EXPECT_EQ(entryExists(entryPlaces(row.entry, dir / "here", lists)), row.exists) << escaped(row.entry);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
}

}  // namespace

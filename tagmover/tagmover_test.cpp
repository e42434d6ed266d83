// The built tagmover, run in a fresh directory on files made here; stdout is
// a pipe, so the console layer writes plain CR LF lines.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "id3v1block.h"
#include "pty.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::escaped;
using testsupport::Id3v1Fields;
using testsupport::taggedMp3;

// A name ending in '/' is a directory.
struct Entry {
    std::string path;
    std::string bytes;
};

const std::string untagged(300, '\xFF');
const std::string blueRain = taggedMp3({"Blue Rain", "Kora"});
const std::string unable = " - not enough info, tag missing or access denied\r\n";

void makeEntries(const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries) {
        if (entry.path.back() == '/')
            fs::create_directories(entry.path);
        else
            testsupport::writeFile(entry.path, entry.bytes);
    }
}

// Every file and directory below the current one, with its bytes, sorted.
std::vector<Entry> entriesLeft()
{
    std::vector<Entry> left;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(".")) {
        std::string path = item.path().lexically_relative(".").string();
        if (item.is_directory())
            left.push_back({path + "/", ""});
        else
            left.push_back({path, testsupport::readFile(path).value_or("<unreadable>")});
    }
    std::sort(left.begin(), left.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return left;
}

std::string describe(std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::string text;
    for (const Entry& entry : entries)
        text += escaped(entry.path) + " [" + escaped(entry.bytes) + "]\n";
    return text;
}

testsupport::RunResult runTagmover(const std::vector<std::string>& args)
{
    testsupport::RunOptions options;
    options.args = args;
    options.env = {{"TERM", "dumb"}, {"LC_ALL", "C"}};
    options.timeoutMs = 20000;
    return testsupport::run(TAGMOVER_PATH, options);
}

struct Case {
    const char* label;
    std::vector<Entry> before;
    std::vector<std::string> args;
    std::string out;
    std::vector<Entry> after;
};

void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        makeEntries(c.before);
        testsupport::RunResult result = runTagmover(c.args);
        EXPECT_BYTES(c.out, result.out) << c.label;
        EXPECT_BYTES("", result.err) << c.label;
        EXPECT_EQ(result.exitCode, 0) << c.label;
        EXPECT_EQ(describe(entriesLeft()), describe(c.after)) << c.label;
    }
}

TEST(Tagmover, WritesTheUsageLineWithoutArguments)
{
    runCases({{"no arguments", {{"x1.mp3", blueRain}}, {}, "usage: tagmover mask\r\n", {{"x1.mp3", blueRain}}}});
}

TEST(Tagmover, RenamesFromTheTag)
{
    const std::string farShore = taggedMp3({"Far Shore"});
    const std::string titleX1 = taggedMp3({"x1"});
    const std::string what = taggedMp3({"What?", "Kora"});
    const std::string aab = taggedMp3({"A??B", "Kora"});
    const std::string onlyRemoved = taggedMp3({"?*:\x01", "Kora"});
    const std::string controls = taggedMp3({"Blue\tRain\n", "Ko\\r/a"});
    // Windows-1251 "Нора" and "Роза": capital EN as a Latin H, small ER as a
    // Latin p, the other letters in UTF-8.
    const std::string cyrillic = taggedMp3({"\xCD\xEE\xF0\xE0", "\xD0\xEE\xE7\xE0"});
    runCases({
        {"full tag", {{"x1.mp3", blueRain}}, {"*.mp3"}, "", {{"Kora - Blue Rain.mp3", blueRain}}},
        {"capital extension", {{"x2.MP3", blueRain}}, {"*.MP3"}, "", {{"Kora - Blue Rain.mp3", blueRain}}},
        {"any extension the mask matches", {{"x3.wav", blueRain}}, {"x3.*"}, "", {{"Kora - Blue Rain.mp3", blueRain}}},
        {"empty artist takes the name", {{"x1.mp3", farShore}}, {"*.mp3"}, "", {{"x1 - Far Shore.mp3", farShore}}},
        {"title equal to the name", {{"x1.mp3", titleX1}}, {"*.mp3"}, "", {{"x1.mp3", titleX1}}},
        {"question mark", {{"x1.mp3", what}}, {"*.mp3"}, "", {{"Kora - What.mp3", what}}},
        {"question marks inside", {{"x1.mp3", aab}}, {"*.mp3"}, "", {{"Kora - AB.mp3", aab}}},
        {"only removed bytes", {{"x1.mp3", onlyRemoved}}, {"*.mp3"}, "", {{"Kora - .mp3", onlyRemoved}}},
        {"control bytes and slashes", {{"x1.mp3", controls}}, {"*.mp3"}, "", {{"Kora - BlueRain.mp3", controls}}},
        {"Cyrillic tag", {{"x1.mp3", cyrillic}}, {"*.mp3"}, "", {{"\u0420\u043E\u0437\u0430 - H\u043Ep\u0430.mp3", cyrillic}}},
        {"hidden file", {{".x1.mp3", blueRain}}, {"*.mp3"}, "", {{"Kora - Blue Rain.mp3", blueRain}}},
        {"in a directory", {{"m/", ""}, {"m/x1.mp3", blueRain}}, {"m/*.mp3"}, "",
         {{"m/", ""}, {"m/Kora - Blue Rain.mp3", blueRain}}},
        {"one file named", {{"x1.mp3", blueRain}, {"x2.mp3", blueRain}}, {"x1.mp3"}, "",
         {{"Kora - Blue Rain.mp3", blueRain}, {"x2.mp3", blueRain}}},
    });
}

TEST(Tagmover, UsesTheNameWhenTheTagIsNotEnough)
{
    const std::string track1 = taggedMp3({"Track 1", "Kora"});
    const std::string number07 = taggedMp3({"07", "Kora"});
    runCases({
        {"formed name, no tag", {{"Kora - Blue Rain.mp3", untagged}}, {"*.mp3"}, "",
         {{"Kora - Blue Rain.mp3", untagged}}},
        {"formed name, same tag", {{"Kora - Blue Rain.mp3", blueRain}}, {"*.mp3"}, "",
         {{"Kora - Blue Rain.mp3", blueRain}}},
        {"placeholder title", {{"Kora - Blue Rain.mp3", track1}}, {"*.mp3"}, "",
         {{"Kora - Kora - Blue Rain.mp3", track1}}},
        {"escaped name", {{"Kora%20-%20Blue%20Rain.mp3", untagged}}, {"*.mp3"}, "",
         {{"Kora - Blue Rain.mp3", untagged}}},
        // A UTF-8 name ("Нина%20-%20эхо") gives its letters as they are.
        {"escaped UTF-8 name", {{"\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0%20-%20\xD1\x8D\xD1\x85\xD0\xBE.mp3", untagged}},
         {"*.mp3"}, "", {{"\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0 - \xD1\x8D\xD1\x85\xD0\xBE.mp3", untagged}}},
        {"UTF-8 name for a number title", {{"\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3", number07}}, {"*.mp3"}, "",
         {{"Kora - \xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3", number07}}},
        {"short name", {{"track01.mp3", untagged}}, {"*.mp3"}, "unable to rename track01.mp3" + unable,
         {{"track01.mp3", untagged}}},
        {"name without separator", {{"Blue Rain.mp3", untagged}}, {"*.mp3"}, "unable to rename Blue Rain.mp3" + unable,
         {{"Blue Rain.mp3", untagged}}},
        {"directories are not asked for", {{"Kora.mp3/", ""}}, {"*.mp3"}, "", {{"Kora.mp3/", ""}}},
        {"nothing matches", {{"x1.wav", blueRain}}, {"*.mp3"}, "", {{"x1.wav", blueRain}}},
        {"no such directory", {}, {"none/*.mp3"}, "", {}},
    });
}

// New names are host text: code-page-866 text (Windows-1251 tags after the
// move, names that are not UTF-8) as the UTF-8 letters it stands for, UTF-8
// tags and names as they are, each field in its own letters.
TEST(Tagmover, WritesNewNamesInUtf8Letters)
{
    const std::string nina1251 = "\xCD\xE8\xED\xE0", echo1251 = "\xDD\xF5\xEE \xED\xEE\xF7\xE8";
    const std::string tag1251 = taggedMp3({echo1251, nina1251});
    const std::string tagUtf8 = taggedMp3({"Эхо ночи", "Нина"});
    const std::string mixed = taggedMp3({echo1251, "Пари"});  // D1 80 and D0 B8 are parts of letters
    const std::string yama = taggedMp3({"\xFF\xEC\xE0", "Kora"});  // 866 EF AC A0 is valid UTF-8 too
    const std::string cutUtf8 = taggedMp3({"Эхо ночи над рекой", "Нина"});  // 30 bytes end inside "о"
    // Untagged names of 247 bytes in code page 866, "а…а - о…о": 243 bytes as
    // the system counts them, 479 in UTF-8, more than the host allows a name.
    const std::string longName = std::string(118, '\xA0') + "%20-%20" + std::string(118, '\xAE') + ".mp3";
    std::string longHost;
    for (int i = 0; i < 118; ++i)
        longHost += "а";
    longHost += " - ";
    for (int i = 0; i < 118; ++i)
        longHost += "о";
    longHost += ".mp3";
    runCases({
        {"Windows-1251 tag", {{"x1.mp3", tag1251}}, {"*.mp3"}, "", {{"Hина - Эхо ночи.mp3", tag1251}}},
        {"UTF-8 tag", {{"x1.mp3", tagUtf8}}, {"*.mp3"}, "", {{"Нина - Эхо ночи.mp3", tagUtf8}}},
        {"UTF-8 artist, 1251 title", {{"x1.mp3", mixed}}, {"*.mp3"}, "", {{"Пари - Эхо ночи.mp3", mixed}}},
        {"866 word that is valid UTF-8", {{"x1.mp3", yama}}, {"*.mp3"}, "", {{"Kora - яма.mp3", yama}}},
        {"UTF-8 tag cut inside a letter", {{"x1.mp3", cutUtf8}}, {"*.mp3"}, "",
         {{"Нина - Эхо ночи над рек.mp3", cutUtf8}}},
        {"866 name", {{"\x8D\xA8\xAD\xA0%20-%20\xED\xE5\xAE.mp3", untagged}}, {"*.mp3"}, "",
         {{"Hина - эхо.mp3", untagged}}},
        // A name in another code page is read as code page 866 all the same.
        {"1251 name", {{"\xCD\xE8\xED\xE0%20-%20\xFD\xF5\xEE.mp3", untagged}}, {"*.mp3"}, "",
         {{"\u2550\u0448\u044Dp - \u00A4\u0457\u044E.mp3", untagged}}},
        {"UTF-8 name", {{"Нина%20-%20Эхо ночи.mp3", untagged}}, {"*.mp3"}, "", {{"Нина - Эхо ночи.mp3", untagged}}},
        {"UTF-8 name beside a 1251 artist", {{"Кино.mp3", taggedMp3({"07", nina1251})}}, {"*.mp3"}, "",
         {{"Hина - Кино.mp3", taggedMp3({"07", nina1251})}}},
        {"too long in UTF-8", {{longName, untagged}}, {"*.mp3"}, longHost + ": access denied\r\n",
         {{longName, untagged}}},
    });
}

TEST(Tagmover, NeverReplacesAFile)
{
    const std::string other = "the bytes of another song";
    const std::string blueRain65 = taggedMp3({"Blue Rain", "Kora"}, 65);
    runCases({
        {"name taken", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3", other}}, {"x*.mp3"},
         "Kora - Blue Rain.mp3: access denied\r\n", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3", other}}},
        // The untagged file with the formed name is passed over, in whatever order.
        {"name taken, both found", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3", other}}, {"*.mp3"},
         "Kora - Blue Rain.mp3: access denied\r\n", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3", other}}},
        {"name taken by a directory", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3/", ""}}, {"*.mp3"},
         "Kora - Blue Rain.mp3: access denied\r\n", {{"x1.mp3", blueRain}, {"Kora - Blue Rain.mp3/", ""}}},
        {"two files for one name", {{"x1.mp3", blueRain}, {"x2.mp3", blueRain65}}, {"x1.mp3", "x2.mp3"},
         "Kora - Blue Rain.mp3: access denied\r\n", {{"Kora - Blue Rain.mp3", blueRain}, {"x2.mp3", blueRain65}}},
    });
}

TEST(Tagmover, TakesTheMaskFromAllArguments)
{
    const std::vector<Entry> myMusic = {{"My Music/", ""}, {"My Music/x1.mp3", blueRain}};
    const std::vector<Entry> renamed = {{"My Music/", ""}, {"My Music/Kora - Blue Rain.mp3", blueRain}};
    const std::string song = taggedMp3({"Song", "Mirna"});
    runCases({
        {"quoted blank", myMusic, {"My Music/*.mp3"}, "", renamed},
        {"unquoted blank", myMusic, {"My", "Music/*.mp3"}, "", renamed},
        // The shell has taken off the quotes meant as quotes: these are bytes of the name.
        {"quotes left in the argument", myMusic, {"\"My Music/*.mp3\""}, "", myMusic},
        {"double quotes in the name", {{"q\"x1\".mp3", blueRain}}, {"q\"x1\".mp3"}, "",
         {{"Kora - Blue Rain.mp3", blueRain}}},
        {"quotes in a shell-expanded list", {{"it's \"quoted\" song.mp3", blueRain}, {"b.mp3", song}},
         {"b.mp3", "it's \"quoted\" song.mp3"}, "", {{"Kora - Blue Rain.mp3", blueRain}, {"Mirna - Song.mp3", song}}},
        {"trailing blanks", myMusic, {"My Music/*.mp3  ", " "}, "", renamed},
        // The shell expanded "*.mp3": one argument per file, in order.
        {"shell-expanded list",
         {{"a.mp3", blueRain}, {"b.mp3", song}, {"track01.mp3", untagged}, {"c.mp3", untagged}},
         {"a.mp3", "b.mp3", "track01.mp3"},
         "unable to rename track01.mp3" + unable,
         {{"Kora - Blue Rain.mp3", blueRain}, {"Mirna - Song.mp3", song}, {"track01.mp3", untagged},
          {"c.mp3", untagged}}},
        {"a list of masks", {{"a.mp3", blueRain}, {"b.wav", song}, {"c.ogg", untagged}}, {"*.mp3", "*.wav"}, "",
         {{"Kora - Blue Rain.mp3", blueRain}, {"Mirna - Song.mp3", song}, {"c.ogg", untagged}}},
    });
}

// A file renamed by one argument is met again by another that spells its
// folder otherwise: it is passed over, not renamed a second time.
TEST(Tagmover, KnowsARenamedFileInAFolderSpelledOtherwise)
{
    const std::string track1 = taggedMp3({"Track 1", "Kora"});
    const std::vector<Entry> inFolder = {{"m/", ""}, {"m/Kora - Blue Rain.mp3", track1}};
    const std::vector<Entry> onceInFolder = {{"m/", ""}, {"m/Kora - Kora - Blue Rain.mp3", track1}};
    runCases({
        {"./ and nothing", {{"Kora - Blue Rain.mp3", track1}}, {"./Kora - Blue Rain.mp3", "Kora - Kora - Blue Rain.mp3"},
         "", {{"Kora - Kora - Blue Rain.mp3", track1}}},
        {"nothing and ./", {{"Kora - Blue Rain.mp3", track1}}, {"Kora - Blue Rain.mp3", "./Kora - Kora - Blue Rain.mp3"},
         "", {{"Kora - Kora - Blue Rain.mp3", track1}}},
        {"m/ and m/./", inFolder, {"m/Kora - Blue Rain.mp3", "m/./Kora - Kora - Blue Rain.mp3"}, "", onceInFolder},
        {"m/ and m//", inFolder, {"m/Kora - Blue Rain.mp3", "m//Kora - Kora - Blue Rain.mp3"}, "", onceInFolder},
    });
    // Through a symbolic link to the folder.
    testsupport::TempDir dir;
    makeEntries(inFolder);
    std::filesystem::create_directory_symlink("m", "l");
    testsupport::RunResult result = runTagmover({"m/Kora - Blue Rain.mp3", "l/Kora - Kora - Blue Rain.mp3"});
    EXPECT_BYTES("", result.out);
    EXPECT_EQ(testsupport::listDir("m"), (std::vector<std::string>{"Kora - Kora - Blue Rain.mp3"}));
}

// A file renamed early in the search may be found again under its new name;
// taking it again would rename it once more ("Kora - Kora - Kora - ..."). The
// directory is read in blocks, so it takes a few thousand files to show.
TEST(Tagmover, PassesOverAFileFoundAgainUnderItsNewName)
{
    testsupport::TempDir dir;
    const std::string track1 = taggedMp3({"Track 1", "Kora"});
    std::vector<Entry> after;
    for (int i = 0; i < 3000; ++i) {
        std::string song = "Kora - Song " + std::to_string(i);
        testsupport::writeFile(song + ".mp3", track1);
        after.push_back({"Kora - " + song + ".mp3", track1});
    }
    testsupport::RunResult result = runTagmover({"*.mp3"});
    EXPECT_BYTES("", result.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(describe(entriesLeft()), describe(after));
}

TEST(Tagmover, NeverUsesACutPath)
{
    // A name of 251 bytes, with ".mp3" 255: alone it fits, behind "d/" it does not.
    const std::string name = std::string(234, 'a') + " - Blue Rain Song.mp3";
    ASSERT_EQ(name.size(), 255u);
    const std::string longDir = std::string(200, 'd') + "/";
    std::string utf8Dir, letters, cutLetters;
    for (int i = 0; i < 10; ++i)
        utf8Dir += "д";
    utf8Dir += "/";
    for (int i = 0; i < 117; ++i)
        letters += "д";
    cutLetters = letters.substr(0, 232);
    const std::string utf8Name = "x" + letters + ".mp3";
    runCases({
        // Exactly 255 bytes: the reader's warning, and the rename goes on.
        {"path of 255 bytes", {{name, blueRain}}, {"*.mp3"}, "fname:" + name + "\r\n",
         {{"Kora - Blue Rain.mp3", blueRain}}},
        {"path longer than 255 bytes", {{"d/", ""}, {"d/" + name, blueRain}}, {"d/*.mp3"},
         "fname:" + ("d/" + name).substr(0, 255) + "\r\n" + "unable to rename " + name + unable,
         {{"d/", ""}, {"d/" + name, blueRain}}},
        // 21 + 239 bytes; the first 255 would end inside the 117th "д".
        {"UTF-8 path longer than 255 bytes", {{utf8Dir, ""}, {utf8Dir + utf8Name, blueRain}}, {utf8Dir + "*.mp3"},
         "fname:" + utf8Dir + "x" + cutLetters + "\r\n" + "unable to rename " + utf8Name + unable,
         {{utf8Dir, ""}, {utf8Dir + utf8Name, blueRain}}},
        // A long pattern in a short folder renames as usual.
        {"pattern longer than 255 bytes", {{"x1.mp3", blueRain}}, {"x1.mp3" + std::string(300, '*')}, "",
         {{"Kora - Blue Rain.mp3", blueRain}}},
        // A mask longer than 255 bytes still finds its files; those whose paths
        // pass 255 bytes are reported.
        {"mask longer than 255 bytes", {{longDir + std::string(60, 'e') + "/", ""},
         {longDir + std::string(60, 'e') + "/x1.mp3", blueRain}}, {longDir + std::string(60, 'e') + "/*.mp3"},
         "fname:" + (longDir + std::string(60, 'e') + "/x1.mp3").substr(0, 255) + "\r\n" +
             "unable to rename x1.mp3" + unable,
         {{longDir, ""}, {longDir + std::string(60, 'e') + "/", ""}, {longDir + std::string(60, 'e') + "/x1.mp3", blueRain}}},
        // 201 + 20 bytes fit; the new name does not fit behind the directory.
        {"new path longer than 255 bytes", {{longDir, ""}, {longDir + "x1.mp3", taggedMp3({std::string(30, 't'),
         std::string(30, 'a')})}}, {longDir + "*.mp3"},
         std::string(30, 'a') + " - " + std::string(30, 't') + ".mp3: access denied\r\n",
         {{longDir, ""}, {longDir + "x1.mp3", taggedMp3({std::string(30, 't'), std::string(30, 'a')})}}},
    });
}

// On a terminal a new name from a Windows-1251 tag ("Роза - Hоpа", with a
// Latin H and p) and a UTF-8 name of this host both show as the letters they
// are.
TEST(Tagmover, ShowsItsLinesOnATerminal)
{
    testsupport::TempDir dir;
    const std::string other = "the bytes of another song";
    const std::string taken = "\u0420\u043E\u0437\u0430 - H\u043Ep\u0430.mp3";
    testsupport::writeFile("x1.mp3", taggedMp3({"\xCD\xEE\xF0\xE0", "\xD0\xEE\xE7\xE0"}));
    testsupport::writeFile(taken, other);
    testsupport::writeFile("\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3", untagged);  // "Песня.mp3"

    testsupport::PtyOptions options;
    options.args = {"*.mp3"};
    testsupport::PtyProgram program(TAGMOVER_PATH, options);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
    const std::string screen = program.screenText();
    EXPECT_NE(screen.find("\u0420\u043E\u0437\u0430 - H\u043Ep\u0430.mp3: access denied\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("unable to rename Песня.mp3 - not enough info, tag missing or access denied\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(program.err(), "");
    EXPECT_EQ(testsupport::readFile(taken), other);
    EXPECT_TRUE(testsupport::exists("x1.mp3"));
}

TEST(Tagmover, ReportsAFileThatCannotBeRead)
{
    testsupport::TempDir dir;
    testsupport::writeFile("x1.mp3", blueRain);
    testsupport::writeFile("Kora - Locked.mp3", blueRain);
    testsupport::setMode("x1.mp3", 0200);
    testsupport::setMode("Kora - Locked.mp3", 0200);
    std::string program = TAGMOVER_PATH;
    testsupport::RunOptions options;
    options.args = {"*.mp3"};
    if (::geteuid() == 0) {
        // Root reads every file: the run is made as nobody, in a directory open to it.
        if (!testsupport::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "root reads every file, and there is no setpriv";
        testsupport::setMode(dir.path(), 0777);
        program = "/usr/bin/setpriv";
        options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", TAGMOVER_PATH, "*.mp3"};
    }
    testsupport::RunResult result = testsupport::run(program, options);
    // The one with a formed name is passed over silently.
    EXPECT_BYTES("unable to rename x1.mp3" + unable, result.out);
    EXPECT_BYTES("", result.err);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(testsupport::listDir("."), (std::vector<std::string>{"Kora - Locked.mp3", "x1.mp3"}));
}

}  // namespace

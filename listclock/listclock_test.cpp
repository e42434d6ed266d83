// The built listclock, run in a fresh directory on lists and MP3 files that
// the test builds frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mpegframes.h"
#include "testsupport.h"

using namespace testsupport;
namespace mpeg = testsupport::mpeg;

namespace {

const mpeg::Frame short24{mpeg::Version::Mpeg2, 3, 8, 24000};    // 24 bytes, 0.024 s
// It lasts as long as a short24 frame, so swapping one for the other changes the highest bitrate
// but not the duration.
const mpeg::Frame wide320{mpeg::Version::Mpeg1, 3, 320, 48000};  // 960 bytes, 0.024 s
// 576 samples at 8000 Hz last three times as long as a short24 frame, so an hour of sound needs a
// third of the frames.
const mpeg::Frame slow72{mpeg::Version::Mpeg25, 3, 8, 8000};     // 72 bytes, 0.072 s

// a.mp3: 247.896 s, up to 320 kbit/s; half.mp3: 30.6 s; minute.mp3: 60 s;
// long.mp3: 3725.352 s; noframes.mp3: no 0xFF at all.
void makeTracks()
{
    // 5000 + 1 + 5328 frames of 0.024 s make 247.896 s, shown as 4:07. The one 320 kbit/s frame
    // stands in the middle, so a maximum taken from the first or last frames alone would miss it.
    writeFile("a.mp3", mpeg::frames(short24, 5000) + mpeg::frame(wide320) + mpeg::frames(short24, 5328));
    writeFile("half.mp3", mpeg::frames(short24, 1275));
    // The name begins with '#', so the list without a header can show that such a line is opened
    // and not skipped as a comment.
    writeFile("#x.mp3", mpeg::frames(short24, 1275));
    writeFile("minute.mp3", mpeg::frames(short24, 2500));
    // 51741 frames of 0.072 s make 3725.352 s, which is 62 minutes and 5 seconds: minutes run on
    // past 59, as no hours are shown.
    writeFile("long.mp3", mpeg::frames(slow72, 51741));
    writeFile("noframes.mp3", std::string(5000, 'x'));
    // Serves both as a list entry and as the list argument itself; neither may be read as a file.
    makeDir("folder");
    // The longest name a file can have: a longer line or argument cut to 255
    // bytes would name it.
    writeFile(std::string(255, 'x'), mpeg::frames(short24, 1275));
}

// One run of the program: the list's exact bytes, the arguments, and the whole output expected
// from it.
struct Row {
    const char* name;
    std::string list;  // written to list.m3u
    std::vector<std::string> args;
    std::string expected;
    // Goes to the program's standard input. The default lets a row leave it out; the one row that
    // sets it passes real frames, which would be counted if an empty name were taken for standard
    // input.
    std::string input = {};
};

TEST(Listclock, Reports)
{
    const std::vector<std::string> list = {"list.m3u"};
    // The missing file adds nothing to the total, and its error line is not followed by the blank
    // line that closes a measured entry.
    const std::string example =
        "a.mp3\r\n"
        "Exact duration is 4:07; Max bitrate: 320 kbit/sec; Total duration still 4:07\r\n"
        "\r\n"
        "missing.mp3\r\n"
        "error accessing file missing.mp3\r\n"
        "Overall duration is 4:07\r\n";
    // The text includes the running total, so it fits only where half.mp3 is the first entry that
    // adds any time.
    const std::string half =
        "half.mp3\r\n"
        "Exact duration is 0:30; Max bitrate: 8 kbit/sec; Total duration still 0:30\r\n"
        "\r\n";
    // Also the name of a real file of 30.6 s from makeTracks(), so opening a cut name would show
    // up as a duration where an error is expected.
    const std::string x255(255, 'x');
    // Totals keep the fractions that the display drops: two files of 30.6 s make 61.2 s, shown as
    // 1:01, although each entry reads 0:30. The strings holding a NUL byte are built with explicit
    // lengths, 11 and 71, because a plain literal would end at the NUL; a change to their text
    // must change the count too.
    const Row rows[] = {
        {"a file, then a missing one", "a.mp3\nmissing.mp3\n", list, example},
        {"last line without a line end", "a.mp3\nmissing.mp3", list, example},
        {"CR LF line ends", "a.mp3\r\nmissing.mp3\r\n", list, example},
        {"further arguments are ignored", "a.mp3\nmissing.mp3\n", {"list.m3u", "half.mp3", "x"}, example},
        {"empty line at the end is an entry", "half.mp3\n\n", list,
         half + "\r\nerror accessing file \r\nOverall duration is 0:30\r\n"},
        {"lines beginning with # name files", "#comment\n#x.mp3\n", list,
         "#comment\r\nerror accessing file #comment\r\n"
         "#x.mp3\r\nExact duration is 0:30; Max bitrate: 8 kbit/sec; Total duration still 0:30\r\n\r\n"
         "Overall duration is 0:30\r\n"},
        {"two files of 30.6 s total 1:01", "half.mp3\nhalf.mp3\n", list,
         half +
             "half.mp3\r\nExact duration is 0:30; Max bitrate: 8 kbit/sec; Total duration still 1:01\r\n\r\n"
             "Overall duration is 1:01\r\n"},
        {"60 s is 1:00", "minute.mp3\n", list,
         "minute.mp3\r\nExact duration is 1:00; Max bitrate: 8 kbit/sec; Total duration still 1:00\r\n\r\n"
         "Overall duration is 1:00\r\n"},
        {"3725 s is 62:05", "long.mp3\n", list,
         "long.mp3\r\nExact duration is 62:05; Max bitrate: 8 kbit/sec; Total duration still 62:05\r\n\r\n"
         "Overall duration is 62:05\r\n"},
        {"a file without frames is 0:00", "noframes.mp3\n", list,
         "noframes.mp3\r\nExact duration is 0:00; Max bitrate: 0 kbit/sec; Total duration still 0:00\r\n\r\n"
         "Overall duration is 0:00\r\n"},
        {"blanks belong to the name", " half.mp3\n", list,
         " half.mp3\r\nerror accessing file  half.mp3\r\nOverall duration is 0:00\r\n"},
        {"Ctrl-Z ends the list", "half.mp3\n\x1A" "minute.mp3\n", list, half + "Overall duration is 0:30\r\n"},
        // A longer line is shown by its first 255 bytes and never opened, as
        // the cut names another file.
        {"a long line keeps its first 255 bytes", std::string(300, 'x') + "\nhalf.mp3\n", list,
         x255 + "\r\nerror accessing file " + x255 + "\r\n" + half + "Overall duration is 0:30\r\n"},
        {"a line of 256 bytes is not opened", x255 + "y\n", list,
         x255 + "\r\nerror accessing file " + x255 + "\r\nOverall duration is 0:00\r\n"},
        {"a line of 255 bytes names its file", x255 + "\r\n", list,
         x255 + "\r\nExact duration is 0:30; Max bitrate: 8 kbit/sec; Total duration still 0:30\r\n\r\n"
                "Overall duration is 0:30\r\n"},
        // No file's name holds a NUL byte; the part before it names another file.
        {"a line holding a NUL byte names no file", std::string("half.mp3\0x\n", 11), list,
         std::string("half.mp3\0x\r\nerror accessing file half.mp3\0x\r\nOverall duration is 0:00\r\n", 71)},
        {"a list name longer than 255 bytes is not opened", "", {x255 + "yy"}, "error accessing file " + x255 + "\r\n"},
        {"an empty list is one empty line", "", list, "\r\nerror accessing file \r\nOverall duration is 0:00\r\n"},
        {"only regular files are measured", "/dev/zero\nfolder\n", list,
         "/dev/zero\r\nerror accessing file /dev/zero\r\nfolder\r\nerror accessing file folder\r\n"
         "Overall duration is 0:00\r\n"},
        // An empty line names no file, whatever standard input holds.
        {"an empty line reads nothing from standard input", "\nhalf.mp3\n", list,
         "\r\nerror accessing file \r\n" + half + "Overall duration is 0:30\r\n",
         mpeg::frames(short24, 3000)},
        {"no argument", "", {}, "usage: listclock listname\r\n"},
        {"a list that cannot be opened", "", {"nolist.m3u"}, "error accessing file nolist.m3u\r\n"},
        {"a list that is a directory", "", {"folder"}, "error accessing file folder\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made before the files, which are written under relative names; each row gets its own, so
        // nothing carries over from the row before.
        TempDir dir;
        makeTracks();
        writeFile("list.m3u", row.list);
        RunResult r = run(LISTCLOCK_PATH, RunOptions{row.args, {}, {}, row.input, {}, 20000});
        EXPECT_BYTES(row.expected, r.out);
        EXPECT_BYTES("", r.err);
        // Holds for the usage and error rows as well: a failure shows in the output only, not in
        // the exit code.
        EXPECT_EQ(r.exitCode, 0);
        // Reading /dev/zero as a track would never come to an end, so a run that did so would be
        // caught here.
        EXPECT_FALSE(r.timedOut);
    }
}

// 45,000 frames of 0.024 s are 18:00 exactly: summed in double the frames
// fall short of the whole second (17:59), and so does the total.
TEST(Listclock, FramesAddUpExactly)
{
    TempDir dir;
    // 0.024 has no exact binary form, which is why a long sum of it in floating point drifts.
    // 45,000 × 0.024 is 1080 s, right on the edge between 17:59 and 18:00.
    const mpeg::Frame frame24{mpeg::Version::Mpeg1, 3, 128, 48000};  // 384 bytes, 0.024 s
    writeFile("exact.mp3", mpeg::frames(frame24, 45000));
    writeFile("list.m3u", "exact.mp3\nexact.mp3\n");
    RunResult r = run(LISTCLOCK_PATH, {"list.m3u"});
    EXPECT_BYTES("exact.mp3\r\n"
                 "Exact duration is 18:00; Max bitrate: 128 kbit/sec; Total duration still 18:00\r\n"
                 "\r\n"
                 "exact.mp3\r\n"
                 "Exact duration is 18:00; Max bitrate: 128 kbit/sec; Total duration still 36:00\r\n"
                 "\r\n"
                 "Overall duration is 36:00\r\n",
                 r.out);
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace

namespace {

// Lists as players write them, in lists/ and music/ of the test's folder,
// read from several folders. a.mp3 and "01 Blue Rain.mp3" run 30.6 s, "b c.mp3"
// 60 s; deep/b c.mp3 (90 s) is where "shortcut/../b c.mp3" leads when the link
// is followed, dir/b c.mp3 where it leads lexically.
TEST(Listclock, ListsInThePlayersForms)
{
    TempDir dir;
    // The runs start in other folders, so list paths, file URLs and the link's target are all
    // built from this full path.
    const std::string here = dir.path();
    // Parents stand before their children, so each makeDir call has just one level to create.
    for (const char* folder : {"music", "music/Kora", "lists", "elsewhere", "elsewhere/inner", "deep", "deep/lists"})
        makeDir(folder);
    writeFile("music/Kora/01 Blue Rain.mp3", mpeg::frames(short24, 1275));
    writeFile("music/b c.mp3", mpeg::frames(short24, 2500));
    writeFile("b c.mp3", mpeg::frames(short24, 2500));
    // 3750 × 0.024 s is 90 s, a length no other file here has: a single entry of 1:30 proves that
    // this "b c.mp3" was the one opened.
    writeFile("deep/b c.mp3", mpeg::frames(short24, 3750));
    ASSERT_TRUE(std::filesystem::is_directory("deep/lists"));
    std::filesystem::create_directory_symlink(here + "/deep/lists", "shortcut");

    // Stops before the running total, which depends on where the entry stands in the list.
    const std::string blue = "Exact duration is 0:30; Max bitrate: 8 kbit/sec; Total duration still ";
    const std::string minute = "Exact duration is 1:00; Max bitrate: 8 kbit/sec; Total duration still ";
    // The blanks are written as %20. The report repeats the line as the list has it, and only the
    // lookup of the file uses the decoded name.
    const std::string urlBlue = "file://" + here + "/music/Kora/01%20Blue%20Rain.mp3";
    const std::string urlMinute = "file://localhost" + here + "/music/b%20c.mp3";
    // 30.6 s and 60 s make 90.6 s, hence 1:30. The stream's address is reported as a file that
    // cannot be accessed and leaves the total alone.
    const std::string urlReport = urlBlue + "\r\n" + blue + "0:30\r\n\r\n" + urlMinute + "\r\n" + minute +
                                  "1:30\r\n\r\nhttp://radio.example/stream\r\nerror accessing file "
                                  "http://radio.example/stream\r\nOverall duration is 1:30\r\n";
    const std::string relativeReport = "Kora/01 Blue Rain.mp3\r\n" + blue + "0:30\r\n\r\nb c.mp3\r\n" + minute +
                                       "1:30\r\n\r\nKora/gone.mp3\r\nerror accessing file Kora/gone.mp3\r\n"
                                       "Overall duration is 1:30\r\n";
    // Both listPath and from are relative to the test's folder. Where the two differ, the row
    // shows which folder a name is looked up in: started in deep, "b c.mp3" gives 1:30 from there,
    // not the 1:00 of the one beside the list.
    struct Row {
        const char* name;
        std::string listPath, list, from, expected;
    } rows[] = {
        {"extended, with #EXTINF and file URLs, from another folder", "lists/urls.m3u",
         "#EXTM3U\n#EXTINF:30,Kora - Blue Rain\n" + urlBlue + "\n#EXTINF:60,b c\n" + urlMinute +
             "\n#EXTINF:-1,Radio\n#EXTVLCOPT:network-caching=1000\nhttp://radio.example/stream\n",
         "elsewhere", urlReport},
        {"the same with a byte-order mark and CR LF, from the list's folder", "lists/urls.m3u",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:30,Kora - Blue Rain\r\n" + urlBlue + "\r\n#PLAYLIST:x\r\n# c\r\n" + urlMinute +
             "\r\nhttp://radio.example/stream\r\n",
         "lists", urlReport},
        {"extended, relative names, from another folder", "music/rel.m3u",
         "#EXTM3U\n#EXTINF:30,Kora - Blue Rain\nKora/01 Blue Rain.mp3\n#EXTINF:60,b c\nb c.mp3\nKora/gone.mp3\n",
         "elsewhere", relativeReport},
        {"relative names without a header, from the list's folder", "music/rel.m3u",
         "Kora/01 Blue Rain.mp3\nb c.mp3\nKora/gone.mp3\n", "music", relativeReport},
        {"a byte-order mark before a plain list's first name", "music/rel.m3u",
         "\xEF\xBB\xBFKora/01 Blue Rain.mp3\r\nb c.mp3\r\nKora/gone.mp3\r\n", "elsewhere", relativeReport},
        {"without the header a '#' line names a file", "music/rel.m3u", "#EXTINF:1,x\nb c.mp3\n", "elsewhere",
         "#EXTINF:1,x\r\nerror accessing file #EXTINF:1,x\r\nb c.mp3\r\n" + minute +
             "1:00\r\n\r\nOverall duration is 1:00\r\n"},
        {"from the current folder first", "music/rel.m3u", "b c.mp3\n", "deep",
         "b c.mp3\r\nExact duration is 1:30; Max bitrate: 8 kbit/sec; Total duration still 1:30\r\n\r\n"
         "Overall duration is 1:30\r\n"},
        {"the list's folder is joined lexically, the link not followed", "shortcut/x.m3u", "../b c.mp3\n",
         "elsewhere/inner", "../b c.mp3\r\n" + minute + "1:00\r\n\r\nOverall duration is 1:00\r\n"},
    };
    // All rows share one directory, and several write the same list path, so each row must write
    // its list before it runs.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(row.listPath, row.list);
        RunOptions options;
        options.args = {here + "/" + row.listPath};
        options.workDir = here + "/" + row.from;
        RunResult r = run(LISTCLOCK_PATH, options);
        EXPECT_BYTES(row.expected, r.out);
        EXPECT_BYTES("", r.err);
        EXPECT_EQ(r.exitCode, 0);

        // The same list without its '#' lines (and its mark) reads the same.
        std::string plain;
        std::string text = row.list.starts_with("\xEF\xBB\xBF") ? row.list.substr(3) : row.list;
        // Decided after the mark is removed, since the header counts as the first line with or
        // without it.
        bool extended = text.starts_with("#EXTM3U");
        // Relies on every list above ending in a line feed. Without one, find() gives npos, end +
        // 1 wraps round to 0, and the loop would start over without end.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            // The line keeps its line feed, so CR LF endings survive the copy and line[0] exists
            // even for an empty line.
            std::string line = text.substr(start, end - start + 1);
            // The header goes too, as it begins with '#', so the second run reads an extended list
            // as a plain one. In a list without the header, '#' lines are names and must stay, or
            // their error lines would be missing.
            if (!extended || line[0] != '#')
                plain += line;
            start = end + 1;
        }
        writeFile(row.listPath, plain);
        EXPECT_BYTES(row.expected, run(LISTCLOCK_PATH, options).out) << "without the '#' lines";
    }
}

}  // namespace

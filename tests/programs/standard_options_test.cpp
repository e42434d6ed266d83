// Every program of the suite, run with --help, --version and "--": the usage
// text or "name version" on standard output with exit code 0, and after "--"
// an argument such as --help is the program's own (a file name).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "id3v1block.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

struct Program {
    const char* name;
    const char* path;
    std::string usage;  // the usage text, as a tool without its arguments writes it
    std::string about;  // the sentence on what it does, which --help adds
};

// Both tests that expect this text compare it byte for byte, so the leading blank line, the "\r\n"
// line ends and the trailing blank line are part of what is required. "--help" and songwatch's own
// "/?" must write the same text.
const std::string songwatchUsage =
    "\r\n"
    "Usage: songwatch </l:> </p:> <[/o:path_to_output_file]> <[/s:output_string]>\r\n"
    "/l: - keep log, /p: - display paths\r\n"
    "use \"~\" symbol in output string to denote a space, \"`\" for quote symbol (\"),\r\n"
    "\"+\" to separate keywords\r\n"
    "\r\n"
    "output string format example:\r\n"
    "  now~playing:~+_ARTIST_~+#/TITLE#/~+_ALBUM_~+_#(YEAR)_#\r\n";

const std::vector<Program>& programs()
{
    static const std::vector<Program> all = {
#ifdef SONGWATCH_PATH
        {"songwatch", SONGWATCH_PATH, songwatchUsage,
         "Shows what the player is playing, keeps it in an output file and in the terminal's title, and logs every finished track to the play log."},
#endif
#ifdef TAGMOVER_PATH
        {"tagmover", TAGMOVER_PATH, "usage: tagmover mask\r\n",
         "Renames MP3 files to \"artist - title.mp3\" from their ID3v1 tags or their names."},
#endif
#ifdef LISTCLOCK_PATH
        {"listclock", LISTCLOCK_PATH, "usage: listclock listname\r\n",
         "Shows the exact playing time of a playlist, from every file's MPEG audio frames."},
#endif
#ifdef TRACKJUMP_PATH
        {"trackjump", TRACKJUMP_PATH, "usage: trackjump\r\n",
         "Makes the player skip the track it is playing, and puts the file back."},
#endif
#ifdef LISTMEND_PATH
        {"listmend", LISTMEND_PATH, "usage: listmend listname\r\n",
         "Drops from a playlist the tracks of the monitor's last logged run and the files that are gone."},
#endif
#ifdef LISTFORGE_PATH
        {"listforge", LISTFORGE_PATH, "usage: listforge RJ9ListName TargetListName\r\n",
         "Turns a file-manager list of names into an M3U playlist of absolute paths."},
#endif
#ifdef MARKSTRIP_PATH
        {"markstrip", MARKSTRIP_PATH, "usage: markstrip filename\r\n",
         "Removes every double quote from a text file, in place."},
#endif
#ifdef KTUNSIM_PATH
        {"ktunsim", KTUNSIM_PATH, "", ""},  // its usage text of many lines, begun below
#endif
#ifdef KTUN_MPD_PATH
        {"ktun-mpd", KTUN_MPD_PATH, "", ""},
#endif
#ifdef KTUN_MPRIS_PATH
        {"ktun-mpris", KTUN_MPRIS_PATH, "", ""},
#endif
    };
    return all;
}

// The empty usage decides two things: help is compared by prefix instead of in full, and the
// version line ends in "\n" instead of "\r\n".
bool isStandIn(const Program& p) { return p.usage.empty(); }
std::string lineEnd(const Program& p) { return isStandIn(p) ? "\n" : "\r\n"; }

// The caller makes the tmp and run directories before calling, since the environment set here only
// names them. Pointing both variables into dir keeps the files of one run apart from those of
// another.
RunResult runIn(const TempDir& dir, const Program& p, std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"TMP", dir / "tmp"}, {"XDG_RUNTIME_DIR", dir / "run"}, {"TERM", "dumb"}};
    options.timeoutMs = 20000;
    return run(p.path, options);
}

TEST(StandardOptions, HelpAndVersionAnswerOnStandardOutput)
{
    ASSERT_FALSE(programs().empty());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool help;  // else the version
    } rows[] = {
        {"--help", {"--help"}, true},
        {"--version", {"--version"}, false},
        {"--help after another argument", {"-p", "--help"}, true},
        {"the first of the two", {"--version", "--help"}, false},
        {"--help before --", {"--help", "--", "x"}, true},
    };
    for (const Program& p : programs()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(p.name) + ", " + row.name);
            TempDir dir;
            makeDir("tmp");
            makeDir("run");
            RunResult r = runIn(dir, p, row.args);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_BYTES("", r.err);
            if (!row.help)
                EXPECT_BYTES(std::string(p.name) + " " + SUITE_VERSION + lineEnd(p), r.out);
            else if (!isStandIn(p))
                EXPECT_BYTES(p.usage + p.about + "\r\nsee man " + p.name + "\r\n", r.out);
            else
                EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name + " [", 0), 0u) << escaped(r.out);
            // Every help text ends by pointing to the program's page.
            if (row.help) {
                std::string pointer = std::string("see man ") + p.name + lineEnd(p);
                EXPECT_TRUE(r.out.ends_with(pointer)) << escaped(r.out);
            }
            // Usage texts speak of this host: its socket, not the other's pipe name.
            if (row.help) {
                EXPECT_EQ(r.out.find("\\PIPE\\KTUN"), std::string::npos) << escaped(r.out);
            }
            // No program did anything else: nothing was made.
            EXPECT_FALSE(readFile(dir / "x.m3u"));
        }
    }
}

// Without its arguments a tool writes its usage line alone, as it always has;
// only --help adds the sentence and the pointer to the page.
TEST(StandardOptions, ToolsWithoutArgumentsGiveTheirUsageLineAlone)
{
    const std::vector<std::string> tools = {"tagmover", "listclock", "listmend", "listforge"};
    int tried = 0;
    for (const Program& p : programs()) {
        if (std::find(tools.begin(), tools.end(), p.name) == tools.end())
            continue;
        SCOPED_TRACE(p.name);
        TempDir dir;
        makeDir("tmp");
        makeDir("run");
        RunResult r = runIn(dir, p, {});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_BYTES(p.usage, r.out);
        ++tried;
    }
    EXPECT_EQ(tried, static_cast<int>(tools.size()));
}

// After "--" every argument is the program's own: a file named --help or
// --version is used as such, and no usage text or version is written.
TEST(StandardOptions, DoubleDashEndsTheOptions)
{
    // The defaults let a row stop at out when the program is expected to exit with 0 and to leave
    // standard error empty.
    struct Row {
        const char* program;
        std::vector<std::string> args;
        std::string out;
        int exitCode = 0;
        std::string err = {};
    };
    // In the row with two "--", the first ends the options and the second is listclock's own list
    // name, hence "error accessing file --". The rows from listclock to trackjump expect their
    // message on standard output with exit code 0, while the two ktun programs report on standard
    // error with 2.
    const std::vector<Row> rows = {
        // Only "/?" asks songwatch for its usage now.
        {"songwatch", {"--", "--version", "/?"}, songwatchUsage},
        {"listclock", {"--", "--help"}, "error accessing file --help\r\n"},
        {"listclock", {"--", "--", "--version"}, "error accessing file --\r\n"},
        {"listmend", {"--", "--help"}, "error opening listfile\r\n"},
        {"listforge", {"--", "--help", "--version"}, "error accessing--help\r\n"},
        {"trackjump", {"--", "--help"}, "SG Probe file not found\r\n"},
        {"ktun-mpd", {"--", "--help"}, "", 2, "ktun-mpd: unknown argument: --help\n"},
        {"ktun-mpris", {"--", "--help"}, "", 2, "ktun-mpris: unknown argument: --help\n"},
        {"ktun-mpris", {"--", "--version"}, "", 2, "ktun-mpris: unknown argument: --version\n"},
    };
    for (const Row& row : rows) {
        // Stays null when the program is not in this build; its rows are then passed over instead
        // of failing.
        const Program* p = nullptr;
        for (const Program& candidate : programs())
            if (std::string(candidate.name) == row.program)
                p = &candidate;
        if (!p)
            continue;
        SCOPED_TRACE(std::string(row.program) + " " + row.args.back());
        TempDir dir;
        makeDir("tmp");
        makeDir("run");
        // Has to exist before the program starts, in the directory that runIn hands over as TMP.
        // Every row gets it, whatever its program reads.
        writeFile("tmp/sg.log", "\r\n01.02.2024\r\n");
        RunResult r = runIn(dir, *p, row.args);
        EXPECT_BYTES(row.out, r.out);
        EXPECT_EQ(r.exitCode, row.exitCode);
        // A failing program's error text is compared only at its start: rfind with position 0 can
        // match nowhere else, so more lines may follow the expected one. With exit code 0 the text
        // must match in full.
        if (row.exitCode == 0)
            EXPECT_BYTES(row.err, r.err);
        else
            EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << escaped(r.err);
    }
}

// Files named --help: renamed, cleaned and played like any other.
TEST(StandardOptions, AFileNamedHelpIsAFileAfterDoubleDash)
{
#ifdef TAGMOVER_PATH
    {
        // The new name comes from the tag, title "Blue Rain" and artist "Kora", and gains ".mp3"
        // although the old name had no extension. Checking that the old name is gone tells a
        // rename from a copy.
        TempDir dir;
        writeFile("--help", taggedMp3({"Blue Rain", "Kora"}));
        RunResult r = run(TAGMOVER_PATH, {"--", "--help"});
        EXPECT_BYTES("", r.out);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(readFile(dir / "Kora - Blue Rain.mp3"));
        EXPECT_FALSE(readFile(dir / "--help"));
    }
#endif
#ifdef MARKSTRIP_PATH
    {
        // The quotes go and the line end stays, in the same file. Comparing with an optional also
        // makes the check fail when the file can no longer be read.
        TempDir dir;
        writeFile("--help", "a\"b\"c\r\n");
        RunResult r = run(MARKSTRIP_PATH, {"--", "--help"});
        EXPECT_BYTES("", r.out);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(readFile(dir / "--help"), std::optional<std::string>("abc\r\n"));
    }
#endif
#ifdef KTUNSIM_PATH
    {
        // Neither file exists, so both arguments must come back as missing files with their full
        // paths, in the order given. That shows "-x" is no option after "--" either.
        TempDir dir;
        makeDir("run");
        RunOptions options;
        options.args = {"--", "--help", "-x"};
        options.env = {{"XDG_RUNTIME_DIR", dir / "run"}};
        RunResult r = run(KTUNSIM_PATH, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_BYTES("ready\nmissing " + (dir / "--help") + "\nmissing " + (dir / "-x") + "\nstop\nend\n", r.out);
    }
#endif
}

}  // namespace

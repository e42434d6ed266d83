// listmend on lists as the players of this host write them: a list that a
// real mpd saves (names relative to its music folder, no header), an
// extended list with #EXTINF lines and percent-encoded file URLs, an
// extended list of names relative to its own folder, a plain absolute list,
// and one with a byte-order mark and CR LF; each mended from the list's
// folder, from another folder and from mpd's music folder, against a play
// log that names the tracks by their absolute paths.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "childprocess.h"
#include "mpegframes.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

using Names = std::vector<std::string>;

const std::string mpdPath = MPD_PATH;
const std::string mpcPath = MPC_PATH;

const std::string nothingExists =
    "list left as it was: none of its entries names a file that exists here or in the list's folder\r\n";

// The tracks, in mpd's music folder; Saba/Old.mp3 is removed once the lists
// are written.
const Names trackNames = {"Kora/01 Blue Rain.mp3", "Kora/02 Red Sun.mp3", "Saba/Green Hill.mp3",
                          "Saba/a+b 100%.mp3", "Saba/Old.mp3"};

void makeTracks(const std::string& music)
{
    const mpeg::Frame frame{mpeg::Version::Mpeg1, 3, 128, 44100};
    makeDir(music + "/Kora");
    makeDir(music + "/Saba");
    for (const std::string& name : trackNames)
        writeFile(music + "/" + name, mpeg::frames(frame, 200));
}

RunOptions mpcOptions(const std::string& socket, std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"MPD_HOST", socket}};
    options.unset = {"MPD_PORT"};
    options.timeoutMs = 60000;
    return options;
}

// Starts an mpd of the test's own over a Unix socket, has it read the music
// folder, queues the tracks in order and saves the queue as the playlist
// "mpd" in the playlist folder. Empty when done; else what went wrong.
std::string saveListWithMpd(const std::string& root, const std::string& music, const std::string& playlists)
{
    const std::string state = root + "/mpd";
    makeDir(state);
    const std::string socket = state + "/socket";
    writeFile(state + "/mpd.conf", "music_directory \"" + music + "\"\n"
                                   "playlist_directory \"" + playlists + "\"\n"
                                   "db_file \"" + state + "/db\"\n"
                                   "log_file \"" + state + "/log\"\n"
                                   "bind_to_address \"" + socket + "\"\n"
                                   "auto_update \"no\"\n"
                                   "zeroconf_enabled \"no\"\n"
                                   "audio_output {\n  type \"null\"\n  name \"silence\"\n}\n");
    RunOptions options;
    options.args = {"--no-daemon", state + "/mpd.conf"};
    ChildProcess mpd(mpdPath, options);
    std::string failure;
    // Each poll starts mpc, which may take long on a loaded machine; the
    // bound is generous.
    if (!waitUntil([&] { return run(mpcPath, mpcOptions(socket, {"status"})).exitCode == 0; }, 60000))
        failure = "mpd did not start: " + escaped(readFile(state + "/log").value_or(""));
    if (failure.empty() && run(mpcPath, mpcOptions(socket, {"update", "--wait"})).exitCode != 0)
        failure = "mpd did not read its music folder";
    for (const std::string& name : trackNames) {
        if (!failure.empty())
            break;
        RunResult added = run(mpcPath, mpcOptions(socket, {"add", name}));
        if (added.exitCode != 0)
            failure = "mpc add " + name + ": " + added.err;
    }
    if (failure.empty()) {
        RunResult saved = run(mpcPath, mpcOptions(socket, {"save", "mpd"}));
        if (saved.exitCode != 0)
            failure = "mpc save: " + saved.err;
    }
    mpd.signal(SIGTERM);
    (void)mpd.wait(60000);
    return failure;
}

RunResult listmendIn(const std::string& folder, const std::string& list, const std::string& tmp)
{
    RunOptions options;
    options.args = {std::filesystem::relative(list, folder).string()};
    options.env = {{"TMP", tmp}, {"LC_ALL", "C"}};
    options.workDir = folder;
    return run(LISTMEND_PATH, options);
}

TEST(ListmendPlayerLists, EveryFormFromEveryFolder)
{
    if (mpdPath.empty() || mpcPath.empty())
        GTEST_SKIP() << "mpd or mpc is not installed (Debian packages mpd, mpc)";
    TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const std::string music = root + "/music";
    const std::string playlists = root + "/playlists";
    const std::string lists = root + "/lists";
    const std::string elsewhere = root + "/elsewhere/inner";  // "../music" from here names nothing
    for (const std::string& folder : {music, playlists, lists, root + "/elsewhere", elsewhere, root + "/tmp"})
        makeDir(folder);
    makeTracks(music);
    std::string failure = saveListWithMpd(root, music, playlists);
    ASSERT_EQ(failure, "");
    // What mpd 0.23 writes: names relative to its music folder, LF, no header.
    const std::string mpdList = "Kora/01 Blue Rain.mp3\nKora/02 Red Sun.mp3\nSaba/Green Hill.mp3\nSaba/a+b 100%.mp3\n"
                                "Saba/Old.mp3\n";
    ASSERT_EQ(escaped(readFile(playlists + "/mpd.m3u").value_or("<missing>")), escaped(mpdList));
    ASSERT_EQ(::unlink((music + "/Saba/Old.mp3").c_str()), 0);

    // Red Sun was played in an earlier run only; the last run played Blue
    // Rain and Green Hill, named as the player names them.
    const std::string log = "\r\n1.1.2000\r\n" + music + "/Kora/02 Red Sun.mp3\r\n\r\n2.1.2000\r\n" + music +
                            "/Kora/01 Blue Rain.mp3\r\n" + music + "/Saba/Green Hill.mp3\r\n";
    const std::string url = "file://" + music;
    const std::string urlList = "#EXTM3U\n"
                                "#EXTINF:215,Kora - Blue Rain\n"
                                "#EXTVLCOPT:start-time=5\n" +
                                url + "/Kora/01%20Blue%20Rain.mp3\n"
                                "#EXTINF:190,Kora - Red Sun\n" +
                                url + "/Kora/02%20Red%20Sun.mp3\n"
                                "#EXTINF:-1,Radio\n"
                                "http://radio.example/stream\n"
                                "#EXTINF:100,Saba - a+b 100%\n" +
                                "file://localhost" + music + "/Saba/a+b%20100%25.mp3\n"
                                "#EXTINF:100,Saba - Old\n" +
                                url + "/Saba/Old.mp3\n"
                                "#EXTINF:100,Saba - Green Hill\n" +
                                url + "/Saba/Green%20Hill.mp3\n";
    const std::string urlMended = "#EXTM3U\r\n"
                                  "#EXTINF:190,Kora - Red Sun\r\n" +
                                  url + "/Kora/02%20Red%20Sun.mp3\r\n"
                                  "#EXTINF:-1,Radio\r\n"
                                  "http://radio.example/stream\r\n"
                                  "#EXTINF:100,Saba - a+b 100%\r\n"
                                  "file://localhost" + music + "/Saba/a+b%20100%25.mp3\r\n";
    const std::string relativeList = "#EXTM3U\n"
                                     "#PLAYLIST:Evening\n"
                                     "#EXTINF:215,Kora - Blue Rain\n"
                                     "../music/Kora/01 Blue Rain.mp3\n"
                                     "# stays where it stands\n"
                                     "#EXTINF:190,Kora - Red Sun\n"
                                     "../music/Kora/02 Red Sun.mp3\n"
                                     "#EXTINF:100,Saba - Old\n"
                                     "../music/Saba/Old.mp3\n"
                                     "#EXTINF:100,Saba - Green Hill\n"
                                     "../music/./Saba/Green Hill.mp3\n"
                                     "#EXTINF:1,no entry follows\n";
    const std::string relativeMended = "#EXTM3U\r\n"
                                       "#PLAYLIST:Evening\r\n"
                                       "# stays where it stands\r\n"
                                       "#EXTINF:190,Kora - Red Sun\r\n"
                                       "../music/Kora/02 Red Sun.mp3\r\n"
                                       "#EXTINF:1,no entry follows\r\n";
    const std::string absoluteList = music + "/Kora/01 Blue Rain.mp3\n" + music + "/Kora/02 Red Sun.mp3\n" + music +
                                     "/Saba/Old.mp3\n" + music + "/Saba/a+b 100%.mp3";
    const std::string absoluteMended = music + "/Kora/02 Red Sun.mp3\r\n" + music + "/Saba/a+b 100%.mp3\r\n";
    const std::string bomList = "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,Blue\r\n../music/Kora/01 Blue Rain.mp3\r\n"
                                "#EXTINF:1,Red\r\n../music/Kora/02 Red Sun.mp3\r\n";
    const std::string bomMended = "#EXTM3U\r\n#EXTINF:1,Red\r\n../music/Kora/02 Red Sun.mp3\r\n";

    struct Outcome {
        std::string list;  // the list afterwards
        std::string out;   // what listmend wrote
    };
    struct Row {
        const char* name;
        std::string path, list;
        Outcome fromListFolder, fromElsewhere, fromMusic;
    } rows[] = {
        // Its names start from the music folder only: read from anywhere
        // else none of them exists, and the list is kept.
        {"mpd's list", playlists + "/mpd.m3u", mpdList, {mpdList, nothingExists}, {mpdList, nothingExists},
         {"Kora/02 Red Sun.mp3\r\nSaba/a+b 100%.mp3\r\n", ""}},
        {"extended, with file URLs", lists + "/urls.m3u", urlList, {urlMended, ""}, {urlMended, ""},
         {urlMended, ""}},
        {"extended, relative to its folder", lists + "/rel.m3u", relativeList, {relativeMended, ""},
         {relativeMended, ""}, {relativeMended, ""}},
        {"plain, absolute", lists + "/abs.m3u", absoluteList, {absoluteMended, ""}, {absoluteMended, ""},
         {absoluteMended, ""}},
        {"byte-order mark and CR LF", lists + "/bom.m3u", bomList, {bomMended, ""}, {bomMended, ""},
         {bomMended, ""}},
    };
    for (const Row& row : rows) {
        struct Run {
            const char* where;
            std::string folder;
            const Outcome& outcome;
        } runs[] = {
            {"from the list's folder", std::filesystem::path(row.path).parent_path().string(), row.fromListFolder},
            {"from another folder", elsewhere, row.fromElsewhere},
            {"from mpd's music folder", music, row.fromMusic},
        };
        for (const Run& run : runs) {
            std::string at = std::string(row.name) + ", " + run.where;
            writeFile(root + "/tmp/sg.log", log);
            writeFile(row.path, row.list);
            RunResult result = listmendIn(run.folder, row.path, root + "/tmp");
            EXPECT_BYTES(run.outcome.out, result.out) << at;
            EXPECT_BYTES("", result.err) << at;
            EXPECT_EQ(result.exitCode, 0) << at;
            EXPECT_BYTES(run.outcome.list, readFile(row.path).value_or("<missing>")) << at;
            EXPECT_EQ(listDir(root + "/tmp"), Names{"sg.log"}) << at;
        }
    }
}

}  // namespace

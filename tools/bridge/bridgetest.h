// What the end-to-end tests of the bridges to real players share: the
// tracks that the player plays (tones that lame encodes, with an ID3v1 tag),
// a bridge started and its pipe asked, songwatch run through it and its
// screen and output file waited for, and a skip by trackjump checked. Each
// wait is a bounded poll.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childprocess.h"
#include "testsupport.h"

namespace bridgetest {

// ---- The tracks -----------------------------------------------------------------------

struct Track {
    const char* file;
    const char* artist;
    const char* title;
    int hertz;
};

inline constexpr Track tracks[] = {
    {"Kora - Blue Rain.mp3", "Kora", "Blue Rain", 220},
    {"Lumo - Red Sky.mp3", "Lumo", "Red Sky", 330},
    {"Saba - Green Hill.mp3", "Saba", "Green Hill", 440},
};

inline constexpr int trackSeconds = 30;

// Writes the track to target as lame makes it from a tone of trackSeconds:
// mono, 128 kbit/s, an ID3v1 tag with its artist and title. scratch is a
// file for the raw samples.
[[nodiscard]] ::testing::AssertionResult encodeTrack(const std::string& lamePath, const Track& track,
                                                     const std::string& target, const std::string& scratch);

// ---- The bridge --------------------------------------------------------------------------

// Starts a bridge and waits until it answers on its pipe at socketPath
// (DIR/pipe/KTUN, asked with DIR as XDG_RUNTIME_DIR; for another path until
// the socket is there) or it has ended; expects it to be running then.
[[nodiscard]] std::unique_ptr<testsupport::ChildProcess> startBridge(const std::string& program,
                                                                     const testsupport::RunOptions& options,
                                                                     const std::string& socketPath, int limitMs);

// The answer to "*status file" on the pipe of runtimeDir (the test's
// XDG_RUNTIME_DIR from then on), or "(code N)" for a failure.
[[nodiscard]] std::string askStatus(const std::string& runtimeDir);

// A command line that the bridge refuses, and the start of what it says.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string firstErrorLine;
    int exitCode;
};

// Each command line refused with its exit code and its first error line,
// and no pipe left at socketPath; then --probe without TMP refused with exit
// code 2 and just noTmpMessage.
void expectRefusals(const std::string& program, testsupport::RunOptions options, std::span<const Refusal> rows,
                    const std::string& socketPath, const std::string& noTmpMessage);

// A stream connection to the Unix socket at path (a player's control
// socket), whose reads give up after 10 s, so that a stuck player fails the
// test instead of hanging it; -1 when it cannot be made.
[[nodiscard]] int connectToSocket(const std::string& path);
// One line from the connection, its line feed included; what has come when
// the peer closes or a read gives up.
[[nodiscard]] std::string readLine(int fd);

// Polls until the file holds exactly bytes.
[[nodiscard]] bool fileHolds(const std::string& path, const std::string& bytes, int limitMs);

// ---- songwatch through the bridge ------------------------------------------------------------

// songwatch with /O:output, /L: (the play log) and /P: (paths shown).
[[nodiscard]] std::unique_ptr<testsupport::ChildProcess> startSongwatch(const std::string& program,
                                                                        testsupport::RunOptions options,
                                                                        const std::string& output);

// Waits until songwatch shows the track, its line and [path], and its output
// file holds that line.
[[nodiscard]] ::testing::AssertionResult showsTrack(testsupport::ChildProcess& songwatch, const std::string& output,
                                                    const Track& track, const std::string& path, int limitMs);

// Once the bridge has gone, songwatch ends by itself with exit code 0, its
// output file empty, and the play log holds today's date line and the paths
// logged, a line each.
void expectSongwatchEnd(testsupport::ChildProcess& songwatch, const std::string& output, const std::string& playLog,
                        const std::vector<std::string>& logged, int limitMs);

// ---- trackjump through the bridge --------------------------------------------------------------

// trackjump run once while the player plays track, through a bridge that
// keeps sgprobe.txt in tmp: it says that it skips the track and nothing
// else, sgprobe.txt names next afterwards, and the track holds its bytes
// again, its folder what it held before (no side copy, no write probe).
void expectTrackjumpSkips(const std::string& program, const testsupport::RunOptions& options, const std::string& tmp,
                          const std::string& track, const std::string& next);

}  // namespace bridgetest

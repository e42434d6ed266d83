// What the tests share: a temporary directory that the test enters, a runner
// for a built program, byte-exact file helpers and an escaped dump of bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh directory under /tmp that becomes the current directory for the
// object's life; removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
    std::string previous_;
};

// ---- Files -------------------------------------------------------------------

void writeFile(const std::string& path, std::string_view bytes);
// The whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
bool exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
void makeDir(const std::string& path);
void removeTree(const std::string& path);
std::uint64_t fileSize(const std::string& path);
void setMode(const std::string& path, unsigned mode);

// Bytes as C-like text: printable ASCII as is, everything else escaped.
std::string escaped(std::string_view bytes);

// ---- Running programs ----------------------------------------------------------

struct RunOptions {
    std::vector<std::string> args;
    // Variables set for the child (over the test's own environment).
    std::map<std::string, std::string> env;
    // Variables removed from the child's environment.
    std::vector<std::string> unset;
    std::string input;        // standard input
    std::string workDir;      // empty: the test's current directory
    int timeoutMs = 60000;    // then the child is killed
};

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;   // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
};

RunResult run(const std::string& program, const RunOptions& options);
RunResult run(const std::string& program, std::vector<std::string> args = {});

// Polls cond every 10 ms until it holds or limitMs passes; returns the last
// value of cond.
template <typename Cond>
bool waitUntil(Cond cond, int limitMs = 10000);

// Milliseconds slept by waitUntil between polls.
void pauseMs(int ms);

template <typename Cond>
bool waitUntil(Cond cond, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (cond())
            return true;
        pauseMs(10);
    }
    return cond();
}

// Path of a folder of other people's test files, or nullopt (the caller
// then skips the test).
std::optional<std::string> corpusDir(std::string_view sub);

}  // namespace testsupport

// Byte-exact comparison that prints both sides escaped.
#define EXPECT_BYTES(expected, actual) \
    EXPECT_EQ(::testsupport::escaped(expected), ::testsupport::escaped(actual))

// A built program running beside the test: its standard input stays open for
// the test to write to, its output is collected as it comes, and it can be
// sent signals and waited for with a bound.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "testsupport.h"

namespace testsupport {

class ChildProcess {
public:
    // Starts program with options.args, options.env, options.unset and
    // options.workDir; options.input is written at once.
    ChildProcess(const std::string& program, const RunOptions& options);
    // Kills the child (and its process group) when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to the child's standard input.
    void send(std::string_view bytes);
    void closeInput();
    // Bytes written to standard input that the child has not read yet.
    int unreadInput() const;

    // Standard output and error so far.
    const std::string& out();
    const std::string& err();
    // Polls (bounded) until standard output holds text; returns whether it does.
    bool waitForOutput(std::string_view text, int limitMs = 10000);
    // Number of times text occurs in standard output so far.
    int countInOutput(std::string_view text);

    void signal(int number);
    // True while the child has not ended.
    bool running();
    // Waits (bounded) for the end; exitCode/signal/timedOut as for run().
    RunResult wait(int limitMs = 20000);

private:
    void collect();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string outText_, errText_;
};

}  // namespace testsupport

// Users for tests that need more than one: a victim that runs a tool and a
// second user beside it, each a real account made with useradd (kept for
// later runs, never removed, so that tests running side by side can share
// it). Only root can make them or take their rights; a test checks
// usersAvailable() first and skips itself with why() otherwise.
//
//   testsupport::TestUser victim("sgvictim");
//   testsupport::Attacker holder(other, [&] { ... one round ... });
//   RunResult r = testsupport::runAs(victim, LISTMEND_PATH, options);
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "testsupport.h"

namespace testsupport {

class TestUser {
public:
    // Makes the account name when it does not exist yet (with no home).
    explicit TestUser(const std::string& name);
    bool available() const { return available_; }
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Hands path (and what lies below it) to the user.
    void own(const std::string& path) const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool available_ = false;
    std::string why_;
};

// program run as the user (setpriv: the user's ids, its groups only).
RunResult runAs(const TestUser& user, const std::string& program, const RunOptions& options);
// The same as a ChildProcess's program and arguments.
RunOptions asUser(const TestUser& user, const std::string& program, const RunOptions& options);
inline const std::string setprivPath = "/usr/bin/setpriv";

// A process of the user beside the test that runs round() over and over,
// from when it is made until it is destroyed (then killed). round() runs in a
// forked child with the user's ids; it must not use gtest's assertions.
class Attacker {
public:
    Attacker(const TestUser& user, std::function<void()> round);
    ~Attacker();
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;
    // Polls (bounded) until the child has run ready rounds.
    bool waitForRounds(int rounds, int limitMs = 20000);

private:
    pid_t pid_ = -1;
    int counter_ = -1;  // the reading end of a pipe the child writes a byte to per round
    int seen_ = 0;
};

}  // namespace testsupport

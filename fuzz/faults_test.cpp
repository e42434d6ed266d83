// The tools that write files, run under strace with one fault injected at a
// time: every system call of a clean run that changes a file of the run
// (openat for writing, creating or truncating, write, ftruncate, rename,
// link, unlink and their relatives; for the tools that take the tools' lock
// or give a file another's bits and flush it before it replaces that one,
// flock, fchmod and fsync too) is, occurrence by occurrence, made to fail
// with EIO, ENOSPC and EACCES, and separately the tool is killed there.
// After each run every file the user owns must hold its old bytes or its new
// bytes in full, nothing may be left that the tool's failure table does not
// name, every line the tool printed must be one of its own messages, and a
// run that did not finish its job must have said so (where the tool's
// failure table asks for a message). Each tool's line in the output says how
// many injected faults it survived.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "childprocess.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;

namespace {

const std::string strace = "/usr/bin/strace";

// The system calls that change files.
const std::vector<std::string> fileChangingCalls = {
    "openat", "open", "creat", "write", "pwrite64", "writev", "ftruncate", "truncate",
    "rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat"};

struct Fault {
    const char* name;
    std::string inject;  // strace's inject option, less the call and the occurrence
    bool kill;
};
const std::vector<Fault> faults = {
    {"EIO", "error=EIO", false},
    {"ENOSPC", "error=ENOSPC", false},
    {"EACCES", "error=EACCES", false},
    {"kill", "signal=KILL", true},
};

// Regular files below a directory, by their path relative to it.
using Files = std::map<std::string, std::string>;

Files filesBelow(const std::string& root)
{
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = testsupport::readFile(entry.path().string()).value_or("");
    return files;
}

std::string shown(const Files& files)
{
    std::string out;
    for (const auto& [name, bytes] : files)
        out += "  " + name + ": \"" + testsupport::escaped(bytes.substr(0, 120)) + (bytes.size() > 120 ? "..." : "") +
               "\" (" + std::to_string(bytes.size()) + " bytes)\n";
    return out;
}

// A group of the user's files whose joint state must be that before the run
// or that after a clean run (or one that the predicate accepts).
struct Group {
    std::vector<std::string> names;
    // Further states the tool's failure table allows; empty: none.
    std::function<bool(const Files& before, const Files& got)> alsoFine;
    // The failure table lets the tool leave this group unfinished without a
    // message.
    bool silentAllowed = false;
};

// One tool's case: the files it starts from, what a clean run leaves, and
// what its failure table allows.
struct ToolCase {
    std::string tool;
    std::string program;
    // Builds the files of a run in root and returns the arguments and the
    // environment; every path in them lies in root.
    std::function<void(const std::string& root, RunOptions& options)> setup;
    // What a clean run leaves, for a run in root.
    std::function<Files(const std::string& root)> after;
    std::vector<Group> groups;
    // Further calls on the run's files to fault, beyond the file-changing
    // ones (the lock, the flush).
    std::vector<std::string> moreCalls;
    // Files a failed or killed run may leave besides those before and after.
    std::vector<std::string> leftovers;
    // Every line the tool may print; a trailing '*' matches any ending.
    std::vector<std::string> messages;
    // The lines of a clean run (so a run that printed only these claimed
    // success).
    std::vector<std::string> successLines;
    // A directory of the run outside root (on another file system), whose
    // files count as "elsewhere/<name>"; null: none.
    std::function<std::string(const std::string& root)> elsewhere;
    // The failure table allows a failed run to say nothing.
    bool silentFailureAllowed = false;
    // The tool ends a failed run with a non-zero exit code.
    bool failureExitNonZero = false;
    // Faults this test has found in the tool and that are not mended yet:
    // reported, not failed (the tool's own test of the fault belongs with
    // its mending); once the tool survives them, the output says so.
    struct KnownFault {
        std::string call;    // the system call
        std::string target;  // parts of the call's line, joined by " && ", as strace shows it
        int fromOccurrence;  // this occurrence of the call and later ones
        bool errorsOnly;     // the failed calls, not the kills
        std::string what;    // what is lost
    };
    std::vector<KnownFault> knownFaults;
    // The line the failure table gives when a call fails (not when the tool
    // is killed there).
    struct Expectation {
        std::string call;
        std::string target;  // parts of the call's line, joined by " && "
        int occurrence;      // of the calls that match; 0: every one
        std::string message; // as in messages, '*' at the end for any ending
    };
    std::vector<Expectation> expectations;
};

// True when the line holds every part of target (parts joined by " && ").
bool holdsAll(const std::string& line, const std::string& target)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t end = target.find(" && ", start);
        if (line.find(target.substr(start, end == std::string::npos ? std::string::npos : end - start)) ==
            std::string::npos)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 4;
    }
}


// A name fit for a directory.
std::string slug(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-';
    return out;
}

std::string withRoot(std::string text, const std::string& root)
{
    const std::string token = "<ROOT>";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + root.size()))
        text.replace(at, token.size(), root);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

bool matches(const std::string& pattern, const std::string& line)
{
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == line;
}

struct Candidate {
    std::string call;
    int occurrence = 0;
    std::string line;  // as strace showed it in the clean run
};

bool under(const std::string& path, const std::vector<std::string>& areas)
{
    for (const std::string& area : areas)
        if (path.compare(0, area.size() + 1, area + "/") == 0)
            return true;
    return false;
}

std::vector<std::string> areasOf(const ToolCase& tool, const std::string& root)
{
    std::vector<std::string> areas = {root};
    if (tool.elsewhere)
        areas.push_back(tool.elsewhere(root));
    return areas;
}

// The files of a run: those below root, and those of its other directory.
Files snapshot(const ToolCase& tool, const std::string& root)
{
    Files files = filesBelow(root);
    if (tool.elsewhere && fs::is_directory(tool.elsewhere(root)))
        for (const auto& [name, bytes] : filesBelow(tool.elsewhere(root)))
            files["elsewhere/" + name] = bytes;
    return files;
}

// The calls of a clean run in root that change a file (or, among moreCalls,
// lock or flush one), from its strace -y log.
std::vector<Candidate> candidatesOf(const std::string& trace, const std::vector<std::string>& root,
                                    const std::vector<std::string>& moreCalls = {})
{
    std::vector<Candidate> found;
    std::map<std::string, int> seen;
    for (const std::string& line : linesOf(trace)) {
        std::size_t paren = line.find('(');
        if (paren == std::string::npos)
            continue;
        std::string call = line.substr(0, paren);
        bool more = std::find(moreCalls.begin(), moreCalls.end(), call) != moreCalls.end();
        if (!more && std::find(fileChangingCalls.begin(), fileChangingCalls.end(), call) == fileChangingCalls.end())
            continue;
        int occurrence = ++seen[call];
        bool changes = true;
        if (more || call == "write" || call == "pwrite64" || call == "writev" || call == "ftruncate") {
            std::size_t open = line.find('<', paren), close = line.find('>', paren);
            changes = open != std::string::npos && close != std::string::npos &&
                      under(line.substr(open + 1, close - open - 1), root);
        } else if (call == "openat" || call == "open" || call == "creat") {
            std::size_t q1 = line.find('"', paren);
            std::size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
            std::string path = q2 == std::string::npos ? "" : line.substr(q1 + 1, q2 - q1 - 1);
            std::string flags = q2 == std::string::npos ? "" : line.substr(q2);
            bool writes = call == "creat" || flags.find("O_WRONLY") != std::string::npos ||
                          flags.find("O_RDWR") != std::string::npos || flags.find("O_CREAT") != std::string::npos ||
                          flags.find("O_TRUNC") != std::string::npos;
            bool inRun = !path.empty() && (path[0] != '/' || under(path, root));
            changes = writes && inRun;
        }
        if (changes)
            found.push_back({call, occurrence, line});
    }
    return found;
}

RunResult traced(const ToolCase& tool, const std::string& root, const std::vector<std::string>& straceOptions)
{
    RunOptions options;
    tool.setup(root, options);
    options.workDir = root;
    options.timeoutMs = 30000;
    // LeakSanitizer cannot stop a traced process; the sanitizers stay on.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    std::vector<std::string> args = {"-qq", "-o", root + ".trace"};
    args.insert(args.end(), straceOptions.begin(), straceOptions.end());
    args.push_back(tool.program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = args;
    return testsupport::run(strace, options);
}

// What is wrong with the state a faulted run left, or "" when nothing is.
std::string judge(const ToolCase& tool, const std::string& root, const Files& before, const Files& after,
                  const Files& got, const RunResult& result, bool killed)
{
    std::string wrong;
    auto part = [](const Files& files, const std::vector<std::string>& names) {
        Files out;
        for (const std::string& name : names)
            if (auto it = files.find(name); it != files.end())
                out[name] = it->second;
        return out;
    };
    bool finished = true;
    for (const Group& group : tool.groups) {
        Files now = part(got, group.names);
        if (now == part(after, group.names))
            continue;
        finished = finished && group.silentAllowed;
        if (now == part(before, group.names) || (group.alsoFine && group.alsoFine(before, got)))
            continue;
        wrong += "a file holds neither its old nor its new bytes:\n" + shown(now) + "  old:\n" +
                 shown(part(before, group.names)) + "  new:\n" + shown(part(after, group.names));
    }
    for (const auto& [name, bytes] : got) {
        if (before.count(name) || after.count(name) ||
            std::find(tool.leftovers.begin(), tool.leftovers.end(), name) != tool.leftovers.end())
            continue;
        wrong += "left behind: " + name + "\n";
    }
    if (killed)
        return wrong;
    std::vector<std::string> lines = linesOf(result.out + result.err);
    bool reported = false;
    for (const std::string& line : lines) {
        bool known = false;
        for (const std::string& message : tool.messages)
            known = known || matches(withRoot(message, root), line);
        if (!known)
            wrong += "printed a line of no failure table: \"" + testsupport::escaped(line) + "\"\n";
        bool success = false;
        for (const std::string& message : tool.successLines)
            success = success || matches(withRoot(message, root), line);
        reported = reported || !success;
    }
    if (result.exitCode != 0 && !(tool.failureExitNonZero && reported))
        wrong += "exit code " + std::to_string(result.exitCode) + "\n";
    if (!finished && !reported && !tool.silentFailureAllowed)
        wrong += "the job was not done, and nothing said so\n";
    return wrong;
}

void discard(const ToolCase& tool, const std::string& root)
{
    fs::remove_all(root);
    fs::remove(root + ".trace");
    if (tool.elsewhere)
        fs::remove_all(tool.elsewhere(root));
}

// "" when the failure table's line for a failed call was printed (or the
// table names none for it); else what is missing. Counts the lines checked.
std::string missingMessage(const std::vector<ToolCase::Expectation>& expectations,
                           const std::vector<Candidate>& candidates, const Candidate& candidate,
                           const RunResult& result, const std::string& root, int& checked)
{
    for (const ToolCase::Expectation& e : expectations) {
        if (e.call != candidate.call || !holdsAll(candidate.line, e.target))
            continue;
        int matching = 0;  // this call's place among the calls that match
        for (const Candidate& other : candidates) {
            if (other.call == e.call && holdsAll(other.line, e.target))
                ++matching;
            if (&other == &candidate)
                break;
        }
        if (e.occurrence != 0 && e.occurrence != matching)
            continue;
        ++checked;
        for (const std::string& line : linesOf(result.out + result.err))
            if (matches(withRoot(e.message, root), line))
                return "";
        return "the failure table's line \"" + withRoot(e.message, root) + "\" is missing\n";
    }
    return "";
}

// Runs the tool clean, then once per fault and file-changing call; returns
// the number of faults survived and adds a failure for each one not.
void sweep(const ToolCase& tool)
{
    const std::string base = fs::temp_directory_path().string() + "/faults-" + slug(tool.tool) + "-" +
                             std::to_string(::getpid());
    fs::remove_all(base);
    fs::create_directories(base);
    int run = 0;
    auto freshRoot = [&] {
        std::string root = base + "/" + std::to_string(++run);
        fs::create_directories(root);
        return root;
    };

    // The clean run: what it leaves, and the calls to fault.
    std::string root = freshRoot();
    std::vector<std::string> traceSet;
    std::string set;
    for (const std::string& call : fileChangingCalls)
        set += (set.empty() ? "" : ",") + call;
    for (const std::string& call : tool.moreCalls)
        set += "," + call;
    RunOptions probe;
    tool.setup(root, probe);
    Files before = snapshot(tool, root);
    const std::string beforeRoot = root;
    discard(tool, root);
    root = freshRoot();
    RunResult clean = traced(tool, root, {"-y", "-s", "1", "-e", "trace=" + set});
    Files after = tool.after(root);
    {
        Files got = snapshot(tool, root);
        ASSERT_EQ(clean.exitCode, 0) << tool.tool << " clean run:\n" << clean.out << clean.err;
        ASSERT_EQ(shown(got), shown(after)) << tool.tool << ": a clean run leaves these files";
    }
    std::vector<Candidate> candidates =
        candidatesOf(testsupport::readFile(root + ".trace").value_or(""), areasOf(tool, root), tool.moreCalls);
    ASSERT_FALSE(candidates.empty()) << tool.tool << " changes no file under strace";
    // Files named by the run's own root: compare them relative to it.
    auto rebase = [](const Files& files, const std::string& from, const std::string& to) {
        Files out;
        for (const auto& [name, bytes] : files) {
            std::string b = bytes;
            for (std::size_t at = b.find(from); at != std::string::npos; at = b.find(from, at + to.size()))
                b.replace(at, from.size(), to);
            out[name] = b;
        }
        return out;
    };
    const std::string cleanRoot = root;
    discard(tool, root);

    int survived = 0, injected = 0, missed = 0, known = 0, checked = 0;
    std::vector<int> knownSeen(tool.knownFaults.size(), 0);
    auto knownFault = [&](const Candidate& candidate, const Fault& fault) -> int {
        for (std::size_t k = 0; k < tool.knownFaults.size(); ++k) {
            const ToolCase::KnownFault& f = tool.knownFaults[k];
            if (f.call == candidate.call && candidate.line.find(f.target) != std::string::npos &&
                candidate.occurrence >= f.fromOccurrence && !(f.errorsOnly && fault.kill))
                return static_cast<int>(k);
        }
        return -1;
    };
    for (const Candidate& candidate : candidates) {
        for (const Fault& fault : faults) {
            root = freshRoot();
            std::string inject = candidate.call + ":" + fault.inject + ":when=" + std::to_string(candidate.occurrence);
            RunResult result = traced(tool, root, {"-e", "trace=" + candidate.call, "-e", "inject=" + inject});
            std::string trace = testsupport::readFile(root + ".trace").value_or("");
            bool hit = fault.kill ? result.signal == 9 : trace.find("(INJECTED)") != std::string::npos;
            if (!hit) {
                ++missed;
                ADD_FAILURE() << tool.tool << ": " << candidate.call << " #" << candidate.occurrence << " ("
                              << fault.name << ") was not reached; the run differs from the clean one\n"
                              << result.out << result.err;
                discard(tool, root);
                continue;
            }
            ++injected;
            Files got = snapshot(tool, root);
            std::string wrong =
                judge(tool, root, rebase(before, beforeRoot, root), rebase(after, cleanRoot, root), got, result,
                      fault.kill);
            if (!fault.kill) {
                wrong += missingMessage(tool.expectations, candidates, candidate, result, root, checked);
            }
            int k = knownFault(candidate, fault);
            if (k >= 0)
                ++knownSeen[static_cast<std::size_t>(k)];
            if (wrong.empty()) {
                ++survived;
                if (k >= 0)
                    std::printf("%s: %s #%d (%s) is survived now: the known fault \"%s\" looks mended; take it "
                                "off the list\n",
                                tool.tool.c_str(), candidate.call.c_str(), candidate.occurrence, fault.name,
                                tool.knownFaults[static_cast<std::size_t>(k)].what.c_str());
            } else if (k >= 0) {
                ++known;
                std::printf("%s: known fault, not mended yet: %s #%d (%s): %s\n", tool.tool.c_str(),
                            candidate.call.c_str(), candidate.occurrence, fault.name,
                            tool.knownFaults[static_cast<std::size_t>(k)].what.c_str());
            } else
                ADD_FAILURE() << tool.tool << ": " << candidate.call << " #" << candidate.occurrence << " failed with "
                              << fault.name << "\n  the call: " << candidate.line << "\n"
                              << wrong << "  output: \"" << testsupport::escaped(result.out + result.err) << "\"";
            discard(tool, root);
        }
    }
    std::printf("%-10s survived %d of %d injected faults (%zu file-changing calls x EIO, ENOSPC, EACCES, kill;"
                " %d failure-table lines checked)%s\n",
                tool.tool.c_str(), survived, injected, candidates.size(), checked,
                known > 0 ? (", " + std::to_string(known) + " known faults not mended yet").c_str() : "");
    for (std::size_t k = 0; k < tool.knownFaults.size(); ++k)
        if (knownSeen[k] == 0)
            std::printf("%s: the known fault \"%s\" matches no call of the run any more; take it off the list\n",
                        tool.tool.c_str(), tool.knownFaults[k].what.c_str());
    EXPECT_EQ(missed, 0);
    fs::remove_all(base);
}

// ---- The tools ------------------------------------------------------------------------

// An ID3v1 tag behind a little audio.
std::string taggedTrack(const std::string& title, const std::string& artist)
{
    std::string tag = "TAG";
    auto field = [&](const std::string& text, std::size_t width) {
        std::string f = text;
        f.resize(width, '\0');
        tag += f;
    };
    field(title, 30);
    field(artist, 30);
    field("", 30);
    field("2000", 4);
    field("", 30);
    tag += '\x0c';
    return std::string(700, '\x55') + tag;
}

std::string pattern(std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out += static_cast<char>('a' + i * 7 % 26);
    return out;
}

#ifdef LISTMEND_PATH
ToolCase listmendCase(bool tmpElsewhere, int extraEntries = 0)
{
    ToolCase c;
    c.tool = tmpElsewhere ? "listmend (TMP on another file system)" : "listmend";
    if (extraEntries > 0)
        c.tool += ", " + std::to_string(extraEntries) + " more entries";
    std::string extra;
    for (int i = 0; i < extraEntries; ++i)
        extra += "<ROOT>/music/c.mp3\r\n";
    c.program = LISTMEND_PATH;
    if (tmpElsewhere)
        c.elsewhere = [](const std::string& root) {
            return "/dev/shm/faults-" + std::to_string(::getpid()) + "-" + root.substr(root.rfind('/') + 1);
        };
    const std::string tmpName = tmpElsewhere ? "elsewhere" : "tmp";
    const std::string log = "\r\n1.1.2000\r\n<ROOT>/music/b.mp3\r\n\r\n2.1.2000\r\n<ROOT>/music/a.mp3\r\n";
    c.setup = [elsewhere = c.elsewhere, log, extra](const std::string& root, RunOptions& options) {
        std::string tmp = elsewhere ? elsewhere(root) : root + "/tmp";
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        fs::create_directories(root + "/music");
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            testsupport::writeFile(root + "/music/" + name, name);
        testsupport::writeFile(tmp + "/sg.log", withRoot(log, root));
        testsupport::writeFile(root + "/list.m3u", withRoot(extra + "<ROOT>/music/a.mp3\r\n<ROOT>/music/b.mp3\r\n"
                                                                    "<ROOT>/music/gone.mp3\r\n#comment\n<ROOT>/music/c.mp3",
                                                            root));
        options.args = {root + "/list.m3u"};
        options.env["TMP"] = tmp;
    };
    c.after = [tmpName, log, extra](const std::string& root) {
        Files f;
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            f[std::string("music/") + name] = name;
        f[tmpName + "/sg.log"] = withRoot(log, root);
        f["list.m3u"] = withRoot(extra + "<ROOT>/music/b.mp3\r\n<ROOT>/music/c.mp3\r\n", root);
        return f;
    };
    c.groups = {{{"list.m3u"}, nullptr}, {{tmpName + "/sg.log"}, nullptr}};
    c.moreCalls = {"flock", "fchmod", "fsync"};
    c.leftovers = {tmpName + "/$listmend.tmp", tmpName + "/~listmend.tmp", "$listmend.tmp"};
    c.messages = {"usage: listmend listname", "error opening listfile", "sg.log not found", "unable to create temp file"};
    c.silentFailureAllowed = true;  // a list that cannot be replaced stays, without a message
    // The temporary files in TMP (not the copy beside the list, made when TMP
    // lies on another file system).
    const std::string inTmp = tmpElsewhere ? "/dev/shm/" : "/tmp/";
    c.expectations = {{"openat", inTmp + " && " + "/$listmend.tmp\"", 0, "unable to create temp file"},
                      {"openat", inTmp + " && " + "/~listmend.tmp\"", 0, "unable to create temp file"}};
    return c;
}
#endif

#ifdef LISTFORGE_PATH
// The old text of a playlist as appending leaves it: cut before the first
// 0x1A among its last 128 bytes.
std::string cutAtMark(const std::string& bytes)
{
    std::size_t from = bytes.size() > 128 ? bytes.size() - 128 : 0;
    std::size_t mark = bytes.find('\x1a', from);
    return mark == std::string::npos ? bytes : bytes.substr(0, mark);
}

ToolCase listforgeCase(bool targetExists, int sourceLines)
{
    ToolCase c;
    c.tool = std::string("listforge") + (targetExists ? "" : ", new target") +
             (sourceLines > 2 ? ", " + std::to_string(sourceLines) + " lines" : "");
    c.program = LISTFORGE_PATH;
    std::string source, added;
    for (int i = 0; i < sourceLines; ++i) {
        std::string name = i == 0 ? "song one.mp3" : i == 1 ? "sub/two.mp3" : "track " + std::to_string(i) + ".mp3";
        source += name + "\r\n";
        added += "<ROOT>/" + name + "\r\n";
    }
    const std::string old = "/old/first.mp3\r\n\x1a" "junk after the mark";
    c.setup = [targetExists, source, old](const std::string& root, RunOptions& options) {
        testsupport::writeFile(root + "/rj9.lst", source);
        if (targetExists)
            testsupport::writeFile(root + "/play.m3u", old);
        options.args = {"rj9.lst", "play.m3u"};
    };
    c.after = [targetExists, source, added](const std::string& root) {
        Files f;
        f["rj9.lst"] = source;
        f["play.m3u"] = withRoot(std::string(targetExists ? "/old/first.mp3\r\n" : "") + added, root);
        return f;
    };
    // Appending cuts the old text at its 0x1A mark first; a new target may
    // stay empty.
    c.groups = {{{"play.m3u"},
                 [targetExists](const Files& before, const Files& got) {
                     auto it = got.find("play.m3u");
                     if (it == got.end())
                         return false;
                     return targetExists ? it->second == cutAtMark(before.at("play.m3u")) : it->second.empty();
                 }},
                {{"rj9.lst"}, nullptr}};
    c.messages = {"error accessing*", "error creating*", "error writing*"};
    c.moreCalls = {"flock"};
    c.expectations = {{"openat", "play.m3u\"", 0, "error creatingplay.m3u"},
                      {"flock", "play.m3u>", 0, "error creatingplay.m3u"},
                      {"ftruncate", "play.m3u>", 0, "error creatingplay.m3u"},
                      {"write", "play.m3u>", 0, "error writingplay.m3u"}};
    return c;
}
#endif

#ifdef MARKSTRIP_PATH
ToolCase markstripCase(int extraLines)
{
    ToolCase c;
    c.tool = extraLines > 0 ? "markstrip, " + std::to_string(extraLines) + " more lines" : "markstrip";
    c.program = MARKSTRIP_PATH;
    std::string before = "say \"hi\"\r\n\"\"\r\n", after = "say hi\r\n\r\n";
    for (int i = 0; i < extraLines; ++i) {
        before += "line \"" + std::to_string(i) + "\" of a long text\r\n";
        after += "line " + std::to_string(i) + " of a long text\r\n";
    }
    before += "last \"line\"\x1a\"tail\"";
    after += "last line\r\n\x1a\"tail\"";
    c.setup = [before](const std::string& root, RunOptions& options) {
        testsupport::writeFile(root + "/notes.txt", before);
        options.args = {root + "/notes.txt"};
    };
    c.after = [after](const std::string&) { return Files{{"notes.txt", after}}; };
    c.groups = {{{"notes.txt"}, nullptr}};
    c.leftovers = {"$$mstemp.tmp"};
    c.messages = {"Runtime error *"};
    c.moreCalls = {"flock", "fchmod", "fsync"};
    c.expectations = {{"openat", "", 0, "Runtime error *"}, {"write", "", 0, "Runtime error *"},
                      {"rename", "", 0, "Runtime error *"}, {"flock", "", 0, "Runtime error *"},
                      {"fchmod", "", 0, "Runtime error *"}, {"fsync", "", 0, "Runtime error *"}};
    c.failureExitNonZero = true;
    return c;
}
#endif

#ifdef TAGMOVER_PATH
ToolCase tagmoverCase()
{
    ToolCase c;
    c.tool = "tagmover";
    c.program = TAGMOVER_PATH;
    c.setup = [](const std::string& root, RunOptions& options) {
        testsupport::writeFile(root + "/x1.mp3", taggedTrack("Blue Rain", "Kora"));
        testsupport::writeFile(root + "/x2.mp3", taggedTrack("Far Shore", "Mirna"));
        options.args = {root + "/*.mp3"};
    };
    c.after = [](const std::string&) {
        return Files{{"Kora - Blue Rain.mp3", taggedTrack("Blue Rain", "Kora")},
                     {"Mirna - Far Shore.mp3", taggedTrack("Far Shore", "Mirna")}};
    };
    // Each file is found under its old name or its new one, whole.
    c.groups = {{{"x1.mp3", "Kora - Blue Rain.mp3"}, nullptr}, {{"x2.mp3", "Mirna - Far Shore.mp3"}, nullptr}};
    c.messages = {"Kora - Blue Rain.mp3: access denied", "Mirna - Far Shore.mp3: access denied",
                  "<ROOT>/Kora - Blue Rain.mp3: access denied", "<ROOT>/Mirna - Far Shore.mp3: access denied",
                  "unable to rename * - not enough info, tag missing or access denied"};
    c.expectations = {{"renameat2", "Kora - Blue Rain.mp3", 0, "Kora - Blue Rain.mp3: access denied"},
                      {"renameat2", "Mirna - Far Shore.mp3", 0, "Mirna - Far Shore.mp3: access denied"}};
    return c;
}
#endif

#ifdef TRACKJUMP_PATH
ToolCase trackjumpCase()
{
    ToolCase c;
    c.tool = "trackjump";
    c.program = TRACKJUMP_PATH;
    const std::string track = pattern(5000);
    // No activity marker: the wait ends at its first poll, and the current-
    // track file is deleted at the end.
    c.setup = [track](const std::string& root, RunOptions& options) {
        fs::create_directories(root + "/tmp");
        fs::create_directories(root + "/music");
        testsupport::writeFile(root + "/music/track.mp3", track);
        testsupport::writeFile(root + "/tmp/sgprobe.txt", withRoot("<ROOT>/music/track.mp3\r\n", root));
        options.env["TMP"] = root + "/tmp";
    };
    c.after = [track](const std::string&) { return Files{{"music/track.mp3", track}}; };
    // The track is whole, or its side copy is (the failure table's "you may
    // restore it manually").
    c.groups = {{{"music/track.mp3", "music/$#%@#sg.mp$"},
                 [](const Files& before, const Files& got) {
                     auto whole = [&](const char* name) {
                         auto it = got.find(name);
                         return it != got.end() && it->second == before.at("music/track.mp3");
                     };
                     return whole("music/track.mp3") || whole("music/$#%@#sg.mp$");
                 }},
                {{"tmp/sgprobe.txt"}, nullptr, true}};
    // The note in TMP that ties the side copy to its track, left by a run
    // killed while it stood (the next run settles it).
    c.leftovers = {"music/$#%@#sg.mp$", "music/t$stf$le.5$4", "tmp/sgsidecopy.txt"};
    c.messages = {"Attempting to skip <ROOT>/music/track.mp3...",
                  "Unable to skip: readonly drive",
                  "Skip failed for some reason",
                  "error rewriting",
                  "<ROOT>/music/track.mp3 restore failed; you may restore it manually from <ROOT>/music/$#%@#sg.mp$"};
    c.successLines = {"Attempting to skip <ROOT>/music/track.mp3..."};
    // The track is emptied through the descriptor that the skip holds (its
    // first truncation). The lock on the track, the side copy's bytes and
    // flush, and the note with its lock and flush come before the track is
    // touched; the note's second write (the emptied track's change time) may
    // fail without a word (a later run then names the side copy).
    c.expectations = {{"openat", "t$stf$le.5$4", 0, "Unable to skip: readonly drive"},
                      {"openat", "$#%@#sg.mp$\", O_WRONLY", 0, "Skip failed for some reason"},
                      {"write", "$#%@#sg.mp$>", 0, "Skip failed for some reason"},
                      {"copy_file_range", "$#%@#sg.mp$>", 0, "Skip failed for some reason"},
                      {"fsync", "$#%@#sg.mp$>", 0, "Skip failed for some reason"},
                      {"flock", "track.mp3>", 0, "Skip failed for some reason"},
                      {"openat", "sgsidecopy.txt\", O_WRONLY", 0, "Skip failed for some reason"},
                      {"write", "sgsidecopy.txt>", 1, "Skip failed for some reason"},
                      {"fsync", "sgsidecopy.txt>", 1, "Skip failed for some reason"},
                      {"ftruncate", "track.mp3>", 1, "error rewriting"}};
    // The lock, the copy inside the host, the flush, and the side copy taking
    // the track's mode, owner and times (when it cannot, the track is copied
    // back in place).
    c.moreCalls = {"flock", "copy_file_range", "fsync", "fchmod", "fchown", "utimensat"};
    return c;
}
#endif

#if defined(SONGWATCH_PATH) && defined(KTUNSIM_PATH)
// ---- songwatch, against the player stand-in --------------------------------------------
//
// A run: the stand-in plays three tracks, each until the monitor has asked
// for it twice, stops, and ends; the monitor keeps the output file and the
// play log, and ends at its second failed poll. The log must keep its earlier
// run whole and hold nothing but whole lines of this run; the output file
// holds nothing or one now-playing line. The runs go side by side. Besides
// the file-changing calls, the locks (flock) of the log and the output file are
// faulted too.

using testsupport::ChildProcess;

const std::string earlierRun = "\r\n1.1.2000\r\n/old/earlier track.mp3\r\n";

struct MonitorRun {
    std::string root;
    std::unique_ptr<ChildProcess> player;
    std::unique_ptr<ChildProcess> monitor;
    int step = 0;
    int waitedMs = 0;
    int queriesBefore = 0;
    bool done = false;
    RunResult result;
};

std::string monitorTrack(const std::string& root, char name)
{
    return root + "/music/" + name + ".mp3";
}

RunOptions monitorOptions(const std::string& root)
{
    RunOptions o;
    o.env = {{"TMP", root + "/tmp"}, {"XDG_RUNTIME_DIR", root + "/run"}, {"TERM", "dumb"},
             {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
    o.workDir = root;
    return o;
}

void startMonitorRun(MonitorRun& run, const std::vector<std::string>& straceOptions)
{
    const std::string& root = run.root;
    fs::create_directories(root + "/tmp");
    fs::create_directories(root + "/run");
    fs::permissions(root + "/run", fs::perms::owner_all);
    fs::create_directories(root + "/music");
    testsupport::writeFile(monitorTrack(root, 'a'), taggedTrack("Blue Rain", "Kora"));
    testsupport::writeFile(monitorTrack(root, 'b'), taggedTrack("Red Sky", "Lumo"));
    testsupport::writeFile(monitorTrack(root, 'c'), taggedTrack("Green Hill", "Saba"));
    testsupport::writeFile(root + "/tmp/sg.log", earlierRun);
    RunOptions player = monitorOptions(root);
    player.args = {"-c", "-v"};
    run.player = std::make_unique<ChildProcess>(KTUNSIM_PATH, player);
    run.player->waitForOutput("ready\n");
    RunOptions monitor = monitorOptions(root);
    monitor.args = {"-qq", "-o", root + ".trace"};
    monitor.args.insert(monitor.args.end(), straceOptions.begin(), straceOptions.end());
    for (const char* a : {SONGWATCH_PATH, "/O:now.txt", "/L:", "/T:0"})
        monitor.args.push_back(a);
    run.monitor = std::make_unique<ChildProcess>(strace, monitor);
}

// One step of a run, when its condition holds; true once the run is over.
bool advance(MonitorRun& run, int stepMs)
{
    if (run.done)
        return true;
    run.waitedMs += stepMs;
    const bool alive = run.monitor->running();
    auto queries = [&](const std::string& path) { return run.player->countInOutput("query " + path + "\n"); };
    auto next = [&] {
        ++run.step;
        run.waitedMs = 0;
    };
    if (run.step < 3) {  // play a, b, c, each until asked for twice
        const std::string path = monitorTrack(run.root, static_cast<char>('a' + run.step));
        if (run.waitedMs == stepMs) {
            run.queriesBefore = queries(path);
            run.player->send("play " + path + "\n");
        } else if (!alive || queries(path) >= run.queriesBefore + 2 || run.waitedMs > 8000) {
            next();
        }
    } else if (run.step == 3) {  // stop, until asked twice
        if (run.waitedMs == stepMs) {
            run.queriesBefore = run.player->countInOutput("query \n");
            run.player->send("stop\n");
        } else if (!alive || run.player->countInOutput("query \n") >= run.queriesBefore + 2 ||
                   run.waitedMs > 8000) {
            run.player->send("quit\n");
            next();
        }
    } else if (!alive || run.waitedMs > 15000) {
        run.result = run.monitor->wait(1000);
        run.player->wait(5000);
        run.done = true;
    }
    return run.done;
}

// Runs the given fault runs side by side, at most width at a time.
void runMonitors(std::vector<MonitorRun>& runs, const std::vector<std::vector<std::string>>& options, int width)
{
    std::size_t started = 0;
    std::vector<std::size_t> active;
    while (started < runs.size() || !active.empty()) {
        while (started < runs.size() && active.size() < static_cast<std::size_t>(width)) {
            startMonitorRun(runs[started], options[started]);
            active.push_back(started++);
        }
        testsupport::pauseMs(20);
        for (std::size_t i = 0; i < active.size();)
            if (advance(runs[active[i]], 20))
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
    }
}

// What is wrong with what a monitor run left, or "".
std::string judgeMonitor(const MonitorRun& run, const std::string& date, bool killed)
{
    const std::string& root = run.root;
    std::string wrong;
    const std::vector<std::string> lines = {"sg: Kora \"Blue Rain\"", "sg: Lumo \"Red Sky\"", "sg: Saba \"Green Hill\""};
    Files got = filesBelow(root);
    std::string log = got.count("tmp/sg.log") ? got["tmp/sg.log"] : "(gone)";
    if (log.compare(0, earlierRun.size(), earlierRun) != 0)
        wrong += "the play log lost its earlier run: \"" + testsupport::escaped(log) + "\"\n";
    else {
        std::string rest = log.substr(earlierRun.size());
        if (!rest.empty() && rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "\r\n") != 0)
            wrong += "the play log ends inside a line: \"" + testsupport::escaped(rest) + "\"\n";
        for (const std::string& line : linesOf(rest))
            if (line != date && line != monitorTrack(root, 'a') && line != monitorTrack(root, 'b'))
                wrong += "the play log holds a line of no run: \"" + testsupport::escaped(line) + "\"\n";
        // An entry of this run under the earlier run's date line would count
        // as played in that run.
        const std::string header = "\r\n" + date + "\r\n";
        if (!rest.empty() && rest.compare(0, header.size(), header) != 0)
            wrong += "the play log's new lines do not begin with the run's header: \"" + testsupport::escaped(rest) +
                     "\"\n";
    }
    std::string now = got.count("now.txt") ? got["now.txt"] : "";
    bool nowFine = now.empty();
    for (const std::string& line : lines)
        nowFine = nowFine || now == line + "\r\n";
    if (!nowFine)
        wrong += "the output file holds neither nothing nor one line: \"" + testsupport::escaped(now) + "\"\n";
    for (const auto& [name, bytes] : got)
        if (name != "tmp/sg.log" && name != "now.txt" && name.rfind("music/", 0) != 0)
            wrong += "left behind: " + name + "\n";
    if (killed)
        return wrong;
    for (const std::string& line : linesOf(run.result.out + run.result.err)) {
        bool known = line == "Waiting for KTUN pipe... Press Esc to quit." || line == date ||
                     line == "Warning: unable to create log file" ||
                     line == "warning: unable to create specified file" ||
                     line == "Warning: unable to rewrite output file" ||
                     std::find(lines.begin(), lines.end(), line) != lines.end();
        if (!known)
            wrong += "printed a line of no failure table: \"" + testsupport::escaped(line) + "\"\n";
    }
    if (run.result.exitCode != 0)
        wrong += "exit code " + std::to_string(run.result.exitCode) + "\n";
    return wrong;
}

void sweepMonitor()
{
    const std::string base = fs::temp_directory_path().string() + "/faults-songwatch-" + std::to_string(::getpid());
    fs::remove_all(base);
    std::string set;
    for (const std::string& call : fileChangingCalls)
        set += (set.empty() ? "" : ",") + call;
    set += ",flock";

    std::vector<MonitorRun> clean(1);
    clean[0].root = base + "/clean";
    runMonitors(clean, {{"-y", "-s", "1", "-e", "trace=" + set}}, 1);
    ASSERT_EQ(clean[0].result.exitCode, 0) << clean[0].result.out << clean[0].result.err;
    Files after = filesBelow(clean[0].root);
    ASSERT_TRUE(after.count("tmp/sg.log"));
    std::vector<std::string> logLines = linesOf(after["tmp/sg.log"].substr(earlierRun.size()));
    ASSERT_EQ(logLines.size(), 3u) << testsupport::escaped(after["tmp/sg.log"]);
    const std::string date = logLines[0];
    EXPECT_BYTES(earlierRun + "\r\n" + date + "\r\n" + monitorTrack(clean[0].root, 'a') + "\r\n" +
                     monitorTrack(clean[0].root, 'b') + "\r\n",
                 after["tmp/sg.log"]);
    EXPECT_BYTES("", after["now.txt"]);
    const std::string cleanTrace = testsupport::readFile(clean[0].root + ".trace").value_or("");
    std::vector<Candidate> candidates = candidatesOf(cleanTrace, {clean[0].root}, {"flock"});
    // The log is locked at the start and at the two entries; the output file
    // at the start, at each of the three tracks, at the stop and at the end.
    auto locks = [&](const std::string& name) {
        return std::count_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return c.call == "flock" && c.line.find(name) != std::string::npos;
        });
    };
    ASSERT_EQ(locks("sg.log>"), 3) << cleanTrace;
    ASSERT_EQ(locks("now.txt>"), 6) << cleanTrace;

    std::vector<MonitorRun> runs;
    std::vector<std::vector<std::string>> options;
    std::vector<std::pair<const Candidate*, const Fault*>> what;
    for (const Candidate& candidate : candidates)
        for (const Fault& fault : faults) {
            runs.emplace_back();
            runs.back().root = base + "/" + std::to_string(runs.size());
            options.push_back({"-e", "trace=" + candidate.call, "-e",
                               "inject=" + candidate.call + ":" + fault.inject + ":when=" +
                                   std::to_string(candidate.occurrence)});
            what.emplace_back(&candidate, &fault);
        }
    runMonitors(runs, options, 16);

    // The output file is opened, locked and emptied at the start, at each of
    // the three tracks, at the stop and at the end; the log (opened and
    // locked) at the start and at two changes.
    const std::vector<ToolCase::Expectation> expectations = {
        {"openat", "now.txt\"", 1, "warning: unable to create specified file"},
        {"openat", "now.txt\"", 2, "Warning: unable to rewrite output file"},
        {"openat", "now.txt\"", 3, "Warning: unable to rewrite output file"},
        {"openat", "now.txt\"", 4, "Warning: unable to rewrite output file"},
        {"flock", "now.txt>", 1, "warning: unable to create specified file"},
        {"flock", "now.txt>", 2, "Warning: unable to rewrite output file"},
        {"flock", "now.txt>", 3, "Warning: unable to rewrite output file"},
        {"flock", "now.txt>", 4, "Warning: unable to rewrite output file"},
        {"ftruncate", "now.txt>", 1, "warning: unable to create specified file"},
        {"ftruncate", "now.txt>", 2, "Warning: unable to rewrite output file"},
        {"ftruncate", "now.txt>", 3, "Warning: unable to rewrite output file"},
        {"ftruncate", "now.txt>", 4, "Warning: unable to rewrite output file"},
        {"openat", "sg.log\"", 1, "Warning: unable to create log file"},
        {"flock", "sg.log>", 1, "Warning: unable to create log file"},
    };
    int survived = 0, injected = 0, checked = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [candidate, fault] = what[i];
        std::string trace = testsupport::readFile(runs[i].root + ".trace").value_or("");
        bool hit = fault->kill ? runs[i].result.signal == 9 : trace.find("(INJECTED)") != std::string::npos;
        if (!hit) {
            ADD_FAILURE() << "songwatch: " << candidate->call << " #" << candidate->occurrence << " (" << fault->name
                          << ") was not reached";
            continue;
        }
        ++injected;
        std::string wrong = judgeMonitor(runs[i], date, fault->kill);
        if (!fault->kill)
            wrong += missingMessage(expectations, candidates, *candidate, runs[i].result, runs[i].root, checked);
        if (wrong.empty())
            ++survived;
        else
            ADD_FAILURE() << "songwatch: " << candidate->call << " #" << candidate->occurrence << " failed with "
                          << fault->name << "\n  the call: " << candidate->line << "\n"
                          << wrong << "  output: \"" << testsupport::escaped(runs[i].result.out + runs[i].result.err)
                          << "\"";
    }
    std::printf("%-10s survived %d of %d injected faults (%zu file-changing calls x EIO, ENOSPC, EACCES, kill;"
                " %d failure-table lines checked)\n",
                "songwatch", survived, injected, candidates.size(), checked);
    fs::remove_all(base);
}
#endif

}  // namespace

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(strace))
            GTEST_SKIP() << "strace is not installed";
    }
};

#ifdef LISTMEND_PATH
TEST_F(FaultInjection, Listmend) { sweep(listmendCase(false)); }
// More than one write's worth of entries.
TEST_F(FaultInjection, ListmendLongList) { sweep(listmendCase(false, 3000)); }
TEST_F(FaultInjection, ListmendWithTmpOnAnotherFileSystem)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    sweep(listmendCase(true));
}
#endif
#ifdef LISTFORGE_PATH
TEST_F(FaultInjection, Listforge) { sweep(listforgeCase(true, 2)); }
TEST_F(FaultInjection, ListforgeNewTarget) { sweep(listforgeCase(false, 2)); }
// More than one write's worth of lines.
TEST_F(FaultInjection, ListforgeLongList) { sweep(listforgeCase(true, 3000)); }
#endif
#ifdef MARKSTRIP_PATH
TEST_F(FaultInjection, Markstrip) { sweep(markstripCase(0)); }
// More than one write's worth of text.
TEST_F(FaultInjection, MarkstripLongText) { sweep(markstripCase(6000)); }
#endif
#ifdef TAGMOVER_PATH
TEST_F(FaultInjection, Tagmover) { sweep(tagmoverCase()); }
#endif
#ifdef TRACKJUMP_PATH
TEST_F(FaultInjection, Trackjump) { sweep(trackjumpCase()); }
#endif
#if defined(SONGWATCH_PATH) && defined(KTUNSIM_PATH)
TEST_F(FaultInjection, SongwatchOutputFileAndPlayLog) { sweepMonitor(); }
#endif

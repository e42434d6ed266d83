#include "options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the routine on a copy of args (the program's name first) and gives
// back what argv holds afterwards, and whether it answered.
struct Outcome {
    bool answered;
    std::vector<std::string> argv;
};

Outcome take(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    // No --help or --version reaches the routine here: it would write.
    bool answered = platform::answerStandardOptions(argc, argv.data(), "prog", "usage: prog name", "Does a thing.");
    Outcome o{answered, {}};
    for (int i = 0; i < argc; ++i)
        o.argv.emplace_back(argv[static_cast<std::size_t>(i)]);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    return o;
}

TEST(StandardOptions, DoubleDashIsTakenOutOnce)
{
    struct Row {
        const char* name;
        std::vector<std::string> args, after;
    } rows[] = {
        {"no arguments", {"prog"}, {"prog"}},
        {"plain arguments stay", {"prog", "a", "-h", "--x", "/?"}, {"prog", "a", "-h", "--x", "/?"}},
        {"the first -- goes", {"prog", "--", "--help"}, {"prog", "--help"}},
        {"a second -- stays", {"prog", "a", "--", "--", "--version"}, {"prog", "a", "--", "--version"}},
        {"a last --", {"prog", "a", "--"}, {"prog", "a"}},
        {"not a prefix", {"prog", "--helpme", "---"}, {"prog", "--helpme", "---"}},
    };
    for (const Row& row : rows) {
        Outcome o = take(row.args);
        EXPECT_FALSE(o.answered) << row.name;
        EXPECT_EQ(o.argv, row.after) << row.name;
    }
}

TEST(StandardOptions, VersionIsTheBuildsVersion)
{
    EXPECT_FALSE(platform::suiteVersion().empty());
    EXPECT_EQ(platform::suiteVersion().find_first_not_of("0123456789."), std::string_view::npos);
}

}  // namespace

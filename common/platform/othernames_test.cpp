/*
 * Builds one directory holding a plain file, a hard-linked pair and two symbolic links, then
 * checks through a table which names platform::hasOtherNames reports as one of several.
 */
#include "files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(HasOtherNames, LinksAreOtherNames)
{
    TempDir dir;
    writeFile(dir / "single", "x");
    writeFile(dir / "linked", "y");
    ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "second").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "single").c_str(), (dir / "symbolic").c_str()), 0);
    // The target is never created, so a true result here must come from the link itself, not from
    // following it.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);

    struct Row {
        const char* name;
        bool expected;
    };
    const Row rows[] = {
        {"single", false},
        {"linked", true},    // two hard links
        {"second", true},
        {"symbolic", true},  // a name that stands for another
        {"dangling", true},
        {"missing", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::hasOtherNames(dir / row.name), row.expected) << row.name;
    EXPECT_FALSE(platform::hasOtherNames(""));
}

}  // namespace

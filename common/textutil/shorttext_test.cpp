/*
 * Checks that a text bounded at 255 bytes drops what does not fit in assignments and joins, holds
 * NUL and high bytes, and clamps edits that reach past its end.
 */
#include "shorttext.h"

#include <gtest/gtest.h>
#include <string>

TEST(ShortText, AssignmentKeepsFirst255Bytes)
{
    std::string long300(300, 'x');
    // Index 254 is the last byte kept and 255 the first dropped, so the markers show a cut that is
    // off by one.
    long300[254] = 'L';
    long300[255] = 'Z';
    ShortText text(long300);
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.back(), 'L');
    text = std::string(10, 'y');
    EXPECT_EQ(text, std::string(10, 'y'));
}

TEST(ShortText, JoinsStopAtTheBound)
{
    ShortText text(std::string(250, 'a'));
    text += "bcdefgh";
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.view().substr(250), "bcdef");
    text += 'z';
    EXPECT_EQ(text.back(), 'f');
    ShortText joined = ShortText(std::string(200, 'p')) + ShortText(std::string(200, 'q'));
    EXPECT_EQ(joined.size(), 255u);
    EXPECT_EQ(joined.view().substr(199, 2), "pq");
}

TEST(ShortText, HoldsAnyByteIncludingNul)
{
    // The explicit length carries the NUL; a plain literal would end at 'a'.
    std::string bytes("a\0b\xff", 4);
    ShortText text(bytes);
    EXPECT_EQ(text.size(), 4u);
    EXPECT_EQ(text.byte(3), 0xFF);
    EXPECT_EQ(text.view(), bytes);
}

TEST(ShortText, EditingKeepsLengthsRight)
{
    ShortText text("hello world");
    // Positions count from 0 here: byte 5 is the blank.
    text.erase(5, 6);
    EXPECT_EQ(text, "hello");
    text.erase(10, 3);  // past the end: nothing
    EXPECT_EQ(text, "hello");
    text.dropBack(2);
    EXPECT_EQ(text, "hel");
    text.dropBack(10);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ShortText("abcdef").substr(2, 3), "cde");
    EXPECT_EQ(ShortText("abc").substr(5), "");
}

static_assert(sizeof(ShortText) <= 256, "ShortText holds its bytes in place");

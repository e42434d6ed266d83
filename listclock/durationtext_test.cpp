#include "durationtext.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatDuration, MinutesAndSecondsCutToWholeNumbers)
{
    struct Row {
        Duration seconds;
        const char* text;
    } rows[] = {
        {0, "0:00"},        {59.99, "0:59"}, {60, "1:00"},      {61.5, "1:01"},
        {247.9, "4:07"},    {3725, "62:05"}, {9.999999, "0:09"}, {600, "10:00"},
        {359999, "5999:59"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(formatDuration(row.seconds), row.text) << row.seconds;
}

TEST(DecimalText, NoLeadingZeros)
{
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(320), "320");
    EXPECT_EQ(decimalText(-7), "-7");
}

}  // namespace

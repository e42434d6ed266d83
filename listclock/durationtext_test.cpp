/*
 * Checks the duration text, the decimal text it is built from, and the exact, saturating sum
 * behind both, with inputs given in raw duration units so that fractions just below a second are
 * exact.
 */
#include "durationtext.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatDuration, MinutesAndSecondsCutToWholeNumbers)
{
    constexpr std::uint64_t second = Duration::unitsPerSecond;
    struct Row {
        std::uint64_t units;
        const char* text;
    } rows[] = {
        {0, "0:00"},
        {59 * second + second * 99 / 100, "0:59"},
        {60 * second, "1:00"},
        {60 * second - 1, "0:59"},  // one unit short of a minute
        {61 * second + second / 2, "1:01"},
        {247 * second + second * 9 / 10, "4:07"},
        {3725 * second, "62:05"},
        {10 * second - 1, "0:09"},
        {600 * second, "10:00"},
        {359999 * second, "5999:59"},
        {1080 * second, "18:00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(formatDuration(Duration{row.units}), row.text) << row.units;
}

TEST(DecimalText, NoLeadingZeros)
{
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(320), "320");
    EXPECT_EQ(decimalText(-7), "-7");
}

}  // namespace

TEST(Duration, AddsExactlyAndSaturates)
{
    // 45,000 frames of 0.024 s (384 bytes at 128 kbit/s) are 18 minutes exactly.
    Duration total;
    // The division leaves no remainder: 3072 bits x 1,441,440,000 / 128,000 is 34,594,560 units,
    // so 45,000 additions gather no rounding error.
    const Duration frame{384 * 8 * Duration::unitsPerSecond / 128000};
    for (int i = 0; i < 45000; ++i)
        total += frame;
    EXPECT_EQ(total.wholeSeconds(), 1080u);
    EXPECT_EQ(total, (Duration{1080 * Duration::unitsPerSecond}));

    // One below the maximum: adding 5 would wrap round to 3.
    Duration full{UINT64_MAX - 1};
    full += Duration{5};
    EXPECT_EQ(full.units, UINT64_MAX);
}

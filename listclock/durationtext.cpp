/*
 * Builds the report's minutes-and-seconds text by splitting the whole seconds and joining two
 * decimal conversions.
 */
#include "durationtext.h"

#include <charconv>
#include <cstdint>

ShortText decimalText(std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    return ShortText(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

ShortText formatDuration(Duration duration)
{
    std::uint64_t seconds = duration.wholeSeconds();
    auto minutes = static_cast<std::int64_t>(seconds / 60);
    auto rest = static_cast<std::int64_t>(seconds % 60);
    ShortText text = decimalText(minutes);
    text += ':';
    if (rest < 10)
        text += '0';
    text += decimalText(rest);
    return text;
}

// A duration as the report shows it: minutes and seconds, both cut to whole
// numbers, the seconds with two digits: "0:00", "4:07", "62:05". There is no
// hours field; the minutes grow without bound.
#pragma once

#include <cstdint>

#include "framescan.h"
#include "shorttext.h"

[[nodiscard]] ShortText formatDuration(Duration duration);

// A whole number in decimal, without leading zeros.
[[nodiscard]] ShortText decimalText(std::int64_t value);

// The date lines of the play log. The monitor opens every logged run with the
// date on which it began, as D.M.YYYY, DD.M.YYYY, D.MM.YYYY or DD.MM.YYYY;
// the pruner tells such a line by its length and the places of its dots alone.
#pragma once

#include <string_view>

namespace listmend {

// True when the line is 8, 9 or 10 bytes long and has a '.' as its 2nd and
// 4th, 3rd and 5th, 2nd and 5th, or 3rd and 6th byte. No other byte is looked
// at, so a file name such as 1.2.3.mp3 counts as a date line too.
[[nodiscard]] constexpr bool isDateLine(std::string_view line) noexcept
{
    if (line.size() < 8 || line.size() > 10)
        return false;
    auto dotsAt = [line](std::size_t first, std::size_t second) {
        return line[first - 1] == '.' && line[second - 1] == '.';
    };
    return dotsAt(2, 4) || dotsAt(3, 5) || dotsAt(2, 5) || dotsAt(3, 6);
}

}  // namespace listmend

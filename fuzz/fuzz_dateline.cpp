// Fuzz target: listmend's isDateLine on arbitrary lines, and the meeting of
// the two tools: every date line that songwatch writes for a calendar date
// is a date line to listmend. isDateLine holds exactly for lines of 8 to 10
// bytes with dots at the 2nd and 4th, 3rd and 5th, 2nd and 5th or 3rd and
// 6th byte.

#include <cstdint>
#include <string>

#include "dateline.h"
#include "fuzzcheck.h"
#include "monitorparts.h"

using namespace fuzzcheck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    auto dot = [&](std::size_t position) { return line.size() >= position && line[position - 1] == '.'; };
    bool want = line.size() >= 8 && line.size() <= 10 &&
                ((dot(2) && dot(4)) || (dot(3) && dot(5)) || (dot(2) && dot(5)) || (dot(3) && dot(6)));
    require(listmend::isDateLine(line) == want, "isDateLine: the length and the places of the dots");

    if (size >= 4) {
        platform::LocalDate date;
        date.day = 1 + data[0] % 31;
        date.month = 1 + data[1] % 12;
        date.year = 1000 + (data[2] << 8 | data[3]) % 9000;
        ShortText written = dateLine(date);
        std::string expected =
            std::to_string(date.day) + "." + std::to_string(date.month) + "." + std::to_string(date.year);
        requireBytes(expected, written.view(), "the monitor's date line is D.M.YYYY without leading zeros");
        require(listmend::isDateLine(written.view()), "the pruner knows every date line the monitor writes");
    }
    return 0;
}

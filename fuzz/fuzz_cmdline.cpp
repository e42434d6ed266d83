// Fuzz target: songwatch's parseCommandLine on arbitrary arguments and the
// "/T:" integer rule on arbitrary text. The settings are those of a plain
// model that applies the arguments from the last to the first (so the
// leftmost of repeated options wins) and stops at "/h", "/H" or "/?"; the
// "/T:" value is that of the rule: leading blanks (bytes 1 to 32), an
// optional sign, decimal digits up to 2147483647 or "$" and at most eight
// significant hexadecimal digits taken as a 32-bit pattern, nothing after;
// every other form gives 0.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "monitorparts.h"
#include "tagmodel.h"

using namespace fuzzcheck;

namespace {

__attribute__((no_sanitize("coverage"))) std::int32_t modelTimeout(const std::string& v)
{
    std::size_t i = 0;
    while (i < v.size() && static_cast<unsigned char>(v[i]) >= 1 && static_cast<unsigned char>(v[i]) <= 32)
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        negative = v[i++] == '-';
    std::string digits = v.substr(i);
    std::uint64_t value = 0;
    if (!digits.empty() && digits[0] == '$') {
        digits.erase(0, 1);
        std::size_t first = digits.find_first_not_of('0');
        std::string significant = first == std::string::npos ? "" : digits.substr(first);
        if (digits.empty() || significant.size() > 8)
            return 0;
        for (char c : digits) {
            int d = tagmodel::hexDigit(static_cast<char>(c >= 'a' && c <= 'f' ? c - 0x20 : c));
            if (d < 0)
                return 0;
            value = value * 16 + static_cast<std::uint64_t>(d);
        }
    } else {
        if (digits.empty())
            return 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return 0;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 2147483647u)
                return 0;
        }
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<ShortText> arguments;
    while (input.remaining_bytes() > 0 && arguments.size() < 12)
        arguments.push_back(ShortText(nextField(input)));

    for (const ShortText& a : arguments) {
        std::string v = a.str();
        if (timeoutValue(v) != modelTimeout(v))
            fail("the /T: integer rule", std::to_string(modelTimeout(v)), std::to_string(timeoutValue(v)) + " for " + v);
    }

    MonitorSettings got;
    CommandLine outcome = parseCommandLine(arguments, got);

    MonitorSettings want;
    CommandLine expected = CommandLine::Monitor;
    for (std::size_t n = arguments.size(); n-- > 0;) {
        const std::string a = arguments[n].str();
        const std::string key = tagmodel::upper(a.substr(0, 3));
        const std::string value = a.size() > 3 ? a.substr(3) : "";
        if (key == "/O:")
            want.outputPath = value;
        else if (key == "/T:")
            want.timeout = modelTimeout(value);
        else if (key == "/S:")
            want.outputTemplate = value;
        else if (key == "/P:")
            want.showPaths = true;
        else if (key == "/L:")
            want.keepLog = true;
        if (a == "/h" || a == "/H" || a == "/?") {
            expected = CommandLine::ShowUsage;
            break;
        }
    }
    require(outcome == expected, "the usage text is asked for by /h, /H or /? alone");
    if (outcome == CommandLine::ShowUsage)
        return 0;
    requireBytes(want.outputPath.view(), got.outputPath.view(), "/O: sets the output file");
    requireBytes(want.outputTemplate.view(), got.outputTemplate.view(), "/S: sets the template");
    require(got.timeout == want.timeout, "/T: sets the failed-poll allowance");
    require(got.showPaths == want.showPaths && got.keepLog == want.keepLog, "/P: and /L: switch on");
    return 0;
}

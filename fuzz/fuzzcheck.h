// What the fuzz targets share: a check that stops the run with both sides of
// a broken rule shown escaped, the splitting of one input into fields, and a
// scratch directory (on tmpfs where there is one) for inputs that must be
// files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "shorttext.h"

namespace fuzzcheck {

// Bytes as C-like text: printable ASCII as is, everything else escaped.
inline std::string escaped(std::string_view bytes)
{
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

[[noreturn]] inline void fail(const char* rule, std::string_view expected, std::string_view actual)
{
    std::fprintf(stderr, "\nbroken rule: %s\n  expected: \"%s\"\n  actual:   \"%s\"\n", rule,
                 escaped(expected).c_str(), escaped(actual).c_str());
    std::abort();
}

[[noreturn]] inline void fail(const char* rule)
{
    std::fprintf(stderr, "\nbroken rule: %s\n", rule);
    std::abort();
}

inline void require(bool holds, const char* rule)
{
    if (!holds)
        fail(rule);
}

inline void requireBytes(std::string_view expected, std::string_view actual, const char* rule)
{
    if (expected != actual)
        fail(rule, expected, actual);
}

// The next field of the input: bytes up to a backslash followed by anything
// but a backslash ("\\\\" is one backslash), the format of
// FuzzedDataProvider::ConsumeRandomLengthString. Seeds are written with
// joinFields in seeds.cpp.
inline std::string nextField(FuzzedDataProvider& input, std::size_t limit = 300)
{
    return input.ConsumeRandomLengthString(limit);
}

inline ShortText shortText(const std::string& bytes) { return ShortText(std::string_view(bytes)); }

// The first 255 bytes, as ShortText keeps them.
inline std::string_view cut255(std::string_view bytes) { return bytes.substr(0, 255); }

}  // namespace fuzzcheck

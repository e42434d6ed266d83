// The console's letters and widths, inside the layer: how text written
// through it becomes characters for cells, what a cell's byte shows, and how
// many cells a character takes. This is the one place where the console reads
// text: UTF-8 where it is valid, each other byte a code-page-866 character
// (console.h says the rule in full).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textutil.h"

namespace platform::console::detail {

// Code page 866, with the pictures of code page 437 for 0x01-0x1F and 0x7F.
extern const std::array<char32_t, 256> cp866;

// The code-page-866 byte of a character; '?' when it has none.
[[nodiscard]] std::uint8_t cp866Byte(char32_t code);

// Columns a character takes: 1 or 2 (East Asian wide); 0 joins the one
// before (a combining mark); -1 is dropped (a format character).
[[nodiscard]] int widthOf(char32_t code);

// One character of a text: what it shows and its code-page-866 byte.
struct Character {
    char32_t code;
    std::uint8_t byte;
};

// Text written through the layer, character by character (appended to out).
void decodeText(std::string_view text, std::vector<Character>& out);
// Text whose bytes are all code-page-866 characters.
void decodeCp866(std::string_view text, std::vector<Character>& out);

// The UTF-8 bytes of one character (the letters routines of textutil).
using ::appendUtf8;

}  // namespace platform::console::detail

// textutil: ShortText and the byte routines the tools share. Every routine
// works on bytes (a character is one byte 0-255), keeps no state and cannot
// fail. Positions in the comments count from 1, as the tools' texts do.
#pragma once

#include <cstdint>

#include "shorttext.h"

// ---- Numbers ---------------------------------------------------------------

// Reads text as a number in the digit alphabet, whose length is the base. A
// byte missing from the alphabet counts as the digit -1. Empty text gives 0.
// With "0123456789ABCDEF": "4F" = 79, "4f" = 63, "G" = -1.
[[nodiscard]] std::int32_t radixValue(const ShortText& text, const ShortText& alphabet) noexcept;

// True when text is not empty and every byte is an ASCII digit.
[[nodiscard]] bool isAllDigits(const ShortText& text) noexcept;

// ---- Cleaning and case -----------------------------------------------------

// Removes trailing blanks (0x20) and NUL bytes; nothing else counts as filler.
void trimTrailing(ShortText& text) noexcept;

// A copy with the 26 ASCII small letters made capital; all else unchanged.
[[nodiscard]] ShortText upperCase(const ShortText& text) noexcept;

// ---- Cyrillic code pages -----------------------------------------------------

// Moves a Windows-1251 Cyrillic letter to its code page 866 place:
// 0xC0-0xEF -> 0x80-0xAF, 0xF0-0xFF -> 0xE0-0xEF, every other byte unchanged.
[[nodiscard]] unsigned char cp1251ToCp866Char(unsigned char c) noexcept;

// cp1251ToCp866Char on every byte.
void cp1251ToCp866(ShortText& text) noexcept;

// 0x8D -> 'H', 0xE0 -> 'p', 0xB8 -> 0xF1; each byte tested once, no chaining.
void patchCyrillic(ShortText& text) noexcept;

// True when text is well-formed UTF-8 (plain ASCII included), as the host's
// file names and command lines are: there 0x8D, 0xB8 and 0xE0 are parts of
// letters, which patchCyrillic would break.
[[nodiscard]] bool isUtf8(const ShortText& text) noexcept;

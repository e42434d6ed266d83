// textutil: ShortText and the byte routines the tools share. Every routine
// works on bytes (a character is one byte 0-255), keeps no state and cannot
// fail. Positions in the comments count from 1, as the tools' texts do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shorttext.h"

// ---- Numbers ---------------------------------------------------------------

// Reads text as a number in the digit alphabet, whose length is the base. A
// byte missing from the alphabet counts as the digit -1. Empty text gives 0.
// With "0123456789ABCDEF": "4F" = 79, "4f" = 63, "G" = -1.
[[nodiscard]] std::int32_t radixValue(const ShortText& text, const ShortText& alphabet) noexcept;

// The value of a hexadecimal digit of either case (0-15); -1 for any other byte.
[[nodiscard]] int hexDigit(char c) noexcept;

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
// The bytes of a UTF-8 stretch (see the host's letters below) are parts of
// letters and stay.
void patchCyrillic(ShortText& text) noexcept;

// ---- The host's letters -------------------------------------------------------
//
// The system's text is code page 866: every rule above runs on its bytes. The
// host's letters are UTF-8: where the system's text becomes host text (a new
// file name, the output file, the title, the screen), code-page-866 text is
// written as the UTF-8 letters it stands for. The bytes alone cannot tell the
// two apart ("яма" in code page 866, EF AC A0, is valid UTF-8 too), so every
// text travels with the letters it is written in.

enum class Letters : std::uint8_t {
    Cp866,  // the system's own text (tag text moved from Windows-1251, a name that is not UTF-8)
    Utf8,   // host text already: a UTF-8 file name, tag or template
};

// True when text is well-formed UTF-8 (plain ASCII included), as the host's
// file names and command lines are: there 0x8D, 0xB8 and 0xE0 are parts of
// letters, which patchCyrillic would break.
[[nodiscard]] bool isUtf8(std::string_view text) noexcept;

// The length of the well-formed UTF-8 character at the start of text: 1 for
// a byte below 0x80; 0 when none begins there (text empty, a stray or missing
// continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut
// short by the end of text).
[[nodiscard]] std::size_t utf8CharacterLength(std::string_view text) noexcept;

// The letters of a tag field, a file name or a template: UTF-8 when the text
// is well-formed UTF-8 with at least one character of two or more bytes;
// code page 866 otherwise (plain ASCII reads the same either way, and tag
// text of that kind is Windows-1251, which the tag reader moves to 866).
[[nodiscard]] Letters lettersOf(std::string_view text) noexcept;

// The character that a code-page-866 byte stands for: 0x00-0x7F themselves,
// from 0x80 on the Cyrillic letters, the box-drawing characters and the rest
// of the code page.
[[nodiscard]] char32_t cp866Character(unsigned char byte) noexcept;

// Appends the UTF-8 bytes of one character.
void appendUtf8(std::string& out, char32_t code);

// A code-page-866 text may hold stretches of UTF-8: a name that is not UTF-8
// in a folder whose name is. Such a stretch is a run of bytes 0x80-0xFF (from
// one byte below 0x80 to the next) that is well-formed UTF-8 and holds a
// character of two bytes, as every Cyrillic, Greek or accented Latin letter
// is; the console reads text the same way. Text moved from Windows-1251
// never holds one (it has no byte 0xC0-0xDF), and a code-page-866 word such as
// "яма" (EF AC A0, three bytes) is not one.
// The length of the stretch that begins text; 0 when none does.
[[nodiscard]] std::size_t utf8StretchLength(std::string_view text) noexcept;

// Appends text to host as host text: each code-page-866 byte as the UTF-8
// letter it stands for (0x00-0x7F as they are, 0xB0-0xDF as the box-drawing
// characters), and a UTF-8 stretch in it as it is; UTF-8 text as it is, less
// every byte that is no part of a whole character (the rest of a letter that
// a length bound or a removal cut).
void appendHostText(std::string& host, std::string_view text, Letters letters);
[[nodiscard]] std::string hostText(std::string_view text, Letters letters);

// The bytes at the end of text that begin a UTF-8 character and stop short
// of its end (1 to 3; 0 when the text ends otherwise): what a cut at a byte
// bound leaves of a letter.
[[nodiscard]] std::size_t cutLetterBytes(std::string_view text) noexcept;

// The first max bytes of UTF-8 text (all of it when it is shorter), less a
// last character that they hold only part of: a host text cut for length
// never ends inside a letter.
[[nodiscard]] std::string_view cutHostText(std::string_view text, std::size_t max) noexcept;

// ---- UTF-16 ---------------------------------------------------------------------
//
// Unicode text that arrives in 16-bit units (tags of other programs) becomes
// the host's UTF-8 letters here.

// Appends the UTF-8 form of UTF-16 text, two bytes a unit in the byte order
// given; a surrogate pair is one character. A unit that is no part of a whole
// character (a lone surrogate, an odd last byte) is dropped.
void appendUtf16(std::string& out, std::string_view units, bool bigEndian);

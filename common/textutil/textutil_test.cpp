#include "textutil.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>

#include "testsupport.h"

namespace {

const ShortText hexAlphabet("0123456789ABCDEF");

TEST(RadixValue, ReadsCapitalHexAndCountsStrangersAsMinusOne)
{
    struct Row {
        const char* text;
        std::int32_t value;
    } rows[] = {
        {"", 0},
        {"FF", 255},
        {"4F", 79},
        {"20", 32},
        {"4f", 63},  // 'f' is not a digit here: 4 * 16 - 1
        {"4g", 63},
        {"G", -1},
        {"0", 0},
        {"A", 10},
    };
    for (const Row& row : rows)
        EXPECT_EQ(radixValue(row.text, hexAlphabet), row.value) << row.text;
    // With no text to read, the empty alphabet and its base of 0 never come into play.
    EXPECT_EQ(radixValue("", ""), 0);
    EXPECT_EQ(radixValue("101", "01"), 5);
}

TEST(RadixValue, UsesTheFirstPlaceOfARepeatedSymbol)
{
    // 'b' stands at indexes 1 and 2 of the alphabet; the first one counts, so the value is 1.
    EXPECT_EQ(radixValue("b", "abb"), 1);
}

// Unlike radixValue's alphabet, either case, and nothing else is a digit.
TEST(HexDigit, EitherCaseAndNothingElse)
{
    const std::string digits = "0123456789abcdef";
    for (int value = 0; value < 16; ++value) {
        EXPECT_EQ(hexDigit(digits[value]), value) << digits[value];
        // toupper leaves '0' to '9' as they are, so those digits are simply tested twice.
        EXPECT_EQ(hexDigit(static_cast<char>(std::toupper(digits[value]))), value) << digits[value];
    }
    // '/', ':', '@', '`', 'G' and 'g' sit right beside the accepted ranges. The length of 10 takes
    // in the NUL and 0xFF.
    for (char c : std::string("gG/:@`x \0\xff", 10))
        EXPECT_EQ(hexDigit(c), -1) << static_cast<int>(static_cast<unsigned char>(c));
}

TEST(TrimTrailing, RemovesOnlyBlanksAndNuls)
{
    struct Row {
        std::string in, out;
    } rows[] = {
        {std::string("Title\0\0\0  ", 10), "Title"},
        {std::string(" \0 \0", 4), ""},
        {"  lead", "  lead"},
        {"tab\t", "tab\t"},
        {"ff\xff", "ff\xff"},
        {std::string("in\0side ", 8), std::string("in\0side", 7)},
        {"", ""},
    };
    for (const Row& row : rows) {
        ShortText text(row.in);
        trimTrailing(text);
        // Comparing the whole view shows that a NUL inside the text stays: the row with "in" and
        // "side" loses only its last blank.
        EXPECT_EQ(text.view(), row.out) << row.in;
    }
}

TEST(Cp1251ToCp866Char, MovesOnlyTheCyrillicLetterRanges)
{
    // The rows take both ends of each moved range and the byte below the first; 0xA8 and 0xB8, the
    // Windows-1251 letters IO, stay put.
    struct Row {
        unsigned in, out;
    } rows[] = {
        {0xBF, 0xBF}, {0xC0, 0x80}, {0xDF, 0x9F}, {0xE0, 0xA0}, {0xEF, 0xAF},
        {0xF0, 0xE0}, {0xFF, 0xEF}, {0xA8, 0xA8}, {0xB8, 0xB8},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cp1251ToCp866Char(static_cast<unsigned char>(row.in)), row.out) << std::hex << row.in;
    for (unsigned c = 0; c < 0xC0; ++c)
        EXPECT_EQ(cp1251ToCp866Char(static_cast<unsigned char>(c)), c) << std::hex << c;
}

TEST(Cp1251ToCp866, ThenPatchCyrillicGivesTheDisplayedLetters)
{
    // The move gives 8D E0 B8 AD; the patch then turns the first three into 'H', 'p' and F1 and
    // leaves AD.
    ShortText text("\xCD\xF0\xB8\xED");  // capital EN, small ER, small IO, small en
    cp1251ToCp866(text);
    patchCyrillic(text);
    EXPECT_EQ(text.view(), "Hp\xF1\xAD");
}

TEST(PatchCyrillic, ReplacesThreeBytesWithoutChaining)
{
    // The second group is already in patched form and must come through unchanged.
    ShortText text("\x8D\xE0\xB8 Hp\xF1 plain");
    patchCyrillic(text);
    EXPECT_EQ(text.view(), "Hp\xF1 Hp\xF1 plain");
    ShortText plain("nothing to do");
    patchCyrillic(plain);
    EXPECT_EQ(plain, "nothing to do");
}

TEST(UpperCase, ChangesOnlyAsciiSmallLetters)
{
    EXPECT_EQ(upperCase("abc - xyz"), "ABC - XYZ");
    // '`' and '{' border the range 'a' to 'z'; the two high bytes are Cyrillic letters in both
    // code pages and stay.
    EXPECT_EQ(upperCase("\xE0\xF0{`}"), "\xE0\xF0{`}");
    ShortText original("keep");
    (void)upperCase(original);
    EXPECT_EQ(original, "keep");
}

TEST(IsAllDigits, NeedsAtLeastOneDigitAndNothingElse)
{
    struct Row {
        const char* text;
        bool digits;
    } rows[] = {{"0123", true}, {"7", true}, {"12a", false}, {" 12", false}, {"1 2", false}, {"", false}};
    for (const Row& row : rows)
        EXPECT_EQ(isAllDigits(row.text), row.digits) << row.text;
}

TEST(IsUtf8, WellFormedSequencesOnly)
{
    // C0 is refused as a lead. E0 80, ED A0 and F4 90 fail at their second byte, which has to be
    // at least A0, at most 9F and at most 8F in turn.
    struct Row {
        const char* name;
        std::string text;
        bool utf8;
    } rows[] = {
        {"empty", "", true},
        {"ASCII", "Kora - Blue Rain", true},
        {"Cyrillic", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0", true},
        {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x8E\xB5", true},
        {"code page 866 word", "\x8D\xA8\xAD\xA0", false},
        {"lone continuation", "a\xB8", false},
        {"cut at the end", "\xD0", false},
        {"overlong", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isUtf8(ShortText(row.text)), row.utf8) << row.name;
}

// ---- The host's letters ---------------------------------------------------------------

TEST(LettersOf, Utf8NeedsALetterOfSeveralBytes)
{
    // One broken sequence sends the whole text to code page 866, as the lone D0 after "Kora" does.
    struct Row {
        const char* name;
        std::string text;
        Letters letters;
    } rows[] = {
        {"empty", "", Letters::Cp866},
        {"ASCII reads the same either way", "Kora", Letters::Cp866},
        {"UTF-8 Cyrillic", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0", Letters::Utf8},
        {"UTF-8 Latin", "r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", Letters::Utf8},
        {"Windows-1251", "\xCD\xE8\xED\xE0", Letters::Cp866},
        {"code page 866", "\x8D\xA8\xAD\xA0", Letters::Cp866},
        // "яма" in code page 866 happens to be a valid three-byte sequence.
        {"866 that is valid UTF-8", "\xEF\xAC\xA0", Letters::Utf8},
        {"cut letter", "Kora \xD0", Letters::Cp866},
    };
    for (const Row& row : rows)
        EXPECT_EQ(lettersOf(row.text), row.letters) << row.name;
}

TEST(HostText, WritesCodePage866AsTheUtf8LettersItStandsFor)
{
    // Holds the 128 high bytes in order, so one comparison checks each table entry in its place.
    std::string every866;
    for (int b = 0x80; b <= 0xFF; ++b)
        every866 += static_cast<char>(b);
    // The final U+00A0 is written as an escape because it looks like a blank.
    EXPECT_BYTES("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп"
                 "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                 "рстуфхцчшщъыьэюяЁёЄєЇїЎў°∙·√№¤■\u00A0",
                 hostText(every866, Letters::Cp866));
    struct Row {
        const char* name;
        std::string text;
        Letters letters;
        std::string host;
    } rows[] = {
        {"ASCII and controls stay", std::string("Kora\x01\x1B\x7F\0", 8), Letters::Cp866,
         std::string("Kora\x01\x1B\x7F\0", 8)},
        // "Нина" after the move and the replacements: a Latin H.
        {"replaced capital EN", "H\xA8\xAD\xA0", Letters::Cp866, "Hина"},
        // The same bytes as "яма" would be, taken as what they are marked.
        {"866 word that is valid UTF-8", "\xEF\xAC\xA0", Letters::Cp866, "яма"},
        {"UTF-8 kept", "\xEF\xAC\xA0", Letters::Utf8, "\xEF\xAC\xA0"},
        {"UTF-8 Cyrillic kept", "Нина - эхо", Letters::Utf8, "Нина - эхо"},
        {"cut UTF-8 letter dropped", "Нина\xD1", Letters::Utf8, "Нина"},
        {"cut three-byte letter dropped", "a\xE2\x82", Letters::Utf8, "a"},
        {"stray bytes dropped", "a\x8D" "b\xFF" "c", Letters::Utf8, "abc"},
        {"empty", "", Letters::Utf8, ""},
    };
    for (const Row& row : rows) {
        EXPECT_BYTES(row.host, hostText(row.text, row.letters)) << row.name;
        // Holds for broken input too, since bytes outside whole characters are dropped.
        EXPECT_TRUE(isUtf8(hostText(row.text, row.letters))) << row.name;
    }
    // Appending keeps what the string already holds, and each piece goes by its own letters: AC
    // becomes "м", while "ы" is copied.
    std::string joined = "x";
    appendHostText(joined, "\xAC", Letters::Cp866);
    appendHostText(joined, "ы", Letters::Utf8);
    EXPECT_BYTES("xмы", joined);
}

// What a cut at a byte bound leaves of a last letter: the start of a
// well-formed character, and nothing else.
TEST(CutLetterBytes, TheStartOfAWellFormedCharacterAtTheEnd)
{
    // In the last row ED is refused because E0 cannot follow it, so just the final E0, a
    // three-byte lead, is counted.
    struct Row {
        const char* name;
        std::string text;
        std::size_t cut;
    } rows[] = {
        {"empty", "", 0},
        {"ASCII", "Kora", 0},
        {"whole letters", "\xD0\x9D\xD0\xB8\xD0\xBD\xD0\xB0", 0},
        {"a lead byte", "\xD0\x9D\xD0\xB8\xD0", 1},
        {"two of three bytes", "x\xE2\x82", 2},
        {"three of four bytes", "x\xF0\x9F\x8E", 3},
        {"the lead alone", "\xF0", 1},
        {"a stray continuation byte", "x\x82", 0},
        {"an overlong start", "x\xE0\x80", 0},
        {"a surrogate's start", "x\xED\xA0", 0},
        {"no lead of UTF-8", "x\xF5", 0},
        // Windows-1251 "Нина": its last byte could begin a letter; what comes
        // before it is no UTF-8, which the callers look at themselves.
        {"a Windows-1251 word", "\xCD\xE8\xED\xE0", 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cutLetterBytes(row.text), row.cut) << row.name;
}

TEST(CutHostText, NeverEndsInsideALetter)
{
    // max counts bytes, two for each Cyrillic letter here; a limit beyond the text still removes
    // an unfinished last letter.
    struct Row {
        std::string text;
        std::size_t max;
        std::string head;
    } rows[] = {
        {"Kora", 2, "Ko"},
        {"Kora", 10, "Kora"},
        {"Нина", 4, "Ни"},
        {"Нина", 3, "Н"},   // the cut falls inside "и"
        {"Нина", 1, ""},
        {"a€b", 2, "a"},    // € has three bytes
        {"a€b", 3, "a"},
        {"a€b", 4, "a€"},
        {"a🎵", 4, "a"},    // four bytes
        {"a🎵", 5, "a🎵"},
        {"Нина\xD0", 20, "Нина"},  // a text that already ends in a cut letter
        {"", 5, ""},
    };
    for (const Row& row : rows)
        EXPECT_BYTES(row.head, cutHostText(row.text, row.max)) << row.text << " at " << row.max;
}

}  // namespace

// Code-page-866 text with UTF-8 stretches (a name that is not UTF-8 in a
// UTF-8 folder): each stretch stays UTF-8, every other byte is a letter of
// code page 866, as the console reads such text.
TEST(HostText, Utf8StretchesOfCodePage866TextStayUtf8)
{
    struct Row {
        const char* name;
        std::string text;
        std::string host;
    } rows[] = {
        {"UTF-8 folder, code-page-866 name", "/m/Музыка/\x8E\xA9.mp3", "/m/Музыка/Ой.mp3"},
        {"stretches on both sides", "Эхо \x8E\xA9 эхо", "Эхо Ой эхо"},
        // A stray byte makes its whole run code page 866.
        {"a run that is not whole UTF-8", "\xD0\x9C\xD1\x83\x8E", "╨Ь╤ГО"},
        // Three-byte characters alone are code-page-866 words ("яма").
        {"no two-byte character", "\xEF\xAC\xA0 \x8E\xA9", "яма Ой"},
        {"a two-byte character makes the run UTF-8", "\xE2\x82\xAC\xD0\x9C \x8E", "€М О"},
        {"a cut letter at the end is code page 866", "\x8E\xA9 \xD0", "Ой ╨"},
    };
    for (const Row& row : rows)
        EXPECT_BYTES(row.host, hostText(row.text, Letters::Cp866)) << row.name;
}

TEST(Utf8Stretch, LengthOfTheStretchThatBeginsTheText)
{
    struct Row {
        const char* name;
        std::string text;
        std::size_t length;
    } rows[] = {
        {"ASCII", "abc", 0},
        {"a letter", "\xD0\x9C", 2},
        {"letters up to ASCII", "Му/x", 4},
        {"a stray byte", "\xD0\x9C\x8E/", 0},
        {"three bytes only", "\xEF\xAC\xA0", 0},
        {"empty", "", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(utf8StretchLength(row.text), row.length) << row.name;
    EXPECT_EQ(utf8CharacterLength("\xD0\x9C"), 2u);
    EXPECT_EQ(utf8CharacterLength("\xE2\x82\xAC"), 3u);
    EXPECT_EQ(utf8CharacterLength("a"), 1u);
    EXPECT_EQ(utf8CharacterLength("\x8E"), 0u);
    EXPECT_EQ(utf8CharacterLength("\xE2\x82"), 0u);
    EXPECT_EQ(utf8CharacterLength(""), 0u);
}

// A UTF-8 stretch of code-page-866 text (a UTF-8 folder in a path that is
// not UTF-8) holds letters: "и" (D0 B8) and "э" (D1 8D) keep their bytes,
// while the code-page-866 bytes around them are replaced.
TEST(PatchCyrillic, LeavesTheLettersOfAUtf8Stretch)
{
    ShortText text("/Классика/\x8D\xE0\xB8/эхо \x8D");
    patchCyrillic(text);
    EXPECT_BYTES("/Классика/Hp\xF1/эхо H", text.view());
}

// Fuzz target: ShortText and the textutil byte routines on arbitrary bytes.
// Every result stays within 255 bytes and equals what a plain model of the
// rule gives: the first 255 bytes kept, trailing blanks and NULs removed,
// only the 26 small letters raised, the two Cyrillic ranges moved, the three
// patched bytes replaced once, hexadecimal read from the last digit. Host
// text is UTF-8: code page 866 one letter per byte, ASCII as it is, other
// bytes to letters beyond ASCII, one byte value to one letter; UTF-8 as it
// is, less what is no whole character; a cut keeps the longest head that
// ends between two characters.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "tagmodel.h"
#include "textutil.h"

using namespace fuzzcheck;

namespace {

// A std::string model goes through the same steps as the ShortText. The later checks change copies
// only, so text and model stay the joined a + b throughout. With 200 bytes in a and 100 in b, both
// hold 255 bytes and the last 45 of b are lost.
void checkShortText(const std::string& a, const std::string& b, std::size_t pos, std::size_t count)
{
    ShortText text(a);
    requireBytes(cut255(a), text.view(), "assigning keeps the first 255 bytes");
    std::string model(cut255(a));

    text += b;
    model = std::string(cut255(model + b));
    requireBytes(model, text.view(), "appending keeps the first 255 bytes");
    require(text.size() <= 255, "a ShortText holds at most 255 bytes");
    require(text.full() == (text.size() == 255), "full() means 255 bytes");

    ShortText part = text.substr(pos, count);
    // pos runs up to 300 and can lie beyond the text, where std::string::substr would throw. The
    // model therefore answers with an empty string, and the erase below is guarded for the same
    // reason.
    std::string modelPart = pos >= model.size() ? std::string() : model.substr(pos, count);
    requireBytes(modelPart, part.view(), "substr takes the bytes at pos");

    ShortText erased = text;
    erased.erase(pos, count);
    std::string modelErased = model;
    if (pos < modelErased.size())
        modelErased.erase(pos, count);
    requireBytes(modelErased, erased.view(), "erase removes the bytes at pos");

    ShortText dropped = text;
    dropped.dropBack(count);
    // The comparison comes before the subtraction because the sizes are unsigned: dropping 10
    // bytes from 4 must leave none, not wrap round to a huge length.
    requireBytes(model.substr(0, count < model.size() ? model.size() - count : 0), dropped.view(),
                 "dropBack removes bytes from the end");

    ShortText joined = ShortText(b) + text;
    // b is cut before the join because ShortText(b) has already lost its tail. A b of 255 bytes or
    // more leaves no room for text.
    requireBytes(cut255(std::string(cut255(b)) + model), joined.view(), "a join keeps the first 255 bytes");
}

void checkTrim(const std::string& bytes)
{
    ShortText text(bytes);
    trimTrailing(text);
    std::string model(cut255(bytes));
    while (!model.empty() && (model.back() == ' ' || model.back() == '\0'))
        model.pop_back();
    requireBytes(model, text.view(), "trimTrailing removes trailing blanks and NULs only");
}

void checkCase(const std::string& bytes)
{
    ShortText upper = upperCase(ShortText(bytes));
    std::string model(cut255(bytes));
    for (char& c : model)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    requireBytes(model, upper.view(), "upperCase raises a-z only");

    // Starting from the cut model makes empty text count as no digits, and a letter after byte 255
    // has no influence on the answer.
    bool digits = !model.empty();
    for (char c : model)
        digits = digits && c >= '0' && c <= '9';
    require(isAllDigits(ShortText(bytes)) == digits, "isAllDigits: not empty and only 0-9");
}

// 0xC0-0xEF land on 0x80-0xAF and 0xF0-0xFF on 0xE0-0xEF. Bytes below 0xC0 stay, so 0x80 and 0xC0
// both give 0x80 and the step cannot be undone.
unsigned char modelCp866(unsigned char c)
{
    if (c >= 0xC0 && c <= 0xEF)
        return static_cast<unsigned char>(c - 0x40);
    if (c >= 0xF0)
        return static_cast<unsigned char>(c - 0x10);
    return c;
}

// The top bits of the first byte only propose a length, 0xD0 for instance two bytes;
// wellFormedUtf8 then decides on the whole piece. A continuation byte, a character running past
// the end, or i equal to s.size() gives 0. A larger i is not allowed.
std::size_t modelCharacter(const std::string& s, std::size_t i)
{
    const unsigned lead = static_cast<unsigned char>(s[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    return length != 0 && i + length <= s.size() && tagmodel::wellFormedUtf8(s.substr(i, length)) ? length : 0;
}

void checkCodePages(const std::string& bytes)
{
    ShortText converted(bytes);
    cp1251ToCp866(converted);
    ShortText patched(bytes);
    patchCyrillic(patched);
    std::string convertedModel(cut255(bytes)), patchedModel(cut255(bytes));
    for (char& c : convertedModel)
        c = static_cast<char>(modelCp866(static_cast<unsigned char>(c)));
    // The stretches are taken from the cut text, since the cut can split a character, and before
    // the loop changes any byte, since a replacement could alter what counts as a stretch.
    const std::vector<bool> stretch = tagmodel::utf8Stretches(patchedModel);
    for (std::size_t i = 0; i < patchedModel.size(); ++i) {
        char& c = patchedModel[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (!stretch[i])
            c = u == 0x8D ? 'H' : u == 0xE0 ? 'p' : u == 0xB8 ? static_cast<char>(0xF1) : c;
    }
    requireBytes(convertedModel, converted.view(), "cp1251ToCp866 moves the two Cyrillic ranges");
    requireBytes(patchedModel, patched.view(), "patchCyrillic replaces 0x8D, 0xE0 and 0xB8 once, outside UTF-8 stretches");
    // Going up to converted.size() keeps bytes[i] in range, as the converted text is never longer
    // than the input.
    for (std::size_t i = 0; i < converted.size(); ++i)
        require(cp1251ToCp866Char(static_cast<unsigned char>(bytes[i])) == converted.byte(i),
                "cp1251ToCp866 is cp1251ToCp866Char on every byte");
}

void checkRadix(const std::string& text, const std::string& alphabet)
{
    ShortText t(text), a(alphabet);
    std::uint32_t value = 0, weight = 1;
    // The loop counts down without letting the unsigned index wrap. A byte not in the alphabet
    // counts as -1 modulo 2^32, and long texts wrap the same way. With the hexadecimal alphabet
    // "1G" gives -1 + 16 = 15. If the alphabet repeats a byte, its first place counts.
    for (std::size_t i = t.size(); i-- > 0;) {
        std::size_t found = a.view().find(t[i]);
        std::uint32_t digit = found == std::string_view::npos ? 0xFFFFFFFFu : static_cast<std::uint32_t>(found);
        value += digit * weight;
        weight *= static_cast<std::uint32_t>(a.size());
    }
    require(radixValue(t, a) == static_cast<std::int32_t>(value), "radixValue reads from the last digit");

    // The one alphabet the tools pass, always with one or two bytes.
    ShortText two = t.substr(0, 2);
    const ShortText hex("0123456789ABCDEF");
    auto digitOf = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Empty text stays 0. A small letter is no digit here, so "1F" gives 31 but "1f" gives 16 - 1
    // = 15.
    int expected = 0;
    if (two.size() == 1)
        expected = digitOf(two[0]);
    else if (two.size() == 2)
        expected = digitOf(two[0]) * 16 + digitOf(two[1]);
    require(radixValue(two, hex) == expected, "radixValue reads capital hexadecimal");
}

// The length of the well-formed character at i, or 0.

void checkHostText(const std::string& bytes, std::size_t max)
{
    bool high = false;
    for (char c : bytes)
        high = high || static_cast<unsigned char>(c) >= 0x80;
    // Plain ASCII is well-formed UTF-8 too, yet lettersOf must report Cp866 for it, while isUtf8
    // below must accept it.
    require(lettersOf(bytes) == (high && tagmodel::wellFormedUtf8(bytes) ? Letters::Utf8 : Letters::Cp866),
            "lettersOf: UTF-8 with a byte above ASCII");
    require(isUtf8(bytes) == tagmodel::wellFormedUtf8(bytes), "isUtf8 is well-formed UTF-8");

    const std::string from866 = hostText(bytes, Letters::Cp866);
    require(tagmodel::wellFormedUtf8(from866), "code page 866 becomes UTF-8");
    const std::vector<bool> stretch = tagmodel::utf8Stretches(bytes);
    std::string letterOf[256];
    // at walks through from866 in step with i: one byte forward inside a UTF-8 stretch, otherwise
    // by the whole letter that the single byte became. letterOf remembers the letter first seen
    // for a byte value; an empty entry means the value has not occurred.
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const auto b = static_cast<unsigned char>(c);
        if (stretch[i]) {
            require(at < from866.size() && from866[at] == c, "a UTF-8 stretch keeps its bytes");
            ++at;
            continue;
        }
        std::size_t length = modelCharacter(from866, at);
        require(length != 0, "one whole letter per byte");
        const std::string letter = from866.substr(at, length);
        at += length;
        require(b < 0x80 ? letter == std::string(1, c) : length >= 2, "ASCII stays, other bytes leave ASCII");
        require(letterOf[b].empty() || letterOf[b] == letter, "one byte value, one letter");
        letterOf[b] = letter;
    }
    require(at == from866.size(), "nothing besides the letters");
    // Starting at 0x80 is enough: the loop above has shown that ASCII bytes stand for themselves
    // and that the others take at least two bytes, so the two groups cannot share a letter.
    for (int b = 0x80; b < 256; ++b)
        for (int other = b + 1; other < 256; ++other)
            require(letterOf[b].empty() || letterOf[b] != letterOf[other], "two byte values, two letters");

    // Where no whole character starts, only one byte is skipped, so that what follows gets its own
    // chance: 0xD0 followed by "A" loses the 0xD0 and keeps the "A".
    std::string kept;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = modelCharacter(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        kept += bytes.substr(i, length);
        i += length;
    }
    requireBytes(kept, hostText(bytes, Letters::Utf8), "UTF-8 keeps its whole characters only");

    const std::string_view head = cutHostText(kept, max);
    require(head.size() <= max && std::string_view(kept).substr(0, head.size()) == head, "a cut is a head");
    require(tagmodel::wellFormedUtf8(std::string(head)), "a cut ends between characters");
    // Unless everything fitted, the next character must be larger than the room left. With two
    // 2-byte letters and max 3, the head has 2 bytes and the next letter needs 2 where 1 is left.
    // The subtraction cannot wrap because head.size() <= max was checked first.
    require(head.size() == kept.size() || modelCharacter(kept, head.size()) > max - head.size(),
            "a cut keeps every character that fits");
}

}  // namespace

// Fields may have 300 bytes, and pos and count may reach 300, so that the 255-byte limit is
// crossed. The order of the reads decides which input bytes become which value; changing it gives
// saved inputs another meaning. b also serves as the digit alphabet and count as the host text
// limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string a = nextField(input);
    std::string b = nextField(input);
    std::size_t pos = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 300);

    checkShortText(a, b, pos, count);
    checkTrim(a);
    checkCase(a);
    checkCodePages(a);
    checkRadix(a, b);
    checkHostText(a, count);
    return 0;
}

#include "textutil.h"

#include <string_view>

std::int32_t radixValue(const ShortText& text, const ShortText& alphabet) noexcept
{
    // Signed 32-bit arithmetic that wraps instead of overflowing.
    std::uint32_t value = 0;
    std::uint32_t weight = 1;
    const std::uint32_t base = static_cast<std::uint32_t>(alphabet.size());
    for (std::size_t i = text.size(); i-- > 0;) {
        std::size_t found = alphabet.view().find(text[i]);
        std::int32_t position = found == std::string_view::npos ? 0 : static_cast<std::int32_t>(found) + 1;
        value += static_cast<std::uint32_t>(position - 1) * weight;
        weight *= base;
    }
    return static_cast<std::int32_t>(value);
}

bool isAllDigits(const ShortText& text) noexcept
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void trimTrailing(ShortText& text) noexcept
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
}

ShortText upperCase(const ShortText& text) noexcept
{
    ShortText result = text;
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return result;
}

unsigned char cp1251ToCp866Char(unsigned char c) noexcept
{
    if (c >= 0xC0 && c <= 0xEF)
        return static_cast<unsigned char>(c - 0x40);
    if (c >= 0xF0)
        return static_cast<unsigned char>(c - 0x10);
    return c;
}

void cp1251ToCp866(ShortText& text) noexcept
{
    for (char& c : text)
        c = static_cast<char>(cp1251ToCp866Char(static_cast<unsigned char>(c)));
}

void patchCyrillic(ShortText& text) noexcept
{
    for (char& c : text) {
        switch (static_cast<unsigned char>(c)) {
        case 0x8D: c = 'H'; break;
        case 0xE0: c = 'p'; break;
        case 0xB8: c = static_cast<char>(0xF1); break;
        default: break;
        }
    }
}

bool isUtf8(const ShortText& text) noexcept
{
    const std::string_view bytes = text.view();
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t follow = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80)
            follow = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            follow = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else
            return false;
        if (bytes.size() - at - 1 < follow)
            return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            if (next < low || next > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        at += follow + 1;
    }
    return true;
}

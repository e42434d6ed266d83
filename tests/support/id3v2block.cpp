#include "id3v2block.h"

namespace testsupport::id3v2 {

std::string bigEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string syncsafe(std::uint32_t value)
{
    std::string out;
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((value >> (7 * i)) & 0x7F);
    return out;
}

std::string frame(int version, std::string_view name, std::string_view data, unsigned flags)
{
    std::string out(name);
    const auto size = static_cast<std::uint32_t>(data.size());
    if (version == 2)
        return out + bigEndian(size, 3) + std::string(data);
    out += version == 4 ? syncsafe(size) : bigEndian(size, 4);
    out += bigEndian(flags, 2);
    return out + std::string(data);
}

std::string tag(int version, std::string_view frames, unsigned flags, std::size_t padding)
{
    std::string body = std::string(frames) + std::string(padding, '\0');
    std::string out = "ID3";
    out += static_cast<char>(version);
    out += '\0';
    out += static_cast<char>(flags);
    return out + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

std::string text(char encoding, std::string_view bytes)
{
    return std::string(1, encoding) + std::string(bytes);
}

std::string utf16le(std::u16string_view text)
{
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string unsynchronised(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            (i + 1 == bytes.size() || bytes[i + 1] == '\0' || static_cast<unsigned char>(bytes[i + 1]) >= 0xE0))
            out += '\0';
    }
    return out;
}

}  // namespace testsupport::id3v2

/*
 * Turns a Frame into bytes: table lookups give the header's indexes, rawHeader packs them, and
 * frame fills up to the computed length. header is the gate: values missing from the tables cause
 * a test failure and an empty string, which frame and frames pass on. rawHeader has no such check,
 * so it can also build headers that are invalid on purpose.
 */
#include "mpegframes.h"

#include <gtest/gtest.h>

namespace testsupport::mpeg {

namespace {

// kbit/s rows by bitrate index (ISO/IEC 11172-3, 13818-3), index 0 = free.
constexpr int mpeg1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
// Rows are picked by layer - 1, and Mpeg25 uses this table too.
constexpr int mpeg2Rates[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int sampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

int versionRow(Version v) { return v == Version::Mpeg1 ? 0 : v == Version::Mpeg2 ? 1 : 2; }
// Not the table row: Mpeg2 is row 1 but has header bits 2.
unsigned versionBits(Version v) { return v == Version::Mpeg1 ? 3u : v == Version::Mpeg2 ? 2u : 0u; }

int bitrateIndex(const Frame& f)
{
    // The layer must be 1 to 3, which header checks before calling. The search starts at 1, so 0
    // kbit/s is never found.
    const int(&row)[15] = f.version == Version::Mpeg1 ? mpeg1Rates[f.layer - 1] : mpeg2Rates[f.layer - 1];
    for (int i = 1; i < 15; ++i)
        if (row[i] == f.kbps)
            return i;
    return -1;
}

int rateIndex(const Frame& f)
{
    for (int i = 0; i < 3; ++i)
        if (sampleRates[versionRow(f.version)][i] == f.sampleRate)
            return i;
    return -1;
}

void append(std::string& out, std::string_view field, std::size_t width)
{
    std::string cell(field.substr(0, std::min(field.size(), width)));
    cell.resize(width, '\0');
    out += cell;
}

}  // namespace

std::string rawHeader(unsigned versionBits, unsigned layerBits, unsigned bitrateIndex, unsigned rateIndex,
                      bool padding)
{
    std::string h(4, '\0');
    h[0] = static_cast<char>(0xFF);
    // Version bits 3 and layer bits 1 give 0xE0 | 0x18 | 0x02 | 1 = 0xFB. In the next byte,
    // bitrate index 9 and rate index 0 give 0x90, or 0x92 with padding.
    h[1] = static_cast<char>(0xE0 | (versionBits & 3) << 3 | (layerBits & 3) << 1 | 1);
    h[2] = static_cast<char>((bitrateIndex & 15) << 4 | (rateIndex & 3) << 2 | (padding ? 2 : 0));
    h[3] = static_cast<char>(0xC4);  // mono, original
    return h;
}

std::string header(const Frame& f)
{
    int bi = f.layer >= 1 && f.layer <= 3 ? bitrateIndex(f) : -1;
    int ri = rateIndex(f);
    if (bi < 0 || ri < 0) {
        ADD_FAILURE() << "no MPEG header for layer " << f.layer << ", " << f.kbps << " kbit/s, " << f.sampleRate
                      << " Hz";
        return {};
    }
    // The header counts layers downwards: layer 1 becomes 3 and layer 3 becomes 1.
    std::string h = rawHeader(versionBits(f.version), static_cast<unsigned>(4 - f.layer), static_cast<unsigned>(bi),
                              static_cast<unsigned>(ri), f.padding);
    // Replaces the version and layer bits as well, while frameLength still goes by the fields of
    // f.
    if (f.secondByte != 0)
        h[1] = static_cast<char>(f.secondByte);
    return h;
}

std::size_t frameLength(const Frame& f)
{
    long bitrate = f.kbps * 1000L;
    long pad = f.padding ? 1 : 0;
    // Layer 1 is measured in slots of four bytes, so the division is rounded down before the
    // multiplication and padding adds four bytes.
    if (f.layer == 1)
        return static_cast<std::size_t>(4 * (12 * bitrate / f.sampleRate + pad));
    long factor = f.layer == 3 && f.version != Version::Mpeg1 ? 72 : 144;
    // For the default frame, 144 * 128000 / 44100 rounds down to 417 bytes, or 418 with padding.
    return static_cast<std::size_t>(factor * bitrate / f.sampleRate + pad);
}

double frameSeconds(const Frame& f)
{
    // Uses the rounded length, so the default frame counts 417 * 8 / 128000 = 0.0260625 seconds.
    return static_cast<double>(frameLength(f) * 8) / (f.kbps * 1000.0);
}

std::string frame(const Frame& f, char fill)
{
    std::string bytes = header(f);
    if (bytes.empty())
        return bytes;
    bytes.resize(frameLength(f), fill);
    return bytes;
}

std::string frames(const Frame& f, std::size_t count, char fill)
{
    // Built once and repeated, so a bad Frame is reported once, not count times.
    std::string one = frame(f, fill);
    std::string bytes;
    bytes.reserve(one.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        bytes += one;
    return bytes;
}

std::string id3v1(std::string_view title, std::string_view artist, std::string_view album, std::string_view year,
                  std::string_view comment, unsigned char genre)
{
    std::string tag = "TAG";
    append(tag, title, 30);
    append(tag, artist, 30);
    append(tag, album, 30);
    append(tag, year, 4);
    append(tag, comment, 30);
    tag += static_cast<char>(genre);
    return tag;
}

}  // namespace testsupport::mpeg

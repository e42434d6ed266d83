// framescan: measures one MP3 file by walking its MPEG audio frames. It looks
// for the byte 0xFF in 1024-byte blocks, walks from header to header by the
// lengths the headers give and adds up each walked frame's playing time
// (length x 8 / bitrate); beside the duration it keeps the highest bitrate.
// It reads no tags and trusts no stored length or frame count.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "shorttext.h"

// ---- Frame headers -----------------------------------------------------------

// One frame's decoded header. version: 1 = MPEG-1, 2 = MPEG-2, 3 = MPEG-2.5,
// 0 = reserved. layer: 1 to 3, 4 = reserved. bitrate in bits per second, 0 for
// free format (index 0) and the bad index 15. sampleRate in Hz, 0 for the
// reserved index 3. padding: the padding bit.
struct FrameHeader {
    std::uint8_t version = 0;
    std::uint8_t layer = 4;
    std::int32_t bitrate = 0;
    std::int32_t sampleRate = 0;
    std::uint8_t padding = 0;
};

// kbit/s by [version - 1][layer - 1][bitrate index]: the MPEG-1 rows of
// ISO/IEC 11172-3 and the MPEG-2 rows of ISO/IEC 13818-3; MPEG-2.5 uses the
// MPEG-2 rows. Index 0 (free format) and 15 (bad) hold 0 in every row.
inline constexpr std::array<std::array<std::array<std::int16_t, 16>, 3>, 3> BitrateTable{{
    {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    }},
    {{
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 Layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 Layer III
    }},
    {{
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2.5 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2.5 Layer II
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2.5 Layer III
    }},
}};

// Hz by [version - 1][sample-rate index]; index 3 is reserved.
inline constexpr std::array<std::array<std::int32_t, 4>, 3> SampleRateTable{{
    {44100, 48000, 32000, 0},  // MPEG-1
    {22050, 24000, 16000, 0},  // MPEG-2
    {11025, 12000, 8000, 0},   // MPEG-2.5
}};

// Decodes the version and layer bits of the second byte and the bitrate,
// sample-rate and padding bits of the third. Nothing else is looked at: not
// the rest of the sync word, the protection or private bits, nor the fourth
// byte.
[[nodiscard]] constexpr FrameHeader decodeFrameHeader(std::span<const unsigned char, 4> bytes) noexcept
{
    constexpr std::array<std::uint8_t, 4> versionOfBits{3, 0, 2, 1};
    FrameHeader header;
    header.version = versionOfBits[(bytes[1] >> 3) & 0x03];
    header.layer = static_cast<std::uint8_t>(4 - ((bytes[1] >> 1) & 0x03));
    unsigned bitrateIndex = bytes[2] >> 4;
    unsigned rateIndex = (bytes[2] >> 2) & 0x03;
    header.padding = static_cast<std::uint8_t>((bytes[2] >> 1) & 0x01);
    if (header.version != 0) {
        if (header.layer < 4)
            header.bitrate = BitrateTable[header.version - 1u][header.layer - 1u][bitrateIndex] * 1000;
        header.sampleRate = SampleRateTable[header.version - 1u][rateIndex];
    }
    return header;
}

// A header counts as a frame when version, layer, bitrate and sample rate are
// all known; free format is not accepted.
[[nodiscard]] constexpr bool isValidHeader(const FrameHeader& header) noexcept
{
    return header.bitrate != 0 && header.sampleRate != 0 && header.version != 0 && header.layer < 4;
}

// The frame's length in bytes (at least 24 for a valid header; 0 for an
// invalid one).
[[nodiscard]] constexpr std::int32_t frameLength(const FrameHeader& header) noexcept
{
    if (!isValidHeader(header))
        return 0;
    if (header.layer == 1)
        return 4 * (12 * header.bitrate / header.sampleRate + header.padding);
    std::int32_t factor = header.layer == 3 && header.version != 1 ? 72 : 144;
    return factor * header.bitrate / header.sampleRate + header.padding;
}

// ---- Files -------------------------------------------------------------------

// A playing time, kept exact: a whole number of units of 1 / 1,441,440,000
// second. In that unit every frame's length x 8 / bitrate is a whole number
// (the number is 125 times the least common multiple of every bitrate in
// kbit/s), so frames add up without rounding, and a report cuts the sum to
// whole seconds once, where it shows it.
struct Duration {
    static constexpr std::uint64_t unitsPerSecond = 1'441'440'000;
    std::uint64_t units = 0;

    [[nodiscard]] constexpr std::uint64_t wholeSeconds() const noexcept { return units / unitsPerSecond; }
    [[nodiscard]] constexpr double seconds() const noexcept
    {
        return static_cast<double>(units) / static_cast<double>(unitsPerSecond);
    }
    // Saturates rather than wraps (after some four hundred years).
    constexpr Duration& operator+=(Duration other) noexcept
    {
        units = other.units > UINT64_MAX - units ? UINT64_MAX : units + other.units;
        return *this;
    }
    constexpr bool operator==(const Duration&) const = default;
};

struct ScanResult {
    bool opened = false;          // false only when the file cannot be opened
    Duration duration;            // the sum over the frames walked, exact
    std::int32_t maxBitrate = 0;  // the highest bitrate met, kbit/s
    std::uint64_t frames = 0;     // the number of frames walked
};

// Measures the file. Only a regular file opens; one that opens is always
// measured, and gives 0 and 0 when it holds no frame. The file is read
// through a bounded read-ahead window and closed before the return.
[[nodiscard]] ScanResult scanMp3File(const ShortText& name);

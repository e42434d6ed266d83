// Fuzz target: the frame scanner on arbitrary file contents (the input,
// repeated up to 64 times so that files pass the scanner's read-ahead
// window), and the header decoding on arbitrary bytes. The results are those
// of a plain model of the scan written from its rules, walking the bytes in
// memory: 1024-byte blocks searched for 0xFF, a walk from each candidate by
// the headers' frame lengths, the rest of a block dropped once a frame was
// accepted, only the first candidate tried in a short last block. Besides:
// the file opens, a file without frames gives 0 and 0, the highest bitrate
// is a table value, and the duration lies between the shortest and the
// longest frame times the frames walked.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "durationtext.h"
#include "framescan.h"
#include "fuzzcheck.h"
#include "scratch.h"

using namespace fuzzcheck;

namespace {

// kbit/s by [version - 1][layer - 1][index], from the MPEG audio standards.
constexpr int kbps[3][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
constexpr int hertz[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};

struct ModelHeader {
    int version = 0, layer = 4, bitrate = 0, sampleRate = 0, padding = 0;
    bool valid() const { return version != 0 && layer < 4 && bitrate != 0 && sampleRate != 0; }
    int length() const
    {
        if (!valid())
            return 0;
        if (layer == 1)
            return 4 * (12 * bitrate / sampleRate + padding);
        if (layer == 3 && version != 1)
            return 72 * bitrate / sampleRate + padding;
        return 144 * bitrate / sampleRate + padding;
    }
};

__attribute__((no_sanitize("coverage"))) ModelHeader modelDecode(unsigned char b1, unsigned char b2)
{
    static constexpr int versions[4] = {3, 0, 2, 1};
    ModelHeader h;
    h.version = versions[(b1 >> 3) & 3];
    h.layer = 4 - ((b1 >> 1) & 3);
    if (h.version != 0 && h.layer < 4)
        h.bitrate = kbps[h.version - 1][h.layer - 1][b2 >> 4] * 1000;
    if (h.version != 0)
        h.sampleRate = hertz[h.version - 1][(b2 >> 2) & 3];
    h.padding = (b2 >> 1) & 1;
    return h;
}

struct ModelScan {
    std::uint64_t duration = 0;  // in units of 1 / 1,441,440,000 s, exact
    int maxBitrate = 0;
    std::uint64_t frames = 0;
};

__attribute__((no_sanitize("coverage"))) ModelScan modelScan(const std::string& file)
{
    const std::uint64_t size = file.size();
    auto byteAt = [&](std::uint64_t at) { return static_cast<unsigned char>(file[at]); };
    ModelScan scan;
    std::uint64_t offset = 0, blockStart = 0, blockEnd = 0;
    std::size_t count = 0, next = 0;
    for (;;) {
        if (next >= count) {  // read the next block
            blockStart = offset;
            count = offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(1024, size - offset));
            blockEnd = offset + count;
            offset = blockEnd;
            next = 0;
        }
        while (next < count && byteAt(blockStart + next) != 0xFF)
            ++next;
        if (next < count) {  // walk from the candidate
            offset = blockStart + next;
            ++next;
            for (;;) {
                std::uint64_t header = offset;
                std::uint64_t got = header >= size ? 0 : std::min<std::uint64_t>(4, size - header);
                offset = header + got;
                if (got < 4 || byteAt(header) != 0xFF)
                    break;
                ModelHeader h = modelDecode(byteAt(header + 1), byteAt(header + 2));
                if (!h.valid())
                    break;
                scan.maxBitrate = std::max(scan.maxBitrate, h.bitrate / 1000);
                scan.duration += static_cast<std::uint64_t>(h.length()) * 8 * 1'441'440'000u /
                                 static_cast<std::uint64_t>(h.bitrate);
                ++scan.frames;
                offset = header + static_cast<std::uint64_t>(h.length());
            }
        }
        if (scan.duration == 0)
            offset = next >= count ? blockEnd : blockStart;
        else
            next = count;  // drop the rest of the block
        if (count != 1024)
            return scan;
    }
}

void checkHeader(const std::string& bytes)
{
    std::array<unsigned char, 4> four{};
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        four[i] = static_cast<unsigned char>(bytes[i]);
    FrameHeader got = decodeFrameHeader(four);
    ModelHeader want = modelDecode(four[1], four[2]);
    require(got.version == want.version && got.layer == want.layer && got.bitrate == want.bitrate &&
                got.sampleRate == want.sampleRate && got.padding == want.padding,
            "decodeFrameHeader reads the version, layer, bitrate, sample-rate and padding bits");
    require(isValidHeader(got) == want.valid(), "isValidHeader");
    require(frameLength(got) == want.length(), "frameLength");
    if (want.valid())
        require(want.length() >= 24, "a valid header gives at least 24 bytes");
}

}  // namespace

// The report's "M:SS" reads back as the whole seconds of the duration.
void checkFormatted(Duration duration)
{
    ShortText text = formatDuration(duration);
    std::string_view view = text.view();
    std::size_t colon = view.find(':');
    require(colon != std::string_view::npos && colon > 0 && view.size() == colon + 3,
            "a duration is minutes, a colon and two digits of seconds");
    std::uint64_t minutes = 0;
    for (char c : view.substr(0, colon)) {
        require(c >= '0' && c <= '9', "the minutes are digits");
        minutes = minutes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    require(view.size() == 1 || colon == 1 || view[0] != '0', "no leading zero in the minutes");
    char tens = view[colon + 1], ones = view[colon + 2];
    require(tens >= '0' && tens <= '5' && ones >= '0' && ones <= '9', "the seconds are 00 to 59");
    std::uint64_t whole = minutes * 60 + static_cast<std::uint64_t>((tens - '0') * 10 + (ones - '0'));
    require(whole == duration.units / 1'441'440'000u, "the text reads back as the whole seconds, cut once");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    int repeat = input.ConsumeIntegralInRange<int>(1, 64);
    std::string piece = input.ConsumeRemainingBytesAsString();
    checkHeader(piece);
    std::string file;
    for (int i = 0; i < repeat; ++i)
        file += piece;

    const std::string path = fuzzscratch::writeFile("scan.mp3", file);
    ScanResult got = scanMp3File(ShortText(path));
    ModelScan want = modelScan(file);

    require(got.opened, "a regular file opens");
    require(got.frames == want.frames, "the frames walked are those of the scan rules");
    require(got.maxBitrate == want.maxBitrate, "the highest bitrate is that of the frames walked");
    require(got.duration.units == want.duration, "the duration is the exact sum over the frames walked");
    if (got.frames == 0)
        require(got.duration.units == 0 && got.maxBitrate == 0, "no frame: duration 0, bitrate 0");
    // Frames last from 384 / 48000 s (Layer I) to 1152 / 8000 s (MPEG-2.5 Layer
    // II), and a padding byte at 8 kbit/s adds 1 ms.
    require(got.duration.seconds() >= 0.0079 * static_cast<double>(got.frames) &&
                got.duration.seconds() <= 0.1451 * static_cast<double>(got.frames),
            "every frame lasts between 8 ms and 145 ms");
    require(got.frames <= file.size() / 24 + 1, "frames are at least 24 bytes apart");
    checkFormatted(got.duration);
    checkFormatted(Duration{static_cast<std::uint64_t>(file.size()) * 37'621'584u});  // 0.0261 s a byte
    return 0;
}

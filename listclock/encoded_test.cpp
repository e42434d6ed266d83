// The scanner on files made by real encoders at test time (lame for Layer III,
// twolame for Layer II), against the duration a decoder (mpg123) reports for
// the same file, and on other people's files from the corpus.
#include "framescan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace testsupport;

namespace {

// The program's path from PATH, or nullopt.
std::optional<std::string> findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::error_code error;
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Mono 16-bit little-endian PCM: two tones that wander, and some noise, so
// that a VBR encoder uses several bitrates.
std::string pcm(int sampleRate, double seconds)
{
    std::string bytes;
    auto count = static_cast<std::size_t>(sampleRate * seconds);
    bytes.reserve(count * 2);
    unsigned noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        double loud = 0.5 + 0.5 * std::sin(t * 0.7);
        noise = noise * 1103515245u + 12345u;
        double v = loud * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * (900 + 300 * std::sin(t)) * t)) +
                   0.15 * loud * (static_cast<double>((noise >> 16) & 0x7FFF) / 16384.0 - 1.0);
        auto s = static_cast<int>(v * 32767 * 0.8);
        bytes += static_cast<char>(s & 0xFF);
        bytes += static_cast<char>((s >> 8) & 0xFF);
    }
    return bytes;
}

struct Decoded {
    bool ok = false;
    double seconds = 0;
};

// Every frame decoded (no gapless trimming), as mono samples.
Decoded decoderSeconds(const std::string& mpg123, const std::string& file, int sampleRate)
{
    RunResult r = run(mpg123, {"--no-gapless", "-q", "--mono", "-s", file});
    Decoded d;
    d.ok = r.exitCode == 0 && !r.out.empty();
    d.seconds = static_cast<double>(r.out.size() / 2) / sampleRate;
    return d;
}

struct Encoding {
    const char* name;
    const char* encoder;  // lame or twolame
    std::vector<std::string> args;
    int sampleRate;
    int version;        // of the first frame
    int layer;
    bool vbr;
    bool infoFrame;     // lame's info frame, written unless -t
    int kbps;           // CBR: the one bitrate; VBR: 0
};

const Encoding encodings[] = {
    {"MPEG-1 Layer III CBR", "lame", {"-r", "-s", "44.1", "-m", "m", "-b", "128", "-t"}, 44100, 1, 3, false, false, 128},
    {"MPEG-1 Layer III CBR with info frame", "lame", {"-r", "-s", "48", "-m", "m", "-b", "192"}, 48000, 1, 3, false, true, 192},
    {"MPEG-2 Layer III CBR", "lame", {"-r", "-s", "22.05", "-m", "m", "-b", "64", "-t"}, 22050, 2, 3, false, false, 64},
    {"MPEG-2.5 Layer III CBR", "lame", {"-r", "-s", "11.025", "-m", "m", "-b", "32", "-t"}, 11025, 3, 3, false, false, 32},
    {"MPEG-2.5 Layer III CBR at 8 kHz with info frame", "lame", {"-r", "-s", "8", "-m", "m", "-b", "16"}, 8000, 3, 3, false, true, 16},
    {"MPEG-1 Layer III VBR", "lame", {"-r", "-s", "44.1", "-m", "m", "-V", "2"}, 44100, 1, 3, true, true, 0},
    {"MPEG-2 Layer III VBR", "lame", {"-r", "-s", "24", "-m", "m", "-V", "4"}, 24000, 2, 3, true, true, 0},
    {"MPEG-2.5 Layer III VBR", "lame", {"-r", "-s", "11.025", "-m", "m", "-V", "5"}, 11025, 3, 3, true, true, 0},
    {"MPEG-1 Layer II CBR", "twolame", {"-r", "-s", "44100", "-N", "1", "-m", "m", "-b", "192", "-d"}, 44100, 1, 2, false, false, 192},
    {"MPEG-2 Layer II CBR", "twolame", {"-r", "-s", "24000", "-N", "1", "-m", "m", "-b", "64"}, 24000, 2, 2, false, false, 64},
};

TEST(EncodedFiles, DurationAgreesWithTheDecoder)
{
    std::optional<std::string> mpg123 = findProgram("mpg123");
    if (!mpg123)
        GTEST_SKIP() << "mpg123 is not installed (Debian package mpg123)";
    TempDir dir;
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        std::optional<std::string> encoder = findProgram(e.encoder);
        if (!encoder)
            GTEST_SKIP() << e.encoder << " is not installed (Debian package " << e.encoder << ")";
        writeFile("in.raw", pcm(e.sampleRate, 20.0));
        std::vector<std::string> args = e.args;
        args.insert(args.end(), {"--quiet", "in.raw", "out.mp3"});
        RunResult made = run(*encoder, args);
        ASSERT_EQ(made.exitCode, 0) << made.err;

        std::string bytes = readFile("out.mp3").value_or("");
        ASSERT_GE(bytes.size(), 4u);
        std::array<unsigned char, 4> first{};
        for (int i = 0; i < 4; ++i)
            first[static_cast<std::size_t>(i)] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        FrameHeader h = decodeFrameHeader(first);
        EXPECT_EQ(h.version, e.version);
        EXPECT_EQ(h.layer, e.layer);
        EXPECT_EQ(h.sampleRate, e.sampleRate);

        ScanResult scanned = scanMp3File("out.mp3");
        ASSERT_TRUE(scanned.opened);
        Decoded decoded = decoderSeconds(*mpg123, "out.mp3", e.sampleRate);
        ASSERT_TRUE(decoded.ok);
        double frameSeconds = (e.version == 1 || e.layer == 2 ? 1152.0 : 576.0) / e.sampleRate;
        if (e.vbr) {
            EXPECT_GT(scanned.maxBitrate, 0);
            EXPECT_NEAR(scanned.duration.seconds(), decoded.seconds, decoded.seconds * 0.005)
                << scanned.frames << " frames walked";
        } else {
            EXPECT_EQ(scanned.maxBitrate, e.kbps);
            EXPECT_NEAR(scanned.duration.seconds(), decoded.seconds, 2 * frameSeconds) << scanned.frames << " frames walked";
            if (!e.infoFrame) {  // the file is frames only
                EXPECT_NEAR(scanned.duration.seconds(), static_cast<double>(bytes.size()) * 8 / (e.kbps * 1000), 1e-9);
            }
        }
    }
}

// Other people's files: MPEG-1, MPEG-2 and MPEG-2.5 silence behind ID3v2
// tags, info frames of several kinds, an empty file.
TEST(EncodedFiles, CorpusFilesAgreeWithTheDecoder)
{
    std::optional<std::string> corpus = corpusDir("mpeg");
    if (!corpus)
        GTEST_SKIP() << "no corpus of MPEG files";
    std::optional<std::string> mpg123 = findProgram("mpg123");
    if (!mpg123)
        GTEST_SKIP() << "mpg123 is not installed (Debian package mpg123)";
    struct Row {
        const char* file;
        int sampleRate;
        int samplesPerFrame;
        double framesOver;  // how far the scan may lie above the decoder
    } rows[] = {
        {"silence-44-s.mp3", 44100, 1152, 2},
        {"silence-44-s-mpeg2.mp3", 24000, 576, 2},
        {"silence-44-s-mpeg25.mp3", 12000, 576, 2},
        {"xing.mp3", 44100, 1152, 2},
        // The UTF-16 texts of its ID3v2 tag begin with FF FE, which reads as
        // a valid Layer I header: tag bytes are not skipped as such, so they
        // count as frames.
        {"vbri.mp3", 44100, 1152, 3},
    };
    for (const Row& row : rows) {
        std::string path = *corpus + "/" + row.file;
        if (!exists(path))
            continue;
        ScanResult scanned = scanMp3File(ShortText(path));
        ASSERT_TRUE(scanned.opened) << row.file;
        Decoded decoded = decoderSeconds(*mpg123, path, row.sampleRate);
        ASSERT_TRUE(decoded.ok) << row.file;
        double frame = static_cast<double>(row.samplesPerFrame) / row.sampleRate;
        EXPECT_GT(scanned.duration.seconds(), decoded.seconds - frame) << row.file;
        EXPECT_LT(scanned.duration.seconds(), decoded.seconds + row.framesOver * frame) << row.file;
    }
    ScanResult empty = scanMp3File(ShortText(*corpus + "/emptyfile.mp3"));
    EXPECT_TRUE(empty.opened);
    EXPECT_EQ(empty.duration.units, 0u);
    EXPECT_EQ(empty.maxBitrate, 0);
}

}  // namespace

/*
 * Checks the frame scanner from single headers up to whole files. Header tests compare decoding,
 * validity and length with tables and bit rules written out here, so an error in the scanner's own
 * tables does not confirm itself. File tests build bytes from frames, tags and junk, write them to
 * disk, scan them and compare frame count, duration and highest bitrate with expected values. The
 * last tests run a second, plainer scan that follows the same block and walk steps but reads each
 * piece straight from the file, and both results must be equal.
 */
#include "framescan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mpegframes.h"
#include "platform.h"
#include "testsupport.h"

using namespace testsupport;
namespace mpeg = testsupport::mpeg;

namespace {

FrameHeader decode(const std::string& bytes)
{
    std::array<unsigned char, 4> b{};
    // Four bytes are read whatever the string's size, so it must hold at least three characters:
    // with three, the string's terminating null serves as the fourth byte.
    std::memcpy(b.data(), bytes.data(), 4);
    return decodeFrameHeader(b);
}

// ---- Header decoding -----------------------------------------------------------

// The standard's rows, written out: [version row][layer - 1][index], kbit/s.
constexpr int kbpsRows[3][3][16] = {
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
constexpr int hzRows[3][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};

// Every combination of version bits, layer bits, bitrate index, sample-rate
// index and padding bit.
TEST(DecodeFrameHeader, EveryFieldCombination)
{
    // Indexed by the two version bits as they stand in the header; 01 is the reserved pattern and
    // maps to 0.
    const int versionOfBits[4] = {3, 0, 2, 1};
    int valid = 0;
    for (unsigned vb = 0; vb < 4; ++vb)
        for (unsigned lb = 0; lb < 4; ++lb)
            for (unsigned bi = 0; bi < 16; ++bi)
                for (unsigned ri = 0; ri < 4; ++ri)
                    for (int pad = 0; pad < 2; ++pad) {
                        std::string bytes = mpeg::rawHeader(vb, lb, bi, ri, pad == 1);
                        FrameHeader h = decode(bytes);
                        int version = versionOfBits[vb];
                        int layer = 4 - static_cast<int>(lb);
                        // The guards keep the lookup inside the tables: version 0 would index row
                        // -1 and layer 4 would index row 3.
                        int kbps = version != 0 && layer < 4 ? kbpsRows[version - 1][layer - 1][bi] : 0;
                        int hz = version != 0 ? hzRows[version - 1][ri] : 0;
                        SCOPED_TRACE(escaped(bytes));
                        EXPECT_EQ(h.version, version);
                        EXPECT_EQ(h.layer, layer);
                        EXPECT_EQ(h.bitrate, kbps * 1000);
                        EXPECT_EQ(h.sampleRate, hz);
                        EXPECT_EQ(h.padding, pad);
                        // Stated on the raw bits rather than on the decoded fields, so a wrong
                        // decoding cannot make its own validity look right.
                        bool expectValid = vb != 1 && lb != 0 && bi != 0 && bi != 15 && ri != 3;
                        EXPECT_EQ(isValidHeader(h), expectValid);
                        if (expectValid) {
                            ++valid;
                            EXPECT_GE(frameLength(h), 24);
                        } else {
                            EXPECT_EQ(frameLength(h), 0);
                        }
                    }
    // Versions x layers x bitrate indexes 1 to 14 x sample rates x padding: 756 valid headers out
    // of the 2048 combinations tried.
    EXPECT_EQ(valid, 3 * 3 * 14 * 3 * 2);
}

// One frame of every valid header in a row: the walk counts each with its own
// length and its length x 8 / bitrate, summed in the order walked.
TEST(ScanMp3File, WalksEveryValidHeader)
{
    TempDir dir;
    std::string bytes;
    std::uint64_t count = 0;
    std::uint64_t sum = 0;  // in units of 1 / 1,441,440,000 s
    // Version bits 01 are left out, as are the reserved layer, bitrate and sample-rate patterns in
    // the loops below, because one invalid header would end the walk there.
    for (unsigned vb : {3u, 2u, 0u})
        for (unsigned lb = 1; lb < 4; ++lb)
            for (unsigned bi = 1; bi < 15; ++bi)
                for (unsigned ri = 0; ri < 3; ++ri)
                    for (bool pad : {false, true}) {
                        std::string frame = mpeg::rawHeader(vb, lb, bi, ri, pad);
                        FrameHeader h = decode(frame);
                        // Zeros fill the frame to exactly the length its header gives, so the next
                        // header lies where the walk lands.
                        frame.resize(static_cast<std::size_t>(frameLength(h)), '\0');
                        bytes += frame;
                        // Multiplying before dividing keeps the share whole: 417 bytes at 128
                        // kbit/s give 417 x 8 x 1,441,440,000 / 128,000 = 37,567,530 units.
                        sum += static_cast<std::uint64_t>(frameLength(h)) * 8 * Duration::unitsPerSecond /
                               static_cast<std::uint64_t>(h.bitrate);
                        ++count;
                    }
    writeFile("all.mp3", bytes);
    ScanResult r = scanMp3File("all.mp3");
    EXPECT_EQ(r.frames, count);
    EXPECT_EQ(r.duration.units, sum);  // exact, frame by frame
    EXPECT_EQ(r.maxBitrate, 448);
}

TEST(DecodeFrameHeader, LooksOnlyAtVersionLayerBitrateRateAndPadding)
{
    // In the first row 0xFB holds version bits 11 and layer bits 01, and 0x90 holds bitrate index
    // 9 and rate index 0: 128 kbit/s at 44,100 Hz. In the third, 0x93 adds the private bit and the
    // padding bit, and just the padding shows in the result.
    struct Row {
        const char* name;
        std::string bytes;
        int version, layer, bitrate, sampleRate, padding;
    } rows[] = {
        {"plain MPEG-1 Layer III", "\xFF\xFB\x90\x44", 1, 3, 128000, 44100, 0},
        {"second byte 0x1B: MPEG-1 Layer III without the sync bits", "\xFF\x1B\x90\x44", 1, 3, 128000, 44100, 0},
        {"protection, private bit and fourth byte ignored", "\xFF\xFA\x93\xFF", 1, 3, 128000, 44100, 1},
        {"MPEG-2 Layer II", "\xFF\xF4\xE4\x00", 2, 2, 160000, 24000, 0},
        {"MPEG-2.5 Layer III", std::string("\xFF\xE3\x18\x00", 4), 3, 3, 8000, 8000, 0},
    };
    for (const Row& row : rows) {
        FrameHeader h = decode(row.bytes);
        EXPECT_EQ(h.version, row.version) << row.name;
        EXPECT_EQ(h.layer, row.layer) << row.name;
        EXPECT_EQ(h.bitrate, row.bitrate) << row.name;
        EXPECT_EQ(h.sampleRate, row.sampleRate) << row.name;
        EXPECT_EQ(h.padding, row.padding) << row.name;
        EXPECT_TRUE(isValidHeader(h)) << row.name;
    }
}

TEST(FrameLength, EveryVersionAndLayer)
{
    using mpeg::Version;
    struct Row {
        mpeg::Frame frame;
        int length;
    } rows[] = {
        {{Version::Mpeg1, 3, 128, 44100, false}, 417},
        {{Version::Mpeg1, 3, 128, 44100, true}, 418},
        {{Version::Mpeg1, 3, 320, 32000, false}, 1440},
        {{Version::Mpeg1, 3, 32, 48000, true}, 97},
        {{Version::Mpeg1, 2, 384, 48000, false}, 1152},
        {{Version::Mpeg1, 2, 32, 44100, true}, 105},
        {{Version::Mpeg1, 1, 448, 48000, false}, 448},
        {{Version::Mpeg1, 1, 32, 44100, true}, 36},  // 4 x (8 + 1)
        {{Version::Mpeg2, 3, 8, 24000, false}, 24},  // the shortest frame
        {{Version::Mpeg2, 3, 160, 16000, true}, 721},
        {{Version::Mpeg2, 2, 160, 22050, false}, 1044},  // Layer II keeps 144 in MPEG-2
        {{Version::Mpeg2, 1, 256, 16000, true}, 772},
        {{Version::Mpeg25, 3, 64, 11025, false}, 417},
        {{Version::Mpeg25, 3, 8, 8000, true}, 73},
        {{Version::Mpeg25, 2, 8, 8000, false}, 144},
        {{Version::Mpeg25, 1, 32, 12000, false}, 128},
    };
    for (const Row& row : rows) {
        std::string bytes = mpeg::header(row.frame);
        EXPECT_EQ(frameLength(decode(bytes)), row.length) << escaped(bytes);
    }
}

// ---- Files built frame by frame ------------------------------------------------------

const mpeg::Frame f128{};                                               // 417 bytes, 0.0260625 s
const mpeg::Frame f128p{mpeg::Version::Mpeg1, 3, 128, 44100, true};     // 418 bytes, 0.026125 s
// 0x1B has the version and layer bits of 0xFB with the top three bits cleared. The scan tests just
// the first byte for sync, so these frames count like the ordinary ones.
const mpeg::Frame f1B{mpeg::Version::Mpeg1, 3, 128, 44100, false, 0x1B};

// Gives n bytes that run from 0 to 254 and start again, so 0xFF does not occur and the junk offers
// no candidate of its own.
std::string noSyncJunk(std::size_t n)
{
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
        bytes += static_cast<char>(i % 255);
    return bytes;
}

std::string repeat(const std::string& bytes, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += bytes;
    return out;
}

// The name is relative and the same for each call, so callers set up a TempDir first and a row's
// bytes replace those of the row before.
ScanResult scanBytes(const std::string& bytes)
{
    writeFile("t.mp3", bytes);
    return scanMp3File("t.mp3");
}

TEST(ScanMp3File, OneFrameCountsLengthTimesEightByBitrate)
{
    TempDir dir;
    constexpr std::uint64_t second = Duration::unitsPerSecond;
    // 37,567,530 units here and 37,657,620 with the padding byte; the comparison is on whole
    // units, so no tolerance is needed.
    EXPECT_EQ(scanBytes(mpeg::frame(f128)).duration.units, 417 * 8 * second / 128000);  // 0.0260625 s
    EXPECT_EQ(scanBytes(mpeg::frame(f128p)).duration.units, 418 * 8 * second / 128000);  // 0.026125 s
}

TEST(ScanMp3File, FilesBuiltFrameByFrame)
{
    TempDir dir;
    // Seven 0xFF in a row, and none starts a frame: the first five have 0xFF as third byte (bad
    // bitrate index 15), the sixth has 0 there (free format), and the seventh has second byte 0, a
    // reserved layer.
    std::string junk = noSyncJunk(1500) + std::string(6, '\xFF') + std::string("\xFF\x00\x00\x00", 4) + noSyncJunk(1500);
    // 92 x 417 + 65 x 418 = 65534, so with a 65536-byte window read from offset 0 the next header
    // has two bytes inside the window and two behind it.
    std::string headerAt65534 = mpeg::frames(f128, 92) + mpeg::frames(f128p, 65);  // 65534 bytes
    // The seven frames last 0.0260625 + 0.026125 + 0.0261 + 0.024 + 0.008 + 0.024 + 0.052125 =
    // 0.1864125 s, which ten repeats bring to the 1.864125 s expected below.
    std::string mixed = mpeg::frame(f128) + mpeg::frame(f128p) + mpeg::frame({mpeg::Version::Mpeg1, 3, 320, 44100}) +
                        mpeg::frame({mpeg::Version::Mpeg1, 2, 192, 48000}) +
                        mpeg::frame({mpeg::Version::Mpeg1, 1, 384, 48000}) +
                        mpeg::frame({mpeg::Version::Mpeg2, 3, 8, 24000}) +
                        mpeg::frame({mpeg::Version::Mpeg25, 3, 64, 11025});
    std::string freeFormat = mpeg::rawHeader(3, 1, 0, 0, false) + std::string(413, '\0');
    // The walk reads "TAG" and the next byte; the header starts behind them.
    std::string tagHoldingAHeader = mpeg::id3v1("x\xFF\xFB\x90\x44", "artist");
    // Several rows turn on where the scan stops: it makes one pass over a block shorter than 1024
    // bytes and ends, so a false candidate there hides whatever follows it. A full block leads to
    // another pass.
    struct Row {
        const char* name;
        std::string bytes;
        std::uint64_t frames;
        double duration;
        int maxBitrate;
    } rows[] = {
        {"empty file", "", 0, 0, 0},
        {"no 0xFF byte", noSyncJunk(5000), 0, 0, 0},
        {"two frames in a short file", mpeg::frame(f128) + mpeg::frame(f128p), 2, 0.0521875, 128},
        // Under 1024 bytes only the first 0xFF is tried.
        {"short file whose first 0xFF is false", std::string("\xFF\x00\x00\x00", 4) + mpeg::frame(f128), 0, 0, 0},
        {"junk with 0xFF before the first frame", junk + mpeg::frames(f128, 50), 50, 50 * 0.0260625, 128},
        // Until a frame is accepted the scan goes on with the byte after a
        // false candidate, so a frame that starts inside its header is found.
        {"first frame inside a false header", std::string("\xFF\x00\x00", 3) + mpeg::frames(f128, 20), 20,
         20 * 0.0260625, 128},
        // Once frames were accepted, the next block starts behind the four
        // bytes read, so the frame that starts at the fourth is not found.
        {"frame inside a false header after frames", mpeg::frames(f128, 10) + std::string("\xFF\x00\x00", 3) +
                                                         mpeg::frames(f128, 10),
         19, 19 * 0.0260625, 128},
        {"0xFF as the last byte of a full block", noSyncJunk(1023) + "\xFF" + mpeg::frames(f128, 20), 20,
         20 * 0.0260625, 128},
        {"only the first 0xFF of the last short block", noSyncJunk(1024) + std::string("\xFF\x00\x00\x00", 4) + mpeg::frame(f128),
         0, 0, 0},
        {"ID3v1 tag at the end", mpeg::frames(f128, 30) + mpeg::id3v1("title", "artist", "album", "1999"), 30,
         30 * 0.0260625, 128},
        // The tag is not skipped as such: its bytes are examined, and a
        // header inside it counts.
        {"ID3v1 tag holding a header", mpeg::frames(f128, 30) + tagHoldingAHeader, 31, 31 * 0.0260625, 128},
        {"data before the first frame holding a header",
         std::string("ID3\x03\0\0\0\0\0\0", 10) + mpeg::frame(f128) + mpeg::frames(f128, 20), 21, 21 * 0.0260625,
         128},
        {"last frame cut off by the end of the file", mpeg::frames(f128, 30) + mpeg::frame(f128).substr(0, 100), 31,
         31 * 0.0260625, 128},
        {"mixed versions, layers and bitrates", repeat(mixed, 10), 70, 1.864125, 384},
        {"free format is never accepted", repeat(freeFormat, 20), 0, 0, 0},
        {"second byte 0x1B", mpeg::frames(f1B, 20), 20, 20 * 0.0260625, 128},
        {"a header across the read-ahead window's end", headerAt65534 + mpeg::frames(f128, 100), 257,
         92 * 0.0260625 + 65 * 0.026125 + 100 * 0.0260625, 128},
        {"many windows", mpeg::frames(f128p, 5000), 5000, 5000 * 0.026125, 128},
    };
    for (const Row& row : rows) {
        ScanResult r = scanBytes(row.bytes);
        EXPECT_TRUE(r.opened) << row.name;
        EXPECT_EQ(r.frames, row.frames) << row.name;
        // The expected values are decimal fractions held in doubles, hence the small tolerance;
        // the tests that compare units check the exact sum.
        EXPECT_NEAR(r.duration.seconds(), row.duration, 1e-9) << row.name;
        EXPECT_EQ(r.maxBitrate, row.maxBitrate) << row.name;
    }
}

TEST(ScanMp3File, OnlyRegularFilesOpen)
{
    TempDir dir;
    makeDir("folder");
    // A read-only open of a FIFO without a writer normally blocks, so this case would hang rather
    // than fail if the scanner waited for one.
    RunResult made = run("/usr/bin/mkfifo", {"fifo"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // /dev/zero would keep delivering full blocks without a 0xFF, so the scan of it would never
    // end if it opened.
    for (const char* name : {"missing.mp3", "folder", "fifo", "/dev/zero", "", "nodir/x.mp3"})
        EXPECT_FALSE(scanMp3File(name).opened) << name;
}

// ---- The read-ahead window examines what direct reads would ---------------------

// The scan as it reads without a window: every block and every header is one
// read at its offset.
ScanResult directScan(const std::string& name)
{
    ScanResult result;
    platform::OpenResult opened = platform::openForReading(name);
    if (!opened.ok())
        return result;
    result.opened = true;
    std::array<unsigned char, 1024> block{};
    std::array<unsigned char, 4> header{};
    // Both start at 0, which counts as a block examined through and makes the first pass read one.
    std::size_t filled = 0, next = 0;
    std::uint64_t blockStart = 0, offset = 0;
    // A failed read counts as 0 bytes, as it does in the scanner, so a fault ends the walk or the
    // scan just as the end of the file does.
    auto readAt = [&](std::uint64_t at, std::span<unsigned char> out) {
        platform::ReadResult got =
            platform::readAt(opened.file, at, {reinterpret_cast<char*>(out.data()), out.size()});
        return got.status == platform::FileStatus::Ok ? got.count : 0;
    };
    do {
        if (next >= filled) {
            filled = readAt(offset, block);
            blockStart = offset;
            offset += filled;
            next = 0;
        }
        while (next < filled && block[next] != 0xFF)
            ++next;
        if (next < filled) {
            // The index moves past the candidate before the walk starts, so a rejected 0xFF is not
            // tried again.
            std::uint64_t at = blockStart + next++;
            for (;;) {
                std::size_t got = readAt(at, header);
                offset = at + got;
                FrameHeader h = decodeFrameHeader(header);
                // After a short read the header may still hold bytes of the one before; the count
                // test keeps them from being taken for a frame.
                if (got < 4 || header[0] != 0xFF || !isValidHeader(h))
                    break;
                result.maxBitrate = std::max(result.maxBitrate, h.bitrate / 1000);
                // Worked out from the header for each frame, where the scanner takes it from a
                // table built beforehand, so equal sums check that table too.
                result.duration += Duration{static_cast<std::uint64_t>(frameLength(h)) * 8 * Duration::unitsPerSecond /
                                           static_cast<std::uint64_t>(h.bitrate)};
                ++result.frames;
                at += static_cast<std::uint64_t>(frameLength(h));
            }
        }
        // With no frame yet, the walk's offset is discarded. A false candidate at byte 1023 leaves
        // it at 1027; putting it back to 1024 lets a frame that starts there be found. Once a
        // frame has counted, the offset stays and the rest of the block is given up.
        if (result.frames == 0)
            offset = next >= filled ? blockStart + filled : blockStart;
        else
            next = filled;
    } while (filled == 1024);
    return result;
}

void expectSameAsDirectReads(const std::string& name)
{
    ScanResult windowed = scanMp3File(ShortText(name));
    ScanResult direct = directScan(name);
    EXPECT_EQ(windowed.opened, direct.opened) << name;
    EXPECT_EQ(windowed.frames, direct.frames) << name;
    EXPECT_EQ(windowed.duration, direct.duration) << name;  // the same sum, bit for bit
    EXPECT_EQ(windowed.maxBitrate, direct.maxBitrate) << name;
}

// Files of frames of every kind, cut frames, tags, false headers and junk
// full of 0xFF, in random order and lengths (a fixed seed).
TEST(ScanMp3File, SameResultsAsDirectReads)
{
    TempDir dir;
    using mpeg::Version;
    // Nine kinds, the number that both below(9) calls draw from; the two must change together.
    const mpeg::Frame kinds[] = {
        f128, f128p, {Version::Mpeg1, 3, 320, 48000}, {Version::Mpeg1, 2, 384, 44100, true},
        {Version::Mpeg1, 1, 448, 32000}, {Version::Mpeg2, 3, 8, 24000}, {Version::Mpeg2, 2, 160, 22050, true},
        {Version::Mpeg25, 3, 64, 11025}, {Version::Mpeg25, 1, 32, 8000, true},
    };
    std::mt19937 random(20240611);
    // The remainder is used because mt19937's numbers are fixed by the standard, while the results
    // of the library's distributions may differ between implementations.
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    for (int file = 0; file < 150; ++file) {
        std::string bytes;
        // About a quarter of the files stay near three blocks or fewer, where the rules for the
        // last short block matter; the others can span several read-ahead windows. The last piece
        // is added whole, so a file may pass its target, and a target of 0 gives an empty file.
        std::size_t target = below(4) == 0 ? below(3000) : below(300000);
        while (bytes.size() < target) {
            switch (below(6)) {
            case 0: case 1: case 2:
                bytes += mpeg::frames(kinds[below(9)], below(200) + 1, below(8) == 0 ? '\xFF' : '\0');
                break;
            case 3: {
                std::string j(below(3000), '\0');
                // At least a quarter of the junk is 0xFF, so false candidates are dense and some
                // happen to form valid headers.
                for (char& c : j)
                    c = below(4) == 0 ? '\xFF' : static_cast<char>(below(256));
                bytes += j;
                break;
            }
            case 4:
                // Keeps 0 to 29 bytes: nothing, part of a header, or a header with little behind
                // it. In the last case the walk still jumps the full length and lands inside a
                // later piece.
                bytes += mpeg::frame(kinds[below(9)]).substr(0, below(30));
                break;
            default:
                bytes += below(2) == 0 ? mpeg::id3v1("t\xFF", "a") : std::string("\xFF\x00\x00", 3);
            }
        }
        std::string name = std::to_string(file);
        name.insert(0, 1, 'r');
        name.append(".mp3");
        writeFile(name, bytes);
        expectSameAsDirectReads(name);
    }
}

TEST(ScanMp3File, CorpusSameResultsAsDirectReads)
{
    std::optional<std::string> corpus = corpusDir("mpeg");
    if (!corpus)
        GTEST_SKIP() << "no corpus of MPEG files";
    int files = 0;
    // The size test leaves out a file named just ".mp3".
    for (const std::string& name : listDir(*corpus))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".mp3") {
            expectSameAsDirectReads(*corpus + "/" + name);
            ++files;
        }
    // Without this, a corpus directory holding no matching file would pass with nothing compared.
    EXPECT_GT(files, 0);
}

}  // namespace

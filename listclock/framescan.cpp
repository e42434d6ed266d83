#include "framescan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform.h"

namespace {

constexpr std::size_t blockSize = 1024;
constexpr std::size_t headerSize = 4;
// The walk reads each header's four bytes at the offset the frames give; they
// are served from this window over the file, refilled at the walk's offset
// when it leaves the window, so the walk costs one read per window rather
// than one per frame. The same bytes are examined at the same offsets.
constexpr std::size_t windowSize = 128 * 1024;

constexpr unsigned char syncByte = 0xFF;
// The bits of a header's second and third bytes that the decoding looks at:
// version and layer; bitrate, sample rate and padding.
constexpr unsigned char decodedBits1 = 0x1E;
constexpr unsigned char decodedBits2 = 0xFE;

// What the walk needs of a header, for every value of the bits that the
// decoding looks at (bits 4-1 of the second byte, bits 7-1 of the third),
// worked out by decodeFrameHeader and frameLength when the program is built.
struct FrameShare {
    std::int32_t length = 0;   // 0: not a valid header
    std::int32_t kbps = 0;
    Duration time;             // length x 8 / bitrate
};

constexpr std::size_t shareIndex(unsigned char second, unsigned char third)
{
    return static_cast<std::size_t>((second >> 1) & 0x0F) << 7 | static_cast<std::size_t>(third >> 1);
}

constexpr std::array<FrameShare, 16 * 128> makeShares()
{
    std::array<FrameShare, 16 * 128> shares{};
    for (unsigned second = 0; second < 32; second += 2)
        for (unsigned third = 0; third < 256; third += 2) {
            const std::array<unsigned char, 4> bytes{0xFF, static_cast<unsigned char>(second),
                                                     static_cast<unsigned char>(third), 0};
            FrameHeader header = decodeFrameHeader(bytes);
            FrameShare& share = shares[shareIndex(bytes[1], bytes[2])];
            if (isValidHeader(header)) {
                share.length = frameLength(header);
                share.kbps = header.bitrate / 1000;
                // A whole number of units for every bitrate of the tables.
                constexpr std::uint64_t unitBits = 8 * Duration::unitsPerSecond;
                if (unitBits % static_cast<std::uint64_t>(header.bitrate) != 0)
                    throw "a bitrate that the duration unit does not divide";
                share.time.units = static_cast<std::uint64_t>(share.length) *
                                   (unitBits / static_cast<std::uint64_t>(header.bitrate));
            }
        }
    return shares;
}

constexpr std::array<FrameShare, 16 * 128> frameShares = makeShares();

// Allocated once the file is open, released before the scan returns.
struct ScanBuffers {
    std::array<unsigned char, blockSize> block;
    std::array<char, windowSize> window;
};

struct Scan {
    Scan(platform::File& f, ScanBuffers& b) : file(f), buffers(b) {}

    platform::File& file;
    ScanBuffers& buffers;
    // The window: the file's bytes from windowStart, windowFilled of them.
    std::uint64_t windowStart = 0;
    std::size_t windowFilled = 0;
    // The block: blockFilled bytes read at blockStart; next is the index of
    // the next byte to examine.
    std::size_t blockFilled = 0;
    std::size_t next = 0;
    std::uint64_t blockStart = 0;
    std::uint64_t blockEnd = 0;
    // Where the next block is read: behind the last bytes read.
    std::uint64_t offset = 0;
    ScanResult result;
};

// Makes the window hold the file's bytes from offset on, as far as they go:
// a read there unless the window already holds at least want of them.
// Returns how many it holds, up to want: fewer only at the end of the file
// or on a fault (then none).
std::size_t windowAt(Scan& scan, std::uint64_t offset, std::size_t want)
{
    if (offset < scan.windowStart || offset - scan.windowStart + want > scan.windowFilled) {
        platform::ReadResult got = platform::readAt(scan.file, offset, scan.buffers.window);
        scan.windowStart = offset;
        scan.windowFilled = got.status == platform::FileStatus::Ok ? got.count : 0;
    }
    return std::min(want, scan.windowFilled - static_cast<std::size_t>(offset - scan.windowStart));
}

// How far ahead of the walk the window's bytes are asked into the cache: a
// few frames, so that the next headers are there when the walk reaches them.
constexpr std::size_t prefetchDistance = 2048;

// Walks from header to header, starting at a candidate 0xFF, and counts each
// valid frame in full, even one cut off by the end of the file. Leaves the
// offset just behind the last four bytes read (at the end of the file after
// a short read). Each header is examined where it lies in the window; the
// sums are kept in locals while the walk stays inside the window.
void walk(Scan& scan, std::uint64_t at)
{
    const unsigned char* window = reinterpret_cast<const unsigned char*>(scan.buffers.window.data());
    ScanResult& result = scan.result;
    for (;;) {
        std::size_t got = windowAt(scan, at, headerSize);
        if (got < headerSize) {
            scan.offset = at + got;
            return;
        }
        const std::uint64_t start = scan.windowStart;
        const std::uint64_t last = start + scan.windowFilled - headerSize;  // the last offset of a whole header
        Duration duration = result.duration;
        std::int32_t maxBitrate = result.maxBitrate;
        std::uint64_t frames = result.frames;
        bool ended = false;
        // The bits that the decoding looks at of the header last accepted,
        // and its share: a header with the same bits is the same frame again,
        // and the walk goes on by the length it knows without waiting for the
        // table. 0xFF is no value of these bits: at first no header matches.
        unsigned char second = 0xFF;
        unsigned char third = 0xFF;
        std::uint64_t length = 0;
        Duration time;
        do {
            const unsigned char* header = window + (at - start);
            __builtin_prefetch(window + std::min<std::uint64_t>(at - start + prefetchDistance, windowSize - 1));
            if (header[0] != syncByte || (header[1] & decodedBits1) != second || (header[2] & decodedBits2) != third) {
                const FrameShare& share = frameShares[shareIndex(header[1], header[2])];
                if (header[0] != syncByte || share.length == 0) {
                    ended = true;
                    break;
                }
                second = header[1] & decodedBits1;
                third = header[2] & decodedBits2;
                length = static_cast<std::uint64_t>(share.length);
                time = share.time;
                maxBitrate = std::max(maxBitrate, share.kbps);
            }
            duration += time;
            ++frames;
            at += length;
        } while (at <= last);
        result.duration = duration;
        result.maxBitrate = maxBitrate;
        result.frames = frames;
        if (ended) {
            scan.offset = at + headerSize;
            return;
        }
    }
}

// One pass: reads a block when the last one has been examined through, looks
// for the next 0xFF in it and walks from there.
void scanPass(Scan& scan)
{
    auto& block = scan.buffers.block;
    if (scan.next >= scan.blockFilled) {
        scan.blockFilled = windowAt(scan, scan.offset, blockSize);
        std::memcpy(block.data(), scan.buffers.window.data() + (scan.offset - scan.windowStart), scan.blockFilled);
        scan.blockStart = scan.offset;
        scan.blockEnd = scan.offset + scan.blockFilled;
        scan.offset = scan.blockEnd;
        scan.next = 0;
    }
    const unsigned char* begin = block.data() + scan.next;
    const unsigned char* end = block.data() + scan.blockFilled;
    const void* found = begin < end ? std::memchr(begin, syncByte, static_cast<std::size_t>(end - begin)) : nullptr;
    if (found != nullptr) {
        std::size_t candidate = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block.data());
        // A 0xFF that is the block's last byte leaves the block examined
        // through, so the next pass reads the following block.
        scan.next = candidate + 1;
        walk(scan, scan.blockStart + candidate);
    } else {
        scan.next = scan.blockFilled;
    }
    if (scan.result.frames == 0) {
        // Until a frame is accepted the scan goes on inside the block, with
        // the byte after the candidate.
        scan.offset = scan.next >= scan.blockFilled ? scan.blockEnd : scan.blockStart;
    } else {
        // After that the rest of the block is dropped; the next block starts
        // where the walk left off.
        scan.next = scan.blockFilled;
    }
}

}  // namespace

ScanResult scanMp3File(const ShortText& name)
{
    platform::OpenResult opened = platform::openForReading(name.view());
    if (!opened.ok())
        return {};
    std::unique_ptr<ScanBuffers> buffers(new (std::nothrow) ScanBuffers);
    if (!buffers)
        return {};  // no memory to measure it with: reported like a file that cannot be opened
    Scan scan(opened.file, *buffers);
    scan.result.opened = true;
    do
        scanPass(scan);
    while (scan.blockFilled == blockSize);
    return scan.result;
}

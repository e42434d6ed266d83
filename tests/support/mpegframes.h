// A builder of MPEG audio frames for tests and fuzz seeds: four-byte headers
// of any version, layer, bitrate, sample rate and padding (valid or not),
// whole frames of the length the header gives, and ID3v1 tags. It keeps its
// own tables, so what it builds does not depend on the code under test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport::mpeg {

enum class Version { Mpeg1, Mpeg2, Mpeg25 };

struct Frame {
    Version version = Version::Mpeg1;
    int layer = 3;           // 1 to 3
    int kbps = 128;          // a value of the version's and layer's bitrate row
    int sampleRate = 44100;  // a value of the version's sample-rate row
    bool padding = false;
    unsigned char secondByte = 0;  // 0: 0xE0 | version | layer | no CRC; else used as it is
};

// The header bits as given: versionBits 0-3 (00 = 2.5, 01 reserved, 10 = 2,
// 11 = 1), layerBits 0-3 (01 = III, 10 = II, 11 = I, 00 reserved), bitrate
// index 0-15, sample-rate index 0-3.
std::string rawHeader(unsigned versionBits, unsigned layerBits, unsigned bitrateIndex, unsigned rateIndex,
                      bool padding);

// The four header bytes of a frame; adds a test failure (and returns "") when
// kbps or sampleRate is not in the tables.
std::string header(const Frame& frame);

// The frame's length in bytes by the standard's formula.
std::size_t frameLength(const Frame& frame);

// Length x 8 / bitrate: the time that a frame counts for.
double frameSeconds(const Frame& frame);

// The header followed by fill bytes up to the frame's length.
std::string frame(const Frame& frame, char fill = '\0');
// count such frames in a row.
std::string frames(const Frame& frame, std::size_t count, char fill = '\0');

// A 128-byte ID3v1 tag: "TAG", title, artist, album (30 bytes each), year (4),
// comment (30), genre; fields are cut or NUL-padded to their width.
std::string id3v1(std::string_view title, std::string_view artist = {}, std::string_view album = {},
                  std::string_view year = {}, std::string_view comment = {}, unsigned char genre = 0xFF);

}  // namespace testsupport::mpeg

// ID3v1 blocks for test files: the 128 bytes at the end of an MP3 file.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

struct Id3v1Fields {
    std::string_view title{}, artist{}, album{}, year{}, comment{};
    std::string_view marker = "TAG";
    unsigned char genre = 0;
};

// The 128-byte block; every field is cut to its width and filled with NULs.
std::string id3v1Block(const Id3v1Fields& fields);

// A small stand-in for an MP3 file: bodySize bytes of 0xFF, then the block.
std::string taggedMp3(const Id3v1Fields& fields, std::size_t bodySize = 64);

}  // namespace testsupport

// ID3v2 tags for test files, built byte by byte: for the forms that no
// tagger at hand writes (version 2.2, unsynchronisation, cover art before the
// text, damage).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport::id3v2 {

std::string bigEndian(std::uint32_t value, int bytes);
// Seven bits a byte, four bytes.
std::string syncsafe(std::uint32_t value);

// One frame of version 2 (three-letter name, three-byte size), 3 (four-byte
// size and two flag bytes) or 4 (the size syncsafe).
std::string frame(int version, std::string_view name, std::string_view data, unsigned flags = 0);
// The header, then the frames and padding bytes of NUL.
std::string tag(int version, std::string_view frames, unsigned flags = 0, std::size_t padding = 0);
// A text frame's data: the encoding byte, then the bytes.
std::string text(char encoding, std::string_view bytes);
// UTF-16 little-endian with its byte-order mark.
std::string utf16le(std::u16string_view text);
// Every 0xFF before 0x00, before a byte of 0xE0 and up, or at the end gets a 0x00 after it.
std::string unsynchronised(std::string_view bytes);

}  // namespace testsupport::id3v2

/*
 * Builds the 128-byte block by joining its fields in order, 3 + 30 + 30 + 30 + 4 + 30 + 1 bytes,
 * each text forced to its width.
 */
#include "id3v1block.h"

namespace testsupport {

namespace {

void putField(std::string& block, std::string_view text, std::size_t width)
{
    // With width 30, "Kora" becomes four letters and 26 NULs.
    std::string field(text.substr(0, width));
    field.resize(width, '\0');
    block += field;
}

}  // namespace

std::string id3v1Block(const Id3v1Fields& fields)
{
    std::string block;
    putField(block, fields.marker, 3);
    putField(block, fields.title, 30);
    putField(block, fields.artist, 30);
    putField(block, fields.album, 30);
    putField(block, fields.year, 4);
    putField(block, fields.comment, 30);
    block += static_cast<char>(fields.genre);
    return block;
}

std::string taggedMp3(const Id3v1Fields& fields, std::size_t bodySize)
{
    return std::string(bodySize, '\xFF') + id3v1Block(fields);
}

}  // namespace testsupport

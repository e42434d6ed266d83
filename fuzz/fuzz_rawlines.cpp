// Fuzz target: the quote stripper's RawLineReader on arbitrary file contents,
// delivered whole or in pieces of a size the input chooses. Its lines and
// tail are those of a plain model of its rules: a line ends at a CR, an LF
// right after that CR belongs to the line end and an LF anywhere else is
// text; lines come whole whatever their length; a 0x1A ends the text, and it
// and every byte after it are the tail; an empty text is one empty line and a
// final line end adds no line. So the lines, each with CR LF, and the tail
// hold every byte of the file but the line ends, in order.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "fuzzcheck.h"
#include "rawlines.h"
#include "scratch.h"

using namespace fuzzcheck;

namespace {

struct Model {
    std::vector<std::string> lines;
    std::string tail;
};

__attribute__((no_sanitize("coverage"))) Model model(const std::string& content)
{
    Model m;
    std::size_t cut = content.find('\x1a');
    std::string text = content.substr(0, cut);
    if (cut != std::string::npos)
        m.tail = content.substr(cut);
    std::size_t pos = 0;
    for (;;) {
        std::size_t cr = text.find('\r', pos);
        if (cr == std::string::npos) {
            m.lines.push_back(text.substr(pos));
            break;
        }
        m.lines.push_back(text.substr(pos, cr - pos));
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
        if (pos == text.size())
            break;
    }
    return m;
}

std::string shown(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += "[" + l + "]";
    return out.size() > 1000 ? out.substr(0, 1000) : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    bool inPieces = input.ConsumeBool();
    std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 300);
    std::string content = input.ConsumeRemainingBytesAsString();

    static std::unique_ptr<platform::RawLineReader> reader = std::make_unique<platform::RawLineReader>();
    reader->attach(platform::File(inPieces ? fuzzscratch::piecewise(content, piece)
                                           : fuzzscratch::memoryFile(content)));
    Model got;
    do {
        std::string line;
        for (;;) {
            platform::RawStretch stretch = reader->readStretch();
            line += stretch.bytes;
            require(line.size() <= content.size(), "a line is never longer than the file");
            if (stretch.lineEnds)
                break;
            require(!stretch.bytes.empty(), "a stretch that does not end its line holds bytes");
        }
        got.lines.push_back(line);
        require(got.lines.size() <= content.size() + 1, "the reader comes to an end");
    } while (!reader->atEnd());
    for (std::string_view part = reader->readTail(); !part.empty(); part = reader->readTail()) {
        got.tail += part;
        require(got.tail.size() <= content.size(), "the tail is never longer than the file");
    }
    require(reader->status() == platform::FileStatus::Ok, "reading never fails");
    require(reader->close() == platform::FileStatus::Ok, "closing succeeds");

    Model want = model(content);
    if (got.lines != want.lines)
        fail("the lines are those of the raw line rules", shown(want.lines), shown(got.lines));
    requireBytes(want.tail, got.tail, "the tail is the 0x1A and every byte after it");
    return 0;
}

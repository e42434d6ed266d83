// Fuzz target: the common TextReader on arbitrary file contents. The lines it
// delivers, read with the tools' loop (read a line, handle it, repeat until
// the end), are exactly those of a plain model of the line rules: a line ends
// at LF, CR is dropped wherever it stands, 0x1A ends the text, a line keeps
// its first 255 bytes, an empty file is one empty line and a final line end
// adds no entry. No line ever holds more than 255 bytes, a CR, an LF or 0x1A.
// The bytes reach the reader through a packet socket, one read per packet,
// in pieces whose size the input chooses, so that lines, CR bytes and 0x1A
// fall on every kind of read boundary. Written back with TextWriter, the
// lines read as themselves. A reader asked to keep cut lines whole delivers
// the same lines, and every line it cut whole as well.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "files.h"
#include "fuzzcheck.h"
#include "scratch.h"
#include "textfile.h"

using namespace fuzzcheck;

namespace {

// The line rules, one line at a time.
class ModelLines {
public:
    explicit ModelLines(std::string_view content) : text_(content.substr(0, content.find('\x1a'))) {}
    bool done() const { return done_; }
    std::string next()
    {
        std::size_t lf = text_.find('\n', start_);
        std::string_view piece = text_.substr(start_, lf == std::string_view::npos ? std::string_view::npos : lf - start_);
        std::string line;
        whole_.clear();
        for (char c : piece)
            if (c != '\r')
                whole_ += c;
        line = whole_.substr(0, 255);
        if (lf == std::string_view::npos || lf + 1 == text_.size())
            done_ = true;
        else
            start_ = lf + 1;
        return line;
    }
    // The line last delivered, whole.
    const std::string& whole() const { return whole_; }

private:
    std::string whole_;
    std::string_view text_;
    std::size_t start_ = 0;
    bool done_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    bool inPieces = input.ConsumeBool();
    std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 300);
    bool keepWhole = input.ConsumeBool();
    std::string content = input.ConsumeRemainingBytesAsString();

    static std::unique_ptr<platform::TextReader> plainReader = std::make_unique<platform::TextReader>();
    static std::unique_ptr<platform::TextReader> wholeReader = [] {
        auto made = std::make_unique<platform::TextReader>();
        made->keepWholeLines();
        return made;
    }();
    platform::TextReader* reader = keepWhole ? wholeReader.get() : plainReader.get();
    reader->attach(platform::File(inPieces ? fuzzscratch::piecewise(content, piece) : fuzzscratch::memoryFile(content)));
    ModelLines model(content);
    std::size_t count = 0;
    do {
        ShortText line = reader->readLine();
        require(line.size() <= 255, "a line holds at most 255 bytes");
        for (char c : line)
            require(c != '\r' && c != '\n' && c != '\x1a', "a line holds no CR, LF or 0x1A");
        ++count;
        if (model.done())
            fail("the reader delivers no line beyond the last one", "", line.view());
        std::string expected = model.next();
        if (expected != line.view()) {
            std::fprintf(stderr, "line %zu of the input differs\n", count);
            fail("the lines are those of the line rules", expected, line.view());
        }
        require(reader->lineCut() == (model.whole().size() > 255), "a line is cut when it is longer than 255 bytes");
        if (keepWhole && reader->lineCut())
            requireBytes(model.whole(), reader->wholeLine(), "a cut line is kept whole");
    } while (!reader->atEnd());
    require(model.done(), "the reader delivers every line");
    require(reader->status() == platform::FileStatus::Ok, "reading never fails");
    require(reader->close() == platform::FileStatus::Ok, "closing succeeds");

    // The lines written back with TextWriter read as the same lines.
    int written = fuzzscratch::memoryFile("");
    {
        auto writer = std::make_unique<platform::TextWriter>(platform::File(::dup(written)));
        ModelLines again(content);
        while (!again.done())
            writer->writeLine(again.next());
        require(writer->close() == platform::FileStatus::Ok, "writing to memory succeeds");
    }
    ::lseek(written, 0, SEEK_SET);
    reader->attach(platform::File(written));
    ModelLines again(content);
    do {
        ShortText line = reader->readLine();
        std::string expected = again.done() ? std::string("(none)") : again.next();
        requireBytes(expected, line.view(), "written lines read back as themselves");
    } while (!reader->atEnd());
    require(again.done(), "every written line reads back");
    (void)reader->close();
    return 0;
}

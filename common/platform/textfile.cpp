/*
 * Reads text in blocks of up to 65536 bytes and hands it out line by line, and gathers output in a
 * buffer of the same size. On the reading side fill() replaces the block once position_ has caught
 * up with filled_, and ended_ stops further reads until the input is opened, attached or rewound.
 * On the writing side text passes through put() into the buffer and flush() moves it to the file,
 * with controls made visible first when standard output is a terminal. Both sides keep a failure
 * in status_, so callers may work through a whole text and check once.
 */
#include "textfile.h"

#include <cstring>
#include <unistd.h>

#include "console_text.h"
#include "textutil.h"

namespace platform {

namespace {

constexpr int standardOutputNumber = STDOUT_FILENO;

}  // namespace

// After a failed open the reader counts as ended: atEnd() is true and readLine() delivers empty
// lines, so a read loop stops by itself.
FileStatus TextReader::open(std::string_view path, Trust trust)
{
    OpenResult opened = openForReading(path, trust);
    position_ = filled_ = 0;
    ended_ = false;
    status_ = opened.status;
    if (!opened.ok()) {
        ended_ = true;
        return opened.status;
    }
    file_ = std::move(opened.file);
    return FileStatus::Ok;
}

void TextReader::attach(File file)
{
    file_ = std::move(file);
    position_ = filled_ = 0;
    ended_ = false;
    status_ = FileStatus::Ok;
}

FileStatus TextReader::rewind()
{
    // The buffered bytes belong to the old offset and must be dropped along with the seek.
    position_ = filled_ = 0;
    ended_ = false;
    status_ = seek(file_, 0);
    if (status_ != FileStatus::Ok)
        ended_ = true;
    return status_;
}

// Overwrites the buffer from its start, so call it only when position_ equals filled_. A failure
// leaves the two equal, so the buffer still counts as empty. A short read is no end; only a count
// of 0 is.
bool TextReader::fill()
{
    if (ended_)
        return false;
    ReadResult got = read(file_, buffer_);
    if (got.status != FileStatus::Ok) {
        status_ = got.status;
        ended_ = true;
        return false;
    }
    if (got.count == 0) {
        ended_ = true;
        return false;
    }
    position_ = 0;
    filled_ = got.count;
    return true;
}

// The next byte, or -1 at the end of the text (end of file or 0x1A).
int TextReader::peek()
{
    if (position_ == filled_ && !fill())
        return -1;
    unsigned char c = static_cast<unsigned char>(buffer_[position_]);
    if (c == 0x1A) {
        // Bytes behind the mark are dropped with the buffer, so later calls reach fill(), which
        // refuses.
        ended_ = true;
        position_ = filled_ = 0;
        return -1;
    }
    return c;
}

namespace {

// Appends the bytes to the line, without their CRs, as far as the line has
// room; true when a byte other than CR found no room.
bool appendWithoutCarriageReturns(ShortText& line, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const void* cr = std::memchr(bytes, '\r', count);
        std::size_t run = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : count;
        // Taken before the append changes the size. With 250 bytes in the line and a run of 10,
        // room is 5 and the line is cut; a full line followed by CRs alone has runs of 0 and is
        // not.
        std::size_t room = ShortText::capacity - line.size();
        line.append(std::string_view(bytes, run));
        if (run > room)
            return true;
        if (!cr)
            return false;
        bytes += run + 1;
        count -= run + 1;
    }
    return false;
}

}  // namespace

namespace {

void appendWithoutCarriageReturns(std::string& whole, const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != '\r')
            whole.push_back(bytes[i]);
}

}  // namespace

void TextReader::readLine(ShortText& line)
{
    line.clear();
    cut_ = false;
    whole_.clear();
    for (;;) {
        if (position_ == filled_ && !fill())
            return;
        // The buffered bytes up to LF or 0x1A, in one go.
        const char* start = buffer_.data() + position_;
        std::size_t available = filled_ - position_;
        const void* lf = std::memchr(start, '\n', available);
        std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : available;
        const void* mark = std::memchr(start, 0x1A, length);
        if (mark)
            length = static_cast<std::size_t>(static_cast<const char*>(mark) - start);
        // The line so far, whole, in case it turns out longer than 255.
        if (keepWhole_ && (cut_ || line.size() + length > ShortText::capacity)) {
            if (!cut_)
                whole_.assign(line.view());
            appendWithoutCarriageReturns(whole_, start, length);
        }
        if (appendWithoutCarriageReturns(line, start, length))
            cut_ = true;
        if (mark) {
            ended_ = true;
            position_ = filled_ = 0;
            return;
        }
        // The line goes on in the next block. If none comes, fill() fails above and what was
        // gathered is the last line.
        if (!lf) {
            position_ = filled_;
            continue;
        }
        position_ += length + 1;  // past the LF
        return;
    }
}

ShortText TextReader::readLine()
{
    ShortText line;
    readLine(line);
    return line;
}

// May read a block from the file, but consumes no byte of the next line.
bool TextReader::atEnd()
{
    return peek() < 0;
}

std::string visibleText(std::string_view bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F)) {
            shown += static_cast<char>(b);
            ++at;
        } else if (b < 0x20 || b == 0x7F) {
            if (b == 0)
                shown += '?';
            else
                appendUtf8(shown, console::detail::cp866[b]);
            ++at;
        } else {
            const std::size_t length = utf8CharacterLength(bytes.substr(at));
            // U+0085 arrives as C2 85 and gives one '?', as does a lone 85; a lone byte from A0 up
            // passes unchanged.
            const bool c1 = length == 0 ? b < 0xA0 : length == 2 && b == 0xC2 &&
                                                         static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
            if (c1)
                shown += '?';
            else
                shown.append(bytes.substr(at, length == 0 ? 1 : length));
            at += length == 0 ? 1 : length;
        }
    }
    return shown;
}

TextWriter::TextWriter(StandardOutput) : file_(standardOutputNumber), showControls_(::isatty(standardOutputNumber) == 1)
{
}

// A failure here goes unseen, so a caller that needs the result calls close() itself.
TextWriter::~TextWriter()
{
    (void)close();
}

void TextWriter::writeBytes(std::string_view bytes)
{
    if (showControls_)
        put(visibleText(bytes));
    else
        put(bytes);
}

void TextWriter::put(std::string_view bytes)
{
    // After a failed write nothing more goes out, so the file never has a
    // gap with later text behind it.
    if (status_ != FileStatus::Ok)
        return;
    while (!bytes.empty()) {
        // Flushes only when more bytes wait: of 65537 bytes, 65536 fill an empty buffer, then it
        // is written and the last byte stays until the next flush.
        if (used_ == buffer_.size() && flush() != FileStatus::Ok)
            return;
        std::size_t room = buffer_.size() - used_;
        std::size_t n = bytes.size() < room ? bytes.size() : room;
        for (std::size_t i = 0; i < n; ++i)
            buffer_[used_ + i] = bytes[i];
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void TextWriter::writeLine(std::string_view line)
{
    writeBytes(line);
    put("\r\n");
}

FileStatus TextWriter::flush()
{
    if (used_ > 0 && file_.isOpen() && status_ == FileStatus::Ok) {
        FileStatus written = write(file_, std::string_view(buffer_.data(), used_));
        if (written != FileStatus::Ok && status_ == FileStatus::Ok)
            status_ = written;
    }
    // Emptied after a failed write too, so those bytes are not tried again.
    used_ = 0;
    return status_;
}

// Once the file is closed, another call only repeats the status, so the destructor may follow an
// explicit close.
FileStatus TextWriter::close()
{
    if (!file_.isOpen())
        return status_;
    (void)flush();
    FileStatus closed = file_.close();
    if (closed != FileStatus::Ok && status_ == FileStatus::Ok)
        status_ = closed;
    return status_;
}

}  // namespace platform

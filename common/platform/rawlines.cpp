/*
 * Cuts a byte stream into lines without copying: fill() loads one buffer, and readStretch() and
 * readTail() hand out views into it, which the next refill overwrites. position_ and filled_ bound
 * the unread bytes for every method. A CR at the buffer's end leaves its LF unseen, so that LF is
 * remembered as pending and dropped by whichever of readStretch() or atEnd() runs next. The tail
 * opens only after one of these two has met the 0x1A.
 */
#include "rawlines.h"

#include <cstring>

namespace platform {

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char endOfText = 0x1A;

}  // namespace

FileStatus RawLineReader::open(std::string_view path)
{
    OpenResult opened = openForReading(path);
    if (!opened.ok()) {
        // attach() clears exhausted_ and status_, so both are set after it; reads then find no
        // bytes and the failure stays in status().
        attach(File());
        exhausted_ = true;
        status_ = opened.status;
        return opened.status;
    }
    attach(std::move(opened.file));
    return FileStatus::Ok;
}

void RawLineReader::attach(File file)
{
    file_ = std::move(file);
    position_ = filled_ = 0;
    exhausted_ = textEnded_ = lineFeedPending_ = false;
    status_ = FileStatus::Ok;
}

// Refills the empty buffer; false when no byte is left.
bool RawLineReader::fill()
{
    if (exhausted_)
        return false;
    ReadResult got = read(file_, buffer_);
    if (got.status != FileStatus::Ok) {
        status_ = got.status;
        exhausted_ = true;
        return false;
    }
    if (got.count == 0) {
        exhausted_ = true;
        return false;
    }
    position_ = 0;
    filled_ = got.count;
    return true;
}

// An LF right after the CR that ended the last line is part of that line end.
void RawLineReader::dropLineFeedOfLineEnd()
{
    if (!lineFeedPending_)
        return;
    // Cleared before the refill, so only the one byte after the CR can be dropped: of CR LF LF the
    // second LF is text.
    lineFeedPending_ = false;
    if (position_ == filled_ && !fill())
        return;
    if (buffer_[position_] == lineFeed)
        ++position_;
}

RawStretch RawLineReader::readStretch()
{
    dropLineFeedOfLineEnd();
    if (textEnded_ || (position_ == filled_ && !fill()))
        return {std::string_view(), true};
    const char* start = buffer_.data() + position_;
    std::size_t available = filled_ - position_;
    const void* cr = std::memchr(start, carriageReturn, available);
    std::size_t length = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : available;
    // Only the bytes before the CR are searched. In "a\rb\x1A" the first call returns "a" and
    // leaves the mark for the next line.
    if (const void* mark = std::memchr(start, endOfText, length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(mark) - start);
        position_ += length;  // the 0x1A stays: it opens the tail
        textEnded_ = true;
        return {std::string_view(start, length), true};
    }
    if (cr) {
        position_ += length + 1;
        lineFeedPending_ = true;
        return {std::string_view(start, length), true};
    }
    // No line end in the buffer: the line goes on, and if the file stops here the next call
    // returns an empty stretch that ends it.
    position_ = filled_;
    return {std::string_view(start, length), false};
}

bool RawLineReader::atEnd()
{
    dropLineFeedOfLineEnd();
    if (textEnded_)
        return true;
    if (position_ == filled_ && !fill())
        return true;
    if (buffer_[position_] == endOfText) {
        textEnded_ = true;
        return true;
    }
    return false;
}

std::string_view RawLineReader::readTail()
{
    if (!textEnded_)
        return {};
    if (position_ == filled_ && !fill())
        return {};
    std::string_view tail(buffer_.data() + position_, filled_ - position_);
    position_ = filled_;
    return tail;
}

}  // namespace platform

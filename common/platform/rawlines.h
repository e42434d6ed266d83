// Raw lines, the way the quote stripper reads a file: a line ends at a CR, and
// an LF right after that CR belongs to the line end; an LF anywhere else is
// text. Lines come whole, whatever their length, one stretch at a time. A 0x1A
// ends the text: the bytes before it are the last line, and the 0x1A with every
// byte after it is the tail, read unchanged once the lines are done. The input
// is at its end when nothing (or only the tail) follows the last line end, so
// an empty file reads as one empty line and a final line end adds no line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "files.h"

namespace platform {

struct RawStretch {
    std::string_view bytes;  // valid until the reader is used again
    bool lineEnds = false;   // the current line ends after these bytes
};

class RawLineReader {
public:
    RawLineReader() = default;
    // Opens path for reading (regular files only).
    [[nodiscard]] FileStatus open(std::string_view path);
    // Reads from a file that is already open, from its current offset.
    void attach(File file);

    // The next stretch of the current line: up to its line end, or as much of
    // it as the buffer holds. At the end of the text the stretch is empty and
    // ends the line, so even an empty text is one line. A read failure ends
    // the input and is kept in status().
    RawStretch readStretch();
    // True when no line is left to read.
    bool atEnd();
    // Once the lines are done: the next stretch of the tail (the 0x1A and
    // every byte after it); empty when nothing is left.
    std::string_view readTail();

    FileStatus status() const noexcept { return status_; }
    [[nodiscard]] FileStatus close() { return file_.close(); }

private:
    bool fill();
    void dropLineFeedOfLineEnd();

    File file_;
    std::array<char, 65536> buffer_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool exhausted_ = false;     // no more bytes: end of file or a fault
    bool textEnded_ = false;     // a 0x1A was reached; it stands at position_
    bool lineFeedPending_ = false;  // a CR ended the last line; an LF may follow
    FileStatus status_ = FileStatus::Ok;
};

}  // namespace platform

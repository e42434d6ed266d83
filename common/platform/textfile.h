// Text files, line by line. Read: a line ends at LF; CR is dropped wherever it
// stands; 0x1A ends the text; a line keeps its first 255 bytes and the rest of
// it is skipped. The input is at its end when no byte (or only 0x1A) follows
// the last line end, so an empty file reads as one empty line and a final line
// end adds no entry. Written: every line ends with CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"
#include "shorttext.h"

namespace platform {

class TextReader {
public:
    TextReader() = default;
    // Opens path for reading (regular files only; with Trust::OwnFile only
    // the caller's own file, never through a link).
    [[nodiscard]] FileStatus open(std::string_view path, Trust trust = Trust::AnyFile);
    // Reads from a file that is already open, from its current offset.
    void attach(File file);
    // Starts again from the first byte.
    [[nodiscard]] FileStatus rewind();

    // Reads the next line; at the end it delivers an empty line. A read
    // failure ends the input and is kept in status().
    ShortText readLine();
    // The same, into a line that the caller keeps (no new ShortText per line).
    void readLine(ShortText& line);
    // True when the line last read was longer than 255 bytes, so that it
    // holds only a cut of it (CRs do not count).
    bool lineCut() const noexcept { return cut_; }
    // Once asked for, a line that was cut is also kept whole (every byte up
    // to its end, CRs dropped), for wholeLine(); memory grows with the
    // longest such line only.
    void keepWholeLines() noexcept { keepWhole_ = true; }
    // The line last read, whole, when lineCut() and keepWholeLines() was
    // asked for; valid until the next read.
    std::string_view wholeLine() const noexcept { return whole_; }
    // True when no line is left to read.
    bool atEnd();
    FileStatus status() const noexcept { return status_; }
    [[nodiscard]] FileStatus close() { return file_.close(); }

private:
    bool fill();
    int peek();

    File file_;
    std::array<char, 65536> buffer_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;      // no more bytes: end of file, 0x1A or a fault
    bool cut_ = false;        // the line last read lost bytes beyond 255
    bool keepWhole_ = false;  // a cut line is kept whole too
    std::string whole_;       // the cut line, whole
    FileStatus status_ = FileStatus::Ok;
};

// Standard output, for the lines that a tool prints (see TextWriter).
struct StandardOutput {};
inline constexpr StandardOutput standardOutput{};

// Buffered output of CR LF lines; close() writes what is left. The first
// failed write ends the output: nothing written after it reaches the file.
//
// Written to standard output, when that is a terminal, no byte of a text acts
// on the screen (a list line or a name may hold any byte): CR and LF, the
// line end, go out as they are; every other byte below 0x20 and DEL show as
// their pictures, as the console shows them (ESC as U+2190, BEL as U+2022,
// DEL as U+2302, NUL as '?'); a C1 control (U+0080-U+009F in UTF-8, or one
// of the bytes 0x80-0x9F outside a UTF-8 letter) shows as '?'. To a pipe or
// a file every byte goes out unchanged.
class TextWriter {
public:
    TextWriter() = default;
    explicit TextWriter(File file) : file_(std::move(file)) {}
    explicit TextWriter(StandardOutput);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // The line's bytes, then CR LF.
    void writeLine(std::string_view line);
    // Bytes as they are.
    void writeBytes(std::string_view bytes);
    // The first failure of any write, or Ok.
    FileStatus status() const noexcept { return status_; }
    // The file written to, for what is done with it before it is closed
    // (giving it another file's attributes, for instance).
    File& file() noexcept { return file_; }
    [[nodiscard]] FileStatus flush();
    // Flushes and closes; the first failure of the whole life is returned.
    [[nodiscard]] FileStatus close();

private:
    void put(std::string_view bytes);

    File file_;
    std::array<char, 65536> buffer_{};
    std::size_t used_ = 0;
    FileStatus status_ = FileStatus::Ok;
    bool showControls_ = false;  // standard output is a terminal
};

// Text as a terminal may be given it: controls shown as TextWriter shows
// them on a terminal.
[[nodiscard]] std::string visibleText(std::string_view bytes);

}  // namespace platform

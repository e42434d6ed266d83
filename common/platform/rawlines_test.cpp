/*
 * Checks RawLineReader on real files in a temporary directory. readRaw() writes the given bytes,
 * drives the reader through lines and then tail, and returns what came out, so most tests only
 * compare a Reading with the expected one. The tables cover the line rules on small inputs and
 * again where a line end or 0x1A meets the edge of the buffer. The last two tests take lines
 * longer than the buffer and a file that can't be opened.
 */
#include "rawlines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace platform;
using namespace testsupport;

namespace {

struct Reading {
    std::vector<std::string> lines;
    std::string tail;
    // Counts calls of readStretch(), not lines; it shows that a long line really came in pieces.
    std::size_t stretches = 0;
};

// Reads a file the way the quote stripper does: line by line, each line
// stretch by stretch, until the input is at its end; then the tail.
Reading readRaw(const std::string& bytes)
{
    writeFile("in.txt", bytes);
    RawLineReader reader;
    EXPECT_EQ(reader.open("in.txt"), FileStatus::Ok);
    Reading result;
    // The line is read before atEnd() is asked, since even an empty file must give one line.
    do {
        std::string line;
        for (;;) {
            RawStretch stretch = reader.readStretch();
            ++result.stretches;
            // Copied at once, because the next call on the reader may overwrite the bytes behind
            // the view.
            line += stretch.bytes;
            if (stretch.lineEnds)
                break;
        }
        result.lines.push_back(line);
    } while (!reader.atEnd());
    // An empty piece is the only sign that the tail is over, and also what a file without 0x1A
    // gives at the first call.
    for (std::string_view piece = reader.readTail(); !piece.empty(); piece = reader.readTail())
        result.tail += piece;
    EXPECT_EQ(reader.status(), FileStatus::Ok);
    EXPECT_EQ(reader.close(), FileStatus::Ok);
    return result;
}

using Lines = std::vector<std::string>;

TEST(RawLineReader, LineRules)
{
    TempDir dir;
    struct Row {
        const char* name;
        // Literals are split after \x1A because a hex escape takes in every hex digit that
        // follows, such as the c of the next text. Bytes with a NUL need an explicit length, or
        // the string would stop there.
        std::string bytes;
        Lines lines;
        std::string tail;
    } rows[] = {
        {"empty file is one empty line", "", {""}, ""},
        {"CR LF ends a line", "a\r\nb\r\n", {"a", "b"}, ""},
        {"lone CR ends a line", "a\rb\r", {"a", "b"}, ""},
        {"LF alone is text", "a\nb\n", {"a\nb\n"}, ""},
        {"LF before a CR is text", "a\n\r\nb", {"a\n", "b"}, ""},
        {"second LF after CR is text", "a\r\n\nb\r\n", {"a", "\nb"}, ""},
        {"CR CR LF is an empty line", "a\r\r\n", {"a", ""}, ""},
        {"last line without a line end", "a\r\nb", {"a", "b"}, ""},
        {"0x1A ends the last line; it and the rest are the tail", "a\r\nb\x1A" "c\r\nd", {"a", "b"},
         "\x1A" "c\r\nd"},
        {"0x1A right after a line end adds no line", "a\r\n\x1A" "rest", {"a"}, "\x1A" "rest"},
        {"0x1A right after CR, the LF then missing", "a\r\x1A", {"a"}, "\x1A"},
        {"0x1A alone: one empty line", "\x1A", {""}, "\x1A"},
        {"second 0x1A is part of the tail", "x\x1A\x1A" "y", {"x"}, "\x1A\x1A" "y"},
        {"NUL and high bytes are text", std::string("a\0\xff\r\n", 5), {std::string("a\0\xff", 3)}, ""},
        {"quotes are text", "\"q\"\r\n", {"\"q\""}, ""},
    };
    for (const Row& row : rows) {
        Reading got = readRaw(row.bytes);
        EXPECT_EQ(got.lines, row.lines) << row.name;
        EXPECT_BYTES(row.tail, got.tail) << row.name;
    }
}

TEST(RawLineReader, LinesAndTailAcrossTheBuffer)
{
    TempDir dir;
    // Must equal the size of the reader's buffer_; with another size the rows below would still
    // pass but no longer meet its edge.
    const std::size_t buffer = 65536;
    // 65535 bytes, so the byte after them has index 65535, the last in the buffer, and the one
    // after that starts the second read.
    std::string line(buffer - 1, 'x');
    struct Row {
        const char* name;
        std::string bytes;
        Lines lines;
        std::string tail;
    } rows[] = {
        // The CR is the buffer's last byte; its LF comes with the next read.
        {"CR LF split by the buffer", line + "\r\nnext", {line, "next"}, ""},
        {"CR at the buffer's end, then text", line + "\rnext", {line, "next"}, ""},
        {"0x1A first in the second buffer", line + "y\x1A" "z", {line + "y"}, "\x1A" "z"},
        {"0x1A after a CR at the buffer's end", line + "\r\x1A", {line}, "\x1A"},
    };
    for (const Row& row : rows) {
        Reading got = readRaw(row.bytes);
        EXPECT_EQ(got.lines, row.lines) << row.name;
        EXPECT_BYTES(row.tail, got.tail) << row.name;
    }
}

TEST(RawLineReader, LongLineComesWholeInStretches)
{
    TempDir dir;
    std::string longLine;
    // The running alphabet makes a lost, doubled or misplaced piece change the text, which a
    // single repeated letter could hide unless the length changed too.
    for (int i = 0; i < 200000; ++i)
        longLine += static_cast<char>('a' + i % 26);
    // 150001 bytes with the mark, more than two buffers, so readTail() has to refill as well.
    std::string longTail = "\x1A" + std::string(150000, 't');
    Reading got = readRaw(longLine + "\r\n" + longLine + longTail);
    // Stops the test here on a wrong count, since the next line indexes both entries.
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_TRUE(got.lines[0] == longLine && got.lines[1] == longLine);
    EXPECT_GT(got.stretches, 2u);  // more than one stretch per line
    EXPECT_EQ(got.tail.size(), longTail.size());
    EXPECT_TRUE(got.tail == longTail);
}

TEST(RawLineReader, MissingFileIsNotFoundAndReadsAsOneEmptyLine)
{
    TempDir dir;
    RawLineReader reader;
    EXPECT_EQ(reader.open("missing"), FileStatus::NotFound);
    EXPECT_EQ(reader.status(), FileStatus::NotFound);
    // A failed open leaves the reader usable: the usual loop of readStretch() and atEnd() ends
    // after one empty line instead of hanging.
    RawStretch stretch = reader.readStretch();
    EXPECT_TRUE(stretch.bytes.empty() && stretch.lineEnds);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.readTail().empty());
}

}  // namespace

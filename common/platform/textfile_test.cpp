/*
 * Exercises line reading, line writing and the screen form of text, against real files, devices
 * and pipes. The reader tests write chosen bytes to a file and loop readLine until atEnd,
 * comparing the lines, the cut flags or the whole lines with a table. The writer tests take the
 * status from close before they look at the bytes that arrived, so that both the result and the
 * output are checked. What readLine leaves behind, lineCut and wholeLine, is asked for before the
 * next read.
 */
#include "textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "testsupport.h"

using namespace platform;
using namespace testsupport;

namespace {

// Every line the way the tools loop: read, handle, repeat until the end.
std::vector<std::string> linesOf(const std::string& bytes)
{
    writeFile("in.txt", bytes);
    TextReader reader;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a vector cannot do.
    EXPECT_EQ(reader.open("in.txt"), FileStatus::Ok);
    std::vector<std::string> lines;
    // The line is read before the end is tested, so an empty file gives one empty line. For "a\n"
    // the loop must stop after "a", so atEnd has to hold as soon as the last line end is consumed.
    do
        lines.push_back(reader.readLine().str());
    while (!reader.atEnd());
    return lines;
}

using Lines = std::vector<std::string>;

TEST(TextReader, LineRules)
{
    TempDir dir;
    std::string long300(300, 'x');
    // Literals are split behind \x1A where a hex digit follows, since "\x1Ac" would be read as one
    // escape. The NUL row passes its length, 4, because a plain literal would stop at the NUL.
    struct Row {
        const char* name;
        std::string bytes;
        Lines lines;
    } rows[] = {
        {"empty file is one empty line", "", {""}},
        {"last line without a line end", "a\nb", {"a", "b"}},
        {"last line with a line end", "a\nb\n", {"a", "b"}},
        {"CR LF line ends", "a\r\nb\r\n", {"a", "b"}},
        {"CR in the middle is dropped", "a\rb\n", {"ab"}},
        {"lone CR does not end a line", "a\rb", {"ab"}},
        {"Ctrl-Z ends the text", "a\nb\x1A" "c\nd\n", {"a", "b"}},
        {"Ctrl-Z right after a line end", "a\n\x1A" "b", {"a"}},
        {"Ctrl-Z alone", "\x1A", {""}},
        {"300-byte line keeps 255, skips the rest", long300 + "\nnext\n", {std::string(255, 'x'), "next"}},
        {"empty line at the end is an entry", "a\n\n", {"a", ""}},
        {"only a line end", "\n", {""}},
        {"NUL bytes are kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(linesOf(row.bytes), row.lines) << row.name;
}

TEST(TextReader, TellsALineThatWasCut)
{
    TempDir dir;
    // 255 bytes is the most a line keeps, and only kept bytes count: a CR, 255 x's and a line end
    // are whole, while 255 x's, a CR and a y make 256 and are cut.
    std::string x255(255, 'x');
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<bool> cut;  // per line read
    } rows[] = {
        {"255 bytes are whole", x255 + "\n" + "a\n", {false, false}},
        {"256 bytes are cut", x255 + "y\nnext\n", {true, false}},
        {"CRs beyond 255 do not count", x255 + "\r\r\r\n", {false}},
        {"a CR within the first 255 does not count", "\r" + x255 + "\n", {false}},
        {"cut behind a CR", x255 + "\ry", {true}},
        {"cut at the end of the text", x255 + "yy", {true}},
        {"cut before Ctrl-Z", x255 + "y\x1A", {true}},
        {"a line cut across the reader's buffer", std::string(70000, 'z') + "\nb\n", {true, false}},
    };
    for (const Row& row : rows) {
        writeFile("in.txt", row.bytes);
        TextReader reader;
        ASSERT_EQ(reader.open("in.txt"), FileStatus::Ok) << row.name;
        std::vector<bool> cut;
        do {
            (void)reader.readLine();
            // Comparing the flags also checks the number of lines, one flag for each pass of the
            // loop.
            cut.push_back(reader.lineCut());
        } while (!reader.atEnd());
        EXPECT_EQ(cut, row.cut) << row.name;
    }
}

// A line that was cut is there whole too, once asked for: every byte to its
// end but the CRs, across the reader's buffer as well.
TEST(TextReader, KeepsACutLineWholeWhenAskedTo)
{
    TempDir dir;
    std::string x255(255, 'x');
    std::string z70k(70000, 'z');
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<std::string> whole;  // per line read; "" when not cut
    } rows[] = {
        {"256 bytes", x255 + "y\r\nnext\n", {x255 + "y", ""}},
        {"CRs within and beyond", "\r" + x255 + "\r12\r3\n", {x255 + "123"}},
        {"to Ctrl-Z", x255 + "yz\x1A" "after", {x255 + "yz"}},
        {"across the buffer", z70k + "\nshort\n" + x255 + "q", {z70k, "", x255 + "q"}},
    };
    for (const Row& row : rows) {
        writeFile("in.txt", row.bytes);
        TextReader reader;
        // Asked for before the file is opened, so it holds from the first line on.
        reader.keepWholeLines();
        ASSERT_EQ(reader.open("in.txt"), FileStatus::Ok) << row.name;
        std::vector<std::string> whole;
        do {
            ShortText line = reader.readLine();
            whole.push_back(reader.lineCut() ? std::string(reader.wholeLine()) : "");
            if (reader.lineCut()) {
                // The short line must be the first 255 bytes of the whole one, CRs already dropped
                // from both.
                EXPECT_EQ(line.view(), reader.wholeLine().substr(0, 255)) << row.name;
            }
        } while (!reader.atEnd());
        EXPECT_EQ(whole, row.whole) << row.name;
    }
}

TEST(TextReader, LongLinesAcrossTheBuffer)
{
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += std::string(static_cast<std::size_t>(i % 300), 'a' + static_cast<char>(i % 26)) + "\r\n";
    Lines lines = linesOf(bytes);
    // Fatal, because the loop below indexes 5000 entries.
    ASSERT_EQ(lines.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i)],
                  std::string(static_cast<std::size_t>(std::min(i % 300, 255)), 'a' + static_cast<char>(i % 26)))
            << i;
}

TEST(TextReader, RewindReadsAgainFromTheStart)
{
    TempDir dir;
    writeFile("in.txt", "one\ntwo\n");
    TextReader reader;
    ASSERT_EQ(reader.open("in.txt"), FileStatus::Ok);
    EXPECT_EQ(reader.readLine(), "one");
    // One line is already consumed here; the next read must give "one" again, not the "two" that
    // followed.
    ASSERT_EQ(reader.rewind(), FileStatus::Ok);
    EXPECT_EQ(reader.readLine(), "one");
    EXPECT_EQ(reader.readLine(), "two");
    EXPECT_TRUE(reader.atEnd());
}

TEST(TextReader, ReadingIntoAKeptLineReplacesItsBytes)
{
    TempDir dir;
    writeFile("in.txt", "a much longer first line\r\nb\r\n\r\nc\x1A" "d\n");
    TextReader reader;
    ASSERT_EQ(reader.open("in.txt"), FileStatus::Ok);
    // One object serves all reads: "b" after a line of 24 bytes must leave no tail of it, and the
    // empty line must clear it.
    ShortText line;
    Lines lines;
    do {
        reader.readLine(line);
        lines.push_back(line.str());
    } while (!reader.atEnd());
    EXPECT_EQ(lines, (Lines{"a much longer first line", "b", "", "c"}));
}

TEST(TextReader, MissingFileAndNonRegularFile)
{
    TempDir dir;
    TextReader reader;
    EXPECT_EQ(reader.open("missing"), FileStatus::NotFound);
    // The device exists but is no regular file, and reading it would never come to an end.
    EXPECT_EQ(reader.open("/dev/zero"), FileStatus::AccessDenied);
    // A loop over a reader whose open failed must stop as well.
    EXPECT_TRUE(reader.atEnd());
}

TEST(TextWriter, EndsEveryLineWithCrLf)
{
    TempDir dir;
    OpenResult created = openForCreate("out.txt");
    ASSERT_TRUE(created.ok());
    TextWriter writer(std::move(created.file));
    writer.writeLine("one");
    writer.writeLine("");
    writer.writeLine(std::string(70000, 'z'));
    EXPECT_EQ(writer.close(), FileStatus::Ok);
    EXPECT_BYTES("one\r\n\r\n" + std::string(70000, 'z') + "\r\n", *readFile("out.txt"));
}

TEST(TextWriter, ReportsAFailedWrite)
{
    // This Linux device opens normally and fails each write for lack of space.
    OpenResult created = openForCreate("/dev/full");
    ASSERT_TRUE(created.ok());
    TextWriter writer(std::move(created.file));
    writer.writeLine("lost");
    // The result of writeLine is not looked at; close has to report the loss.
    EXPECT_EQ(writer.close(), FileStatus::NoSpace);
}

// A failed write ends the output: what is written after it never reaches
// the file, which so has no gap with later text behind it.
TEST(TextWriter, WritesNothingAfterAFailure)
{
    int ends[2];
    // Non-blocking, so that a write to the full pipe fails instead of hanging this single thread,
    // and the draining loop ends when the pipe is empty though its write end is still open.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string fill(4096, 'f');
    while (::write(ends[1], fill.data(), fill.size()) > 0) {
    }
    TextWriter writer{File(ends[1])};
    writer.writeBytes(std::string(65536, 'a'));
    writer.writeBytes("b");  // the full pipe refuses the buffer
    EXPECT_NE(writer.status(), FileStatus::Ok);
    char block[65536];
    // Draining makes room again: a writer that tried once more would now succeed, and its bytes
    // would show up below.
    while (::read(ends[0], block, sizeof block) > 0) {
    }
    writer.writeLine("after the failure");
    // The first failure sticks, even though the pipe could take bytes by now.
    EXPECT_NE(writer.close(), FileStatus::Ok);
    std::string reached;
    for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;)
        reached.append(block, static_cast<std::size_t>(n));
    EXPECT_BYTES("", reached);
    ::close(ends[0]);
}

}  // namespace

// What a terminal is given of a text: no byte of it acts on the screen.
TEST(VisibleText, ControlsShowAsPicturesAndC1AsAQuestionMark)
{
    // A byte from 0x80 to 0x9F is judged by its place: C2 9B is one control and gives one question
    // mark, a lone 9B gives one too, but the 9C in D0 9C belongs to a letter and stays.
    struct Row {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain text and the line end stay", "a b~\r\n", "a b~\r\n"},
        {"title sequence", "\x1b]2;pwned\a", "←]2;pwned•"},
        {"clipboard sequence", "\x1b]52;c;ZXZpbA==\a", "←]52;c;ZXZpbA==•"},
        {"clearing the screen", "\x1b[2J", "←[2J"},
        {"backspace and tab", "\b\tx", "◘○x"},
        {"NUL and DEL", std::string("a\0\x7F", 3), "a?⌂"},
        {"C1 control in UTF-8 (CSI)", "\xC2\x9B" "2J", "?2J"},
        {"first and last C1 control", "\xC2\x80\xC2\x9F", "??"},
        {"C1 byte outside a letter", "\x9B" "2J", "?2J"},
        {"UTF-8 letters stay", "Музыка \xC2\xA0\xE2\x82\xAC", "Музыка \xC2\xA0\xE2\x82\xAC"},
        {"a continuation byte 0x80-0x9F inside a letter stays", "\xD0\x9C", "М"},
        {"other bytes outside a letter stay", "\xFF\xA0", "\xFF\xA0"},
    };
    for (const Row& row : rows)
        EXPECT_BYTES(row.shown, visibleText(row.text)) << row.name;
}

// To a pipe, standard output's bytes go out as they are.
TEST(TextWriter, StandardOutputToAPipeKeepsEveryByte)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Kept so that the test program gets its own output back afterwards.
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
    ::close(fds[1]);
    // Ten bytes, twelve with the line end, fit in the pipe; nothing reads from it until the writer
    // is closed.
    const std::string line = "\x1b]2;x\a\b\xC2\x9B\x9B";
    {
        TextWriter out{standardOutput};
        out.writeLine(line);
        EXPECT_EQ(out.close(), FileStatus::Ok);
    }
    // Has to come before the reading: descriptor 1 would otherwise hold the pipe's write end open,
    // and the loop below would wait forever for the end.
    ASSERT_EQ(::dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
    ::close(saved);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_BYTES(line + "\r\n", got);
}

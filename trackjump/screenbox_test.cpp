#include "screenbox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "console.h"
#include "testsupport.h"

namespace {

namespace console = platform::console;

constexpr std::int32_t fiveMegabytes = 5242880;

// The character bytes of a stretch of one row.
std::string rowBytes(int left, int right, int row)
{
    std::string bytes;
    for (int c = left; c <= right; ++c)
        bytes += static_cast<char>(console::cellChar(c, row));
    return bytes;
}

std::string repeat(int count, char c) { return std::string(static_cast<std::size_t>(count), c); }

class ScreenBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        console::startForTest(&out, false);
        screenbox::initVideoBuffer();
        // Every cell yellow on blue, so that cells the box leaves alone show.
        console::setAttribute(0x1E);
        console::clearWindow();
    }
    void TearDown() override { console::startForTest(nullptr, false); }

    void box(std::int32_t done, std::int32_t total)
    {
        screenbox::showProgressBox(done, total, 30, 15, 3, "Skipping...", screenbox::doubleLine, false, last);
    }

    std::string out;
    std::uint8_t last = screenbox::noPosition;
};

TEST_F(ScreenBox, HalfwayBoxLayout)
{
    box(fiveMegabytes / 2, fiveMegabytes);
    EXPECT_EQ(last, 18);

    // Frame over columns 25-55, rows 11-14, in the cells' own colours.
    EXPECT_BYTES("\xC9" + repeat(29, '\xCD') + "\xBB", rowBytes(25, 55, 11));
    EXPECT_BYTES("\xBA Skipping...                 \xBA", rowBytes(25, 55, 12));
    EXPECT_BYTES("\xBA " + repeat(17, '\xDB') + repeat(10, '\xB1') + " \xBA", rowBytes(25, 55, 13));
    EXPECT_BYTES("\xC8" + repeat(29, '\xCD') + "\xBC", rowBytes(25, 55, 14));
    for (int row = 10; row <= 15; ++row) {
        for (int column = 24; column <= 56; ++column) {
            bool interior = column >= 26 && column <= 54 && row >= 12 && row <= 13;
            EXPECT_EQ(console::cellAttr(column, row), interior ? 0x3F : 0x1E) << column << "," << row;
        }
    }
    EXPECT_BYTES(repeat(33, ' '), rowBytes(24, 56, 10));
    EXPECT_BYTES(repeat(33, ' '), rowBytes(24, 56, 15));
    EXPECT_EQ(console::cellChar(24, 12), ' ');
    EXPECT_EQ(console::cellChar(56, 12), ' ');

    // The console as it was: whole window, cursor at its top-left, colours.
    EXPECT_EQ(console::window().left, 1);
    EXPECT_EQ(console::window().bottom, 25);
    EXPECT_EQ(console::cursor().column, 1);
    EXPECT_EQ(console::cursor().row, 1);
    EXPECT_EQ(console::attribute(), 0x1E);
}

struct BarRow {
    const char* name;
    std::int32_t done, total;
    int position;
    int fullCells;  // of 27
};

const BarRow barRows[] = {
    {"first update of a 5 MB copy", 10240, fiveMegabytes, 0, 0},
    {"halfway", fiveMegabytes / 2, fiveMegabytes, 18, 17},
    {"exactly one half rounds up", 1, 107, 1, 0},
    {"just under one half rounds down", 1, 108, 0, 0},
    {"position 2 shows one block", 2, 52, 2, 1},
    {"done", fiveMegabytes, fiveMegabytes, 27, 27},
    {"empty copy shows a full bar", 0, 0, 27, 27},
    {"nothing done yet", 0, 1024, 0, 0},
    {"a copy that grew past its total", 3000, 1000, 27, 26},
};

TEST_F(ScreenBox, BarPositionAndCells)
{
    for (const BarRow& r : barRows) {
        last = screenbox::noPosition;
        box(r.done, r.total);
        EXPECT_EQ(last, r.position) << r.name;
        EXPECT_BYTES(repeat(r.fullCells, '\xDB') + repeat(27 - r.fullCells, '\xB1'), rowBytes(27, 53, 13)) << r.name;
    }
}

TEST_F(ScreenBox, UnchangedPositionDrawsNothingAndTouchesNothing)
{
    console::startForTest(&out, true);  // as on a terminal, to see every byte written
    screenbox::initVideoBuffer();
    box(fiveMegabytes / 2, fiveMegabytes);
    ASSERT_EQ(last, 18);

    console::setWindow({3, 4, 20, 9});
    console::setCursor(5, 2);
    console::setAttribute(0x4A);
    screenbox::putCellChar(30, 13, 'x');
    std::array<std::uint8_t, console::bufferBytes> before{};
    std::copy(console::videoBuffer().begin(), console::videoBuffer().end(), before.begin());
    out.clear();

    box(fiveMegabytes / 2 + 1024, fiveMegabytes);  // still 18
    EXPECT_EQ(last, 18);
    EXPECT_BYTES("", out);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), console::videoBuffer().begin()));
    EXPECT_EQ(console::window().left, 3);
    EXPECT_EQ(console::window().top, 4);
    EXPECT_EQ(console::cursor().column, 5);
    EXPECT_EQ(console::cursor().row, 2);
    EXPECT_EQ(console::attribute(), 0x4A);
}

TEST_F(ScreenBox, DoneAlwaysDraws)
{
    box(fiveMegabytes, fiveMegabytes);
    ASSERT_EQ(last, 27);
    screenbox::putCellChar(30, 13, 'x');
    console::setWindow({3, 4, 20, 9});
    box(fiveMegabytes, fiveMegabytes);
    EXPECT_EQ(console::cellChar(30, 13), 0xDB);
    EXPECT_EQ(console::window().left, 3);  // the caller's window is back
    EXPECT_EQ(console::cursor().column, 1);
    EXPECT_EQ(console::cursor().row, 1);
}

TEST_F(ScreenBox, OffTerminalTheBoxWritesNothing)
{
    console::writeLine("Attempting to skip a.mp3...");
    box(fiveMegabytes / 2, fiveMegabytes);
    box(fiveMegabytes, fiveMegabytes);
    EXPECT_BYTES("Attempting to skip a.mp3...\r\n", out);
}

TEST_F(ScreenBox, CellsAndOffsets)
{
    EXPECT_EQ(screenbox::cellOffset(1, 1), 0);
    EXPECT_EQ(screenbox::cellOffset(2, 1), 2);
    EXPECT_EQ(screenbox::cellOffset(1, 2), 160);
    EXPECT_EQ(screenbox::cellOffset(80, 25), 3998);

    screenbox::putCellChar(3, 2, 0xB3);
    EXPECT_EQ(console::cellChar(3, 2), 0xB3);
    EXPECT_EQ(console::cellAttr(3, 2), 0x1E);
    screenbox::putCellAttr(3, 2, 15, 3);
    EXPECT_EQ(console::cellAttr(3, 2), 0x3F);
    EXPECT_EQ(console::cellChar(3, 2), 0xB3);

    // Off the buffer: nothing is written anywhere.
    std::array<std::uint8_t, console::bufferBytes> before{};
    std::copy(console::videoBuffer().begin(), console::videoBuffer().end(), before.begin());
    screenbox::putCellChar(81, 25, 'x');
    screenbox::putCellChar(1, 26, 'x');
    screenbox::putCellAttr(0, 1, 1, 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), console::videoBuffer().begin()));
}

TEST_F(ScreenBox, CursorShapes)
{
    screenbox::hideCursor();
    console::CursorShape s = console::cursorShape();
    EXPECT_EQ(s.firstLine, 14);
    EXPECT_EQ(s.lastLine, 15);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.attribute, -1);
    screenbox::setCursorLines(6, 7);
    s = console::cursorShape();
    EXPECT_EQ(s.firstLine, 6);
    EXPECT_EQ(s.lastLine, 7);
    EXPECT_EQ(s.attribute, 0);
    screenbox::showCursor();
    s = console::cursorShape();
    EXPECT_EQ(s.firstLine, 14);
    EXPECT_EQ(s.lastLine, 15);
    EXPECT_EQ(s.attribute, 0);
}

TEST_F(ScreenBox, ColoursAndWindowGoThroughTheConsole)
{
    console::setAttribute(0x9E);
    int foreground = 0, background = 0;
    screenbox::getTextColors(foreground, background);
    EXPECT_EQ(foreground, 14);
    EXPECT_EQ(background, 9);  // blue, blinking
    screenbox::setTextColors(2, 4);
    EXPECT_EQ(console::attribute(), 0x42);
    screenbox::setTextColors(foreground, background);
    EXPECT_EQ(console::attribute(), 0x9E);

    console::setWindow({11, 6, 40, 20});
    int left, top, right, bottom;
    screenbox::getTextWindow(left, top, right, bottom);
    EXPECT_EQ(left, 11);
    EXPECT_EQ(top, 6);
    EXPECT_EQ(right, 40);
    EXPECT_EQ(bottom, 20);
}

TEST_F(ScreenBox, SingleFrameWithTitleShadowAndWindowCoordinates)
{
    console::setWindow({11, 6, 40, 20});
    screenbox::drawFrame(2, 2, 5, 3, 12, 1, screenbox::singleLine, "T", true, false);
    // The frame at screen columns 12-17, rows 7-10.
    EXPECT_BYTES("\xDAT\xC4\xC4\xC4\xBF", rowBytes(12, 17, 7));
    EXPECT_BYTES("\xB3    \xB3", rowBytes(12, 17, 8));
    EXPECT_BYTES("\xC0\xC4\xC4\xC4\xC4\xD9", rowBytes(12, 17, 10));
    EXPECT_EQ(console::cellAttr(13, 7), 0x1C);  // the title in 12 on 1
    EXPECT_EQ(console::cellAttr(13, 8), 0x1F);  // interior white on blue
    EXPECT_EQ(console::cellAttr(12, 8), 0x1E);  // the edge keeps its colours
    for (int row = 8; row <= 11; ++row)
        EXPECT_EQ(console::cellAttr(18, row), 0x08) << row;
    for (int column = 13; column <= 18; ++column)
        EXPECT_EQ(console::cellAttr(column, 11), 0x08) << column;
    EXPECT_EQ(console::cellAttr(12, 11), 0x1E);
    EXPECT_EQ(console::cellAttr(18, 7), 0x1E);
    EXPECT_EQ(console::window().left, 13);
    EXPECT_EQ(console::window().top, 8);
    EXPECT_EQ(console::window().right, 16);
    EXPECT_EQ(console::window().bottom, 9);
}

// ---- The box of a copy -------------------------------------------------------------

// What a terminal is sent for the box of a copy of size bytes in 1024-byte
// blocks: the box at every tenth block of an 8-bit block count (which wraps
// from 255 to 0), with the bytes written so far, and once more at the end;
// counts above 2^31 - 1 halved until they fit. drawings counts the calls
// that sent anything.
std::string boxOfBlockCopy(std::uint64_t size, int& drawings)
{
    std::string sink;
    console::startForTest(&sink, true);
    screenbox::initVideoBuffer();
    std::uint8_t last = screenbox::noPosition;
    auto call = [&](std::uint64_t done) {
        std::uint64_t total = size;
        while (done > 0x7FFFFFFF || total > 0x7FFFFFFF) {
            done >>= 1;
            total >>= 1;
        }
        std::size_t before = sink.size();
        screenbox::showProgressBox(static_cast<std::int32_t>(done), static_cast<std::int32_t>(total), 30, 15, 3,
                                   "Skipping...", screenbox::doubleLine, false, last);
        drawings += sink.size() != before;
    };
    std::uint8_t blocks = 0;
    std::uint64_t written = 0;
    for (;;) {
        std::uint64_t got = std::min<std::uint64_t>(1024, size - written);
        written += got;
        ++blocks;
        if (blocks % 10 == 0)
            call(written);
        if (got < 1024)
            break;
    }
    call(written);
    return sink;
}

// The same copy in steps of step bytes, counted by the box of a copy.
std::string boxOfCopyInSteps(std::uint64_t size, std::uint64_t step)
{
    std::string sink;
    console::startForTest(&sink, true);
    screenbox::initVideoBuffer();
    screenbox::CopyBox copy{30, 15, 3, "Skipping...", screenbox::doubleLine, false, size};
    std::uint64_t copied = 0;
    while (copied < size) {
        copied += std::min(step, size - copied);
        screenbox::showCopied(copy, copied);
    }
    screenbox::showCopyEnd(copy, copied);
    return sink;
}

// Whatever the steps of the copy, the terminal sees the box drawn exactly as
// for a copy in 1024-byte blocks: the same drawings, in the same order.
TEST_F(ScreenBox, CopyInLargeStepsDrawsAsACopyIn1024ByteBlocks)
{
    struct Row {
        const char* name;
        std::uint64_t size;
        int fewestDrawings;  // so that the comparison has something to compare
    };
    const Row rows[] = {
        {"empty: drawn once, full", 0, 1},
        {"one block short of the first box", 9 * 1024 + 1023, 1},
        {"exactly ten blocks", 10 * 1024, 1},
        {"past the wrap of the block counter", 300 * 1024 + 17, 10},
        {"five megabytes and a bit", 5 * 1024 * 1024 + 3, 27},
        {"over 2^31 bytes: counted in coarser units", (std::uint64_t{5} << 29) + 5, 27},
    };
    const std::uint64_t steps[] = {64 * 1024, 1024 * 1024 + 7, 3000, 1024, 1};
    for (const Row& row : rows) {
        int drawings = 0;
        const std::string expected = boxOfBlockCopy(row.size, drawings);
        EXPECT_GE(drawings, row.fewestDrawings) << row.name;
        for (std::uint64_t step : steps) {
            if (step < 1024 && row.size > 10 * 1024 * 1024)
                continue;  // too many steps to be worth it
            SCOPED_TRACE(std::string(row.name) + ", steps of " + std::to_string(step) + " bytes");
            EXPECT_TRUE(boxOfCopyInSteps(row.size, step) == expected) << "the box is drawn otherwise";
        }
        // All of it in one step.
        EXPECT_TRUE(boxOfCopyInSteps(row.size, row.size + 1) == expected) << row.name << ", one step";
    }
}

}  // namespace

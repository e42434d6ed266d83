/*
 * Draws a framed progress bar by putting character and attribute bytes straight into the console's
 * video buffer, while text, colours, window and cursor go through platform::console. A copy
 * reports its running byte count, which is cut into 1024-byte blocks; some of these ask for the
 * box, and the request is dropped when the bar would not move. The buffer's address and length are
 * shared state set by initVideoBuffer, which has to run first because cell writes before it do
 * nothing. What one copy must remember between calls lives in the caller's CopyBox.
 */
#include "screenbox.h"

#include <array>

#include "console.h"

namespace screenbox {

namespace console = platform::console;

namespace {

constexpr int screenColumns = 80;
constexpr int boxTop = 11;
// The distance from the top edge to the bottom edge, so the frame covers four rows, 11 to 14.
constexpr int boxHeight = 3;
constexpr int white = 15;
constexpr std::uint8_t shadowAttribute = 0x08;  // dark grey on black

constexpr std::uint8_t fullBlock = 0xDB;
constexpr std::uint8_t mediumShade = 0xB1;

struct FrameCharacters {
    std::uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

constexpr std::array<FrameCharacters, 2> frameCharacters = {{
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // single line
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // double line
}};

std::uint8_t* bufferAddress = nullptr;
std::uint16_t bufferLength = 0;

// The bar position: 2 * (width - 3) / (total / done + 1), rounded half up,
// as a byte. An empty copy (done 0 of 0) and a copy that grew past its total
// count as done; the position never passes the bar's end.
std::uint8_t barPosition(std::int32_t done, std::int32_t total, int barCells)
{
    if (barCells <= 0)
        return 0;
    // Settled before the division below, which needs done above zero: 0 of 0 gives a full bar, 0
    // of 500 gives 0.
    if (done <= 0)
        return static_cast<std::uint8_t>(done == total ? barCells : 0);
    // The scale is not linear. With 27 cells a quarter done gives 54 / 5 = 10.8, so 11; half done
    // gives 54 / 3 = 18; all done gives 54 / 2 = 27.
    double p = 2.0 * barCells / (static_cast<double>(total) / static_cast<double>(done) + 1.0);
    int position = static_cast<int>(p + 0.5);
    if (position > barCells)
        position = barCells;
    // Keeps a very wide bar from returning the value that means nothing has been drawn yet.
    if (position >= noPosition)
        position = noPosition - 1;
    return static_cast<std::uint8_t>(position);
}

void setCursorAttribute(int firstLine, int lastLine, int attribute)
{
    console::setCursorShape(console::CursorShape{firstLine, lastLine, 0, attribute});
}

}  // namespace

void initVideoBuffer()
{
    std::span<std::uint8_t, console::bufferBytes> buffer = console::videoBuffer();
    bufferAddress = buffer.data();
    bufferLength = static_cast<std::uint16_t>(buffer.size());
}

std::uint16_t cellOffset(std::uint8_t column, std::uint8_t row)
{
    // Column 25, row 11 gives 1600 + 48 = 1648. Even column 255, row 255 fits in 16 bits, but a
    // column or row of 0 may wrap round or land in the row above, so callers rule those out first.
    return static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2);
}

void putCellChar(std::uint8_t column, std::uint8_t row, std::uint8_t character)
{
    if (column < 1 || row < 1)
        return;
    std::uint16_t offset = cellOffset(column, row);
    // Column 81 would otherwise be the first cell of the next row. The last cell, column 80 of row
    // 25, starts at 3998, so its attribute byte is still inside 4000.
    if (bufferAddress && column <= screenColumns && offset + 1 < bufferLength)
        bufferAddress[offset] = character;
}

void putCellAttr(std::uint8_t column, std::uint8_t row, std::uint8_t foreground, std::uint8_t background)
{
    if (column < 1 || row < 1)
        return;
    std::uint16_t offset = cellOffset(column, row);
    if (bufferAddress && column <= screenColumns && offset + 1 < bufferLength)
        bufferAddress[offset + 1] = static_cast<std::uint8_t>(background * 16 + foreground);
}

void setCursorLines(int firstLine, int lastLine)
{
    setCursorAttribute(firstLine, lastLine, 0);
}

void showCursor()
{
    setCursorLines(14, 15);
}

void hideCursor()
{
    setCursorAttribute(14, 15, -1);
}

void setTextColors(int foreground, int background)
{
    console::setForeground(foreground);
    console::setBackground(background);
}

void getTextColors(int& foreground, int& background)
{
    std::uint8_t attribute = console::attribute();
    foreground = attribute & 0x0F;
    background = attribute >> 4;
}

void getTextWindow(int& left, int& top, int& right, int& bottom)
{
    console::Window w = console::window();
    left = w.left;
    top = w.top;
    right = w.right;
    bottom = w.bottom;
}

void drawFrame(int left, int top, int width, int height, int titleColour, int background, int style,
               std::string_view title, bool shadow, bool screenCoordinates)
{
    if (!screenCoordinates) {
        console::Window w = console::window();
        left += w.left - 1;
        top += w.top - 1;
    }
    console::beginPicture();
    const FrameCharacters& set = frameCharacters[style == singleLine ? 0 : 1];
    // The range is checked before narrowing to a byte; column 257 would otherwise come out as
    // column 1.
    auto put = [](int column, int row, std::uint8_t character) {
        if (column >= 1 && column <= 255 && row >= 1 && row <= 255)
            putCellChar(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row), character);
    };
    const int right = left + width, bottom = top + height;

    // These colours serve the title only: the edges are written as character bytes, which leave
    // the attributes alone.
    setTextColors(titleColour, background);
    for (int column = left + 1; column <= right - 1; ++column) {
        put(column, top, set.horizontal);
        put(column, bottom, set.horizontal);
    }
    for (int row = top + 1; row <= bottom - 1; ++row) {
        put(left, row, set.vertical);
        put(right, row, set.vertical);
    }
    put(left, top, set.topLeft);
    put(left, bottom, set.bottomLeft);
    put(right, top, set.topRight);
    put(right, bottom, set.bottomRight);

    if (shadow) {
        auto shade = [](int column, int row) {
            if (column >= 1 && column <= 255 && row >= 1 && row <= 255)
                putCellAttr(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row), shadowAttribute & 0x0F,
                            shadowAttribute >> 4);
        };
        for (int row = top + 1; row <= bottom + 1; ++row)
            shade(right + 1, row);
        for (int column = left + 1; column <= right; ++column)
            shade(column, bottom + 1);
    }

    // The title's position is in screen coordinates, while the cursor counts from the current
    // window, so a default window is set while the title is written.
    console::Window whole;
    console::Window current = console::window();
    console::setWindow(whole);
    console::setCursor(left + 1, top);
    if (!title.empty())
        console::write(title);
    console::setWindow(current);

    setTextColors(white, background);
    console::setWindow(console::Window{left + 1, top + 1, right - 1, bottom - 1});
    console::clearWindow();
    console::endPicture();
}

void showProgressBox(std::int32_t done, std::int32_t total, int width, int foreground, int background,
                     std::string_view caption, int style, bool shadow, std::uint8_t& lastPosition)
{
    // The interior is width - 1 cells wide; a blank on each side of the bar leaves width - 3.
    // Width 30 gives 29 cells inside and 27 for the bar.
    const int barCells = width - 3;
    const std::uint8_t position = barPosition(done, total, barCells);
    // A finished copy is drawn even at an unchanged position, because rounding can reach the last
    // position early, when the bar still has one cell unfilled.
    if (position == lastPosition && done != total)
        return;

    console::beginPicture();
    int savedForeground, savedBackground;
    getTextColors(savedForeground, savedBackground);
    int left, top, right, bottom;
    getTextWindow(left, top, right, bottom);

    console::setWindow(console::Window{});
    drawFrame((screenColumns - width) / 2, boxTop, width, boxHeight, foreground, background, style, "", shadow, true);
    console::setCursor(2, 1);
    console::writeLine(caption);
    console::write(" ");

    // Half of a copy at 27 cells is position 18, so 17 full blocks and 10 shaded ones. Short of
    // the end the last cell is never filled.
    const int full = done == total ? barCells : position > 1 ? position - 1 : 0;
    std::array<char, 256> bar{};
    // Keeps the count within the array for a negative or very large width.
    int cells = barCells < 0 ? 0 : barCells > 255 ? 255 : barCells;
    for (int i = 0; i < cells; ++i)
        bar[i] = static_cast<char>(i < full ? fullBlock : mediumShade);
    console::writeCp866(std::string_view(bar.data(), static_cast<std::size_t>(cells)));

    lastPosition = position;
    console::setWindow(console::Window{left, top, right, bottom});
    setTextColors(savedForeground, savedBackground);
    // Without a recorded length the full buffer size is used.
    console::showBuffer(0, bufferLength ? bufferLength : console::bufferBytes);
    console::endPicture();
}

namespace {

constexpr std::uint64_t copyBlockSize = 1024;
constexpr unsigned progressEveryBlocks = 10;

// The box counts bytes in signed 32 bits; a larger copy is counted in
// coarser units, so that the bar still shows the same share.
void showCopyBox(CopyBox& box, std::uint64_t done)
{
    constexpr std::uint64_t boxLimit = 0x7FFFFFFF;
    std::uint64_t total = box.total;
    // Both counts are halved together, which keeps their ratio, and equal counts stay equal, so
    // the end is still recognised. A total of 5000000000 is halved twice, to 1250000000, and then
    // fits the signed 32-bit casts below.
    while (done > boxLimit || total > boxLimit) {
        done >>= 1;
        total >>= 1;
    }
    showProgressBox(static_cast<std::int32_t>(done), static_cast<std::int32_t>(total), box.width, box.foreground,
                    box.background, box.caption, box.style, box.shadow, box.lastPosition);
}

// One more 1024-byte block (or the last, shorter one) ending at done bytes.
void countBlock(CopyBox& box, std::uint64_t done)
{
    ++box.blockCount;
    // The 8-bit count makes the steps uneven at a wrap: blocks 250, 256 and 266 ask for the box,
    // since block 256 counts as 0.
    if (box.blockCount % progressEveryBlocks == 0)
        showCopyBox(box, done);
}

}  // namespace

void showCopied(CopyBox& box, std::uint64_t copied)
{
    // Catches up on whole blocks, however large the step was. The count is a running total, not a
    // step size: 2500 counts two blocks, and the other 452 bytes wait for a later call.
    while ((box.blocks + 1) * copyBlockSize <= copied) {
        ++box.blocks;
        countBlock(box, box.blocks * copyBlockSize);
    }
}

// Ends one copy. The counters and the last position are not reset, so the next copy needs a fresh
// CopyBox.
void showCopyEnd(CopyBox& box, std::uint64_t copied)
{
    showCopied(box, copied);
    // The last block is shorter than the others: empty when the size is a
    // multiple of 1024.
    countBlock(box, copied);
    // Asks once more whatever the block count is, so a copy that reached its total ends with a
    // full bar.
    showCopyBox(box, copied);
}

}  // namespace screenbox

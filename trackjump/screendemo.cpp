// screendemo draws on the console what the tools draw, one scene per run, so
// that the tests can read the result back from a terminal emulator or a file:
// "picture" (a code-page-866 word, a UTF-8 file name, colours, the title and
// the progress box), "keys" (each key read until Esc), "hold" (the keyboard
// held until a signal ends the program), "catch" (a caught stop signal ends
// it the normal way), "stubborn" (only a second stop signal ends it) and
// "scroll" (30 lines on a 25-line screen), "wrap" (a line of 100 letters)
// and "resize" (that line once the terminal has been resized).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "clock.h"
#include "console.h"
#include "keyboard.h"
#include "screenbox.h"
#include "signals.h"

namespace {

namespace console = platform::console;
namespace keyboard = platform::keyboard;

// A scene that waits gives up after this long, so a broken test never hangs.
constexpr std::uint64_t sceneLimitMs = 30000;

constexpr std::string_view cp866Word = "\x8F\xE0\xA8\xA2\xA5\xE2";  // Привет
constexpr std::string_view utf8Name = "Музыка/Кино - Группа крови.mp3";
constexpr std::string_view title = "screendemo – Привет";

void picture()
{
    screenbox::initVideoBuffer();
    console::setTitle(title);
    console::writeLine(cp866Word);
    console::writeLine(utf8Name);
    screenbox::setTextColors(14, 1);
    console::write("yellow on blue");
    screenbox::setTextColors(7, 0);
    console::writeLine("");
    screenbox::hideCursor();
    std::uint8_t last = screenbox::noPosition;
    constexpr std::int32_t total = 5242880;
    screenbox::showProgressBox(total / 2, total, 30, 15, 3, "Skipping...", screenbox::doubleLine, false, last);
    screenbox::showCursor();
}

void keys()
{
    console::writeLine("ready");
    std::uint64_t start = platform::monotonicMs();
    while (platform::monotonicMs() - start < sceneLimitMs) {
        if (!keyboard::keyWaiting()) {
            platform::sleepMs(5);
            continue;
        }
        keyboard::Key key = keyboard::readKey();
        if (key.first == keyboard::escape) {
            console::writeLine("esc");
            return;
        }
        char line[32];
        std::snprintf(line, sizeof line, "key %u %u", key.first, key.second);
        console::writeLine(line);
    }
}

void hold()
{
    keyboard::beginSession();
    screenbox::hideCursor();
    console::writeLine("held");
    std::uint64_t start = platform::monotonicMs();
    while (platform::monotonicMs() - start < sceneLimitMs)
        platform::sleepMs(10);
}

void catchStop()
{
    platform::catchStopSignals();
    keyboard::beginSession();
    screenbox::hideCursor();
    console::writeLine("catching");
    std::uint64_t start = platform::monotonicMs();
    while (!platform::stopRequested() && platform::monotonicMs() - start < sceneLimitMs)
        platform::sleepMs(10);
    console::writeLine("stopped by signal " + std::to_string(platform::stopSignal()));
    keyboard::endSession();
    screenbox::showCursor();
}

// Catches stop signals but never looks at the flag: only a second signal
// ends it.
void stubborn()
{
    platform::catchStopSignals();
    keyboard::beginSession();
    console::writeLine("stubborn");
    std::uint64_t start = platform::monotonicMs();
    while (platform::monotonicMs() - start < sceneLimitMs) {
        platform::sleepMs(10);
        if (platform::stopRequested())
            console::writeLine("flag raised");
        while (platform::stopRequested() && platform::monotonicMs() - start < sceneLimitMs)
            platform::sleepMs(10);
    }
}

// 100 letters, numbered every ten, the tenth of each a Cyrillic one.
std::string hundred()
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += std::to_string(i) + "........Я";
    return text;
}

void wrap()
{
    console::writeLine(hundred());
    console::writeLine("end");
}

void resize()
{
    const int before = console::fullWindow().right;
    console::writeLine("ready " + std::to_string(before));
    std::uint64_t start = platform::monotonicMs();
    while (console::fullWindow().right == before && platform::monotonicMs() - start < sceneLimitMs)
        platform::sleepMs(10);
    console::writeLine(hundred());
    console::writeLine("now " + std::to_string(console::fullWindow().right));
}

void scroll()
{
    for (int i = 1; i <= 30; ++i)
        console::writeLine("line " + std::to_string(i));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string_view scene = argc > 1 ? argv[1] : "";
    if (scene == "picture")
        picture();
    else if (scene == "keys")
        keys();
    else if (scene == "hold")
        hold();
    else if (scene == "catch")
        catchStop();
    else if (scene == "stubborn")
        stubborn();
    else if (scene == "scroll")
        scroll();
    else if (scene == "wrap")
        wrap();
    else if (scene == "resize")
        resize();
    else
        return 2;
    return 0;
}

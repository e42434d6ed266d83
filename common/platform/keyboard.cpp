/*
 * Turns the bytes of standard input into keys, with one shared state record holding the terminal
 * settings, a small byte queue and the end-of-input mark. Callers ask keyWaiting() and then
 * readKey(); both open the session if needed and top up the queue through fill(), and nextByte()
 * takes bytes off its front. An escape byte sends readKey() on to the sequence decoder, whose
 * tables give scan codes. The exit and signal hooks act on the same record, so the terminal
 * settings can be restored outside a normal endSession().
 */
#include "keyboard.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "signals.h"

namespace platform::keyboard {

namespace {

struct KeyboardState {
    bool open = false;
    bool raw = false;  // the terminal is in the session's mode
    bool registered = false;
    struct termios saved {};
    struct termios session {};
    std::array<std::uint8_t, 64> queue{};
    std::size_t queued = 0;
    bool inputEnded = false;
};

KeyboardState keys;

bool inForeground()
{
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void putBack() noexcept
{
    // Until raw is set, saved may hold no real settings, so nothing is written to the terminal.
    if (keys.raw)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys.saved);
}

void retake() noexcept
{
    if (keys.raw)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys.session);
}

void atExit()
{
    endSession();
}

// A terminal in the background is left alone: reading it would stop us.
bool mayRead()
{
    if (keys.inputEnded)
        return false;
    return ::isatty(STDIN_FILENO) != 1 || inForeground();
}

// Reads what is waiting, waiting for it at most waitMs.
void fill(int waitMs)
{
    // A full queue must return here: read() with a size of 0 gives 0, which would be taken below
    // for the end of input.
    if (keys.queued == keys.queue.size() || !mayRead())
        return;
    struct pollfd fd {STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&fd, 1, waitMs);
    if (ready <= 0)
        return;
    ssize_t n;
    do
        n = ::read(STDIN_FILENO, keys.queue.data() + keys.queued, keys.queue.size() - keys.queued);
    while (n < 0 && errno == EINTR);
    // A result of 0 or an error other than EAGAIN sets inputEnded for good, and mayRead() then
    // refuses further reads. Bytes already queued can still be taken.
    if (n > 0)
        keys.queued += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EAGAIN)
        keys.inputEnded = true;
}

// The next byte of a sequence, waited for a little; -1 when none comes.
int nextByte()
{
    if (keys.queued == 0)
        fill(sequenceWaitMs);
    if (keys.queued == 0)
        return -1;
    std::uint8_t b = keys.queue[0];
    for (std::size_t i = 1; i < keys.queued; ++i)
        keys.queue[i - 1] = keys.queue[i];
    --keys.queued;
    return b;
}

std::uint8_t letterKey(int final)
{
    switch (final) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    case 'Z': return 15;  // Shift+Tab
    default: return 0;
    }
}

std::uint8_t tildeKey(int number)
{
    switch (number) {
    case 1: case 7: return 71;
    case 2: return 82;
    case 3: return 83;
    case 4: case 8: return 79;
    case 5: return 73;
    case 6: return 81;
    case 11: return 59;
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;
    case 24: return 134;
    default: return 0;
    }
}

// After ESC [: parameters, intermediates, one final byte.
Key controlSequence()
{
    // Only the first parameter is kept. ESC [ 1 5 ~ gives number 15 and so 63 (F5); in ESC [ 1 ; 5
    // C the 5 is skipped and the final C gives 77 (Right). Without a parameter number stays -1,
    // which tildeKey() maps to 0.
    int number = -1;
    bool firstParameter = true;
    for (int count = 0; count < 16; ++count) {
        int b = nextByte();
        if (b < 0)
            return Key{0, 0};
        if (count == 0 && b == '[') {  // the Linux console's F1-F5
            int f = nextByte();
            return Key{0, static_cast<std::uint8_t>(f >= 'A' && f <= 'E' ? 59 + (f - 'A') : 0)};
        }
        if (b >= '0' && b <= '9') {
            if (firstParameter)
                number = (number < 0 ? 0 : number * 10) + (b - '0');
            continue;
        }
        if (b == ';') {
            firstParameter = false;
            continue;
        }
        if (b >= 0x20 && b <= 0x3F)
            continue;
        if (b >= 0x40 && b <= 0x7E)
            return Key{0, b == '~' ? tildeKey(number) : letterKey(b)};
        return Key{0, 0};
    }
    return Key{0, 0};
}

}  // namespace

void beginSession()
{
    if (keys.open)
        return;
    // Set before the checks, so a start that leaves the terminal alone is not tried again until
    // endSession().
    keys.open = true;
    if (::isatty(STDIN_FILENO) != 1 || !inForeground())
        return;
    if (::tcgetattr(STDIN_FILENO, &keys.saved) != 0)
        return;
    keys.session = keys.saved;
    keys.session.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // Without this the terminal would turn the CR of Enter into LF, and the key would be 10
    // instead of 13.
    keys.session.c_iflag &= static_cast<tcflag_t>(~ICRNL);
    keys.session.c_cc[VMIN] = 1;
    keys.session.c_cc[VTIME] = 0;
    // The hooks outlive a session, so they are registered once; between sessions raw is false and
    // they do nothing.
    if (!keys.registered) {
        keys.registered = true;
        std::atexit(atExit);
        detail::onTerminalRelease(putBack, retake);
    }
    keys.raw = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys.session) == 0;
}

void endSession()
{
    if (!keys.open)
        return;
    // Must come before raw is cleared, since putBack() acts only while it is set.
    putBack();
    keys.raw = false;
    keys.open = false;
}

bool keyWaiting()
{
    beginSession();
    if (keys.queued == 0)
        fill(0);
    return keys.queued > 0;
}

Key readKey()
{
    beginSession();
    if (keys.queued == 0)
        fill(0);
    if (keys.queued == 0)
        return Key{0, 0};
    int b = nextByte();
    if (b != escape)
        return Key{static_cast<std::uint8_t>(b), 0};
    if (keys.queued == 0)
        fill(sequenceWaitMs);
    // A second ESC stays queued for the next call, so two quick presses of Esc give two keys.
    if (keys.queued == 0 || keys.queue[0] == escape)
        return Key{escape, 0};
    int second = nextByte();
    if (second == '[')
        return controlSequence();
    if (second == 'O') {
        int final = nextByte();
        return Key{0, final < 0 ? std::uint8_t{0} : letterKey(final)};
    }
    return Key{0, 0};  // an Alt combination
}

}  // namespace platform::keyboard

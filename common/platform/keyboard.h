// The keyboard, read without waiting. While a reading session is open, a
// terminal on standard input is in non-canonical, no-echo mode (Ctrl+C still
// interrupts); it is put back on every way out (endSession, normal end,
// exit(), SIGINT, SIGTERM, SIGHUP, SIGQUIT, and for the time of a Ctrl+Z
// stop). A program in the background of its terminal reads no keys and leaves
// the terminal alone. Standard input that is not a terminal (a pipe, a file)
// is read the same way, its end giving no more keys.
//
// A lone ESC is the key Esc (27). An ESC that begins a sequence (an arrow or
// function key, an Alt combination) is one extended key whose first character
// is 0 and whose second is the PC scan code of the key (Up 72, Down 80, Left
// 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83, F1-F10
// 59-68, F11 133, F12 134), 0 for other sequences. The rest of a sequence is
// awaited for at most sequenceWaitMs after each byte, so a lone ESC is known
// as such that long after it arrives. Other bytes are keys as they come
// (Enter gives 13).
#pragma once

#include <cstdint>

namespace platform::keyboard {

struct Key {
    std::uint8_t first = 0;   // the character; 0 for an extended key
    std::uint8_t second = 0;  // for an extended key, the scan code (0: unknown)
};

inline constexpr std::uint8_t escape = 27;
inline constexpr int sequenceWaitMs = 15;

// Starts and ends the raw mode; ending is also done at exit and on signals.
// keyWaiting() and readKey() begin the session themselves when needed.
void beginSession();
void endSession();

[[nodiscard]] bool keyWaiting();
// Reads the waiting key (call only when keyWaiting() is true; otherwise it
// gives the key {0, 0} at once).
[[nodiscard]] Key readKey();

}  // namespace platform::keyboard

// The keyboard, read without waiting. While a reading session is open, a
// terminal on standard input is in non-canonical, no-echo mode; it is put back
// on every way out (normal end, error, SIGINT, SIGTERM, SIGHUP). A lone ESC is
// the key Esc (27); an escape sequence (arrow, function key) is one extended
// key whose first character is 0.
#pragma once

#include <cstdint>

namespace platform::keyboard {

struct Key {
    std::uint8_t first = 0;   // the character; 0 for an extended key
    std::uint8_t second = 0;  // for an extended key, a code of the sequence
};

inline constexpr std::uint8_t escape = 27;

// Starts and ends the raw mode; ending is also done at exit and on signals.
void beginSession();
void endSession();

[[nodiscard]] bool keyWaiting();
// Reads the waiting key (call only when keyWaiting() is true).
[[nodiscard]] Key readKey();

}  // namespace platform::keyboard

// Holding back the signals that end a program from outside: SIGINT, SIGTERM
// and SIGHUP. While they are held, one that arrives waits, pending; when they
// are released, a pending one takes its usual effect at once. Holding is
// meant for a short stretch that must not be cut in the middle.
//
// Catching them: while the console or the keyboard holds a terminal, the layer
// has handlers for the three and SIGQUIT. By default a stop signal puts the
// terminal back (keyboard mode, colours, cursor) and then ends the program by
// that very signal, as if it had not been caught. A program with an orderly
// end of its own calls catchStopSignals() once instead: from then on SIGINT,
// SIGTERM and SIGHUP only raise a flag, which the program reads with
// stopRequested() and then ends as its normal end does (the layer puts the
// terminal back at exit). A second stop signal after the first ends the
// program at once, terminal put back. Ctrl+Z (SIGTSTP) gives the terminal
// back for the time of the stop and takes it again when the program goes on.
// A signal that was ignored when the program started (nohup, a background
// job) stays ignored. Held signals reach the handlers when they are released.
// The handlers are there, too, while the run has files of its own that a stop
// must remove (see Files of the run); such a stop then ends the program by
// its signal, as an uncaught one would, once the files are gone.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Holds the three signals back from now on, and SIGQUIT and SIGPIPE with
// them, so that neither Ctrl+\ nor a reader of standard output going away can
// cut the stretch (nesting is not counted).
void holdStopSignals() noexcept;
// True when one of the three arrived while held and is waiting.
[[nodiscard]] bool stopSignalPending() noexcept;
// Lets them through again, as they were before holdStopSignals.
void releaseStopSignals() noexcept;

// Holds Ctrl+Z (SIGTSTP) back from now on, so that the program is not stopped
// in the middle of a stretch that must not be left half done; one that
// arrives waits and stops the program when released (nesting is not counted).
void holdStopKey() noexcept;
// Lets it through again, as it was before holdStopKey.
void releaseStopKey() noexcept;

// From now on SIGINT, SIGTERM and SIGHUP raise the flag instead of ending the
// program (see above); so does SIGPIPE, the reader of standard output gone,
// which never ends the program at once.
void catchStopSignals() noexcept;
// True once a stop signal has arrived since catchStopSignals().
[[nodiscard]] bool stopRequested() noexcept;
// The first stop signal that arrived, 0 when none has.
[[nodiscard]] int stopSignal() noexcept;

// Sleeps ms milliseconds on the monotonic clock in one wait, which a caught
// stop signal (see catchStopSignals) cuts short the moment it arrives: one
// that arrived before the call ends it at once, one that is held waits, as
// held signals do. Other signals do not shorten it. True when the whole time
// passed and no stop has been requested.
[[nodiscard]] bool sleepUnlessStopped(std::uint32_t ms) noexcept;

// ---- Files of the run ---------------------------------------------------------------

// A file that the run made for itself and that is of no use once the run ends
// (files.h: createRunFile): a stop signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, also a second one after catchStopSignals) removes
// it before the program ends, as long as path still holds the file of that
// device and inode. At most four at a time; the path is kept as given (up to
// 4095 bytes), so the program must not change its directory meanwhile.
void removeAtStop(std::string_view path, std::uint64_t device, std::uint64_t inode) noexcept;
// From now on a stop signal leaves the file at path.
void keepAtStop(std::string_view path) noexcept;

// For a program that waits in poll() on descriptors of its own, so that a
// stop ends the wait at once with no timer to look at the flag:
// A descriptor that becomes readable when a stop is requested after
// catchStopSignals(), and stays so; -1 before catchStopSignals() (or when it
// could not be made: then only the flag tells).
[[nodiscard]] int stopRequestDescriptor() noexcept;
// A descriptor that is readable while a held stop signal that the program
// does not ignore waits (see holdStopSignals and stopSignalPending); made on
// the first call, -1 when it cannot be made. It is to be used while the
// signals are held.
[[nodiscard]] int heldStopDescriptor() noexcept;

namespace detail {
// For the console and the keyboard: a routine that puts the terminal back
// (async-signal-safe; run on a signal that ends the program and before a Ctrl+Z
// stop) and one that takes it again after the stop (may be null). Installs the
// handlers; at most a few registrations.
void onTerminalRelease(void (*release)() noexcept, void (*retake)() noexcept) noexcept;
// For the console: a routine run on SIGWINCH, the terminal resized
// (async-signal-safe; it only notes the resize). Calls restart.
void onTerminalResize(void (*resized)() noexcept) noexcept;
}  // namespace detail

}  // namespace platform

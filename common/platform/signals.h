// Holding back the signals that end a program from outside: SIGINT, SIGTERM
// and SIGHUP. While they are held, one that arrives waits, pending; when they
// are released, a pending one takes its usual effect at once. Holding is
// meant for a short stretch that must not be cut in the middle.
#pragma once

namespace platform {

// Holds the three signals back from now on (nesting is not counted).
void holdStopSignals() noexcept;
// True when one of the three arrived while held and is waiting.
[[nodiscard]] bool stopSignalPending() noexcept;
// Lets them through again, as they were before holdStopSignals.
void releaseStopSignals() noexcept;

}  // namespace platform

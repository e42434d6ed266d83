/*
 * Wraps the POSIX clock, date and process calls, each function taking one fresh reading and
 * keeping no state between calls.
 */
#include "clock.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace platform {

void sleepMs(std::uint32_t ms) noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec until = now;
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One second at most is carried: 1.7 s plus 600 ms gives 2.3 s.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a sleep cut short by a signal goes on to the same end.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

std::uint64_t monotonicMs() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

LocalDate localDate() noexcept
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return LocalDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

long processId() noexcept
{
    return static_cast<long>(::getpid());
}

}  // namespace platform

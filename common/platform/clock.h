// Time: monotonic sleep, the local calendar date and the own process id.
#pragma once

#include <cstdint>

namespace platform {

// Sleeps at least ms milliseconds on the monotonic clock.
void sleepMs(std::uint32_t ms) noexcept;

// Milliseconds on the monotonic clock, from an arbitrary start.
[[nodiscard]] std::uint64_t monotonicMs() noexcept;

struct LocalDate {
    int day = 1;    // 1..31
    int month = 1;  // 1..12
    int year = 1970;
};
[[nodiscard]] LocalDate localDate() noexcept;

[[nodiscard]] long processId() noexcept;

}  // namespace platform

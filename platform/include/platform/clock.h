// Local time and the millisecond tick counter.
#pragma once

#include <cstdint>

namespace plat {

struct LocalTime {
    int year, month, day;          // month 1..12
    int hour, minute, second, ms;
    int dayOfWeek;                 // 0 = Sunday
};

LocalTime localNow();
// Milliseconds since boot, 32 bits (wraps after 49.7 days).
uint32_t tickCount();

} // namespace plat

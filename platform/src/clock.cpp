/*
 * Reads the system clocks for a broken-down local time and a wrapping millisecond counter.
 */
#include "platform/clock.h"

#include <ctime>

namespace plat {

LocalTime localNow()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm t {};
    ::localtime_r(&secs, &t);
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                     t.tm_sec,         static_cast<int>(ts.tv_nsec / 1000000), t.tm_wday};
}

uint32_t tickCount()
{
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Drops the high bits, so 4294967296 ms gives 0; elapsed time needs unsigned subtraction.
    return static_cast<uint32_t>(ms);
}

} // namespace plat

#include "Runtime/Utilities/ProfileTime.h"

#include <ctime>

namespace
{
struct TimeBase
{
    uint64_t numerator;
    uint64_t denominator;
};

// Ticks are nanoseconds here, so the ratio is 1/1. Read once, safely from any thread.
const TimeBase& GetTimeBase()
{
    static const TimeBase base = { 1, 1 };
    return base;
}
}

uint64_t GetProfileTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void InitTime()
{
    (void)GetTimeBase();
}

uint64_t GetProfileTime(uint64_t ticks)
{
    const TimeBase& base = GetTimeBase();
    return ticks * base.numerator / base.denominator;
}

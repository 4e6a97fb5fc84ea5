#pragma once

#include <cstdint>

struct mach_timebase_info_data_t
{
    uint32_t numer;
    uint32_t denom;
};

// The machine clock in ticks: nanoseconds of the monotonic clock, or of the clock a host installed (the
// headless backend's virtual clock), so that everything timed by it repeats exactly from run to run.
uint64_t mach_absolute_time();
// Ticks are nanoseconds: 1/1. Returns 0.
int mach_timebase_info(mach_timebase_info_data_t* info);

typedef uint64_t (*MachClockSource)();
// Replaces the machine clock; null restores the monotonic clock.
void SetMachClockSource(MachClockSource source);

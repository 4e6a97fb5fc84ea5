/*
 * Serves the machine clock in nanoseconds from a replaceable function pointer held in one atomic,
 * falling back to the monotonic clock while that pointer is null.
 */
#include "Platform/Foundation/MachTime.h"

#include <atomic>
#include <ctime>

namespace
{
std::atomic<MachClockSource> gClockSource{ nullptr };

uint64_t MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}

uint64_t mach_absolute_time()
{
    // Loaded once into a local, so a concurrent switch to null cannot come between the test and
    // the call.
    const MachClockSource source = gClockSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : MonotonicNanoseconds();
}

int mach_timebase_info(mach_timebase_info_data_t* info)
{
    if (info == nullptr)
        return 1;
    info->numer = 1;
    info->denom = 1;
    return 0;
}

void SetMachClockSource(MachClockSource source)
{
    gClockSource.store(source, std::memory_order_release);
}

// The engine's real-time clock over the machine clock. Main thread; no lock.
#include <cstdint>

#include "Platform/Foundation/MachTime.h"
#include "Runtime/Input/TimeManager.h"

double GetTimeSinceStartup()
{
    static bool initialized = false;
    static uint64_t start = 0;
    static double factor = 0.0;
    if (!initialized)
    {
        initialized = true;
        start = mach_absolute_time();
        mach_timebase_info_data_t timebase;
        if (mach_timebase_info(&timebase) == 0 && timebase.denom != 0)
            factor = (double)timebase.numer * 1e-9 / (double)timebase.denom;
    }
    // Signed, so a replaced clock that starts below the first reading gives negative seconds, not a wrap.
    const int64_t elapsed = (int64_t)(mach_absolute_time() - start);
    return (double)elapsed * factor;
}

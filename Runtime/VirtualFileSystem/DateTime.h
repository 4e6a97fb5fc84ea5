#pragma once

#include <cstdint>

// File time: two 16-bit fields (always 0 here) and the seconds since 1970-01-01 UTC.
struct DateTime
{
    uint16_t highWord = 0;
    uint16_t lowWord = 0;
    uint32_t seconds = 0;

    bool operator==(const DateTime& other) const
    {
        return highWord == other.highWord && lowWord == other.lowWord && seconds == other.seconds;
    }
    bool operator!=(const DateTime& other) const { return !(*this == other); }
};

inline void UnixTimeToKorvaTime(uint32_t unixSeconds, DateTime& out)
{
    out.highWord = 0;
    out.lowWord = 0;
    out.seconds = unixSeconds;
}

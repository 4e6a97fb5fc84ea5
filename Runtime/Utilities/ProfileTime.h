#pragma once

#include <cstdint>

// The platform's tick counter: CLOCK_MONOTONIC in nanoseconds.
uint64_t GetProfileTicks();

// Reads the tick-to-nanosecond ratio once.
void InitTime();
// Nanoseconds of a tick count: ticks * numerator / denominator in unsigned 64-bit arithmetic.
uint64_t GetProfileTime(uint64_t ticks);

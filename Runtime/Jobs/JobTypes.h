#pragma once

#include <cstdint>

class JobGroup;

// A job function: (user data, index). Single jobs ignore the index.
typedef void (*JobFunc)(void* userData, unsigned index);
// Runs once after every job of a for-each group has finished.
typedef void (*JobCompletionFunc)(void* userData);

// Priority bits of the scheduling calls.
enum JobPriority
{
    kNormalJobPriority = 0,
    kHighJobPriority = 1 // straight onto the high-priority stack
};

// Names one scheduled group; stays valid after the group finished and its record was reused.
struct JobFence
{
    JobGroup* group; // null = nothing to wait for
    int tag;

    JobFence() : group(nullptr), tag(0) {}
    bool HasGroup() const { return group != nullptr; }
};

// One element of ScheduleDifferentJobsConcurrent.
struct Job
{
    JobFunc jobFunction;
    void* userData;
};

// A slice of an index range.
struct BlockRange
{
    unsigned startIndex;
    unsigned rangeSize;
    unsigned rangesTotal;
};

enum JobFenceState
{
    kJobFenceNotStarted,
    kJobFenceInFlight,
    kJobFenceComplete
};

#pragma once

#include <cstddef>

#include "Runtime/Jobs/JobTypes.h"

// Scheduling: each call first completes the output fence when it still names a group. A dependency is the given
// fence's group; a fence without one depends on nothing. Priority bit 0 = high priority.
void ScheduleJobInternal(JobFence& fence, JobFunc function, void* userData, int priority = kNormalJobPriority);
void ScheduleJobDependsInternal(JobFence& fence, JobFunc function, void* userData, const JobFence& dependsOn,
                                int priority = kNormalJobPriority);

// function(userData, i) for i in 0..count-1; then completion(userData) once, on the thread that finished last.
void ScheduleJobForEachInternal(JobFence& fence, JobFunc function, void* userData, int count,
                                JobCompletionFunc completion, int priority = kNormalJobPriority);
void ScheduleJobForEachDependsInternal(JobFence& fence, JobFunc function, void* userData, int count,
                                      JobCompletionFunc completion, const JobFence& dependsOn,
                                      int priority = kNormalJobPriority);

// A count of 0 schedules nothing and leaves the fence as it was.
void ScheduleDifferentJobsConcurrent(JobFence& fence, const Job* jobs, int count, int priority = kNormalJobPriority);
void ScheduleDifferentJobsConcurrentDepends(JobFence& fence, const Job* jobs, int count, const JobFence& dependsOn,
                                            int priority = kNormalJobPriority);

// Waits for the fence's group, running its remaining jobs on this thread, then clears the fence.
void CompleteFenceInternal(JobFence& fence);
void ClearFenceWithoutSync(JobFence& fence);
JobFenceState GetJobFenceState(const JobFence& fence);

// Job sets: several for-each groups behind one fence.
void BeginJobSet(JobFence& fence, int capacity);
void ScheduleJobForEachJobSetInternal(JobFence& setFence, JobFunc function, void* userData, int count,
                                      const JobFence& dependsOn, JobCompletionFunc completion,
                                      int priority = kNormalJobPriority);
void EndJobSet(JobFence& fence, int priority = kNormalJobPriority);

// Most ranges ConfigureBlockRangesWithMinIndicesPerJob hands out.
const int kMaxBlockRanges = 16;

void ConfigureBlockRanges(BlockRange* ranges, int count, int rangeCount);
// ranges must hold kMaxBlockRanges entries; returns the number of ranges configured.
int ConfigureBlockRangesWithMinIndicesPerJob(BlockRange* ranges, int count, int minIndicesPerJob);

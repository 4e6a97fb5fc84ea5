#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <thread>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"

// Every test runs on a queue with 0 workers (jobs run only on waiting threads) and with 3 workers.
class JobQueueTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override { CreateJobQueue(GetParam()); }
    void TearDown() override { DestroyJobQueue(); }
    bool HasWorkers() const { return GetParam() > 0; }
};

// Ordering that only shows while jobs run on waiting threads alone.
class JobQueueNoWorkersTest : public testing::Test
{
protected:
    void SetUp() override { CreateJobQueue(0); }
    void TearDown() override { DestroyJobQueue(); }
};

// Holds jobs back until the test opens it.
struct Latch
{
    std::atomic<bool> open{ false };
    void Wait() const
    {
        while (!open.load())
            sched_yield();
    }
};

inline std::string WorkerCountName(const testing::TestParamInfo<int>& info)
{
    return std::to_string(info.param) + "Workers";
}

/*
 * Checks that GetGlobalRandomSeed counts up by one from 4920, and that four threads drawing at
 * once get no value twice.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/ParticleSystem/ParticleSystem.h"

namespace
{
// Alone in its program: nothing else has taken a seed yet.
TEST(GetGlobalRandomSeed, HandsOutConsecutiveValuesFrom4920AcrossThreads)
{
    EXPECT_EQ(4920u, GetGlobalRandomSeed());
    EXPECT_EQ(4921u, GetGlobalRandomSeed());

    // Each thread appends only to its own vector, so the recording itself needs no lock.
    std::vector<uint32_t> seen[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&seen, t]() {
            for (int i = 0; i < 1000; ++i)
                seen[t].push_back(GetGlobalRandomSeed());
        });
    for (std::thread& thread : threads)
        thread.join();
    // With 4920 and 4921 gone, the 4 x 1000 threaded draws must fill 4922 to 8921.
    std::vector<bool> taken(4000, false);
    for (const std::vector<uint32_t>& values : seen)
    {
        for (uint32_t value : values)
        {
            ASSERT_GE(value, 4922u);
            ASSERT_LT(value, 4922u + 4000u);
            EXPECT_FALSE(taken[value - 4922u]) << value;
            taken[value - 4922u] = true;
        }
    }
    EXPECT_EQ(4922u + 4000u, GetGlobalRandomSeed());
}
}

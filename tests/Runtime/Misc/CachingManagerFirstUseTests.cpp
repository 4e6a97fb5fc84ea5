/*
 * Lets two threads race for the first call of GetCachingManager and checks that both get the same
 * manager and that its start-up cleans the temporary folder. The race is only real if nothing in
 * the process has called the getter before.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Runtime/Misc/CachingManager.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
TEST(CachingManagerFirstUse, TwoThreadsGetTheOneManagerCreatedOnce)
{
    char pattern[] = "/tmp/korva-cache-once-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path library = pattern;
    // Set before the first call, because creating the manager starts work in this folder.
    shelldouble::Config().libraryDir = library.string();
    // A temporary folder left by an earlier run: start-up deletes it.
    std::filesystem::create_directories(library / "KorvaCache" / "Temp" / "left-over");

    // Each thread writes its own slot and both are joined before reading, so the array needs no
    // lock.
    CachingManager* seen[2] = { nullptr, nullptr };
    std::thread first([&]() { seen[0] = &GetCachingManager(); });
    std::thread second([&]() { seen[1] = &GetCachingManager(); });
    first.join();
    second.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &GetCachingManager());

    Cache& cache = GetCachingManager().GetCurrentCache();
    // Polls for at most 1000 times 5 ms, about five seconds.
    for (int i = 0; i < 1000 && !cache.IsReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(cache.IsReady());
    EXPECT_FALSE(std::filesystem::exists(library / "KorvaCache" / "Temp" / "left-over"));
    EXPECT_TRUE(std::filesystem::is_directory(library / "KorvaCache" / "Shared"));
    std::filesystem::remove_all(library);
}
}

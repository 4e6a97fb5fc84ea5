#include <gtest/gtest.h>

#include <string>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

// Blocks released after shutdown are dropped on purpose; the leak checker must not count them.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace
{
int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct Figures
{
    size_t allocations, allocated, reserved;
    bool operator==(const Figures& o) const
    {
        return allocations == o.allocations && allocated == o.allocated && reserved == o.reserved;
    }
};

Figures Of(BaseAllocator* a)
{
    return { a->GetNumberOfAllocations(), a->GetAllocatedMemorySize(), a->GetReservedMemorySize() };
}

// Releases of a freed block and of an address inside a live one, through the manager: each is logged once and
// changes nothing; the live block keeps its contents and its pool. Nothing may allocate between the valid and the
// second release (the heap would hand the same block out again), so the figures are read into locals first.
void CheckBadReleases(MemoryManager& manager, BaseAllocator* fallback)
{
    char* live = (char*)manager.Allocate(100, 16, kMemDefault);
    ASSERT_EQ(manager.GetAllocatorContainingPtr(live), fallback);
    for (int i = 0; i < 100; ++i)
        live[i] = (char)i;

    for (bool twice : { true, false })
    {
        SCOPED_TRACE(twice ? "double release" : "interior address");
        char* freed = (char*)manager.Allocate(100, 16, kMemDefault);
        testing::internal::CaptureStdout();
        void* bad = live + 48;
        if (twice)
        {
            manager.Deallocate(freed, kMemDefault);
            bad = freed;
        }
        Figures before = Of(fallback);
        manager.Deallocate(bad, kMemDefault);
        Figures after = Of(fallback);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(CountOccurrences(log, "ignoring release"), 1) << log;
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(fallback->CheckIntegrity());
        if (!twice)
            manager.Deallocate(freed, kMemDefault);
    }
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(live[i], (char)i);
    EXPECT_EQ(manager.GetAllocatorContainingPtr(live), fallback);
    size_t count = fallback->GetNumberOfAllocations();
    manager.Deallocate(live, kMemDefault);
    EXPECT_EQ(fallback->GetNumberOfAllocations(), count - 1);
}
}

// The fallback heap serves everything before routing starts and after shutdown; it must refuse what it did not
// hand out in both states.
TEST(FallbackHeapRelease, RefusedBeforeRoutingAndAfterShutdown)
{
    MemoryManager& manager = GetMemoryManager();
    ASSERT_FALSE(manager.IsActive());
    BaseAllocator* fallback = manager.GetFallbackAllocator();
    {
        SCOPED_TRACE("before routing");
        CheckBadReleases(manager, fallback);
    }

    MemoryManager::StaticInitialize();
    ASSERT_TRUE(manager.IsActive());
    manager.FrameMaintenance(true);
    MemoryManager::StaticDestroy();
    ASSERT_FALSE(manager.IsActive());
    {
        SCOPED_TRACE("after shutdown");
        CheckBadReleases(manager, fallback);
    }
}

#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

// Blocks released after shutdown are dropped on purpose; the leak checker must not count them.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// One process, one sequence: the manager before routing starts, while it routes, and after shutdown.
TEST(MemoryManagerLifecycle, FallbackActivationAndShutdown)
{
    MemoryManager& manager = GetMemoryManager();
    ASSERT_FALSE(manager.IsActive());
    BaseAllocator* fallback = manager.GetFallbackAllocator();
    EXPECT_EQ(manager.GetAllocatorCount(), 0);
    EXPECT_EQ(manager.GetAllocator(kMemBaseObject), fallback);

    // Before: everything comes from the fallback heap; temporary labels are counted.
    int countBefore = manager.GetTempAllocationsBeforeActivation();
    char* early = (char*)manager.Allocate(100, 16, kMemDefault);
    void* temporary = manager.Allocate(64, 16, kMemTempAlloc);
    void* overflow = manager.Allocate(64, 16, kMemTempOverflow);
    char* moving = (char*)manager.Allocate(300, 16, kMemBaseObject);
    int* fromNew = new int(3);
    for (const void* p : { (const void*)early, (const void*)temporary, (const void*)overflow, (const void*)moving,
                           (const void*)fromNew })
        EXPECT_EQ(manager.GetAllocatorContainingPtr(p), fallback);
    EXPECT_EQ(manager.GetTempAllocationsBeforeActivation(), countBefore + 2);
    manager.Deallocate(temporary, kMemTempAlloc);
    EXPECT_EQ(manager.GetTempAllocationsBeforeActivation(), countBefore + 1);
    std::memset(moving, 0x33, 300);
    size_t fallbackCount = fallback->GetNumberOfAllocations();

    // Routing starts.
    MemoryManager::StaticInitialize();
    ASSERT_TRUE(manager.IsActive());
    EXPECT_EQ(manager.GetAllocatorCount(), 6);
    EXPECT_STREQ(manager.GetAllocator(kMemBaseObject)->GetName(), "ALLOC_GAMEOBJECT");

    // Early blocks are released by their owner, whatever the label's allocator now is.
    manager.Deallocate(early, kMemDefault);
    manager.Deallocate(overflow, kMemTempOverflow);
    delete fromNew;
    EXPECT_EQ(fallback->GetNumberOfAllocations(), fallbackCount - 3);
    EXPECT_EQ(manager.GetTempAllocationsBeforeActivation(), countBefore + 1) << "counted only before routing";

    // An early block reallocated under its label moves to the label's allocator.
    char* moved = (char*)manager.Reallocate(moving, 400, 16, kMemBaseObject);
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(manager.GetAllocatorContainingPtr(moved)->GetName(), "ALLOC_GAMEOBJECT");
    EXPECT_EQ(moved[299], 0x33);
    EXPECT_EQ(fallback->GetNumberOfAllocations(), fallbackCount - 4);
    manager.Deallocate(moved, kMemBaseObject);

    void* late = manager.Allocate(64, 16, kMemTexture);

    // Shutdown: every label goes back to the fallback heap.
    manager.FrameMaintenance(true);
    MemoryManager::StaticDestroy();
    EXPECT_FALSE(manager.IsActive());
    EXPECT_EQ(manager.GetAllocatorCount(), 0);
    for (MemLabelId label : { kMemDefault, kMemNewDelete, kMemBaseObject, kMemTexture, kMemTempAlloc })
        EXPECT_EQ(manager.GetAllocator(label), fallback) << MemLabelName[label];
    void* after = manager.Allocate(64, 16, kMemTexture);
    EXPECT_EQ(manager.GetAllocatorContainingPtr(after), fallback);
    manager.Deallocate(after, kMemTexture);
    // A block of a destroyed allocator is simply dropped.
    manager.Deallocate(late, kMemTexture);
    EXPECT_EQ(manager.Reallocate(late, 128, 16, kMemTexture), nullptr);
}

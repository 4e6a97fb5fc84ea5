#pragma once

#include <gtest/gtest.h>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

// Starts label routing once for the whole process (tests run on the main thread) and never stops it.
class ActiveMemoryManager : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        ASSERT_TRUE(GetMemoryManager().IsActive());
    }

    static MemoryManager& Manager() { return GetMemoryManager(); }
    static BaseAllocator* Allocator(MemLabelId label) { return GetMemoryManager().GetAllocator(label); }
    static BaseAllocator* Owner(const void* p) { return GetMemoryManager().GetAllocatorContainingPtr(p); }
};

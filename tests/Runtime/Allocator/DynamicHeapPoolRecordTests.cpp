// The pooled heap over a low-level allocator that keeps account: every block it is given back must be one it
// handed out, with the size it handed it out with. The heap's template code is compiled here for that allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "Runtime/Allocator/DynamicHeapAllocator.cpp"

namespace
{
struct AccountedLowLevel
{
    static std::map<void*, size_t>& Live()
    {
        static std::map<void*, size_t> s_Live;
        return s_Live;
    }
    static int& StrayFrees()
    {
        static int s_Count = 0;
        return s_Count;
    }
    static void* Malloc(size_t size)
    {
        void* block = std::malloc(size);
        if (block != nullptr)
            Live()[block] = size;
        return block;
    }
    static void* Realloc(void* ptr, size_t size, size_t oldSize)
    {
        Free(ptr, oldSize);
        void* block = std::realloc(ptr, size);
        if (block != nullptr)
            Live()[block] = size;
        return block;
    }
    static void Free(void* ptr, size_t size)
    {
        if (ptr == nullptr)
            return;
        const std::map<void*, size_t>::iterator found = Live().find(ptr);
        if (found == Live().end() || found->second != size)
        {
            // Not handed out here (or not with that size): leave it alone rather than free foreign memory.
            ++StrayFrees();
            return;
        }
        Live().erase(found);
        std::free(ptr);
    }
};
}

template class DynamicHeapAllocator<AccountedLowLevel>;

namespace
{
TEST(DynamicHeapPoolRecords, PoolRecordsGoBackToTheAllocatorTheyCameFrom)
{
    AccountedLowLevel::StrayFrees() = 0;
    {
        DynamicHeapAllocator<AccountedLowLevel> heap(64 * 1024, 0, true, "ACCOUNTED");
        // Two pools' worth of small blocks, a large one, then everything back: emptied pools are released.
        std::vector<void*> blocks;
        for (int i = 0; i < 40; ++i)
            blocks.push_back(heap.Allocate(2048, 16));
        void* large = heap.Allocate(100 * 1024, 16);
        ASSERT_NE(large, nullptr);
        EXPECT_GE(heap.GetPoolCount(), 2);
        for (void* block : blocks)
        {
            ASSERT_NE(block, nullptr);
            heap.Deallocate(block);
        }
        heap.Deallocate(large);
        // And a pool still in use when the heap goes.
        ASSERT_NE(heap.Allocate(64, 16), nullptr);
        EXPECT_GE(heap.GetPoolCount(), 1);
    }
    EXPECT_EQ(AccountedLowLevel::StrayFrees(), 0);
    EXPECT_TRUE(AccountedLowLevel::Live().empty()) << AccountedLowLevel::Live().size() << " blocks kept";
}
}

/*
 * Stresses the manager from six threads that allocate, reallocate, release and exchange blocks
 * under eight labels. Each block is filled with a tag byte that is checked before the block is
 * resized or given up, so overlapping or damaged blocks show up as faults. Blocks can pass through
 * a mutex-guarded exchange and be released by a thread other than the one that allocated them.
 * Faults are counted per thread and checked on the main thread after the joins, once the leftovers
 * in the exchange are released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
// A block has one holder at a time, either a thread's live list or the exchange, and that holder
// must release it.
struct Block
{
    unsigned char* p;
    size_t size;
    MemLabelId label;
    unsigned char tag;
};

bool Intact(const Block& b)
{
    // Samples the first, middle and last byte, for example 0, 2 and 4 of a 5-byte block. The size
    // test comes first because size - 1 would wrap for an empty block.
    return b.size == 0 || (b.p[0] == b.tag && b.p[b.size / 2] == b.tag && b.p[b.size - 1] == b.tag);
}

// Blocks handed from one thread to be released by another.
struct Exchange
{
    std::mutex mutex;
    std::vector<Block> blocks;
};
}

typedef ActiveMemoryManager MemoryManagerThreadTest;

TEST_F(MemoryManagerThreadTest, ThreadsAllocateAndReleaseAcrossLabels)
{
    const MemLabelId labels[] = { kMemDefault, kMemNewDelete, kMemBaseObject, kMemTexture, kMemProfiler,
                                  kMemTempAlloc, kMemTempJobAlloc, kMemString };
    const int kThreads = 6;
    const int kOperations = 6000;
    BaseAllocator* gameObject = Allocator(kMemBaseObject);
    BaseAllocator* gfx = Allocator(kMemTexture);
    size_t gameObjectBefore = gameObject->GetNumberOfAllocations();
    size_t gfxBefore = gfx->GetNumberOfAllocations();

    Exchange exchange;
    // Each thread writes only its own element, which needs no lock with int. A vector of bool
    // would pack several flags into one word and make these writes race.
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The index is captured by value because the loop changes it. The other captures are
        // references and stay valid because the threads are joined before the test returns.
        threads.emplace_back([&, t] {
            MemoryManager& manager = GetMemoryManager();
            manager.ThreadInitialize(0);
            // Fixed seeds give each thread the same random numbers in each run, so only the
            // interleaving varies.
            std::mt19937 random(100 + t);
            std::vector<Block> live;
            for (int i = 0; i < kOperations; ++i)
            {
                int op = random() % 10;
                // Of ten values, 0 to 3 allocate, 4 and 5 reallocate, 6 and 7 hand over, and 8 and
                // 9 release. An empty live list forces an allocation, which also keeps the modulo
                // below from dividing by zero.
                if (op < 4 || live.empty())
                {
                    MemLabelId label = labels[random() % (sizeof(labels) / sizeof(labels[0]))];
                    // About one request in twenty is large, 40,000 to 339,999 bytes; the others
                    // are 1 to 2,000.
                    size_t size = random() % 20 == 0 ? 40000 + random() % 300000 : 1 + random() % 2000;
                    size_t align = size_t(4) << (random() % 5);
                    Block b = { (unsigned char*)manager.Allocate(size, align, label), size, label,
                                (unsigned char)(t * 31 + i) };
                    if (b.p == nullptr || (uintptr_t)b.p % MemoryManager::RoundAlignment(align) != 0)
                    {
                        ++faults[t];
                        continue;
                    }
                    std::memset(b.p, b.tag, size);
                    live.push_back(b);
                }
                else
                {
                    size_t index = random() % live.size();
                    Block b = live[index];
                    // The block leaves the list before anything else happens to it, so it cannot
                    // be released twice.
                    live.erase(live.begin() + index);
                    if (!Intact(b))
                        ++faults[t];
                    if (op < 6)
                    {
                        // Grow or shrink, sometimes under another label.
                        MemLabelId label = random() % 3 == 0 ? labels[random() % 8] : b.label;
                        size_t size = 1 + random() % 5000;
                        unsigned char* q = (unsigned char*)manager.Reallocate(b.p, size, 16, label);
                        // Checks the last byte both sizes share: shrinking from 2,000 to 700 reads
                        // q[699]. Sizes here are at least 1, so the index cannot wrap.
                        if (q == nullptr || q[std::min(size, b.size) - 1] != b.tag)
                        {
                            ++faults[t];
                            continue;
                        }
                        // Growth adds undefined bytes, so the whole block is filled again before
                        // Intact can check it at its new size.
                        std::memset(q, b.tag, size);
                        live.push_back({ q, size, label, b.tag });
                    }
                    else if (op < 8 && b.label != kMemTempAlloc)
                    {
                        // A thread's temporary stack is its own: its blocks are not handed over.
                        std::lock_guard<std::mutex> lock(exchange.mutex);
                        exchange.blocks.push_back(b);
                    }
                    else
                        manager.Deallocate(b.p, b.label);
                }
                if (i % 50 == 0)
                {
                    // Release what others handed over, and use the global new for a while.
                    std::vector<Block> taken;
                    {
                        std::lock_guard<std::mutex> lock(exchange.mutex);
                        // Swapping the list out keeps the lock short; checking and releasing
                        // happen without it.
                        taken.swap(exchange.blocks);
                    }
                    for (const Block& b : taken)
                    {
                        if (!Intact(b))
                            ++faults[t];
                        manager.Deallocate(b.p, b.label);
                    }
                    std::vector<std::string> words(20, std::string(100, 'w'));
                    if (words.back().size() != 100)
                        ++faults[t];
                }
            }
            for (const Block& b : live)
            {
                if (!Intact(b))
                    ++faults[t];
                manager.Deallocate(b.p, b.label);
            }
            // Runs last, after the live blocks, including those on this thread's temporary stack,
            // have been released.
            manager.ThreadCleanup();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // No lock is needed after the joins. These are blocks handed over after the last time a thread
    // emptied the exchange.
    for (const Block& b : exchange.blocks)
        Manager().Deallocate(b.p, b.label);

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    // The new and delete allocator is not compared, because the vectors above still hold memory
    // from it at this point.
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), gameObjectBefore);
    EXPECT_EQ(gfx->GetNumberOfAllocations(), gfxBefore);
    EXPECT_TRUE(Manager().IsActive());
}

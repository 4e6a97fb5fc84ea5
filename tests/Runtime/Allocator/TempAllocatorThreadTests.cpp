/*
 * Checks temporary memory as callers reach it, through the KORVA macros and the global memory
 * manager, with several threads at work. Each worker publishes its own stack, waits for a common
 * start, then mixes stack, overflow and job allocations and counts faults in its own record. The
 * main thread compares stacks and reserved sizes while the workers wait, and reads their results
 * only after they exit. The other tests cover the text statistics and the main thread's own stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Threads/Thread.h"
#include "tests/Runtime/Allocator/MemoryManagerTestFixture.h"

namespace
{
typedef TLSAllocator<StackAllocator> ThreadTempAllocator;

ThreadTempAllocator* TempAllocator()
{
    return static_cast<ThreadTempAllocator*>(GetMemoryManager().GetFrameTempAllocator());
}

// The overview line of one allocator.
std::string OverviewLine(const char* name)
{
    char text[4096];
    size_t length = GetMemoryManager().PrintShortMemoryStats(text, sizeof(text), 0);
    std::string overview(text, length);
    // The brackets are part of the search so that a name which is merely a piece of a longer one
    // does not match.
    size_t at = overview.find(std::string("[ ") + name + " ]");
    if (at == std::string::npos)
        return std::string();
    // On a last line without a newline, find returns npos; the count is then huge and substr stops
    // at the end of the text.
    return overview.substr(at, overview.find('\n', at) - at);
}

typedef ActiveMemoryManager TempAllocatorThreadTest;

TEST_F(TempAllocatorThreadTest, JobTemporariesShowInTheMemoryOverview)
{
    void* blocks[3];
    for (void*& p : blocks)
        p = KORVA_MALLOC(kMemTempJobAlloc, 1000);
    // Each takes size + alignment + 11 bytes of the first 256 KiB block.
    EXPECT_NE(OverviewLine("ALLOC_TEMP_JOB").find("used: 3081B"), std::string::npos) << OverviewLine("ALLOC_TEMP_JOB");
    EXPECT_NE(OverviewLine("ALLOC_TEMP_JOB").find("reserved: 262144B"), std::string::npos);
    for (void* p : blocks)
        KORVA_FREE(kMemTempJobAlloc, p);
    EXPECT_NE(OverviewLine("ALLOC_TEMP_JOB").find("used: 0B"), std::string::npos) << OverviewLine("ALLOC_TEMP_JOB");
}

// The two atomics are shared by the workers, while the remaining fields belong to one worker each.
// Those are plain fields: the stack pointer may be read once ready has counted the worker, the
// other results only after its thread has ended.
struct WorkerData
{
    std::atomic<int>* ready;
    std::atomic<bool>* go;
    StackAllocator* stack;
    size_t blockSizeAfterMaintenance;
    int faults;
};

// Samples the first, middle and last byte; the size must not be 0, or size - 1 would wrap around.
bool Check(const unsigned char* p, size_t size, unsigned char tag)
{
    return p[0] == tag && p[size / 2] == tag && p[size - 1] == tag;
}

void* TemporaryWork(void* userData)
{
    WorkerData* d = static_cast<WorkerData*>(userData);
    MemoryManager& manager = GetMemoryManager();
    // Stored before ready is raised, because the main thread reads the pointer as soon as the
    // count is complete.
    d->stack = TempAllocator()->GetCurrentAllocator();
    ++*d->ready;
    while (!d->go->load())
        Thread::Sleep(0.001);

    BaseAllocator* job = manager.GetAllocator(kMemTempJobAlloc);
    for (int i = 0; i < 200; ++i)
    {
        // The tag runs from 1 to 200, so tag + 2 reaches 202 at most and still fits a byte. The
        // three blocks get different values, which makes an overlap between them visible.
        unsigned char tag = (unsigned char)(i + 1);
        // 20,000 bytes fit the 64 KiB stack; the next 50,000 overflow into the job allocator.
        unsigned char* a = (unsigned char*)KORVA_MALLOC(kMemTempAlloc, 20000);
        unsigned char* b = (unsigned char*)KORVA_MALLOC(kMemTempAlloc, 50000);
        unsigned char* c = (unsigned char*)KORVA_MALLOC(kMemTempJobAlloc, 3000);
        if (!a || !b || !c)
        {
            ++d->faults;
            continue;
        }
        // Ownership is looked up in the first round only. The second block was requested as
        // thread-temporary memory, yet its owner is the job allocator because it overflowed.
        bool ownersRight = i > 0 || (manager.GetAllocatorContainingPtr(a) == TempAllocator() &&
                                     manager.GetAllocatorContainingPtr(b) == job &&
                                     manager.GetAllocatorContainingPtr(c) == job);
        if (!ownersRight)
            ++d->faults;
        std::memset(a, tag, 20000);
        std::memset(b, tag + 1, 50000);
        std::memset(c, tag + 2, 3000);
        // The pause between filling and checking gives the other threads time to write into these
        // blocks if memory were shared by mistake.
        Thread::Sleep(0.0001);
        if (!Check(a, 20000, tag) || !Check(b, 50000, tag + 1) || !Check(c, 3000, tag + 2))
            ++d->faults;
        KORVA_FREE(kMemTempJobAlloc, c);
        KORVA_FREE(kMemTempAlloc, a); // out of order: marked, popped below
        KORVA_FREE(kMemTempAlloc, b);
    }
    // Empty again: the stack grows to hold what overflowed.
    manager.ThreadTempAllocFrameMaintenance();
    // The overflow is released in each round, so its peak is 50,000 bytes and not the sum of the
    // rounds: 65,536 + 50,000 = 115,536 rounds up to two blocks of 64 KiB, or 131,072.
    d->blockSizeAfterMaintenance = d->stack->GetBlockSize();
    return nullptr;
}

TEST_F(TempAllocatorThreadTest, ThreadsGetTheirOwnStacksAndGiveThemBack)
{
    const int kThreads = 4;
    ThreadTempAllocator* temp = TempAllocator();
    BaseAllocator* job = Allocator(kMemTempJobAlloc);
    size_t mainReserved = temp->GetReservedMemorySize();
    EXPECT_EQ(mainReserved, MemoryManager::kMainThreadTempBlockSize);

    std::atomic<int> ready(0);
    std::atomic<bool> go(false);
    Thread threads[kThreads];
    WorkerData data[kThreads];
    for (int t = 0; t < kThreads; ++t)
    {
        data[t] = WorkerData{ &ready, &go, nullptr, 0, 0 };
        threads[t].SetName("TempWorker");
        ASSERT_TRUE(threads[t].Run(TemporaryWork, &data[t]));
    }
    // The workers hold still after this until go is set, so the reserved size and the stack
    // pointers can be compared without a race.
    while (ready.load() < kThreads)
        Thread::Sleep(0.001);

    // Every thread has a 64 KiB stack of its own, counted by the thread-temporary allocator.
    EXPECT_EQ(temp->GetReservedMemorySize(), mainReserved + kThreads * MemoryManager::kThreadTempBlockSize);
    for (int t = 0; t < kThreads; ++t)
    {
        ASSERT_NE(data[t].stack, nullptr);
        EXPECT_NE(data[t].stack, temp->GetCurrentAllocator());
        for (int u = 0; u < t; ++u)
            EXPECT_NE(data[t].stack, data[u].stack);
    }
    go = true;
    // Joining comes before the results are read, and the workers also use the local atomics and
    // records until they end.
    for (Thread& thread : threads)
        thread.WaitForExit();

    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(data[t].faults, 0) << "thread " << t;
        EXPECT_EQ(data[t].blockSizeAfterMaintenance, 128u * 1024);
    }
    // The threads' stacks are gone and nothing temporary is left.
    EXPECT_EQ(temp->GetReservedMemorySize(), mainReserved);
    EXPECT_EQ(temp->GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(temp->GetNumberOfAllocations(), 0u);
    EXPECT_EQ(job->GetNumberOfAllocations(), 0u);
    EXPECT_EQ(job->GetAllocatedMemorySize(), 0u);
    EXPECT_NE(OverviewLine("ALLOC_TEMP_JOB").find("used: 0B"), std::string::npos) << OverviewLine("ALLOC_TEMP_JOB");
}

TEST_F(TempAllocatorThreadTest, MainThreadTemporariesUseItsStack)
{
    ThreadTempAllocator* temp = TempAllocator();
    StackAllocator* stack = temp->GetCurrentAllocator();
    ASSERT_NE(stack, nullptr);
    // Differences from this value are compared, so the test does not rely on the stack being empty
    // at the start.
    size_t before = temp->GetAllocatedMemorySize();

    char* p = (char*)KORVA_MALLOC(kMemTempAlloc, 1000);
    EXPECT_EQ(stack->GetLastAllocation(), p);
    EXPECT_EQ(temp->GetAllocatedMemorySize(), before + 1000);
    p = (char*)KORVA_REALLOC(kMemTempAlloc, p, 2000); // the top entry grows in place
    EXPECT_EQ(stack->GetLastAllocation(), p);
    EXPECT_EQ(temp->GetPtrSize(p), 2000u);
    KORVA_FREE(kMemTempAlloc, p);
    EXPECT_EQ(temp->GetAllocatedMemorySize(), before);

    // A stack is resized only when it is empty.
    GetMemoryManager().SetTempAllocatorSize(0x40000);
    EXPECT_EQ(stack->GetBlockSize(), 0x40000u);
}
} // namespace

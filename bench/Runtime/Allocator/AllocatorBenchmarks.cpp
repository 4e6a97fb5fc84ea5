/*
 * Measures what allocating and freeing costs through several routes: the engine's memory manager
 * under different labels, global new and delete, a heap allocator used directly, and malloc. The
 * simple benchmarks share one shape: fill 256 slots, then release them in the same order. Two
 * others replay a recorded mix, expanded once into a fixed script, so that the manager and malloc
 * go through the same sequence of steps. main initializes the memory manager before any benchmark
 * runs, because the benchmark bodies fetch it without checking.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/Runtime/Allocator/EngineAllocationMix.h"

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
// Allocate and release a batch of blocks under one label.
void LabelAllocateFree(benchmark::State& state, MemLabelId label)
{
    const size_t size = (size_t)state.range(0);
    // Sized before the timed loop, so that the bookkeeping array itself is not part of the
    // measurement.
    std::vector<void*> blocks(256);
    MemoryManager& manager = GetMemoryManager();
    for (auto _ : state)
    {
        for (void*& p : blocks)
            p = manager.Allocate(size, 16, label);
        for (void* p : blocks)
            manager.Deallocate(p, label);
    }
    // One item is one block, so an allocation and its release count together.
    state.SetItemsProcessed(state.iterations() * (int64_t)blocks.size());
}

void BM_DefaultLabel(benchmark::State& state) { LabelAllocateFree(state, kMemDefault); }
void BM_NewDeleteLabel(benchmark::State& state) { LabelAllocateFree(state, kMemNewDelete); }
void BM_TempAllocLabel(benchmark::State& state) { LabelAllocateFree(state, kMemTempAlloc); }

void BM_GlobalNewDelete(benchmark::State& state)
{
    std::vector<char*> blocks(256);
    for (auto _ : state)
    {
        for (char*& p : blocks)
            p = new char[state.range(0)];
        for (char* p : blocks)
            delete[] p;
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)blocks.size());
}

void BM_DynamicHeap(benchmark::State& state)
{
    // Each iteration returns all its blocks, so the next one starts with whatever memory this heap
    // keeps when nothing is allocated from it.
    DynamicHeapAllocator<LowLevelAllocator> heap(1024 * 1024, 0, true, "bench");
    std::vector<void*> blocks(256);
    for (auto _ : state)
    {
        for (void*& p : blocks)
            p = heap.Allocate((size_t)state.range(0), 16);
        for (void* p : blocks)
            heap.Deallocate(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)blocks.size());
}

// The system heap, for comparison.
void BM_SystemMalloc(benchmark::State& state)
{
    std::vector<void*> blocks(256);
    for (auto _ : state)
    {
        for (void*& p : blocks)
            p = std::malloc((size_t)state.range(0));
        for (void* p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)blocks.size());
}

// The recorded engine mix as a fixed script: blocks in a shuffled order, each released once its lifetime has
// passed, the rest at the end.
struct MixStep
{
    // Index of the block in the shuffled order. One pass of the script allocates each slot once
    // and later releases it once.
    uint32_t slot;
    int label;
    // Recorded sizes must be non-zero, since a zero would be replayed as a release.
    uint32_t size; // 0: release the slot
};

struct MixScript
{
    std::vector<MixStep> steps;
    uint32_t blocks = 0;
};

// Built on the first call. C++ lets one thread initialize a local static while others wait, which
// the four-thread runs rely on.
const MixScript& GetMixScript()
{
    static const MixScript script = [] {
        struct Block { int label; uint32_t size; uint32_t lifetime; };
        std::vector<Block> blocks;
        for (const EngineAllocationMixRow& row : kEngineAllocationMix)
            for (uint32_t i = 0; i < row.count; ++i)
                blocks.push_back({ row.label, row.size, row.lifetime });
        // A constant seed gives the same order in each run, so results can be compared.
        uint64_t seed = 0x2545F4914F6CDD1Dull;
        // Fisher-Yates shuffle from the back. It needs at least one block, as size() - 1 wraps for
        // an empty list.
        for (size_t i = blocks.size() - 1; i > 0; --i)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(blocks[i], blocks[(size_t)(seed >> 33) % (i + 1)]);
        }
        MixScript s;
        s.blocks = (uint32_t)blocks.size();
        // releases[t] holds the slots to free just before block t is allocated.
        std::vector<std::vector<uint32_t> > releases(blocks.size() + 1);
        std::vector<bool> released(blocks.size(), false);
        for (uint32_t i = 0; i < s.blocks; ++i)
        {
            for (uint32_t slot : releases[i])
            {
                s.steps.push_back({ slot, blocks[slot].label, 0 });
                released[slot] = true;
            }
            s.steps.push_back({ i, blocks[i].label, blocks[i].size });
            // Lifetime counts the allocations that follow a block. Block 5 with lifetime 2 is due
            // at 8: blocks 6 and 7 are allocated first, then 5 is released, then 8 is allocated.
            // The 64-bit sum cannot wrap.
            uint64_t due = blocks[i].lifetime == kKeptToTheEnd ? blocks.size() : (uint64_t)i + 1 + blocks[i].lifetime;
            if (due < blocks.size())
                releases[due].push_back(i);
        }
        for (uint32_t i = 0; i < s.blocks; ++i)
        {
            // Covers blocks kept to the end and those due past the last allocation, so a pass
            // leaves nothing allocated and can be repeated.
            if (!released[i])
                s.steps.push_back({ i, blocks[i].label, 0 });
        }
        return s;
    }();
    return script;
}

// Threads other than the main one get a temporary stack for the run, as engine threads do.
struct BenchThreadScope
{
    // Remembered so that the destructor undoes only a setup made by this object.
    bool owns;
    BenchThreadScope() : owns(!GetMemoryManager().GetFrameTempAllocator()->IsAssigned())
    {
        if (owns)
            GetMemoryManager().ThreadInitialize(0);
    }
    ~BenchThreadScope()
    {
        if (owns)
            GetMemoryManager().ThreadCleanup();
    }
};

void BM_EngineMixManager(benchmark::State& state)
{
    const MixScript& script = GetMixScript();
    std::vector<void*> slots(script.blocks);
    BenchThreadScope scope;
    MemoryManager& manager = GetMemoryManager();
    for (auto _ : state)
    {
        for (const MixStep& step : script.steps)
        {
            if (step.size != 0)
                slots[step.slot] = manager.Allocate(step.size, 16, step.label);
            else
                manager.Deallocate(slots[step.slot], step.label);
        }
        // Runs once per pass, when the script has released all its blocks.
        manager.ThreadTempAllocFrameMaintenance();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)script.blocks);
}

void BM_EngineMixSystem(benchmark::State& state)
{
    const MixScript& script = GetMixScript();
    std::vector<void*> slots(script.blocks);
    for (auto _ : state)
    {
        for (const MixStep& step : script.steps)
        {
            if (step.size != 0)
                slots[step.slot] = std::malloc(step.size);
            else
                std::free(slots[step.slot]);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)script.blocks);
}
}

// Each thread has its own slots but shares the script and the manager. Real time makes the rate
// follow the wall clock, not CPU time.
BENCHMARK(BM_EngineMixManager)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_EngineMixSystem)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabel)->Arg(64)->Arg(4096);
BENCHMARK(BM_NewDeleteLabel)->Arg(64)->Arg(4096);
BENCHMARK(BM_TempAllocLabel)->Arg(64);
BENCHMARK(BM_GlobalNewDelete)->Arg(64)->Arg(4096);
BENCHMARK(BM_DynamicHeap)->Arg(64)->Arg(4096);
BENCHMARK(BM_SystemMalloc)->Arg(64)->Arg(4096);

int main(int argc, char** argv)
{
    MemoryManager::StaticInitialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

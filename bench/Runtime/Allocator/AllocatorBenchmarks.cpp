#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
// Allocate and release a batch of blocks under one label.
void LabelAllocateFree(benchmark::State& state, MemLabelId label)
{
    const size_t size = (size_t)state.range(0);
    std::vector<void*> blocks(256);
    MemoryManager& manager = GetMemoryManager();
    for (auto _ : state)
    {
        for (void*& p : blocks)
            p = manager.Allocate(size, 16, label);
        for (void* p : blocks)
            manager.Deallocate(p, label);
    }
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
}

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

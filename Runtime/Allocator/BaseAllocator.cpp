#include "Runtime/Allocator/BaseAllocator.h"

namespace
{
constinit std::atomic<int> s_NextAllocatorIdentifier{ 0 };
}

BaseAllocator::BaseAllocator(const char* name)
    : m_Name(name)
    , m_AllocatorIdentifier(s_NextAllocatorIdentifier.fetch_add(1) + 1)
    , m_Statistics{}
{
}

bool BaseAllocator::TryDeallocate(void* ptr)
{
    if (!Contains(ptr))
        return false;
    Deallocate(ptr);
    return true;
}

void BaseAllocator::AddAllocated(size_t bytes)
{
    size_t now = m_Statistics.m_TotalAllocatedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    size_t peak = m_Statistics.m_PeakAllocatedBytes.load(std::memory_order_relaxed);
    while (now > peak && !m_Statistics.m_PeakAllocatedBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}

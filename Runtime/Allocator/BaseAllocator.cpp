/*
 * Numbers allocators from 1 in construction order and supplies a default TryDeallocate that
 * releases only pointers the allocator reports containing.
 */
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

#pragma once

// A counting kit allocator installed for a test's scope; the one installed before comes back after.
#include "Platform/GIKit/GeoBase.h"

class ScopedKitAllocator
{
public:
    ScopedKitAllocator() : m_Previous(Geo::GetMemoryAllocator()) { Geo::SetMemoryAllocator(&m_Allocator); }
    ~ScopedKitAllocator() { Geo::SetMemoryAllocator(m_Previous); }
    ScopedKitAllocator(const ScopedKitAllocator&) = delete;
    ScopedKitAllocator& operator=(const ScopedKitAllocator&) = delete;

    Geo::AnsiAllocator m_Allocator;

private:
    Geo::MemoryAllocator* m_Previous;
};

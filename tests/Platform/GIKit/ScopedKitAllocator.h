#pragma once

// A counting kit allocator installed for a test's scope.
#include "Platform/GIKit/GeoBase.h"

class ScopedKitAllocator
{
public:
    ScopedKitAllocator() { Geo::SetMemoryAllocator(&m_Allocator); }
    ~ScopedKitAllocator() { Geo::SetMemoryAllocator(nullptr); }
    ScopedKitAllocator(const ScopedKitAllocator&) = delete;
    ScopedKitAllocator& operator=(const ScopedKitAllocator&) = delete;

    Geo::AnsiAllocator m_Allocator;
};

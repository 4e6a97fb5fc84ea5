#pragma once

// Standard containers whose storage lives on the collected heap, for script objects that keep script
// references in containers: the collector scans the storage (pointer-free element types excepted) as long as
// the owning script object refers to it. Construct such members in place in the class's constructor; storage
// is reclaimed by the collector, not by the container.

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace brannoc
{

template<class T>
struct GCAllocator
{
    typedef T value_type;

    GCAllocator() noexcept = default;
    template<class U>
    GCAllocator(const GCAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        constexpr bool kPointerFree = std::is_arithmetic_v<T> || std::is_enum_v<T>;
        void* memory = AllocateCollected(count * sizeof(T), kPointerFree);
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T*, size_t) noexcept {}

    template<class U>
    bool operator==(const GCAllocator<U>&) const noexcept
    {
        return true;
    }
    template<class U>
    bool operator!=(const GCAllocator<U>&) const noexcept
    {
        return false;
    }
};

template<class T>
using GCVector = std::vector<T, GCAllocator<T>>;

} // namespace brannoc

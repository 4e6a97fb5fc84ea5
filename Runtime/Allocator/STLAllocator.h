#pragma once

#include <cstddef>

#include "Runtime/Allocator/MemoryMacros.h"

// Standard-library allocator counted under a fixed memory label number (not the run-time constant, so it is
// usable in types declared before labels are initialised).
template<class T, int Label = 58 /* STL */, int Align = 16>
class stl_allocator
{
public:
    typedef T value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;

    template<class U> struct rebind { typedef stl_allocator<U, Label, Align> other; };

    stl_allocator() noexcept = default;
    template<class U> stl_allocator(const stl_allocator<U, Label, Align>&) noexcept {}

    T* allocate(size_t n)
    {
        return static_cast<T*>(malloc_internal(n * sizeof(T), Align, Label, 0, __FILE__, __LINE__));
    }
    void deallocate(T* p, size_t) noexcept { free_alloc_internal(p, Label); }

    template<class U> bool operator==(const stl_allocator<U, Label, Align>&) const noexcept { return true; }
    template<class U> bool operator!=(const stl_allocator<U, Label, Align>&) const noexcept { return false; }
};

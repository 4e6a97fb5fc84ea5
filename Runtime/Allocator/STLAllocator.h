#pragma once

#include <cstddef>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"

// Throws std::bad_array_new_length after logging a request of count elements of elementSize bytes whose size
// does not fit in size_t.
[[noreturn]] void StlAllocatorSizeOverflow(size_t count, size_t elementSize);

// Standard-library allocator counted under a fixed memory label number (not the run-time constant, so it is
// usable in types declared before labels are initialised). Keeps the standard contract of the global operator
// new: a request that cannot be served throws std::bad_alloc, never returns null.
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

    static constexpr size_t max_size() noexcept { return size_t(-1) / sizeof(T); }

    T* allocate(size_t n)
    {
        if (n > max_size())
            StlAllocatorSizeOverflow(n, sizeof(T));
        void* p = malloc_internal(n * sizeof(T), Align, Label, 0, __FILE__, __LINE__);
        // The out-of-memory report has been logged by the manager.
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { free_alloc_internal(p, Label); }

    template<class U> bool operator==(const stl_allocator<U, Label, Align>&) const noexcept { return true; }
    template<class U> bool operator!=(const stl_allocator<U, Label, Align>&) const noexcept { return false; }
};

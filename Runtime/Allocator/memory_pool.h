#pragma once

// Standard-container allocator for node containers: single nodes of N bytes come from one process-wide fixed-size
// pool per node size, made on first use; other requests go to the general allocator.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryPool.h"

template<size_t NodeSize>
struct memory_pool_impl
{
    static MemoryPool& get_pool()
    {
        MemoryPool* pool = s_Pool.load(std::memory_order_acquire);
        if (pool != nullptr)
            return *pool;
        // First use, or first use after the runtime's clean-up freed the pool.
        std::lock_guard<std::mutex> lock(s_Create);
        pool = s_Pool.load(std::memory_order_relaxed);
        if (pool == nullptr)
        {
            pool = KORVA_NEW(MemoryPool, kMemPoolAlloc)(true, "mempoolalloc", (int)NodeSize, 32768, kMemPoolAlloc, 16);
            MemoryPool::RegisterStaticMemoryPool(pool, &forget_pool);
            s_Pool.store(pool, std::memory_order_release);
        }
        return *pool;
    }
    static void forget_pool() { s_Pool.store(nullptr, std::memory_order_release); }

    static inline std::atomic<MemoryPool*> s_Pool{nullptr};
    static inline std::mutex s_Create;
};

template<class T>
class memory_pool
{
public:
    typedef T value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;

    template<class U> struct rebind { typedef memory_pool<U> other; };

    memory_pool() noexcept = default;
    template<class U> memory_pool(const memory_pool<U>&) noexcept {}

    T* allocate(size_t n)
    {
        void* p = n == 1 ? memory_pool_impl<sizeof(T)>::get_pool().Allocate(sizeof(T))
                         : KORVA_MALLOC_ALIGNED(kMemPoolAlloc, n * sizeof(T), 16);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1)
            memory_pool_impl<sizeof(T)>::get_pool().Deallocate(p);
        else
            KORVA_FREE(kMemPoolAlloc, p);
    }

    template<class U> bool operator==(const memory_pool<U>&) const noexcept { return true; }
    template<class U> bool operator!=(const memory_pool<U>&) const noexcept { return false; }
};

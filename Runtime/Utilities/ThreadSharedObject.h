#pragma once

#include <atomic>

#include "Runtime/Allocator/MemoryMacros.h"

// Base of objects shared between threads: one reference at construction, counted atomically; the last
// Release destroys the object and frees its memory under the given label.
class ThreadSharedObject
{
public:
    ThreadSharedObject() : m_RefCount(1) {}
    virtual ~ThreadSharedObject() {}

    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    void AddRef() const { m_RefCount.fetch_add(1, std::memory_order_relaxed); }

    void Release(MemLabelId label) const
    {
        if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            // The allocation starts at the most derived object, which need not be this base.
            void* memory = const_cast<void*>(dynamic_cast<const void*>(this));
            this->~ThreadSharedObject();
            free_alloc_internal(memory, label);
        }
    }

    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int> m_RefCount;
};

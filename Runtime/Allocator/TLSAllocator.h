#pragma once

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

// Guards the table of registered thread allocators. Never destroyed: a thread still starting when the process
// exits may take it.
extern Mutex& g_AllocatorTableLock;

// The one allocator the memory manager sees for a per-thread allocator kind: every call goes to the calling
// thread's own allocator, kept in a thread-local slot. Only one instance may exist, because the slot is shared.
template<class UnderlyingAllocator>
class TLSAllocator : public BaseAllocator
{
public:
    // Thread allocators counted in the statistics; further ones work but are left out of the sums.
    enum { kMaxThreadAllocators = 128 };

    explicit TLSAllocator(const char* name) : BaseAllocator(name)
    {
        if (s_NumberOfInstances != 0)
            ErrorString("Only one instance of the TLS allocator is allowed because of TLS implementation");
        ++s_NumberOfInstances;
        for (int i = 0; i < kMaxThreadAllocators; ++i)
            m_ThreadTempAllocators[i] = nullptr;
    }
    ~TLSAllocator() override { --s_NumberOfInstances; }

    void* Allocate(size_t size, size_t align) override
    {
        UnderlyingAllocator* a = GetCurrentAllocator();
        return a != nullptr ? a->Allocate(size, align) : nullptr;
    }
    void* Reallocate(void* ptr, size_t size, size_t align) override
    {
        UnderlyingAllocator* a = GetCurrentAllocator();
        return a != nullptr ? a->Reallocate(ptr, size, align) : nullptr;
    }
    void Deallocate(void* ptr) override
    {
        if (UnderlyingAllocator* a = GetCurrentAllocator())
            a->Deallocate(ptr);
    }
    bool TryDeallocate(void* ptr) override
    {
        UnderlyingAllocator* a = GetCurrentAllocator();
        return a != nullptr && a->TryDeallocate(ptr);
    }
    bool Contains(const void* ptr) override
    {
        UnderlyingAllocator* a = GetCurrentAllocator();
        return a != nullptr && a->Contains(ptr);
    }
    size_t GetPtrSize(const void* ptr) override
    {
        UnderlyingAllocator* a = GetCurrentAllocator();
        return a != nullptr ? a->GetPtrSize(ptr) : 0;
    }
    bool IsAssigned() const override { return GetCurrentAllocator() != nullptr; }

    size_t GetAllocatedMemorySize() const override { return Sum(&BaseAllocator::GetAllocatedMemorySize); }
    size_t GetReservedMemorySize() const override { return Sum(&BaseAllocator::GetReservedMemorySize); }
    size_t GetBookKeepingMemorySize() const override { return Sum(&BaseAllocator::GetBookKeepingMemorySize); }
    size_t GetNumberOfAllocations() const override { return Sum(&BaseAllocator::GetNumberOfAllocations); }

    // Makes allocator the calling thread's own.
    void ThreadInitialize(BaseAllocator* allocator) override
    {
        m_UniqueThreadAllocator = static_cast<UnderlyingAllocator*>(allocator);
        Mutex::AutoLock lock(g_AllocatorTableLock);
        for (int i = 0; i < kMaxThreadAllocators; ++i)
        {
            if (m_ThreadTempAllocators[i] == nullptr)
            {
                m_ThreadTempAllocators[i] = m_UniqueThreadAllocator;
                return;
            }
        }
    }

    // Destroys the calling thread's allocator (its object was allocated under kMemManager).
    void ThreadCleanup() override
    {
        UnderlyingAllocator* a = m_UniqueThreadAllocator;
        m_UniqueThreadAllocator = nullptr;
        if (a == nullptr)
            return;
        {
            Mutex::AutoLock lock(g_AllocatorTableLock);
            for (int i = 0; i < kMaxThreadAllocators; ++i)
            {
                if (m_ThreadTempAllocators[i] == a)
                {
                    m_ThreadTempAllocators[i] = nullptr;
                    break;
                }
            }
        }
        KORVA_DELETE(a, kMemManager);
    }

    void FrameMaintenance(bool cleanup) override
    {
        if (UnderlyingAllocator* a = GetCurrentAllocator())
            a->FrameMaintenance(cleanup);
    }

    UnderlyingAllocator* GetCurrentAllocator() const { return m_UniqueThreadAllocator; }

private:
    size_t Sum(size_t (BaseAllocator::*statistic)() const) const
    {
        size_t total = 0;
        Mutex::AutoLock lock(g_AllocatorTableLock);
        for (int i = 0; i < kMaxThreadAllocators; ++i)
        {
            if (m_ThreadTempAllocators[i] != nullptr)
                total += (m_ThreadTempAllocators[i]->*statistic)();
        }
        return total;
    }

    // Constant-initialised: safe to read inside operator new during static initialisation.
    static thread_local UnderlyingAllocator* m_UniqueThreadAllocator;
    static int s_NumberOfInstances;

    UnderlyingAllocator* m_ThreadTempAllocators[kMaxThreadAllocators];
};

template<class UnderlyingAllocator>
constinit thread_local UnderlyingAllocator* TLSAllocator<UnderlyingAllocator>::m_UniqueThreadAllocator = nullptr;
template<class UnderlyingAllocator>
constinit int TLSAllocator<UnderlyingAllocator>::s_NumberOfInstances = 0;

/*
 * Serves requests from the system heap and keeps its own record of which addresses are live.
 * Allocate takes a block, records it and hands it out; release runs the other way, so the record
 * goes first and the block after it. Both counters change only in Register and Unregister, right
 * after the table has accepted the change, which keeps the figures in step with the record.
 * Reallocate unrecords the old address, resizes the block and records the result.
 */
#include "Runtime/Allocator/IphoneNewLabelAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/ThreadBlockCache.h"
#include "Runtime/Utilities/LogAssert.h"

IphoneNewLabelAllocator::IphoneNewLabelAllocator()
    : BaseAllocator("IOS new_delete")
{
}

IphoneNewLabelAllocator::~IphoneNewLabelAllocator()
{
    // Drops the records; blocks still in use are not passed to free here.
    m_Blocks.Clear();
}

// Counts only after the insert has succeeded, so a failure leaves both counters as they were and
// the block with the caller, who must dispose of it.
bool IphoneNewLabelAllocator::Register(void* ptr, size_t usable)
{
    size_t nodeBytes;
    if (!m_Blocks.Insert(ptr, nodeBytes))
        return false;
    AddAllocated(usable);
    m_AllocationCount.Add(1);
    return true;
}

bool IphoneNewLabelAllocator::Unregister(void* ptr, size_t& usable)
{
    // Taking the bit out decides ownership: of two releases of one block only one succeeds.
    if (!m_Blocks.Remove(ptr))
        return false;
    // Asked only once the bit is out: the block then belongs to this caller, and an address that
    // was not recorded does not get this far.
    usable = malloc_usable_size(ptr);
    RemoveAllocated(usable);
    m_AllocationCount.Add(-1);
    return true;
}

// Changes no counter, and leaves usable untouched when it returns null.
void* IphoneNewLabelAllocator::TakeBlock(size_t size, size_t align, size_t& usable)
{
    void* ptr = nullptr;
    if constexpr (ThreadBlockCache::kEnabled)
    {
        // The system heap's blocks are 16-byte aligned, so a request of a cache class takes a block of the class's
        // size from the cache or from malloc.
        static_assert(alignof(std::max_align_t) >= 16, "system blocks are 16-byte aligned");
        // A larger alignment takes class -1 and so skips the cache, whose blocks promise 16 bytes
        // and no more.
        int c = align <= 16 ? ThreadBlockCache::ClassOf(size) : -1;
        if (c >= 0)
        {
            if ((ptr = ThreadBlockCache::Pop(ThreadBlockCache::kNewDeleteBlocks, c)) != nullptr)
            {
                // ReleaseBlock stored the size there, so malloc need not be asked again.
                usable = ((size_t*)ptr)[1];
                return ptr;
            }
            // Asks for the whole class size rather than the request's, so that the block can serve
            // other requests of its class later.
            ptr = std::malloc(ThreadBlockCache::ClassBytes(c));
            if (ptr != nullptr && ((uintptr_t)ptr & 15) == 0)
            {
                usable = malloc_usable_size(ptr);
                return ptr;
            }
            // Reached with null or a misaligned block; free accepts null, and the request goes on
            // below with its own size and alignment.
            std::free(ptr);
            ptr = nullptr;
        }
    }
    if (align > 4)
    {
        // Failure is told by the return value; the pointer is not to be relied on then, so it is
        // set to null.
        if (posix_memalign(&ptr, align, size) != 0)
            ptr = nullptr;
    }
    else
        ptr = std::malloc(size);
    if (ptr != nullptr)
        usable = malloc_usable_size(ptr);
    return ptr;
}

void IphoneNewLabelAllocator::ReleaseBlock(void* ptr, size_t usable)
{
    if constexpr (ThreadBlockCache::kEnabled)
    {
        // The class comes from the usable size, since the size once asked for is not kept.
        int c = ThreadBlockCache::ClassAtMost(usable);
        if (c >= 0)
        {
            ((size_t*)ptr)[1] = usable;
            if (ThreadBlockCache::Push(ThreadBlockCache::kNewDeleteBlocks, c, ptr))
                return;
        }
    }
    std::free(ptr);
}

// The sum can dip below zero while threads are counting. If one thread allocates a block and
// another frees it, reading the first count before its +1 and the second after its -1 gives -1,
// which is returned as 0.
size_t IphoneNewLabelAllocator::GetNumberOfAllocations() const
{
    int64_t count = m_AllocationCount.Sum();
    return count > 0 ? (size_t)count : 0;
}

void* IphoneNewLabelAllocator::Allocate(size_t size, size_t align)
{
    if (size > kMaxAllocationSize)
        return nullptr;
    size_t usable = 0;
    void* ptr = TakeBlock(size, align, usable);
    if (ptr == nullptr)
        return nullptr;

    if (!Register(ptr, usable))
    {
        // Nothing has been counted yet, so no counter has to be taken back.
        std::free(ptr);
        return nullptr;
    }
    return ptr;
}

// Null has several meanings: with size 0 the block was released, after a failed system call the
// old block is unchanged and still the caller's, and after a failed record at the end the contents
// are gone.
void* IphoneNewLabelAllocator::Reallocate(void* ptr, size_t size, size_t align)
{
    if (size > kMaxAllocationSize)
        return nullptr;
    if (ptr == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }

    // Unrecorded before the system call, so that the old address cannot be handed out and recorded by another
    // thread before it is unrecorded here; recorded again if the call fails.
    size_t usable = 0;
    if (!Unregister(ptr, usable))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: cannot reallocate %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
        return nullptr;
    }

    void* result = nullptr;
    // realloc promises no more than malloc's own alignment, so these requests get a new block, a
    // copy and a free.
    if (align > 4)
    {
        if (posix_memalign(&result, align, size) != 0)
        {
            if (!Register(ptr, usable))
                ErrorString("Could not record a block again after a failed reallocation");
            return nullptr;
        }
        // Stays inside both blocks: with 264 usable bytes, shrinking to 100 copies 100 and growing
        // to 400 copies 264.
        std::memcpy(result, ptr, std::min(size, usable));
        std::free(ptr);
    }
    else
    {
        result = std::realloc(ptr, size);
        if (result == nullptr)
        {
            if (!Register(ptr, usable))
                ErrorString("Could not record a block again after a failed reallocation");
            return nullptr;
        }
    }
    if (!Register(result, malloc_usable_size(result)))
    {
        std::free(result);
        ErrorString("Could not record a reallocated block; it was released");
        return nullptr;
    }
    return result;
}

// False means that the block is not recorded here and nothing was changed, so the caller can look
// for another owner without an error being logged.
bool IphoneNewLabelAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    size_t usable = 0;
    if (!Unregister(ptr, usable))
        return false;
    ReleaseBlock(ptr, usable);
    return true;
}

void IphoneNewLabelAllocator::Deallocate(void* ptr)
{
    if (!TryDeallocate(ptr))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: ignoring release of %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
    }
}

bool IphoneNewLabelAllocator::Contains(const void* ptr)
{
    return ptr != nullptr && m_Blocks.Contains(ptr);
}

// Returns the usable size, which may be larger than the size asked for.
size_t IphoneNewLabelAllocator::GetPtrSize(const void* ptr)
{
    if (ptr == nullptr || !m_Blocks.Contains(ptr))
        return 0;
    return malloc_usable_size(const_cast<void*>(ptr));
}

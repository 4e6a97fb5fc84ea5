#include "Runtime/Allocator/IphoneNewLabelAllocator.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Utilities/LogAssert.h"

IphoneNewLabelAllocator::IphoneNewLabelAllocator()
    : BaseAllocator("IOS new_delete")
{
}

IphoneNewLabelAllocator::~IphoneNewLabelAllocator()
{
    Mutex::AutoLock lock(m_Mutex);
    m_Blocks.Clear();
}

bool IphoneNewLabelAllocator::Register(void* ptr)
{
    size_t nodeBytes = 0;
    bool inserted = m_Blocks.Insert(ptr, nodeBytes);
    AddBookKeeping(nodeBytes);
    if (!inserted)
        return false;
    size_t size = malloc_usable_size(ptr);
    AddAllocated(size);
    AddReserved(size);
    AddAllocationCount();
    return true;
}

void IphoneNewLabelAllocator::Unregister(void* ptr)
{
    size_t size = malloc_usable_size(ptr);
    RemoveBookKeeping(m_Blocks.Erase(ptr));
    RemoveAllocated(size);
    RemoveReserved(size);
    RemoveAllocationCount();
}

void* IphoneNewLabelAllocator::Allocate(size_t size, size_t align)
{
    if (size > kMaxAllocationSize)
        return nullptr;
    void* ptr = nullptr;
    if (align > 4)
    {
        if (posix_memalign(&ptr, align, size) != 0)
            ptr = nullptr;
    }
    else
        ptr = std::malloc(size);
    if (ptr == nullptr)
        return nullptr;

    bool registered;
    {
        Mutex::AutoLock lock(m_Mutex);
        registered = Register(ptr);
    }
    if (!registered)
    {
        std::free(ptr);
        return nullptr;
    }
    return ptr;
}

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

    // Held across the system call so that the old address cannot be handed out and recorded by another thread
    // before it is unrecorded here.
    Mutex::AutoLock lock(m_Mutex);
    if (!m_Blocks.Contains(ptr))
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: cannot reallocate %p, which it did not allocate", m_Name, ptr);
        ErrorString(message);
        return nullptr;
    }

    void* result = nullptr;
    if (align > 4)
    {
        if (posix_memalign(&result, align, size) != 0)
            return nullptr;
        std::memcpy(result, ptr, std::min(size, malloc_usable_size(ptr)));
        Unregister(ptr);
        std::free(ptr);
    }
    else
    {
        // Unrecorded before the call, recorded again if it fails.
        Unregister(ptr);
        result = std::realloc(ptr, size);
        if (result == nullptr)
        {
            if (!Register(ptr))
                ErrorString("Could not record a block again after a failed reallocation");
            return nullptr;
        }
    }
    if (!Register(result))
    {
        std::free(result);
        ErrorString("Could not record a reallocated block; it was released");
        return nullptr;
    }
    return result;
}

bool IphoneNewLabelAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (!m_Blocks.Contains(ptr))
            return false;
        Unregister(ptr);
    }
    std::free(ptr);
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
    if (ptr == nullptr)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    return m_Blocks.Contains(ptr);
}

size_t IphoneNewLabelAllocator::GetPtrSize(const void* ptr)
{
    if (ptr == nullptr)
        return 0;
    Mutex::AutoLock lock(m_Mutex);
    return m_Blocks.Contains(ptr) ? malloc_usable_size(const_cast<void*>(ptr)) : 0;
}

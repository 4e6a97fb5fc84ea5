#pragma once

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/ThreadSharedObject.h"

// The shared record through which weak pointers observe an object that may die. Each observed type derives it
// and returns the object from GetRawPtr, or null once the object is gone.
class WeakPtrSharedData : public ThreadSharedObject
{
public:
    explicit WeakPtrSharedData(MemLabelId label) : m_Label(label) {}
    virtual ~WeakPtrSharedData() {}

    virtual void* GetRawPtr() const = 0;

    MemLabelId GetMemoryLabel() const { return m_Label; }

private:
    MemLabelId m_Label;
};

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

// Weak references to objects of type T: the object owns one reference of its SharedData and clears it when it dies;
// every weak handle holds another and sees null from then on.
template<class T>
class WeakPtr
{
public:
    class SharedData : public WeakPtrSharedData
    {
    public:
        SharedData(T* object, MemLabelId label) : WeakPtrSharedData(label), m_Object(object) {}

        void* GetRawPtr() const override { return m_Object; }
        T* Get() const { return m_Object; }
        void Clear() { m_Object = nullptr; }

    private:
        T* m_Object;
    };
};

#pragma once

#include <cstdio>
#include <type_traits>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

// The object as a T, or null when it is none or of another class.
template<class T>
T* ObjectCast(Object* object)
{
    if constexpr (std::is_same_v<T, Object>)
        return object;
    else
    {
        if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), T::GetClassIDStatic()))
            return nullptr;
        return static_cast<T*>(object);
    }
}

// Stored form of a reference: "m_FileID" then "m_PathID". File references are (file index, local identifier)
// through the persistent manager; other streams hold (instance ID, 0).
template<class TransferFunction>
void TransferPPtr(int& instanceID, TransferFunction& transfer)
{
    LocalSerializedObjectIdentifier identifier;
    if (!transfer.IsReading())
    {
        if (transfer.NeedsInstanceIDRemapping())
            InstanceIDToLocalSerializedObjectIdentifier(instanceID, identifier);
        else
            identifier.localSerializedFileIndex = instanceID;
    }
    transfer.Transfer(identifier.localSerializedFileIndex, "m_FileID", kHideInEditorMask);
    transfer.Transfer(identifier.localIdentifierInFile, "m_PathID", kHideInEditorMask);
    if (transfer.IsReading() && transfer.DidReadLastProperty())
    {
        if (transfer.NeedsInstanceIDRemapping())
            LocalSerializedObjectIdentifierToInstanceID(identifier, instanceID);
        else
            instanceID = identifier.localSerializedFileIndex;
    }
}

// The stored type name of a reference to T: "PPtr<" + class name + ">", built once.
template<class T>
const char* PPtrTypeString()
{
    struct Name
    {
        char text[128];
        Name() { std::snprintf(text, sizeof(text), "PPtr<%s>", T::GetClassStringStatic()); }
    };
    static const Name name;
    return name.text;
}

// A reference by instance ID, resolved on use: the live object, else the one the persistent manager loads.
template<class T>
class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    PPtr(const T* object) : m_InstanceID(object != nullptr ? object->GetInstanceID() : 0) {}

    static constexpr bool kIsObjectReference = true;
    static const char* GetTypeString() { return PPtrTypeString<T>(); }

    int GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int instanceID) { m_InstanceID = instanceID; }

    T* Resolve() const
    {
        if (m_InstanceID == 0)
            return nullptr;
        Object* object = Object::IDToPointer(m_InstanceID);
        if (object == nullptr)
            object = ReadObjectFromPersistentManager(m_InstanceID);
        return ObjectCast<T>(object);
    }

    operator T*() const { return Resolve(); }
    T* operator->() const { return Resolve(); }
    T& operator*() const { return *Resolve(); }

    bool operator==(const PPtr& other) const { return m_InstanceID == other.m_InstanceID; }
    bool operator!=(const PPtr& other) const { return m_InstanceID != other.m_InstanceID; }
    bool operator<(const PPtr& other) const { return m_InstanceID < other.m_InstanceID; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtr(m_InstanceID, transfer); }

private:
    int m_InstanceID;
};

// A direct pointer whose stored form is a PPtr; reading resolves the object at once (preallocated for the
// loading thread).
template<class T>
class ImmediatePtr
{
public:
    ImmediatePtr() : m_Target(nullptr) {}
    ImmediatePtr(T* object) : m_Target(object) {}

    static constexpr bool kIsObjectReference = true;
    static const char* GetTypeString() { return PPtrTypeString<T>(); }

    int GetInstanceID() const { return m_Target != nullptr ? m_Target->GetInstanceID() : 0; }
    void SetInstanceID(int instanceID) { m_Target = ObjectCast<T>(PreallocateObjectFromPersistentManager(instanceID, false)); }

    operator T*() const { return m_Target; }
    T* operator->() const { return m_Target; }
    T& operator*() const { return *m_Target; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        int instanceID = GetInstanceID();
        TransferPPtr(instanceID, transfer);
        if (transfer.IsReading() && transfer.DidReadLastProperty())
        {
            bool threaded = (transfer.GetFlags() & kThreadedSerialization) != 0;
            m_Target = instanceID != 0 ? ObjectCast<T>(PreallocateObjectFromPersistentManager(instanceID, threaded))
                                       : nullptr;
        }
    }

private:
    T* m_Target;
};

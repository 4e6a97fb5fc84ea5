#pragma once

// Stand-in until the persistent manager is built: no file holds any object. Instance IDs convert to and from
// (file 0, instance ID), so references survive a round trip through the streams.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Threads/Mutex.h"

enum UnpersistMode
{
    kDontDestroyFromFile = 0,
    kDestroyFromFile = 1
};

class PersistentManager
{
public:
    Object* ReadObject(int instanceID, AwakeFromLoadMode awakeMode) { return nullptr; }
    Object* PreallocateObjectThreaded(int instanceID) { return nullptr; }
    Object* GetPartiallyLoadedObject(int instanceID) { return nullptr; }
    bool IsObjectAvailable(int instanceID) { return false; }

    void MakeObjectUnpersistent(int instanceID, UnpersistMode mode)
    {
        Mutex::AutoLock lock(m_Mutex);
        if (Object* object = Object::IDToPointer(instanceID))
            object->SetIsPersistent(false);
    }

    void Lock() { m_Mutex.Lock(); }
    void Unlock() { m_Mutex.Unlock(); }

    void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier)
    {
        identifier.localSerializedFileIndex = 0;
        identifier.localIdentifierInFile = instanceID;
    }

    void LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier,
                                                     int& instanceID)
    {
        instanceID = (int)identifier.localIdentifierInFile;
    }

    void DoneLoadingManagers() { Object::DoneLoadingManagers(); }

private:
    Mutex m_Mutex;
};

inline PersistentManager& GetPersistentManager()
{
    // Never destroyed: objects may be destroyed during static destruction.
    static PersistentManager* manager = new PersistentManager();
    return *manager;
}

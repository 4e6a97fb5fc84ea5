#pragma once

// Stand-in until the persistent manager is built: no file holds any object. Instance IDs convert to and from
// file-local identifiers through a plain two-way table that tests fill; IDs not in it convert to and from
// (file 0, instance ID), so references survive a round trip through the streams.
#include <map>
#include <utility>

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
        Mutex::AutoLock lock(m_Mutex);
        std::map<int, LocalKey>::const_iterator it = m_InstanceIDToLocal.find(instanceID);
        identifier.localSerializedFileIndex = it != m_InstanceIDToLocal.end() ? it->second.first : 0;
        identifier.localIdentifierInFile = it != m_InstanceIDToLocal.end() ? it->second.second : instanceID;
    }

    void LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier,
                                                     int& instanceID)
    {
        Mutex::AutoLock lock(m_Mutex);
        std::map<LocalKey, int>::const_iterator it =
            m_LocalToInstanceID.find(LocalKey(identifier.localSerializedFileIndex, identifier.localIdentifierInFile));
        instanceID = it != m_LocalToInstanceID.end() ? it->second : (int)identifier.localIdentifierInFile;
    }

    // The stand-in's table.
    void SetLocalIdentifierForInstanceID(int instanceID, const LocalSerializedObjectIdentifier& identifier)
    {
        Mutex::AutoLock lock(m_Mutex);
        const LocalKey key(identifier.localSerializedFileIndex, identifier.localIdentifierInFile);
        m_InstanceIDToLocal[instanceID] = key;
        m_LocalToInstanceID[key] = instanceID;
    }
    void ClearLocalIdentifierTable()
    {
        Mutex::AutoLock lock(m_Mutex);
        m_InstanceIDToLocal.clear();
        m_LocalToInstanceID.clear();
    }

    void DoneLoadingManagers() { Object::DoneLoadingManagers(); }

private:
    typedef std::pair<int, int64_t> LocalKey;

    Mutex m_Mutex;
    std::map<int, LocalKey> m_InstanceIDToLocal;
    std::map<LocalKey, int> m_LocalToInstanceID;
};

inline PersistentManager& GetPersistentManager()
{
    // Never destroyed: objects may be destroyed during static destruction.
    static PersistentManager* manager = new PersistentManager();
    return *manager;
}

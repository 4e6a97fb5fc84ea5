#pragma once

// Stand-in until the persistent manager is built. Files are in-memory tables that tests fill: each lists
// (local file ID, class ID) entries, optionally with a routine that fills the object's data when it is read.
// Instance IDs convert to and from file-local identifiers through a plain two-way table that tests fill; IDs not
// in it convert to and from (file 0, instance ID), so references survive a round trip through the streams.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/StandInTrace.h"

enum UnpersistMode
{
    kDontDestroyFromFile = 0,
    kDestroyFromFile = 1
};

class PersistentManager
{
public:
    typedef std::function<void(Object&)> FillFunction;

    // The live object, or the listed object produced under its instance ID, filled and awoken from disk; null
    // for an ID no file lists or a class that cannot be produced.
    Object* ReadObject(int instanceID, AwakeFromLoadMode awakeMode)
    {
        if (Object* live = Object::IDToPointer(instanceID))
            return live;
        FileEntry entry;
        {
            Mutex::AutoLock lock(m_Mutex);
            std::map<int, std::pair<std::string, int64_t> >::const_iterator location =
                m_InstanceIDToFileObject.find(instanceID);
            if (location == m_InstanceIDToFileObject.end())
                return nullptr;
            const FileEntry* found = FindFileEntry(location->second.first, location->second.second);
            if (found == nullptr)
                return nullptr;
            entry = *found;
        }
        Object* object = Object::Produce(entry.classID, instanceID, kMemBaseObject, kCreateObjectDefault);
        if (object == nullptr)
            return nullptr;
        object->SetIsPersistent(true);
        if (entry.fill)
            entry.fill(*object);
        object->AwakeFromLoad(awakeMode == kDefaultAwakeFromLoad ? kDidLoadFromDisk : awakeMode);
        return object;
    }

    // The (local file ID, class ID) pairs of the file at the path, in the order they were listed.
    void GetAllFileIDsAndClassIDsFromPath(const std::string& path, std::vector<int64_t>& fileIDs,
                                          std::vector<int>& classIDs)
    {
        Mutex::AutoLock lock(m_Mutex);
        std::map<std::string, std::vector<FileEntry> >::const_iterator file = m_Files.find(path);
        if (file == m_Files.end())
            return;
        for (const FileEntry& entry : file->second)
        {
            fileIDs.push_back(entry.fileID);
            classIDs.push_back(entry.classID);
        }
    }

    // The instance ID of (path, file ID), handing out the next positive ID on first use.
    int GetInstanceIDFromPathAndFileID(const std::string& path, int64_t fileID)
    {
        Mutex::AutoLock lock(m_Mutex);
        const FileObjectKey key(path, fileID);
        std::map<FileObjectKey, int>::const_iterator it = m_FileObjectToInstanceID.find(key);
        if (it != m_FileObjectToInstanceID.end())
            return it->second;
        m_NextFileInstanceID += 2;
        m_FileObjectToInstanceID[key] = m_NextFileInstanceID;
        m_InstanceIDToFileObject[m_NextFileInstanceID] = key;
        return m_NextFileInstanceID;
    }

    // The stand-in's file tables.
    void AddFileObject(const std::string& path, int64_t fileID, int classID, FillFunction fill = FillFunction())
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Files[path].push_back(FileEntry{fileID, classID, std::move(fill)});
    }
    void ClearFileTables()
    {
        Mutex::AutoLock lock(m_Mutex);
        m_Files.clear();
        m_FileObjectToInstanceID.clear();
        m_InstanceIDToFileObject.clear();
    }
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

    // Later opens of `from` open `to`. The stand-in only records the remaps.
    void SetPathRemap(const std::string& from, const std::string& to)
    {
        Mutex::AutoLock lock(m_Mutex);
        m_PathRemaps[from] = to;
    }
    std::map<std::string, std::string> GetPathRemaps()
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_PathRemaps;
    }
    void ClearPathRemaps()
    {
        Mutex::AutoLock lock(m_Mutex);
        m_PathRemaps.clear();
    }

    // A file the stand-in's tables list counts as a file in memory.
    bool HasMemoryOrCachedSerializedFile(const std::string& path)
    {
        Mutex::AutoLock lock(m_Mutex);
        return m_Files.find(path) != m_Files.end();
    }

private:
    typedef std::pair<int, int64_t> LocalKey;
    typedef std::pair<std::string, int64_t> FileObjectKey;

    struct FileEntry
    {
        int64_t fileID;
        int classID;
        FillFunction fill;
    };

    const FileEntry* FindFileEntry(const std::string& path, int64_t fileID) const
    {
        std::map<std::string, std::vector<FileEntry> >::const_iterator file = m_Files.find(path);
        if (file == m_Files.end())
            return nullptr;
        for (const FileEntry& entry : file->second)
            if (entry.fileID == fileID)
                return &entry;
        return nullptr;
    }

    Mutex m_Mutex;
    std::map<int, LocalKey> m_InstanceIDToLocal;
    std::map<LocalKey, int> m_LocalToInstanceID;
    std::map<std::string, std::vector<FileEntry> > m_Files;
    std::map<FileObjectKey, int> m_FileObjectToInstanceID;
    std::map<int, FileObjectKey> m_InstanceIDToFileObject;
    int m_NextFileInstanceID = 0;
    std::map<std::string, std::string> m_PathRemaps;
};

inline PersistentManager& GetPersistentManager()
{
    // Never destroyed: objects may be destroyed during static destruction.
    static PersistentManager* manager = new PersistentManager();
    return *manager;
}

// The stand-in's manager lives for the whole process: creating it only makes sure it exists, and the clean-up
// forgets the path remaps.
inline void InitPathNamePersistentManager()
{
    standin::Trace("InitPathNamePersistentManager");
    GetPersistentManager();
}

inline void CleanupPersistentManager()
{
    standin::Trace("CleanupPersistentManager");
    GetPersistentManager().ClearPathRemaps();
}

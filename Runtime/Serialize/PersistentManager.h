#pragma once

// Maps stored objects (path, local identifier) to instance IDs, opens the serialized files behind them on demand
// and loads their objects, on demand on the main thread or in bulk on the loading thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/LoadProgress.h"
#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/vector_map.h"

class AwakeFromLoadQueue;
class MemoryPool;
class TypeTree;

enum UnpersistMode
{
    kDontDestroyFromFile = 0,
    kDestroyFromFile = 1
};

enum
{
    kPersistentManagerBlockSize = 7168,
    kPersistentManagerCacheCount = 2,
    // The remapper's reserved instance IDs: after the global managers the next ID is above this.
    kLowestInstanceIDAfterManagersLoaded = 10000
};

// A stored object: the path ID of its file (-1: none) and its identifier in that file.
struct SerializedObjectIdentifier
{
    int serializedFileIndex;
    int64_t localIdentifierInFile;

    SerializedObjectIdentifier() : serializedFileIndex(-1), localIdentifierInFile(0) {}
    SerializedObjectIdentifier(int file, int64_t local) : serializedFileIndex(file), localIdentifierInFile(local) {}

    bool operator<(const SerializedObjectIdentifier& other) const
    {
        if (serializedFileIndex != other.serializedFileIndex)
            return serializedFileIndex < other.serializedFileIndex;
        return localIdentifierInFile < other.localIdentifierInFile;
    }
    bool operator==(const SerializedObjectIdentifier& other) const
    {
        return serializedFileIndex == other.serializedFileIndex &&
               localIdentifierInFile == other.localIdentifierInFile;
    }
};

// One per path ID.
struct StreamNameSpace
{
    SerializedFile* stream = nullptr;
    int64_t highestID = 0;
    dynamic_array<int64_t>* destroyedObjects = nullptr; // made on first use
    ResourceImageGroup resourceImages;                  // owned; released with the file

    bool IsDestroyed(int64_t localID) const;
};

// Allocates the remapper's map nodes from its pool, one node at a time.
template<class T>
class RemapperPoolAllocator
{
public:
    typedef T value_type;

    explicit RemapperPoolAllocator(MemoryPool* pool) : m_Pool(pool) {}
    template<class U>
    RemapperPoolAllocator(const RemapperPoolAllocator<U>& other) : m_Pool(other.m_Pool) {}

    T* allocate(size_t count);
    void deallocate(T* pointer, size_t count);

    template<class U>
    bool operator==(const RemapperPoolAllocator<U>& other) const { return m_Pool == other.m_Pool; }
    template<class U>
    bool operator!=(const RemapperPoolAllocator<U>& other) const { return m_Pool != other.m_Pool; }

    MemoryPool* m_Pool;
};

// Instance IDs of stored objects: both directions, and the contiguous range reserved for one bulk load.
class Remapper
{
public:
    typedef std::map<SerializedObjectIdentifier, int, std::less<SerializedObjectIdentifier>,
                     RemapperPoolAllocator<std::pair<const SerializedObjectIdentifier, int> > > SerializedObjectToInstanceIDMap;
    typedef std::map<int, SerializedObjectIdentifier, std::less<int>,
                     RemapperPoolAllocator<std::pair<const int, SerializedObjectIdentifier> > > InstanceIDToSerializedObjectMap;

    Remapper();
    ~Remapper();

    // 0 for path -1 or when no ID is left.
    int GetOrGenerateMemoryID(const SerializedObjectIdentifier& identifier);
    bool InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& identifier) const;
    // Records the pair both ways (replacing what either side had).
    void SetupRemapping(int instanceID, const SerializedObjectIdentifier& identifier);
    void Remove(int instanceID);

    // The preallocated range: instance ID = lowest + 2 x local identifier, for local identifiers 1..highest.
    bool ReservePreallocatedRange(int pathID, int64_t highestLocalID);
    void ClearPreallocatedRange();
    bool IsInPreallocatedRange(int instanceID) const;

    int m_HighestMemoryID;
    int m_PreallocatedLowestID;
    int m_PreallocatedHighestID;
    int m_PreallocatedPathID;

private:
    Remapper(const Remapper&) = delete;
    Remapper& operator=(const Remapper&) = delete;

    // Instance ID of a local identifier inside the range, or 0 when it falls outside it.
    int PreallocatedID(int64_t localID) const;

    MemoryPool* m_Pool;
    SerializedObjectToInstanceIDMap* m_SerializedObjectToInstanceID;
    InstanceIDToSerializedObjectMap* m_InstanceIDToSerializedObject;
};

// Orders paths case-insensitively.
struct CaseInsensitiveLess
{
    bool operator()(const KorvaStr& a, const KorvaStr& b) const;
};

class TimeSliceAwakeFromLoadQueue;

class PersistentManager
{
public:
    PersistentManager(int options, int cacheCount);
    virtual ~PersistentManager();

    // The path index, implemented by the variants.
    virtual int InsertFileIdentifierInternal(const FileIdentifier& file, bool create) = 0;
    virtual int InsertPathNameInternal(const KorvaStr& path, bool create) = 0;
    virtual KorvaStr PathIDToPathNameInternal(int pathID) = 0;
    virtual FileIdentifier PathIDToFileIdentifierInternal(int pathID) = 0;

    // Instance IDs.
    int GetInstanceIDFromPathAndFileID(const KorvaStr& path, int64_t localID);
    bool InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& identifier);
    int GetSerializedClassID(int instanceID);
    bool IsObjectAvailable(int instanceID);
    void GetAllFileIDs(const KorvaStr& path, dynamic_array<int64_t>& fileIDs);
    void GetAllFileIDsAndClassIDsFromPath(const KorvaStr& path, dynamic_array<int64_t>& fileIDs,
                                          dynamic_array<int>& classIDs);
    void DoneLoadingManagers();

    // Streams.
    bool LoadFileStream(const KorvaStr& path, const KorvaStr& actualPath, TransferInstructionFlags flags,
                        size_t baseOffset, int64_t readableEnd);
    void UnloadStream(const KorvaStr& path, bool forgetDestroyedObjects);
    void UnloadNonDirtyStreams();
    bool IsStreamLoaded(const KorvaStr& path);
    bool HasMemoryOrCachedSerializedFile(const KorvaStr& path);
    void SetPathRemap(const KorvaStr& path, const KorvaStr& target);
    KorvaStr RemapToAbsolutePath(const KorvaStr& path);

    // Objects.
    void MakeObjectUnpersistent(int instanceID, UnpersistMode mode);
    // Binds an object to (path, local identifier), as a file writer does before writing references to it.
    void MakeObjectPersistent(int instanceID, const KorvaStr& path, int64_t localID);
    Object* ReadObject(int instanceID, AwakeFromLoadMode awakeMode);
    bool ReloadFromDisk(Object& object);

    // Bulk loads (loading thread) and their integration (main thread).
    int LoadFileCompletelyThreaded(const KorvaStr& path, int64_t* fileIDs, int* instanceIDs, int count,
                                   bool loadingManagers, LoadProgress& progress);
    void LoadObjectsThreaded(const int* instanceIDs, int count, LoadProgress& progress);
    Object* PreallocateObjectThreaded(int instanceID);
    Object* GetPartiallyLoadedObject(int instanceID);
    Object* GetFromActivationQueue(int instanceID);
    void CheckInstanceIDsLoaded(int* instanceIDs, int count);
    void IntegrateAllThreadedObjects();
    // Takes the completed entries and registers their instance IDs (main thread).
    void ExtractAwakeFromLoadQueue(AwakeFromLoadQueue& queue);
    // Takes the named completed entries; their registration is the caller's (a level's own objects).
    void ExtractAwakeFromLoadQueue(const int* instanceIDs, int count, AwakeFromLoadQueue& queue);
    // The instance IDs of every activation entry, pushed in order; the entries stay.
    void ExtractTimeSliceAwakeFromLoadQueue(TimeSliceAwakeFromLoadQueue& queue);
    // Time-sliced integration: the main thread never waits for the loading thread on this lock.
    bool TryLockIntegrationMutex() { return m_IntegrationMutex.TryLock(); }
    void LockIntegrationMutex() { m_IntegrationMutex.Lock(); }
    void UnlockIntegrationMutex() { m_IntegrationMutex.Unlock(); }
    // Called holding the integration lock; awakes the object when it waits read completely, and always unlocks.
    void IntegrateObjectAndUnlockIntegrationMutexInternal(int instanceID);
    void LoadAndIntegrateAllPreallocatedObjects();

    // References inside the file being read and the file being written.
    void LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& local, int& instanceID);
    void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& local);
    void SetActiveNameSpace(int pathID);
    void ClearActiveNameSpace() { SetActiveNameSpace(-1); }
    int GetActiveNameSpace();
    // Externals of a file that is not open start empty and are added as references to other files are written.
    void SetActiveNameSpaceForWriting(int pathID);
    void ClearActiveNameSpaceForWriting() { SetActiveNameSpaceForWriting(-1); }
    // The path ID of a path, created when new.
    int InsertPathName(const KorvaStr& path);

    void SetPreallocateReferences(bool preallocate) { m_PreallocateReferences = preallocate; }
    void SetAbortLoading(bool abort) { m_AbortLoading = abort; }

    void Lock() { m_Mutex.Lock(); }
    void Unlock() { m_Mutex.Unlock(); }

    const Remapper& GetRemapper() const { return m_Remapper; }

protected:
    void AddStream();

private:
    struct ThreadedObjectActivationEntry
    {
        int instanceID;
        const TypeTree* typeTree;
        Object* object;
        bool didSafeLoad;
        bool completedThreadAwake;
        bool loadStarted;
    };
    typedef google::dense_hash_map<int, ThreadedObjectActivationEntry> ThreadedObjectActivationMap;
    typedef vector_map<int, int> IndexMap;

    friend class LoadLevelOperation;

    PersistentManager(const PersistentManager&) = delete;
    PersistentManager& operator=(const PersistentManager&) = delete;

    StreamNameSpace* GetStreamNameSpaceInternal(int pathID);
    void PostLoadStreamNameSpace(StreamNameSpace& stream, int pathID);
    void ReleaseStream(int pathID, bool forgetDestroyedObjects);
    void AddDestroyedObject(int pathID, int64_t localID);
    bool IsStoredObjectAvailable(StreamNameSpace* stream, int64_t localID);

    Object* ProduceObjectInternal(SerializedFile& file, const SerializedObjectIdentifier& identifier, int instanceID,
                                  ObjectCreationMode mode);
    ThreadedObjectActivationEntry* CreateThreadActivationQueueEntry(SerializedFile& file,
                                                                    const SerializedObjectIdentifier& identifier,
                                                                    int instanceID, bool loadStarted);
    void PostReadActivationQueue(int instanceID, const TypeTree* tree, bool didSafeRead);
    Object* ReadObjectThreaded(int instanceID);
    // Reads one object of the active file into its activation entry; false when it cannot be read.
    bool ReadAndActivateObjectThreaded(int instanceID, const SerializedObjectIdentifier& identifier,
                                       bool isPersistent, LoadProgress* progress);
    void LoadRemainingPreallocatedObjectsInternal();
    // The number of objects integrated.
    size_t IntegrateAllThreadedObjectsInternal();

    dynamic_array<StreamNameSpace> m_Streams;
    std::vector<IndexMap> m_GlobalToLocalNameSpace;
    std::vector<IndexMap> m_LocalToGlobalNameSpace;
    Remapper m_Remapper;
    vector_map<KorvaStr, KorvaStr, CaseInsensitiveLess> m_PathRemap;
    int m_CacheCount;
    int m_ActiveNameSpace;
    int m_ActiveNameSpaceForWriting;
    int m_Options;
    std::set<KorvaStr> m_MemoryStreams;
    Mutex m_Mutex;
    Mutex m_IntegrationMutex;
    Mutex m_MemoryFilesMutex;
    std::atomic<bool> m_PreallocateReferences;
    ThreadedObjectActivationMap m_ThreadedObjectActivationQueue;
    std::atomic<bool> m_AbortLoading;
};

// The engine's variant: files named by path, compared case-insensitively.
class PathNamePersistentManager : public PersistentManager
{
public:
    PathNamePersistentManager(int options, int cacheCount);
    ~PathNamePersistentManager() override;

    int InsertFileIdentifierInternal(const FileIdentifier& file, bool create) override;
    int InsertPathNameInternal(const KorvaStr& path, bool create) override;
    KorvaStr PathIDToPathNameInternal(int pathID) override;
    FileIdentifier PathIDToFileIdentifierInternal(int pathID) override;

private:
    std::map<KorvaStr, int> m_PathToPathID; // lower-cased paths
    std::vector<KorvaStr> m_PathIDToPath;   // as first given
};

void InitPathNamePersistentManager();
// Made on first use when start-up has not made it.
PersistentManager& GetPersistentManager();
PersistentManager* GetPersistentManagerPtr();
void CleanupPersistentManager();

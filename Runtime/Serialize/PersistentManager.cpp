/*
 * Ties objects stored in serialized files to instance IDs and loads them in two stages. A path
 * becomes an index into parallel stream tables, and the remapper pairs that index and a local
 * identifier with an instance ID. Reading places an object in the activation queue, fills it and
 * marks it complete; integration registers it, removes it from the queue and wakes it. References
 * met while reading resolve against the active name space and may queue further objects, which are
 * read afterwards. m_Mutex covers tables and reading, m_IntegrationMutex the queue; where locks
 * nest, the main one comes first and the object-creation lock last.
 */
#include "Runtime/Serialize/PersistentManager.h"

#include "Runtime/Misc/TimeSliceAwakeFromLoadQueue.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// A map node of the remapper: four pointer-sized words of tree links and the stored pair (32 bytes with 4-byte
// pointers).
const int kRemapperPoolElementSize = 8 * (int)sizeof(void*);
const int kRemapperPoolChunkSize = 16384;

// The wake-up mode for objects read here, whether they come through the queue or are reloaded in
// place.
const AwakeFromLoadMode kLoadedObjectAwakeMode = (AwakeFromLoadMode)(kDidLoadFromDisk | kDidLoadThreaded);

// Reported by ReadObject when it is called while a name space is active, that is, from inside
// another object's read.
const char kRecursiveSerializationMessage[] =
    "Recursive Serialization is not supported. You can't dereference a PPtr while loading. (Constructors of C# "
    "classes may not load objects either eg. EditorGUIUtility.TextContent should be moved to OnEnable. See "
    "stacktrace.)";

// Atomic, so that GetPersistentManager can fetch the existing manager without taking the creation
// mutex.
std::atomic<PersistentManager*> gPersistentManager(nullptr);
// Held while the manager is created or destroyed, so that two first callers end up with one
// manager.
Mutex gPersistentManagerCreation;

// The object-creation lock, held for the scope.
class ObjectCreationLock
{
public:
    ObjectCreationLock() { LockObjectCreation(); }
    ~ObjectCreationLock() { UnlockObjectCreation(); }
    // A copy would release the lock a second time in its destructor.
    ObjectCreationLock(const ObjectCreationLock&) = delete;
    ObjectCreationLock& operator=(const ObjectCreationLock&) = delete;
};

// Folds ASCII letters only; other bytes, among them those of multi-byte characters, pass
// unchanged. "Data/A.Bin" becomes "data/a.bin", the key under which PathNamePersistentManager
// finds a path whatever its case.
KorvaStr ToLowerPath(const KorvaStr& path)
{
    KorvaStr lower(path);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lower;
}

// Expects the path as it was registered, not the absolute one it is remapped to. A match makes
// GetStreamNameSpaceInternal open the file with kBuiltinResourcesFile.
bool IsBuiltinResourcesPath(const KorvaStr& path)
{
    return StrICmp(path.c_str(), "library/korva default resources") == 0 ||
           StrICmp(path.c_str(), "library/korva editor resources") == 0;
}

// Clears each pointer after deleting it, so the group can be released again: a failed open
// releases the images, and ReleaseStream does so later for the same slot.
void ReleaseResourceImages(ResourceImageGroup& images)
{
    for (ResourceImage*& image : images.resourceImages)
    {
        delete image;
        image = nullptr;
    }
}

// The script asset an object is, or null.
BrannocScript* AsScriptAsset(Object* object)
{
    // The class check is what makes the downcast valid; a null object or one of another class
    // gives null.
    if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), ClassID(BrannocScript)))
        return static_cast<BrannocScript*>(object);
    return nullptr;
}
}

// ---------------------------------------------------------------------------------------------------------------
// Remapper

template<class T>
T* RemapperPoolAllocator<T>::allocate(size_t count)
{
    // Single elements that fit a block come from the pool; arrays and larger types go to the
    // general heap. With 8-byte pointers the pool is created for elements of 64 bytes.
    if (count == 1 && sizeof(T) <= (size_t)m_Pool->GetBlockSize())
        return static_cast<T*>(m_Pool->Allocate());
    return static_cast<T*>(KORVA_MALLOC(kMemPoolAlloc, count * sizeof(T)));
}

// Has to make the same choice as allocate, from the same count and type, since the pointer itself
// does not tell where it came from. A change to one condition must be made in both.
template<class T>
void RemapperPoolAllocator<T>::deallocate(T* pointer, size_t count)
{
    if (count == 1 && sizeof(T) <= (size_t)m_Pool->GetBlockSize())
        m_Pool->Deallocate(pointer);
    else
        KORVA_FREE(kMemPoolAlloc, pointer);
}

// The pool is created first because both maps allocate their nodes through it. A preallocated path
// of -1 means that no range is reserved.
Remapper::Remapper()
    : m_HighestMemoryID(0), m_PreallocatedLowestID(0), m_PreallocatedHighestID(0), m_PreallocatedPathID(-1)
{
    m_Pool = KORVA_NEW(MemoryPool, kMemPoolAlloc)(true, "Remapper pool", kRemapperPoolElementSize,
                                                  kRemapperPoolChunkSize, kMemPoolAlloc);
    m_SerializedObjectToInstanceID = KORVA_NEW(SerializedObjectToInstanceIDMap, kMemPoolAlloc)(
        std::less<SerializedObjectIdentifier>(),
        RemapperPoolAllocator<std::pair<const SerializedObjectIdentifier, int> >(m_Pool));
    m_InstanceIDToSerializedObject = KORVA_NEW(InstanceIDToSerializedObjectMap, kMemPoolAlloc)(
        std::less<int>(), RemapperPoolAllocator<std::pair<const int, SerializedObjectIdentifier> >(m_Pool));
}

// The maps go before the pool, because destroying them hands their nodes back to it.
Remapper::~Remapper()
{
    KORVA_DELETE(m_SerializedObjectToInstanceID, kMemPoolAlloc);
    KORVA_DELETE(m_InstanceIDToSerializedObject, kMemPoolAlloc);
    KORVA_DELETE(m_Pool, kMemPoolAlloc);
}

int Remapper::PreallocatedID(int64_t localID) const
{
    // Only identifiers the range was reserved for: others would collide with IDs given before or after it.
    if (localID <= 0)
        return 0;
    // Each local identifier takes a step of two: with a lowest ID of 2, local identifier 5 gives 2
    // + 2 * 5 = 12. The sum is formed in 64 bits and compared with the end of the range before it
    // is narrowed to int.
    const int64_t id = (int64_t)m_PreallocatedLowestID + 2 * localID;
    return id <= (int64_t)m_PreallocatedHighestID ? (int)id : 0;
}

// Looks in the reserved range first, then among the known objects, and at last hands out a new ID.
// It does not check that the object exists in the file. 0 stands for no object and is also
// returned for file index -1.
int Remapper::GetOrGenerateMemoryID(const SerializedObjectIdentifier& identifier)
{
    if (identifier.serializedFileIndex == -1)
        return 0;
    // IDs of the reserved range are computed and get no map entry. A local identifier outside the
    // range yields 0 here and goes on to the maps like one of any other file.
    if (identifier.serializedFileIndex == m_PreallocatedPathID)
        if (int id = PreallocatedID(identifier.localIdentifierInFile))
            return id;
    SerializedObjectToInstanceIDMap::const_iterator found = m_SerializedObjectToInstanceID->find(identifier);
    if (found != m_SerializedObjectToInstanceID->end())
        return found->second;
    // Tested before the addition so that the counter cannot overflow: INT_MAX - 2 is the last
    // value that can still take a step of two.
    if (m_HighestMemoryID > INT_MAX - 2)
    {
        ErrorString("No instance IDs are left for stored objects");
        return 0;
    }
    // New IDs rise in steps of two from the highest one given so far: starting at 0, the first two
    // objects get 2 and 4.
    m_HighestMemoryID += 2;
    SetupRemapping(m_HighestMemoryID, identifier);
    return m_HighestMemoryID;
}

// The reverse of GetOrGenerateMemoryID, except that it creates nothing. On failure the identifier
// is set to file index -1, which GetOrGenerateMemoryID turns back into 0.
bool Remapper::InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& identifier) const
{
    if (IsInPreallocatedRange(instanceID))
    {
        identifier.serializedFileIndex = m_PreallocatedPathID;
        // Undoes PreallocatedID: with a lowest ID of 2, instance ID 12 gives (12 - 2) / 2 = 5.
        identifier.localIdentifierInFile = ((int64_t)instanceID - m_PreallocatedLowestID) / 2;
        return true;
    }
    InstanceIDToSerializedObjectMap::const_iterator found = m_InstanceIDToSerializedObject->find(instanceID);
    if (found == m_InstanceIDToSerializedObject->end())
    {
        identifier.serializedFileIndex = -1;
        identifier.localIdentifierInFile = 0;
        return false;
    }
    identifier = found->second;
    return true;
}

// Keeps the two maps exact inverses by first dropping the old partners of both sides. With 4 tied
// to (1, 7) and 6 to (1, 9), tying 4 to (1, 9) removes 4 with (1, 7), then 6, and leaves only 4
// with (1, 9).
void Remapper::SetupRemapping(int instanceID, const SerializedObjectIdentifier& identifier)
{
    Remove(instanceID);
    SerializedObjectToInstanceIDMap::iterator previous = m_SerializedObjectToInstanceID->find(identifier);
    if (previous != m_SerializedObjectToInstanceID->end())
    {
        // The instance ID is read out of the entry that the next line erases, so these two steps
        // cannot be swapped.
        m_InstanceIDToSerializedObject->erase(previous->second);
        m_SerializedObjectToInstanceID->erase(previous);
    }
    (*m_SerializedObjectToInstanceID)[identifier] = instanceID;
    (*m_InstanceIDToSerializedObject)[instanceID] = identifier;
}

// An ID without an entry is ignored; that includes IDs that exist only by computation in the
// reserved range.
void Remapper::Remove(int instanceID)
{
    InstanceIDToSerializedObjectMap::iterator found = m_InstanceIDToSerializedObject->find(instanceID);
    if (found == m_InstanceIDToSerializedObject->end())
        return;
    SerializedObjectToInstanceIDMap::iterator back = m_SerializedObjectToInstanceID->find(found->second);
    // The reverse entry is erased only if it still names this instance, so that another instance's
    // mapping is not lost.
    if (back != m_SerializedObjectToInstanceID->end() && back->second == instanceID)
        m_SerializedObjectToInstanceID->erase(back);
    m_InstanceIDToSerializedObject->erase(found);
}

// Reserves one contiguous block of IDs for a file's local identifiers, replacing any earlier
// block. With a highest ID of 0 and a highest local identifier of 10, the range is 2 to 22 and
// local identifier 10 gets 22. On failure nothing is changed.
bool Remapper::ReservePreallocatedRange(int pathID, int64_t highestLocalID)
{
    const int64_t lowest = (int64_t)m_HighestMemoryID + 2;
    const int64_t highest = lowest + 2 * std::max<int64_t>(highestLocalID, 0);
    if (highestLocalID < 0 || highestLocalID > (int64_t)INT_MAX || highest > (int64_t)INT_MAX)
        return false;
    m_PreallocatedLowestID = (int)lowest;
    m_PreallocatedHighestID = (int)highest;
    m_PreallocatedPathID = pathID;
    // Moving the counter to the end of the range keeps IDs generated later, even during the same
    // load, out of it.
    m_HighestMemoryID = (int)highest;
    return true;
}

// From here on the IDs of the range no longer resolve in either direction, as they have no map
// entries. m_HighestMemoryID stays where it is, so they are not handed out again.
void Remapper::ClearPreallocatedRange()
{
    m_PreallocatedLowestID = 0;
    m_PreallocatedHighestID = 0;
    m_PreallocatedPathID = -1;
}

bool Remapper::IsInPreallocatedRange(int instanceID) const
{
    // The path test is needed because a cleared range has both bounds at 0 and would otherwise
    // contain instance ID 0.
    return m_PreallocatedPathID != -1 && instanceID >= m_PreallocatedLowestID &&
           instanceID <= m_PreallocatedHighestID;
}

// ---------------------------------------------------------------------------------------------------------------
// Streams

bool StreamNameSpace::IsDestroyed(int64_t localID) const
{
    // The list is null until a first object is destroyed. The search is linear and runs for each
    // availability check.
    return destroyedObjects != nullptr &&
           std::find(destroyedObjects->begin(), destroyedObjects->end(), localID) != destroyedObjects->end();
}

// Orders the keys of the path remap table so that spellings differing only in case are the same
// key.
bool CaseInsensitiveLess::operator()(const KorvaStr& a, const KorvaStr& b) const
{
    return StrICmp(a.c_str(), b.c_str()) < 0;
}

PersistentManager::PersistentManager(int options, int cacheCount)
    : m_Streams(kMemSerialization)
    , m_CacheCount(cacheCount)
    , m_ActiveNameSpace(-1)
    , m_ActiveNameSpaceForWriting(-1)
    , m_Options(options)
    , m_PreallocateReferences(false)
    , m_AbortLoading(false)
{
    // The hash map marks empty and erased slots with these two keys, so they must be set before
    // the first insertion, and -1 and -2 cannot be queued as instance IDs.
    m_ThreadedObjectActivationQueue.set_empty_key(-1);
    m_ThreadedObjectActivationQueue.set_deleted_key(-2);
    InitializeStdConverters();
}

PersistentManager::~PersistentManager()
{
    for (size_t i = 0; i < m_Streams.size(); ++i)
        ReleaseStream((int)i, true);
    CleanupStdConverters();
}

// The three tables grow together, so that one path index is valid in each. Growing can move their
// elements: references and pointers into them must be taken again after a path may have been
// inserted.
void PersistentManager::AddStream()
{
    m_Streams.push_back(StreamNameSpace());
    m_GlobalToLocalNameSpace.push_back(IndexMap());
    m_LocalToGlobalNameSpace.push_back(IndexMap());
}

int PersistentManager::InsertPathName(const KorvaStr& path)
{
    Mutex::AutoLock lock(m_Mutex);
    // The Internal variants of the path functions take no lock themselves; they rely on the caller
    // holding m_Mutex, as here.
    return InsertPathNameInternal(path, true);
}

// Closes the file but keeps its slot and path index, so identifiers in the remapper stay valid and
// GetStreamNameSpaceInternal can open the file again on demand. Without forgetDestroyedObjects the
// list survives, and the objects on it stay hidden after a reopening.
void PersistentManager::ReleaseStream(int pathID, bool forgetDestroyedObjects)
{
    StreamNameSpace& stream = m_Streams[pathID];
    if (stream.stream != nullptr)
    {
        stream.stream->Release();
        stream.stream = nullptr;
    }
    // The images are released after the file, which was opened with them.
    ReleaseResourceImages(stream.resourceImages);
    if (forgetDestroyedObjects && stream.destroyedObjects != nullptr)
    {
        KORVA_DELETE(stream.destroyedObjects, kMemSerialization);
        stream.destroyedObjects = nullptr;
    }
    m_GlobalToLocalNameSpace[pathID].clear();
    m_LocalToGlobalNameSpace[pathID].clear();
}

// Opens the file on first use. Null is returned only for an index outside the table; if the file
// is missing or cannot be read, the slot comes back with a null stream, so callers test both. Such
// a slot is tried again on the next call.
StreamNameSpace* PersistentManager::GetStreamNameSpaceInternal(int pathID)
{
    Mutex::AutoLock lock(m_Mutex);
    if (pathID < 0 || (size_t)pathID >= m_Streams.size())
        return nullptr;
    StreamNameSpace& stream = m_Streams[pathID];
    if (stream.stream != nullptr)
        return &stream;
    const KorvaStr path = PathIDToPathNameInternal(pathID);
    if (path.empty())
        return &stream;
    const KorvaStr absolute = RemapToAbsolutePath(path);
    if (!IsFileCreated(absolute))
        return &stream;

    const TransferInstructionFlags flags =
        IsBuiltinResourcesPath(path) ? kBuiltinResourcesFile : kNoTransferInstructionFlags;
    SerializedFile* file = new SerializedFile();
    // Resource images are optional files that share the main file's path, with an extension
    // appended for each kind. They have to be in place before InitializeRead, which receives the
    // group.
    for (int kind = 0; kind < kResourceImageKindCount; ++kind)
    {
        const KorvaStr imagePath = AppendPathNameExtension(absolute, kResourceImageExtensions[kind]);
        if (IsFileCreated(imagePath))
            stream.resourceImages.resourceImages[kind] = new ResourceImage(imagePath, kind);
    }
    if (!file->InitializeRead(absolute, stream.resourceImages, kPersistentManagerBlockSize, m_CacheCount, flags, 0,
                              -1))
    {
        // Undoes the whole attempt, so that the slot looks unopened and a later call starts
        // afresh.
        file->Release();
        ReleaseResourceImages(stream.resourceImages);
        return &stream;
    }
    // Must be set before PostLoadStreamNameSpace, which reads the externals through it.
    stream.stream = file;
    PostLoadStreamNameSpace(stream, pathID);
    // Opening may have added the streams of its externals.
    return &m_Streams[pathID];
}

// Builds the file's reference tables. Externals are numbered from 1 in stored order, and 0 is the
// file itself: for path index 3 with externals that get indices 5 and 8, local 0, 1 and 2 lead to
// 3, 5 and 8.
void PersistentManager::PostLoadStreamNameSpace(StreamNameSpace& stream, int pathID)
{
    // Done before the loop, because inserting externals can grow m_Streams and leave the stream
    // reference dangling. The list of externals belongs to the SerializedFile, which is allocated
    // on its own and does not move with the table.
    stream.highestID = std::max(stream.highestID, stream.stream->GetHighestID());
    const SerializedFile::ExternalRefs& externals = stream.stream->GetExternalRefs();
    for (size_t i = 0; i < externals.size(); ++i)
    {
        const int globalID = InsertFileIdentifierInternal(externals[i], true);
        // Inserting may have added streams: index the tables again.
        m_GlobalToLocalNameSpace[pathID].find_or_insert(globalID) = (int)i + 1;
        m_LocalToGlobalNameSpace[pathID].find_or_insert((int)i + 1) = globalID;
    }
    // Written last, so that a file that lists itself as an external still maps its own index to 0.
    m_GlobalToLocalNameSpace[pathID].find_or_insert(pathID) = 0;
    m_LocalToGlobalNameSpace[pathID].find_or_insert(0) = pathID;
}

bool PersistentManager::LoadFileStream(const KorvaStr& path, const KorvaStr& actualPath,
                                       TransferInstructionFlags flags, size_t baseOffset, int64_t readableEnd)
{
    Mutex::AutoLock lock(m_Mutex);
    // The path is registered under the name that references use, while the contents come from
    // actualPath, from baseOffset on. The path stays registered if the load fails.
    const int pathID = InsertPathNameInternal(path, true);
    StreamNameSpace& stream = m_Streams[pathID];
    if (stream.stream != nullptr)
    {
        ErrorString("Tryng to load a stream which is already loaded.");
        return false;
    }
    if (!IsFileCreated(actualPath))
        return false;
    SerializedFile* file = new SerializedFile();
    if (!file->InitializeRead(actualPath, ResourceImageGroup(), kPersistentManagerBlockSize, m_CacheCount, flags,
                              baseOffset, readableEnd))
    {
        file->Release();
        return false;
    }
    // Marks the file so that UnloadNonDirtyStreams keeps it: a reopening by path would not repeat
    // the actual path, flags and offsets given here.
    file->SetIsMemoryStream(true);
    stream.stream = file;
    // May grow m_Streams, so the stream reference is not used after this call.
    PostLoadStreamNameSpace(stream, pathID);
    // Taken while the main mutex is held. The set has its own mutex so that
    // HasMemoryOrCachedSerializedFile can be answered without the main one.
    Mutex::AutoLock filesLock(m_MemoryFilesMutex);
    m_MemoryStreams.insert(path);
    return true;
}

void PersistentManager::UnloadStream(const KorvaStr& path, bool forgetDestroyedObjects)
{
    Mutex::AutoLock lock(m_Mutex);
    // Looks the path up without creating it, so unloading an unknown path does not register it.
    const int pathID = InsertPathNameInternal(path, false);
    if (pathID == -1 || m_Streams[pathID].stream == nullptr)
        return;
    ReleaseStream(pathID, forgetDestroyedObjects);
    Mutex::AutoLock filesLock(m_MemoryFilesMutex);
    // Does nothing for a file that was opened by path and so is not in the set.
    m_MemoryStreams.erase(path);
}

void PersistentManager::UnloadNonDirtyStreams()
{
    Mutex::AutoLock lock(m_Mutex);
    int unloaded = 0;
    int loaded = 0;
    for (size_t i = 0; i < m_Streams.size(); ++i)
    {
        StreamNameSpace& stream = m_Streams[i];
        if (stream.stream == nullptr)
            continue;
        // Three kinds stay open: files with unsaved changes, memory streams, and files with
        // destroyed objects on their list. The others can be reopened on demand.
        const bool keep = stream.stream->IsDirty() || stream.stream->IsMemoryStream() ||
                          (stream.destroyedObjects != nullptr && !stream.destroyedObjects->empty());
        if (keep)
        {
            ++loaded;
            continue;
        }
        ReleaseStream((int)i, false);
        ++unloaded;
    }
    printf_console("Unloading %d Unused Serialized files (Serialized files now loaded: %d)\n", unloaded, loaded);
}

bool PersistentManager::IsStreamLoaded(const KorvaStr& path)
{
    Mutex::AutoLock lock(m_Mutex);
    // Neither registers the path nor opens the file, so asking has no side effect.
    const int pathID = InsertPathNameInternal(path, false);
    return pathID != -1 && m_Streams[pathID].stream != nullptr;
}

bool PersistentManager::HasMemoryOrCachedSerializedFile(const KorvaStr& path)
{
    // Takes only the memory-files mutex and so does not wait for a load that holds m_Mutex
    // throughout.
    Mutex::AutoLock lock(m_MemoryFilesMutex);
    return m_MemoryStreams.count(path) != 0;
}

void PersistentManager::SetPathRemap(const KorvaStr& path, const KorvaStr& target)
{
    vector_map<KorvaStr, KorvaStr, CaseInsensitiveLess>::iterator found = m_PathRemap.find(path);
    // An empty target removes the remap. An existing remap is kept as it is when a new target is
    // given, so changing one takes two calls: first with an empty target, then with the new one.
    if (target.empty())
    {
        if (found != m_PathRemap.end())
            m_PathRemap.erase(found);
        return;
    }
    if (found == m_PathRemap.end())
        m_PathRemap.find_or_insert(path) = target;
}

// A remap takes precedence and its target is used as given; without one, the path is made
// absolute.
KorvaStr PersistentManager::RemapToAbsolutePath(const KorvaStr& path)
{
    vector_map<KorvaStr, KorvaStr, CaseInsensitiveLess>::const_iterator found = m_PathRemap.find(path);
    if (found != m_PathRemap.end())
        return found->second;
    return PathToAbsolutePath(path);
}

// ---------------------------------------------------------------------------------------------------------------
// Instance IDs

int PersistentManager::GetInstanceIDFromPathAndFileID(const KorvaStr& path, int64_t localID)
{
    Mutex::AutoLock lock(m_Mutex);
    const int pathID = InsertPathNameInternal(path, true);
    // The file is not opened and the object need not exist: the call just ties an ID to the pair,
    // so that it can be loaded later.
    return m_Remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(pathID, localID));
}

bool PersistentManager::InstanceIDToSerializedObjectIdentifier(int instanceID, SerializedObjectIdentifier& identifier)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier);
}

// The condition for asking a file for an object's class or data: the file is open, holds the
// identifier, and the object has not been marked destroyed. A null stream is accepted and gives
// false.
bool PersistentManager::IsStoredObjectAvailable(StreamNameSpace* stream, int64_t localID)
{
    return stream != nullptr && stream->stream != nullptr && stream->stream->IsAvailable(localID) &&
           !stream->IsDestroyed(localID);
}

// May open the file the object is stored in. -1 is returned for an ID without a mapping and for an
// object that is not available.
int PersistentManager::GetSerializedClassID(int instanceID)
{
    Mutex::AutoLock lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return -1;
    StreamNameSpace* stream = GetStreamNameSpaceInternal(identifier.serializedFileIndex);
    if (!IsStoredObjectAvailable(stream, identifier.localIdentifierInFile))
        return -1;
    return stream->stream->GetClassID(identifier.localIdentifierInFile);
}

bool PersistentManager::IsObjectAvailable(int instanceID)
{
    const int classID = GetSerializedClassID(instanceID);
    const Object::RTTI* rtti = classID != -1 ? Object::ClassIDToRTTI(classID) : nullptr;
    // Available also means that an object can be made of it: its class must be known, concrete and
    // have a factory.
    return rtti != nullptr && rtti->factory != nullptr && !rtti->isAbstract;
}

void PersistentManager::GetAllFileIDs(const KorvaStr& path, dynamic_array<int64_t>& fileIDs)
{
    Mutex::AutoLock lock(m_Mutex);
    const int pathID = InsertPathNameInternal(path, true);
    StreamNameSpace* stream = GetStreamNameSpaceInternal(pathID);
    if (stream == nullptr || stream->stream == nullptr)
        return;
    dynamic_array<int64_t> all(kMemTempAlloc);
    stream->stream->GetAllFileIDs(all);
    // The IDs are appended and the caller's array is not cleared. Objects marked destroyed are
    // left out although the file still holds them.
    for (size_t i = 0; i < all.size(); ++i)
        if (!stream->IsDestroyed(all[i]))
            fileIDs.push_back(all[i]);
}

void PersistentManager::GetAllFileIDsAndClassIDsFromPath(const KorvaStr& path, dynamic_array<int64_t>& fileIDs,
                                                         dynamic_array<int>& classIDs)
{
    Mutex::AutoLock lock(m_Mutex);
    // Remembers where the new IDs begin, so that class IDs are added just for those and not for
    // entries the caller already had.
    const size_t first = fileIDs.size();
    GetAllFileIDs(path, fileIDs);
    // Having received an ID proves that the file is open, so the stream can be used below without
    // another test.
    if (first == fileIDs.size())
        return;
    StreamNameSpace* stream = GetStreamNameSpaceInternal(InsertPathNameInternal(path, false));
    for (size_t i = first; i < fileIDs.size(); ++i)
        classIDs.push_back(stream->stream->GetClassID(fileIDs[i]));
}

void PersistentManager::DoneLoadingManagers()
{
    {
        Mutex::AutoLock lock(m_Mutex);
        // Lifts the counter to at least this constant, so IDs generated afterwards lie above it.
        // The maximum keeps it from falling back onto IDs already given.
        m_Remapper.m_HighestMemoryID = std::max(m_Remapper.m_HighestMemoryID, (int)kLowestInstanceIDAfterManagersLoaded);
    }
    Object::DoneLoadingManagers();
}

// ---------------------------------------------------------------------------------------------------------------
// References

void PersistentManager::SetActiveNameSpace(int pathID)
{
    Mutex::AutoLock lock(m_Mutex);
    // Local references are resolved against this file. While the value is not -1, ReadObject
    // refuses to start a read.
    m_ActiveNameSpace = pathID;
}

int PersistentManager::GetActiveNameSpace()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_ActiveNameSpace;
}

void PersistentManager::SetActiveNameSpaceForWriting(int pathID)
{
    Mutex::AutoLock lock(m_Mutex);
    // Externals are numbered relative to this file, so it must be set before references are
    // converted for writing.
    m_ActiveNameSpaceForWriting = pathID;
    // A file written anew starts without externals; an open file keeps those it was read with.
    if (pathID >= 0 && (size_t)pathID < m_Streams.size() && m_Streams[pathID].stream == nullptr)
    {
        m_GlobalToLocalNameSpace[pathID].clear();
        m_LocalToGlobalNameSpace[pathID].clear();
    }
}

void PersistentManager::LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& local,
                                                                    int& instanceID)
{
    Mutex::AutoLock lock(m_Mutex);
    // The result stays 0 for a null reference, without an active name space, and for a file index
    // the active file does not know.
    instanceID = 0;
    if (local.localIdentifierInFile == 0 || m_ActiveNameSpace == -1)
        return;
    // Local index 0 is the active file itself; others go through its table. With 1 leading to path
    // index 5, the reference (1, 20) becomes object 20 of file 5.
    int globalPathID = m_ActiveNameSpace;
    if (local.localSerializedFileIndex != 0)
    {
        const IndexMap& localToGlobal = m_LocalToGlobalNameSpace[m_ActiveNameSpace];
        IndexMap::const_iterator found = localToGlobal.find(local.localSerializedFileIndex);
        if (found == localToGlobal.end())
            return;
        globalPathID = found->second;
    }
    instanceID = m_Remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(globalPathID, local.localIdentifierInFile));
    // The referenced object is created but not read here. Its data is read later by
    // LoadRemainingPreallocatedObjectsInternal, so reads do not nest along a chain of references
    // and a cycle comes to an end.
    if (m_PreallocateReferences && instanceID != 0)
        PreallocateObjectFromPersistentManager(instanceID, true);
}

void PersistentManager::InstanceIDToLocalSerializedObjectIdentifier(int instanceID,
                                                                    LocalSerializedObjectIdentifier& local)
{
    Mutex::AutoLock lock(m_Mutex);
    // The null reference (0, 0) is what remains when no file is being written or the object has no
    // mapping to a stored one.
    local.localSerializedFileIndex = 0;
    local.localIdentifierInFile = 0;
    SerializedObjectIdentifier identifier;
    if (instanceID == 0 || m_ActiveNameSpaceForWriting == -1 ||
        !m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return;
    const int writing = m_ActiveNameSpaceForWriting;
    IndexMap& globalToLocal = m_GlobalToLocalNameSpace[writing];
    IndexMap::const_iterator found = globalToLocal.find(identifier.serializedFileIndex);
    int localFileIndex;
    // Compared directly instead of through the table, because the table of a file written anew is
    // cleared and has no entry for the file itself.
    if (identifier.serializedFileIndex == writing)
        localFileIndex = 0;
    else if (found != globalToLocal.end())
        localFileIndex = found->second;
    else
    {
        // A new external of the written file; the file itself is local index 0.
        int externals = 0;
        // Entries with local index 0 stand for the file itself and are not externals. With entries
        // 3 to 0, 5 to 1 and 8 to 2 there are two externals, and the new one gets index 3.
        for (IndexMap::const_iterator it = globalToLocal.begin(); it != globalToLocal.end(); ++it)
            externals += it->second != 0 ? 1 : 0;
        localFileIndex = externals + 1;
        globalToLocal.find_or_insert(identifier.serializedFileIndex) = localFileIndex;
        m_LocalToGlobalNameSpace[writing].find_or_insert(localFileIndex) = identifier.serializedFileIndex;
        // An open file must list the external too, at the position that matches the new index, as
        // reading numbers the externals by their order.
        if (m_Streams[writing].stream != nullptr)
            m_Streams[writing].stream->AddExternalRef(PathIDToFileIdentifierInternal(identifier.serializedFileIndex));
    }
    local.localSerializedFileIndex = localFileIndex;
    local.localIdentifierInFile = identifier.localIdentifierInFile;
}

// ---------------------------------------------------------------------------------------------------------------
// Persistence

void PersistentManager::AddDestroyedObject(int pathID, int64_t localID)
{
    // The caller has checked that pathID is in range and holds the main mutex. The list is created
    // on first use and holds each identifier once.
    StreamNameSpace& stream = m_Streams[pathID];
    if (stream.destroyedObjects == nullptr)
        stream.destroyedObjects = KORVA_NEW(dynamic_array<int64_t>, kMemSerialization)(kMemSerialization);
    if (!stream.IsDestroyed(localID))
        stream.destroyedObjects->push_back(localID);
}

void PersistentManager::MakeObjectUnpersistent(int instanceID, UnpersistMode mode)
{
    Mutex::AutoLock lock(m_Mutex);
    Object* object;
    {
        ObjectCreationLock creation;
        object = Object::IDToPointer(instanceID);
    }
    // An object in memory that is not persistent has nothing to undo. One that is not in memory
    // goes on, since its mapping may still exist.
    if (object != nullptr && !object->IsPersistent())
        return;
    SerializedObjectIdentifier identifier;
    if (m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
    {
        // This hides the stored object from later lookups and reads; the file's contents are not
        // changed here.
        if (mode == kDestroyFromFile && identifier.serializedFileIndex >= 0 &&
            (size_t)identifier.serializedFileIndex < m_Streams.size())
            AddDestroyedObject(identifier.serializedFileIndex, identifier.localIdentifierInFile);
        m_Remapper.Remove(instanceID);
    }
    if (object != nullptr)
        object->SetIsPersistent(false);
}

void PersistentManager::MakeObjectPersistent(int instanceID, const KorvaStr& path, int64_t localID)
{
    Mutex::AutoLock lock(m_Mutex);
    const int pathID = InsertPathNameInternal(path, true);
    // Replaces any earlier mapping of this instance and of this stored object. It is made even if
    // the object is not in memory, so that the ID can be loaded on demand.
    m_Remapper.SetupRemapping(instanceID, SerializedObjectIdentifier(pathID, localID));
    Object* object;
    {
        ObjectCreationLock creation;
        object = Object::IDToPointer(instanceID);
    }
    if (object != nullptr)
        object->SetIsPersistent(true);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

Object* PersistentManager::ProduceObjectInternal(SerializedFile& file, const SerializedObjectIdentifier& identifier,
                                                 int instanceID, ObjectCreationMode mode)
{
    int classID = 0;
    LocalSerializedObjectIdentifier script;
    MemLabelId label = kMemBaseObject;
    // Delivers the class, script reference and memory label needed to create the object. Its
    // fields are not read here; that is done afterwards by ReadAndActivateObjectThreaded.
    if (!file.GetProduceData(identifier.localIdentifierInFile, classID, script, label))
        return nullptr;
    Object* object = Object::Produce(classID, instanceID, label, mode);
    if (object == nullptr)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Could not produce class with ID %d", classID);
        ErrorString(message);
        return nullptr;
    }

    // The script instance is built now because the object's data is read into it afterwards. A
    // script file index of -1 skips this step.
    if (Object::IsDerivedFromClassID(classID, ClassID(DizeVevozidez)) && script.localSerializedFileIndex != -1)
    {
        // The script reference is relative to the file the behaviour is stored in.
        int scriptID = 0;
        if (script.localIdentifierInFile != 0)
        {
            int scriptPathID = identifier.serializedFileIndex;
            if (script.localSerializedFileIndex != 0)
            {
                const IndexMap& localToGlobal = m_LocalToGlobalNameSpace[identifier.serializedFileIndex];
                IndexMap::const_iterator found = localToGlobal.find(script.localSerializedFileIndex);
                // An unknown file index becomes path -1, for which GetOrGenerateMemoryID returns
                // 0, so the behaviour gets an empty script reference.
                scriptPathID = found != localToGlobal.end() ? found->second : -1;
            }
            scriptID = m_Remapper.GetOrGenerateMemoryID(
                SerializedObjectIdentifier(scriptPathID, script.localIdentifierInFile));
        }
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(object);
        PPtr<BrannocScript> reference;
        reference.SetInstanceID(scriptID);
        behaviour->SetScriptReference(reference);

        Object* scriptObject = nullptr;
        if (scriptID != 0)
        {
            // A script that was loaded but not yet integrated is found only in the queue, so that
            // is searched before the registered objects.
            Mutex::AutoLock integration(m_IntegrationMutex);
            ThreadedObjectActivationMap::iterator entry = m_ThreadedObjectActivationQueue.find(scriptID);
            if (entry != m_ThreadedObjectActivationQueue.end())
                scriptObject = entry->second.object;
            else
            {
                ObjectCreationLock creation;
                scriptObject = Object::IDToPointer(scriptID);
            }
        }
        BrannocScript* scriptAsset = AsScriptAsset(scriptObject);
        // Also called when the script could not be found, with a null class and a null script.
        behaviour->RebuildBrannocInstance(scriptAsset != nullptr ? scriptAsset->GetClass() : nullptr, nullptr,
                                          scriptAsset);
    }
    return object;
}

// Finds or creates the queue entry for an ID. The mutex is held while the object is produced, so
// two loaders cannot create two objects with one ID. The returned pointer leads into the hash map,
// and a later insertion may invalidate it.
PersistentManager::ThreadedObjectActivationEntry* PersistentManager::CreateThreadActivationQueueEntry(
    SerializedFile& file, const SerializedObjectIdentifier& identifier, int instanceID, bool loadStarted)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    if (found != m_ThreadedObjectActivationQueue.end())
    {
        // The flag is only ever raised: a preallocated entry turns into one being read, and asking
        // for it again does not make it look unread.
        if (loadStarted)
            found->second.loadStarted = true;
        return &found->second;
    }
    Object* object = ProduceObjectInternal(file, identifier, instanceID, kCreateObjectFromNonMainThread);
    if (object == nullptr)
        return nullptr;
    // A new entry is not complete, so integration passes over it until PostReadActivationQueue has
    // run.
    ThreadedObjectActivationEntry entry = {instanceID, nullptr, object, false, false, loadStarted};
    return &m_ThreadedObjectActivationQueue.insert(std::make_pair(instanceID, entry)).first->second;
}

// Second half of a threaded load. The flag that lets integration take the object is set last,
// after its threaded wake-up, and the mutex is held throughout, so that no other thread sees a
// half-finished entry.
void PersistentManager::PostReadActivationQueue(int instanceID, const TypeTree* tree, bool didSafeRead)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    if (found == m_ThreadedObjectActivationQueue.end())
        return;
    found->second.object->AwakeFromLoadThreaded();
    found->second.typeTree = tree;
    found->second.didSafeLoad = didSafeRead;
    found->second.completedThreadAwake = true;
}

// Reads one object on the calling thread, which must hold m_Mutex. If the object was preallocated,
// it is filled in place, so pointers already given out stay valid. Returns false if it is not
// available or cannot be produced.
bool PersistentManager::ReadAndActivateObjectThreaded(int instanceID, const SerializedObjectIdentifier& identifier,
                                                      bool isPersistent, LoadProgress* progress)
{
    StreamNameSpace* stream = GetStreamNameSpaceInternal(identifier.serializedFileIndex);
    if (!IsStoredObjectAvailable(stream, identifier.localIdentifierInFile))
        return false;
    ThreadedObjectActivationEntry* entry = CreateThreadActivationQueueEntry(*stream->stream, identifier, instanceID, true);
    if (entry == nullptr)
        return false;
    // Copied out because references met during the read may add entries and move this one.
    Object* object = entry->object;
    // Reading may open further files, which moves the stream table.
    SerializedFile* file = stream->stream;
    file->Retain();
    // Saved and restored rather than reset to -1, so that a read inside another one returns to the
    // outer file.
    const int previous = m_ActiveNameSpace;
    // Must be in place before the data is read, since the references in it are resolved against
    // this file.
    m_ActiveNameSpace = identifier.serializedFileIndex;
    const TypeTree* tree = nullptr;
    bool didSafeRead = false;
    file->ReadObject(identifier.localIdentifierInFile, kCreateObjectFromNonMainThread, isPersistent, &tree,
                               &didSafeRead, *object);
    m_ActiveNameSpace = previous;
    file->Release();
    PostReadActivationQueue(instanceID, tree, didSafeRead);
    if (progress != nullptr)
        progress->ObjectLoaded(object);
    return true;
}

Object* PersistentManager::ReadObjectThreaded(int instanceID)
{
    Mutex::AutoLock lock(m_Mutex);
    {
        Mutex::AutoLock integration(m_IntegrationMutex);
        ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
        // An entry whose read has started is returned even if it is not complete. That is how
        // circular references end instead of starting the same read again.
        if (found != m_ThreadedObjectActivationQueue.end() && found->second.loadStarted)
            return found->second.object;
    }
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return nullptr;
    if (!ReadAndActivateObjectThreaded(instanceID, identifier, true, nullptr))
        return nullptr;
    // Looked up again, since the read may have moved the entry. Integration needs only this mutex,
    // so the entry may also be gone, and then null is returned.
    Mutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    return found != m_ThreadedObjectActivationQueue.end() ? found->second.object : nullptr;
}

Object* PersistentManager::ReadObject(int instanceID, AwakeFromLoadMode)
{
    // An object the loading thread has completed is integrated without the main lock.
    Object* completed = nullptr;
    {
        Mutex::AutoLock integration(m_IntegrationMutex);
        ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
        if (found != m_ThreadedObjectActivationQueue.end() && found->second.completedThreadAwake)
        {
            // The entry is erased and the object registered under one hold of the mutex, so other
            // threads do not find it missing from both places.
            completed = found->second.object;
            m_ThreadedObjectActivationQueue.erase(found);
            Object::RegisterInstanceID(completed);
        }
    }
    if (completed != nullptr)
    {
        // The wake-up runs after the mutex is released, so a long one does not block access to the
        // queue.
        completed->AwakeFromLoad(kLoadedObjectAwakeMode);
        return completed;
    }

    Mutex::AutoLock lock(m_Mutex);
    // An active name space means that this call comes from inside another object's read; starting
    // a second one is refused.
    if (m_ActiveNameSpace != -1)
    {
        ErrorString(kRecursiveSerializationMessage);
        return nullptr;
    }
    {
        // Already live (integrated meanwhile): reading it again would make a second object with its ID.
        ObjectCreationLock creation;
        if (Object* live = Object::IDToPointer(instanceID))
            return live;
    }
    // Puts the object, and whatever it references for preallocation, into the queue. The call
    // below then reads the rest and integrates them together.
    Object* object = ReadObjectThreaded(instanceID);
    if (object != nullptr)
        LoadAndIntegrateAllPreallocatedObjects();
    return object;
}

// Reads the stored data over an existing object, bypassing the activation queue, so its address
// and instance ID do not change.
bool PersistentManager::ReloadFromDisk(Object& object)
{
    Mutex::AutoLock lock(m_Mutex);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToSerializedObjectIdentifier(object.GetInstanceID(), identifier))
    {
        ErrorString("Trying to reload asset from disk that is not stored on disk");
        return false;
    }
    StreamNameSpace* stream = GetStreamNameSpaceInternal(identifier.serializedFileIndex);
    if (!IsStoredObjectAvailable(stream, identifier.localIdentifierInFile))
    {
        ErrorString("Trying to reload asset but can't find object on disk");
        return false;
    }
    const int previous = m_ActiveNameSpace;
    m_ActiveNameSpace = identifier.serializedFileIndex;
    stream->stream->ReadObject(identifier.localIdentifierInFile, kCreateObjectDefault, true, nullptr, nullptr, object);
    m_ActiveNameSpace = previous;
    // Without a queue entry nobody else wakes the object, so both stages run here, in the order a
    // queued load uses.
    object.AwakeFromLoadThreaded();
    object.AwakeFromLoad(kLoadedObjectAwakeMode);
    // The reload may have preallocated referenced objects; these do go through the queue and are
    // read and integrated here.
    LoadAndIntegrateAllPreallocatedObjects();
    return true;
}

// Returns the live object, else the queued one, else a new entry whose data is still unread. The
// integration mutex stays held across the checks, so the object cannot pass from the queue to the
// registered ones between them.
Object* PersistentManager::PreallocateObjectThreaded(int instanceID)
{
    // Callers are inside an object read and hold the main lock already; taking it first keeps the lock order for
    // any other caller.
    Mutex::AutoLock lock(m_Mutex);
    Mutex::AutoLock integration(m_IntegrationMutex);
    {
        ObjectCreationLock creation;
        if (Object* object = Object::IDToPointer(instanceID))
            return object;
    }
    ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    if (found != m_ThreadedObjectActivationQueue.end())
        return found->second.object;

    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return nullptr;
    StreamNameSpace* stream = GetStreamNameSpaceInternal(identifier.serializedFileIndex);
    if (!IsStoredObjectAvailable(stream, identifier.localIdentifierInFile))
        return nullptr;
    ThreadedObjectActivationEntry* entry =
        CreateThreadActivationQueueEntry(*stream->stream, identifier, instanceID, false);
    return entry != nullptr ? entry->object : nullptr;
}

// Repeats until no unread entry is left, as each read may queue more. If A refers to B and B to C,
// the first pass reads B, which queues C; the second reads C, and the third finds nothing.
void PersistentManager::LoadRemainingPreallocatedObjectsInternal()
{
    Mutex::AutoLock lock(m_Mutex);
    // The IDs are copied first because reading inserts into the queue, which would invalidate an
    // iterator over it.
    dynamic_array<int> pending(kMemTempAlloc);
    for (;;)
    {
        pending.clear();
        {
            Mutex::AutoLock integration(m_IntegrationMutex);
            for (ThreadedObjectActivationMap::const_iterator it = m_ThreadedObjectActivationQueue.begin();
                 it != m_ThreadedObjectActivationQueue.end(); ++it)
                if (!it->second.loadStarted)
                    pending.push_back(it->first);
        }
        if (pending.empty())
            return;
        for (size_t i = 0; i < pending.size(); ++i)
            if (ReadObjectThreaded(pending[i]) == nullptr)
            {
                // Its data is gone: integrate it unread rather than ask for it forever (references may hold it).
                Mutex::AutoLock integration(m_IntegrationMutex);
                ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(pending[i]);
                if (found != m_ThreadedObjectActivationQueue.end())
                {
                    found->second.loadStarted = true;
                    found->second.completedThreadAwake = true;
                }
            }
    }
}

// Alternates reading and integrating, because waking objects may queue further ones. The main
// mutex is taken before the integration mutex, as elsewhere.
void PersistentManager::LoadAndIntegrateAllPreallocatedObjects()
{
    Mutex::AutoLock lock(m_Mutex);
    Mutex::AutoLock integration(m_IntegrationMutex);
    while (!m_ThreadedObjectActivationQueue.empty())
    {
        LoadRemainingPreallocatedObjectsInternal();
        if (IntegrateAllThreadedObjectsInternal() == 0)
            break; // what is left is still being read by another loader
    }
}

void PersistentManager::IntegrateAllThreadedObjects()
{
    IntegrateAllThreadedObjectsInternal();
}

// The count of objects handed to the wake-up lets LoadAndIntegrateAllPreallocatedObjects tell
// progress from a queue in which nothing is complete; without it that loop would not end.
size_t PersistentManager::IntegrateAllThreadedObjectsInternal()
{
    AwakeFromLoadQueue queue(kMemTempAlloc);
    ExtractAwakeFromLoadQueue(queue);
    size_t count = 0;
    for (int i = 0; i < AwakeFromLoadQueue::kMaxQueues; ++i)
        count += queue.GetQueueSize(i);
    queue.PersistentManagerAwakeFromLoad();
    return count;
}

// Only completed entries are taken: the loading thread may still be reading (or about to read) the others. They
// are registered before they leave the queue, so that a loader always finds them in one place or the other.
void PersistentManager::ExtractAwakeFromLoadQueue(AwakeFromLoadQueue& queue)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    queue.Reserve(m_ThreadedObjectActivationQueue.size());
    dynamic_array<int> taken(kMemTempAlloc);
    // Held once for the whole pass, which is why the registration below is the variant that takes
    // no lock.
    LockObjectCreation();
    for (ThreadedObjectActivationMap::iterator it = m_ThreadedObjectActivationQueue.begin();
         it != m_ThreadedObjectActivationQueue.end(); ++it)
    {
        if (!it->second.completedThreadAwake)
            continue;
        if (it->second.object != nullptr)
        {
            queue.Add(*it->second.object, it->second.typeTree, it->second.didSafeLoad, kLoadedObjectAwakeMode);
            Object::RegisterInstanceIDNoLock(it->second.object);
        }
        taken.push_back(it->first);
    }
    UnlockObjectCreation();
    // Erasing waits until the iteration is over so that its iterator stays valid. If each entry
    // was taken, the queue is cleared in one go.
    if (taken.size() == m_ThreadedObjectActivationQueue.size())
        m_ThreadedObjectActivationQueue.clear();
    else
        for (size_t i = 0; i < taken.size(); ++i)
            m_ThreadedObjectActivationQueue.erase(taken[i]);
}

void PersistentManager::ExtractAwakeFromLoadQueue(const int* instanceIDs, int count, AwakeFromLoadQueue& queue)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    for (int i = 0; i < count; ++i)
    {
        // Takes just the listed objects, in list order. IDs that are not queued or not complete
        // are passed over and their entries left alone.
        ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceIDs[i]);
        if (found == m_ThreadedObjectActivationQueue.end() || !found->second.completedThreadAwake)
            continue;
        if (found->second.object != nullptr)
            queue.Add(*found->second.object, found->second.typeTree, found->second.didSafeLoad,
                      kLoadedObjectAwakeMode);
        m_ThreadedObjectActivationQueue.erase(found);
    }
}

void PersistentManager::ExtractTimeSliceAwakeFromLoadQueue(TimeSliceAwakeFromLoadQueue& queue)
{
    // Hands over the IDs only; the entries stay queued, complete or not.
    Mutex::AutoLock integration(m_IntegrationMutex);
    for (ThreadedObjectActivationMap::const_iterator it = m_ThreadedObjectActivationQueue.begin();
         it != m_ThreadedObjectActivationQueue.end(); ++it)
        queue.Push(it->first);
}

// Must be called with m_IntegrationMutex held, and releases it on each path, also when the object
// is not queued or not complete.
void PersistentManager::IntegrateObjectAndUnlockIntegrationMutexInternal(int instanceID)
{
    Object* object = nullptr;
    ThreadedObjectActivationMap::iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    if (found != m_ThreadedObjectActivationQueue.end() && found->second.completedThreadAwake)
    {
        object = found->second.object;
        // Registered before it leaves the queue: a loader looking for it in between would make a second object.
        LockObjectCreation();
        Object::RegisterInstanceIDNoLock(object);
        UnlockObjectCreation();
        m_ThreadedObjectActivationQueue.erase(found);
    }
    // Released before the wake-up, so that loaders can use the queue while the object wakes.
    m_IntegrationMutex.Unlock();
    if (object == nullptr)
        return;
    AwakeFromLoadQueue::PersistentManagerAwakeSingleObject(*object, kLoadedObjectAwakeMode);
}

// Gives an object that has been read but not yet integrated, and null for one still being read.
Object* PersistentManager::GetPartiallyLoadedObject(int instanceID)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::const_iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    return found != m_ThreadedObjectActivationQueue.end() && found->second.completedThreadAwake ? found->second.object
                                                                                               : nullptr;
}

// Unlike GetPartiallyLoadedObject this also returns objects whose data is not read yet, so their
// fields may not be filled.
Object* PersistentManager::GetFromActivationQueue(int instanceID)
{
    Mutex::AutoLock integration(m_IntegrationMutex);
    ThreadedObjectActivationMap::const_iterator found = m_ThreadedObjectActivationQueue.find(instanceID);
    return found != m_ThreadedObjectActivationQueue.end() ? found->second.object : nullptr;
}

void PersistentManager::CheckInstanceIDsLoaded(int* instanceIDs, int count)
{
    {
        Mutex::AutoLock integration(m_IntegrationMutex);
        // Queued IDs are zeroed, even unread ones, since the bulk loaders skip zeros and read the
        // unread ones at the end. The queue is searched before the registered objects because
        // ordinary integration moves objects in that direction; in reverse, one moving in between
        // could be missed.
        for (int i = 0; i < count; ++i)
            if (m_ThreadedObjectActivationQueue.find(instanceIDs[i]) != m_ThreadedObjectActivationQueue.end())
                instanceIDs[i] = 0;
    }
    ObjectCreationLock creation;
    Object::CheckInstanceIDsLoaded(instanceIDs, count);
}

// ---------------------------------------------------------------------------------------------------------------
// Bulk loads

void PersistentManager::LoadObjectsThreaded(const int* instanceIDs, int count, LoadProgress& progress)
{
    Mutex::AutoLock lock(m_Mutex);
    dynamic_array<int> ids(kMemTempAlloc);
    // Works on a copy because the check below zeroes entries and the caller's list is const. A
    // negative count is treated as empty.
    ids.assign(instanceIDs, instanceIDs + std::max(count, 0));
    CheckInstanceIDsLoaded(ids.data(), (int)ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Counted before the tests, so skipped objects advance the progress too and it can reach
        // its end.
        progress.ItemProcessed();
        if (ids[i] == 0)
            continue;
        SerializedObjectIdentifier identifier;
        if (!m_Remapper.InstanceIDToSerializedObjectIdentifier(ids[i], identifier))
            continue;
        ReadAndActivateObjectThreaded(ids[i], identifier, true, &progress);
    }
    LoadRemainingPreallocatedObjectsInternal();
}

// Returns 0 when the load has run and 1 when the file cannot be opened or the IDs do not fit. With
// a count of -1 the whole file is loaded and the caller's arrays are not used; otherwise fileIDs
// and instanceIDs run in parallel and instanceIDs is filled in.
int PersistentManager::LoadFileCompletelyThreaded(const KorvaStr& path, int64_t* fileIDs, int* instanceIDs, int count,
                                                  bool loadingManagers, LoadProgress& progress)
{
    Mutex::AutoLock lock(m_Mutex);
    const int pathID = InsertPathNameInternal(path, true);
    StreamNameSpace* stream = GetStreamNameSpaceInternal(pathID);
    if (stream == nullptr || stream->stream == nullptr)
        return 1;

    dynamic_array<int64_t> allFileIDs(kMemTempAlloc);
    dynamic_array<int> allInstanceIDs(kMemTempAlloc);
    if (count == -1)
    {
        GetAllFileIDs(path, allFileIDs);
        allInstanceIDs.resize_initialized(allFileIDs.size(), 0);
        fileIDs = allFileIDs.data();
        instanceIDs = allInstanceIDs.data();
        count = (int)allFileIDs.size();
        // The caller could not know the number of objects in this case, so it is added to the
        // total here.
        progress.totalItems += (float)count;
    }

    if (loadingManagers)
    {
        // Managers get computed IDs, so the range has to be reserved for the highest local
        // identifier before the first object is read. References between them resolve to the same
        // IDs through the remapper.
        int64_t highestLocalID = 0;
        for (int i = 0; i < count; ++i)
            highestLocalID = std::max(highestLocalID, fileIDs[i]);
        if (!m_Remapper.ReservePreallocatedRange(pathID, highestLocalID))
        {
            ErrorString(Format("The local identifiers of '%s' do not fit the instance IDs; the file is not loaded",
                               path.c_str())
                            .c_str());
            return 1;
        }
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = fileIDs[i] > 0 ? m_Remapper.m_PreallocatedLowestID + (int)(2 * fileIDs[i]) : 0;
    }
    else
    {
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = m_Remapper.GetOrGenerateMemoryID(SerializedObjectIdentifier(pathID, fileIDs[i]));
        // Objects already live or queued become 0, also in the caller's array, and are not read a
        // second time.
        CheckInstanceIDsLoaded(instanceIDs, count);
    }

    if (!loadingManagers || count > 0)
    {
        // An abort takes effect between two objects, not within one. The objects already
        // preallocated are still read below.
        for (int i = 0; i < count && !m_AbortLoading; ++i)
        {
            progress.ItemProcessed();
            if (instanceIDs[i] == 0)
                continue;
            ReadAndActivateObjectThreaded(instanceIDs[i], SerializedObjectIdentifier(pathID, fileIDs[i]),
                                          !loadingManagers, &progress);
        }
    }
    LoadRemainingPreallocatedObjectsInternal();
    // Cleared only after the remaining references are read, because those still resolve through
    // the range.
    if (loadingManagers)
        m_Remapper.ClearPreallocatedRange();
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The path-name variant

PathNamePersistentManager::PathNamePersistentManager(int options, int cacheCount)
    : PersistentManager(options, cacheCount)
{
}

PathNamePersistentManager::~PathNamePersistentManager()
{
}

// Returns the index of a path, ignoring case, and -1 for an unknown one if create is false.
// "Data/A" and "data/a" share one index, and the spelling registered first is the one given back.
int PathNamePersistentManager::InsertPathNameInternal(const KorvaStr& path, bool create)
{
    const KorvaStr lower = ToLowerPath(path);
    std::map<KorvaStr, int>::const_iterator found = m_PathToPathID.find(lower);
    if (found != m_PathToPathID.end())
        return found->second;
    if (!create)
        return -1;
    // The new index is the table's length before the insertion. AddStream must follow each
    // insertion so that the name table and the stream tables stay equally long.
    const int pathID = (int)m_PathIDToPath.size();
    m_PathIDToPath.push_back(path);
    m_PathToPathID[lower] = pathID;
    AddStream();
    return pathID;
}

int PathNamePersistentManager::InsertFileIdentifierInternal(const FileIdentifier& file, bool create)
{
    // Only the path name identifies a file here; other fields of the identifier play no part.
    return InsertPathNameInternal(file.pathName, create);
}

// An index out of range gives an empty path, which GetStreamNameSpaceInternal takes as nothing to
// open.
KorvaStr PathNamePersistentManager::PathIDToPathNameInternal(int pathID)
{
    if (pathID < 0 || (size_t)pathID >= m_PathIDToPath.size())
        return KorvaStr();
    return m_PathIDToPath[pathID];
}

FileIdentifier PathNamePersistentManager::PathIDToFileIdentifierInternal(int pathID)
{
    FileIdentifier file;
    file.pathName = PathIDToPathNameInternal(pathID);
    return file;
}

// ---------------------------------------------------------------------------------------------------------------
// The engine's manager

void InitPathNamePersistentManager()
{
    Mutex::AutoLock lock(gPersistentManagerCreation);
    // Checked again under the mutex: a caller that waited finds the manager made by the other one
    // and keeps it.
    if (gPersistentManager.load() == nullptr)
        gPersistentManager.store(KORVA_NEW(PathNamePersistentManager, kMemSerialization)(0, kPersistentManagerCacheCount));
}

// Creates the manager on first use. The usual case is one atomic load without the mutex.
PersistentManager& GetPersistentManager()
{
    PersistentManager* manager = gPersistentManager.load();
    if (manager == nullptr)
    {
        InitPathNamePersistentManager();
        manager = gPersistentManager.load();
    }
    return *manager;
}

// Does not create the manager, so the result is null before the first use and after cleanup.
PersistentManager* GetPersistentManagerPtr()
{
    return gPersistentManager.load();
}

void CleanupPersistentManager()
{
    {
        Mutex::AutoLock lock(gPersistentManagerCreation);
        // The global pointer is cleared before the manager is destroyed, so that callers arriving
        // meanwhile do not pick up the dying one.
        PersistentManager* manager = gPersistentManager.exchange(nullptr);
        KORVA_DELETE(manager, kMemSerialization);
    }
    // Runs after the manager's destructor has released its files.
    CleanupAsyncReadManager();
}

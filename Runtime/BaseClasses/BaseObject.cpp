/*
 * Keeps the class registry, the map from instance ID to live object and the two-step destruction
 * that every Object goes through. Classes are registered first; InitializeAllClasses then turns
 * their base chains into a bit table, and until that has run the derivation tests and the type
 * queries find nothing. Produce calls a class's factory, gives the object its ID and class bits
 * and usually enters it in the map. Destruction undoes this: step 1 notifies, unregisters and
 * detaches the script wrapper, step 2 destructs and frees, and a deletion hold can put off step 2.
 * Map changes and the run-time ID counter rely on the object-creation lock, which some functions
 * take and others expect to be held.
 */
#include "Runtime/BaseClasses/BaseObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "Runtime/BaseClasses/EventManager.h"
#include "Runtime/BaseClasses/InstanceIDHashMap.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// Label numbers for the allocators of the registry's containers.
enum LabelNumber
{
// Expands the label list into enumerators, so a label number is a compile-time constant and can be
// a template argument of stl_allocator.
#define KORVA_LABEL_NUMBER(name) kLabelNumber_##name,
    KORVA_MEMORY_LABELS(KORVA_LABEL_NUMBER)
#undef KORVA_LABEL_NUMBER
};

// Orders by text, not by address, so a lookup with any equal string finds the entry.
struct CompareCString
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Must stay a node-based map: RTTI::base and the name keys below point into its entries, and
// std::map never moves an entry when others are added.
typedef std::map<int, Object::RTTI, std::less<int>,
                 stl_allocator<std::pair<const int, Object::RTTI>, kLabelNumber_BaseObject> > RTTIMap;
// Keyed by the name text stored in the RTTI, which does not move while the entry lives.
typedef std::map<const char*, int, CompareCString,
                 stl_allocator<std::pair<const char* const, int>, kLabelNumber_BaseObject> > StringToClassIDMap;

// One class's callbacks, stored at the index equal to its class ID. A null member means there is
// nothing to run, which is also the state of the gaps between used IDs.
struct RegisterClassCallbackStruct
{
    Object::ClassCallback* registerClass;
    Object::ClassCallback* initializeClass;
    Object::ClassCallback* postInitializeClass;
    Object::ClassCallback* cleanupClass;
};
typedef std::vector<RegisterClassCallbackStruct, stl_allocator<RegisterClassCallbackStruct, kLabelNumber_BaseObject> >
    RegisterClassCallbacks;

RTTIMap* gRTTI = nullptr;
StringToClassIDMap* gStringToClassID = nullptr;
dynamic_array<uint32_t>* gIsClassRegistered = nullptr;
RegisterClassCallbacks* gRegisterClassCallbacks = nullptr;

// Run-time instance IDs count down from here; guarded by the object-creation lock.
int gLowestInstanceID = -10;
// Where the counter is moved once the managers are loaded, so objects made later get IDs below
// this value.
const int kLowestInstanceIDAfterManagers = -10000;

bool gDisableImmediateDestruction = false;

const char* const kEmptyClassName = "";

// Made on first use: static construction order across files is unspecified. Never destroyed, so objects may
// still be destroyed during static destruction.
Mutex& CreateObjectMutex()
{
    // Placement new into static storage means no destructor is registered for exit. The language
    // makes the initialization of the local static thread-safe, so two threads racing for first
    // use still get one mutex.
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

RegisterRuntimeInitializeAndCleanup s_BaseObjectManagerRegistration(BaseObjectManager::StaticInitialize,
                                                                    BaseObjectManager::StaticDestroy);

// A missing table or an index past its end reads as a clear bit.
bool TestBit(const dynamic_array<uint32_t>* bits, size_t index)
{
    return bits != nullptr && index / 32 < bits->size() && ((*bits)[index / 32] >> (index % 32) & 1u) != 0;
}

// Unlike TestBit, does no range check: the table must have been sized with ResizeBits first.
void SetBit(dynamic_array<uint32_t>& bits, size_t index, bool value)
{
    if (value)
        bits[index / 32] |= 1u << (index % 32);
    else
        bits[index / 32] &= ~(1u << (index % 32));
}

// Rounds up to whole 32-bit words: 33 bits need (33 + 31) / 32 = 2 words.
void ResizeBits(dynamic_array<uint32_t>& bits, size_t count)
{
    bits.resize_initialized((count + 31) / 32, 0u);
}

// Steps by two before returning, so the first ID is -12 and run-time IDs are negative and even.
// The caller must hold the object-creation lock, or two objects could get the same ID.
int AllocateNextLowestInstanceID()
{
    gLowestInstanceID -= 2;
    return gLowestInstanceID;
}

// The header has 12 bits for the label, and masking alone would silently turn 4097 into label 1.
// An unfit label is reported and replaced by kMemBaseObject instead.
MemLabelId ClampLabel(MemLabelId label)
{
    if (label < 0 || label > Object::kMemLabelMask)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "Memory label %d does not fit an object header", (int)label);
        ErrorString(message);
        return kMemBaseObject;
    }
    return label;
}
}

// IDToPointer reads this map without locking; a caller on another thread has to take the
// object-creation lock around the lookup, as InstanceIDToObjectPartiallyLoadedThreadSafe does.
InstanceIdToObjectPtrHashMap* Object::ms_IDToPointer = nullptr;
dynamic_array<uint32_t>* Object::ms_IsDerivedFromBitMap = nullptr;
int Object::ms_MaxClassID = 0;

// ---------------------------------------------------------------------------------------------------------------
// Header and virtual defaults

// The class-ID bits are cleared too: CalculateCachedClassID sets them right after construction, and an object made
// without it must not report stray bits.
Object::Object(MemLabelId label, ObjectCreationMode)
    : m_InstanceID(0)
    , m_Bits((uint32_t)ClampLabel(label) & kMemLabelMask)
    , m_EventIndex(nullptr)
    , m_ScriptingObjectGCHandle(0)
    , m_CachedScriptingObject(nullptr)
{
}

// Does not unregister anything. delete_object_internal_step1 has to run first, or the instance-ID
// map would keep a pointer to freed memory.
Object::~Object()
{
}

void Object::MainThreadCleanup() {}
void Object::ReleaseBeforeDestruction() {}
void Object::AwakeFromLoad(AwakeFromLoadMode) {}
void Object::AwakeFromLoadThreaded() {}
void Object::CheckConsistency() {}
void Object::Reset() {}
void Object::SmartReset() {}
const char* Object::GetName() const { return ""; }
void Object::SetName(const char*) {}
bool Object::ShouldIgnoreInGarbageDependencyTracking() { return false; }
int Object::GetRuntimeMemorySize() const { return 0; }
int Object::GetClassIDVirtualInternal() const { return ClassID(Object); }
bool Object::GetNeedsPerObjectTypeTree() const { return false; }

void Object::VirtualRedirectTransfer(StreamedBinaryWrite<false>&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryRead<false>&) {}
void Object::VirtualRedirectTransfer(RemapPPtrTransfer&) {}
void Object::VirtualRedirectTransfer(ProxyTransfer&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryRead<true>&) {}
void Object::VirtualRedirectTransfer(SafeBinaryRead&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryWrite<true>&) {}

// Clears the six flag bits and writes the new ones, leaving label, persistent bit and class ID
// alone. Higher flag bits are dropped: 0x41 is stored as 0x01 << 14 = 0x4000.
void Object::SetHideFlags(int flags)
{
    m_Bits = (m_Bits & ~((uint32_t)kHideFlagsMask << kHideFlagsShift)) |
             (((uint32_t)flags & kHideFlagsMask) << kHideFlagsShift);
}

void Object::SetIsPersistent(bool persistent)
{
    if (persistent)
        m_Bits |= 1u << kPersistentShift;
    else
        m_Bits &= ~(1u << kPersistentShift);
}

const char* Object::GetClassName() const
{
    return ClassIDToString(GetClassID());
}

// Asks the virtual function once and stores the answer in the top 11 bits, so GetClassID is a
// plain shift. It cannot be done in the constructor, where the call would still resolve to the
// base class. Class IDs up to 2047 fit; higher bits are masked off.
void Object::CalculateCachedClassID(Object* object)
{
    uint32_t classID = (uint32_t)object->GetClassIDVirtualInternal() & kClassIDMask;
    object->m_Bits = (object->m_Bits & ~((uint32_t)kClassIDMask << kClassIDShift)) | (classID << kClassIDShift);
}

// Links the object to its script wrapper through a GC handle, or unlinks it when given null. The
// handle and the cached pointer are set and cleared together.
void Object::SetCachedScriptingObject(ScriptingObject* object)
{
    // Caching the same wrapper again would create a second handle and lose the first one.
    if (object != nullptr && object == m_CachedScriptingObject)
        return;
    if (object != nullptr)
    {
        // A wrapper cached before gives up its handle first, so it is not kept alive forever.
        if (m_CachedScriptingObject != nullptr)
            Object::SetCachedScriptingObject(nullptr);
        m_ScriptingObjectGCHandle = scripting_gchandle_new(object);
        m_CachedScriptingObject = object;
        return;
    }
    if (m_CachedScriptingObject == nullptr)
        return;
    // The wrapper's pointer back to this object is cleared while the handle still keeps the
    // wrapper alive; after the handle is freed the collector may reclaim it.
    Scripting::SetCachedPtrOnScriptingWrapper(m_CachedScriptingObject, nullptr);
    scripting_gchandle_free(m_ScriptingObjectGCHandle);
    m_ScriptingObjectGCHandle = 0;
    m_CachedScriptingObject = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Events

void Object::AddEvent(EventCallback* callback, void* userData)
{
    // The first event may be added before the manager exists, so this asks for a pointer that can
    // be null. The other event methods need no such test: a non-null m_EventIndex can only have
    // come from the manager.
    EventManager* manager = GetEventManagerPtr();
    if (manager == nullptr)
    {
        ErrorString("Object::AddEvent called before the event manager exists");
        return;
    }
    // The manager returns the new head of the list, which must be stored back; RemoveEvent does
    // the same, since the entry it removes may be the head.
    m_EventIndex = manager->AddEvent(callback, userData, m_EventIndex);
}

void Object::RemoveEvent(EventCallback* callback, void* userData)
{
    if (m_EventIndex != nullptr)
        m_EventIndex = GetEventManager().RemoveEvent(m_EventIndex, callback, userData);
}

bool Object::HasEvent(EventCallback* callback, void* userData) const
{
    return m_EventIndex != nullptr && GetEventManager().HasEvent(m_EventIndex, callback, userData);
}

void Object::InvokeEvent(int eventKind)
{
    if (m_EventIndex != nullptr)
        GetEventManager().InvokeEvent(m_EventIndex, this, eventKind);
}

// ---------------------------------------------------------------------------------------------------------------
// Class registry

void BaseObjectManager::StaticInitialize()
{
    // The registry pointer doubles as the mark that this has already run, so a repeated call does
    // not replace live containers.
    if (gRTTI != nullptr)
        return;
    gRTTI = KORVA_NEW(RTTIMap, kMemBaseObject)();
    gStringToClassID = KORVA_NEW(StringToClassIDMap, kMemBaseObject)();
    gIsClassRegistered = KORVA_NEW(dynamic_array<uint32_t>, kMemBaseObject)(kMemBaseObject);
    Object::ms_IsDerivedFromBitMap = KORVA_NEW(dynamic_array<uint32_t>, kMemBaseObject)(kMemBaseObject);
    Object::StaticInitialize();
}

void BaseObjectManager::StaticDestroy()
{
    Object::StaticDestroy();
    KORVA_DELETE(Object::ms_IsDerivedFromBitMap, kMemBaseObject);
    KORVA_DELETE(gIsClassRegistered, kMemBaseObject);
    KORVA_DELETE(gStringToClassID, kMemBaseObject);
    KORVA_DELETE(gRTTI, kMemBaseObject);
    // With a limit of 0, IsDerivedFromClassID rejects every ID before it looks at the deleted bit
    // table.
    Object::ms_MaxClassID = 0;
}

// Object is the root: -1 matches no registered class, so its base stays null and ends each
// derivation walk.
void Object::RegisterClass()
{
    Object::RegisterClass(ClassID(Object), -1, "Object", (int)sizeof(Object), nullptr, true);
}

// Adds one class to the registry. The base is looked up here and not again later, so base classes
// must be registered before the classes derived from them. A class ID that is already known keeps
// its first entry, and the repeated call does nothing.
void Object::RegisterClass(int classID, int baseClassID, const char* name, int size, FactoryFunction* factory,
                           bool isAbstract)
{
    if (gRTTI == nullptr)
    {
        ErrorString("Object::RegisterClass called before the class registry exists");
        return;
    }
    if (name == nullptr)
    {
        ErrorString("Object::RegisterClass called without a class name");
        return;
    }
    if (gRTTI->find(classID) != gRTTI->end())
        return;

    // A class cannot be its own base: the derivation walk would never end.
    RTTI* base = baseClassID != classID ? ClassIDToRTTI(baseClassID) : nullptr;
    RTTI& rtti = (*gRTTI)[classID];
    rtti.base = base;
    rtti.factory = factory;
    rtti.classID = classID;
    rtti.className = name;
    rtti.size = size;
    rtti.isAbstract = isAbstract;
    // The key is the text held by the stored RTTI, not the caller's pointer, so the caller's
    // string need not outlive the call. insert keeps the earlier entry when two class IDs share a
    // name.
    gStringToClassID->insert(std::make_pair(rtti.className.c_str(), classID));
}

// The pointer refers to the map entry itself and stays valid as more classes are registered. Null
// means an unknown class or no registry.
Object::RTTI* Object::ClassIDToRTTI(int classID)
{
    if (gRTTI == nullptr)
        return nullptr;
    RTTIMap::iterator it = gRTTI->find(classID);
    return it != gRTTI->end() ? &it->second : nullptr;
}

// Never returns null, so the result can be passed straight to text functions.
const char* Object::ClassIDToString(int classID)
{
    RTTI* rtti = ClassIDToRTTI(classID);
    return rtti != nullptr ? rtti->className.c_str() : kEmptyClassName;
}

int Object::StringToClassID(const char* name)
{
    if (gStringToClassID == nullptr || name == nullptr)
        return -1;
    StringToClassIDMap::iterator it = gStringToClassID->find(name);
    return it != gStringToClassID->end() ? it->second : -1;
}

// Object is returned for Object itself, for a class without a known base and for an unregistered
// ID. A loop that climbs the hierarchy must therefore stop at Object, not wait for an invalid ID.
int Object::GetSuperClassID(int classID)
{
    RTTI* rtti = ClassIDToRTTI(classID);
    if (rtti == nullptr)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "GetSuperClassID: class ID %d is not registered", classID);
        ErrorString(message);
        return ClassID(Object);
    }
    return rtti->base != nullptr ? rtti->base->classID : ClassID(Object);
}

// A single bit test in place of a walk along the bases. A registered class counts as derived from
// itself. Before InitializeAllClasses the limit is 0 and the answer is false for every pair.
bool Object::IsDerivedFromClassID(int classID, int baseClassID)
{
    if (classID < 0 || classID >= ms_MaxClassID || baseClassID < 0 || baseClassID >= ms_MaxClassID)
        return false;
    return TestBit(ms_IsDerivedFromBitMap, (size_t)baseClassID + (size_t)classID * ms_MaxClassID);
}

// Appends without clearing the vector, in ascending class ID order because the registry map is
// sorted. The base class itself is among the results unless it is filtered out as abstract.
void Object::FindAllDerivedClasses(int baseClassID, std::vector<int>& derivedClasses, bool onlyNonAbstract)
{
    if (gRTTI == nullptr)
        return;
    for (RTTIMap::const_iterator it = gRTTI->begin(); it != gRTTI->end(); ++it)
    {
        if (!IsDerivedFromClassID(it->first, baseClassID))
            continue;
        if (onlyNonAbstract && it->second.isAbstract)
            continue;
        derivedClasses.push_back(it->first);
    }
}

void RegisterInitializeClassCallback(int classID, Object::ClassCallback* registerClass,
                                     Object::ClassCallback* initializeClass, Object::ClassCallback* postInitializeClass,
                                     Object::ClassCallback* cleanupClass)
{
    if (classID < 0)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "RegisterInitializeClassCallback: invalid class ID %d", classID);
        ErrorString(message);
        return;
    }
    // The table is made here on demand and not in StaticInitialize, so callbacks can be recorded
    // before the registry exists.
    if (gRegisterClassCallbacks == nullptr)
        gRegisterClassCallbacks = KORVA_NEW(RegisterClassCallbacks, kMemBaseObject)();
    // Grows the table to reach this ID: class ID 5 needs 6 entries. New entries are
    // value-initialized, so their callbacks are null.
    if (gRegisterClassCallbacks->size() <= (size_t)classID)
        gRegisterClassCallbacks->resize((size_t)classID + 1, RegisterClassCallbackStruct());

    RegisterClassCallbackStruct& entry = (*gRegisterClassCallbacks)[classID];
    // A clash is only reported; the later registration then overwrites the earlier one.
    if (entry.registerClass != nullptr || entry.initializeClass != nullptr || entry.postInitializeClass != nullptr ||
        entry.cleanupClass != nullptr)
    {
        char message[512];
        std::snprintf(message, sizeof(message), "ClassID: %d is already registered. ClassID's have to be unique",
                      classID);
        DebugStringToFile(message, 0, __FILE__, __LINE__, 0x8011);
    }
    entry.registerClass = registerClass;
    entry.initializeClass = initializeClass;
    entry.postInitializeClass = postInitializeClass;
    entry.cleanupClass = cleanupClass;
}

// Runs the register callbacks, then builds the derivation table from the finished registry. A
// class registered after this point is missing from the table until it is built again.
void Object::InitializeAllClasses()
{
    if (gRTTI == nullptr)
    {
        ErrorString("Object::InitializeAllClasses called before the class registry exists");
        return;
    }
    // A register callback may record further callbacks: index, never iterate.
    if (gRegisterClassCallbacks != nullptr)
        for (size_t i = 0; i < gRegisterClassCallbacks->size(); ++i)
            if (Object::ClassCallback* callback = (*gRegisterClassCallbacks)[i].registerClass)
                callback();

    // The table is a square of bits, one row per derived class and one column per base. With a
    // limit of 100, class 3 deriving from class 1 is bit 1 + 3 * 100 = 301, which is bit 13 of
    // word 9.
    ms_MaxClassID = kClassIDCount;
    ResizeBits(*ms_IsDerivedFromBitMap, (size_t)ms_MaxClassID * ms_MaxClassID);
    ResizeBits(*gIsClassRegistered, (size_t)ms_MaxClassID);

    for (int i = 0; i < ms_MaxClassID; ++i)
    {
        RTTI* derived = ClassIDToRTTI(i);
        SetBit(*gIsClassRegistered, (size_t)i, derived != nullptr);
        if (derived == nullptr)
            continue;
        for (int j = 0; j < ms_MaxClassID; ++j)
        {
            RTTI* base = ClassIDToRTTI(j);
            if (base == nullptr)
                continue;
            bool isDerived = false;
            // Starts at the class itself, so the diagonal bit is set. The walk ends because a base
            // is registered before its derived class and a class is never its own base.
            for (RTTI* walk = derived; walk != nullptr; walk = walk->base)
            {
                if (walk == base)
                {
                    isDerived = true;
                    break;
                }
            }
            SetBit(*ms_IsDerivedFromBitMap, (size_t)j + (size_t)i * ms_MaxClassID, isDerived);
        }
    }
}

// Runs in ascending class ID order, which is not base-before-derived; a callback must not count on
// its base class having been initialized.
void Object::CallInitializeClass()
{
    if (gRegisterClassCallbacks != nullptr)
        for (size_t i = 0; i < gRegisterClassCallbacks->size(); ++i)
            if (Object::ClassCallback* callback = (*gRegisterClassCallbacks)[i].initializeClass)
                callback();
}

void Object::CallPostInitializeClass()
{
    if (gRegisterClassCallbacks != nullptr)
        for (size_t i = 0; i < gRegisterClassCallbacks->size(); ++i)
            if (Object::ClassCallback* callback = (*gRegisterClassCallbacks)[i].postInitializeClass)
                callback();
}

void Object::CleanupAllClasses()
{
    if (gRegisterClassCallbacks == nullptr)
        return;
    for (size_t i = 0; i < gRegisterClassCallbacks->size(); ++i)
        if (Object::ClassCallback* callback = (*gRegisterClassCallbacks)[i].cleanupClass)
            callback();
    // Drops the recorded callbacks as well, so the classes have to record them again before
    // another InitializeAllClasses can run them.
    KORVA_DELETE(gRegisterClassCallbacks, kMemBaseObject);
}

// ---------------------------------------------------------------------------------------------------------------
// Instance IDs

void Object::StaticInitialize()
{
    if (ms_IDToPointer == nullptr)
        ms_IDToPointer = KORVA_NEW(InstanceIdToObjectPtrHashMap, kMemBaseObject)();
}

void Object::StaticDestroy()
{
    // Taken so that the map is not deleted while another thread is changing it under the same
    // lock.
    Mutex::AutoLock lock(CreateObjectMutex());
    KORVA_DELETE(ms_IDToPointer, kMemBaseObject);
}

void LockObjectCreation()
{
    CreateObjectMutex().Lock();
}

void UnlockObjectCreation()
{
    CreateObjectMutex().Unlock();
}

void Object::SetInstanceIDAndClassID(Object* object, int instanceID)
{
    object->m_InstanceID = instanceID;
    CalculateCachedClassID(object);
}

// Takes no lock itself: the caller must hold the object-creation lock. When the ID cannot be
// registered, the error is reported and the object keeps its ID but cannot be found through the
// map.
void Object::InsertObjectInMap(Object* object)
{
    int instanceID = object->GetInstanceID();
    if (ms_IDToPointer == nullptr)
    {
        ErrorString("Object registered before the instance ID map exists");
        return;
    }
    if (!InstanceIdToObjectPtrHashMap::IsValidKey(instanceID))
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Instance ID %d cannot be registered", instanceID);
        ErrorString(message);
        return;
    }
    ms_IDToPointer->resize(ms_IDToPointer->size() + 1);
    std::pair<InstanceIdToObjectPtrHashMap::iterator, bool> inserted =
        ms_IDToPointer->insert(std::make_pair(instanceID, object));
    // Another live object keeps its ID: replacing it would leave it unreachable.
    if (!inserted.second && inserted.first->second != object)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Instance ID %d is already used by another object", instanceID);
        ErrorString(message);
    }
}

// Taking the ID and entering it in the map happen under one lock, so no other thread can get the
// same ID or come in between.
void Object::AllocateAndAssignInstanceID(Object* object)
{
    Mutex::AutoLock lock(CreateObjectMutex());
    SetInstanceIDAndClassID(object, AllocateNextLowestInstanceID());
    InsertObjectInMap(object);
}

void Object::RegisterInstanceID(Object* object)
{
    Mutex::AutoLock lock(CreateObjectMutex());
    RegisterInstanceIDNoLock(object);
}

// For an object that already carries its ID; the caller holds the lock. The class bits are
// computed again here because the object may not have had them set since construction.
void Object::RegisterInstanceIDNoLock(Object* object)
{
    CalculateCachedClassID(object);
    InsertObjectInMap(object);
}

Object* Object::IDToPointer(int instanceID)
{
    if (ms_IDToPointer == nullptr || !InstanceIdToObjectPtrHashMap::IsValidKey(instanceID))
        return nullptr;
    InstanceIdToObjectPtrHashMap::const_iterator it = ms_IDToPointer->find(instanceID);
    return it != ms_IDToPointer->end() ? it->second : nullptr;
}

// Overwrites the entries that are already loaded with 0, so the non-zero ones left are those still
// to be loaded: {12, 14} with only 12 loaded becomes {0, 14}.
void Object::CheckInstanceIDsLoaded(int* instanceIDs, int count)
{
    for (int i = 0; i < count; ++i)
        if (IDToPointer(instanceIDs[i]) != nullptr)
            instanceIDs[i] = 0;
}

// Moves the counter down to the floor, never up, since going back up would hand out used IDs
// again. From -40 it goes to -10000 and the next object gets -10002; a counter already at or below
// -10000 stays.
void Object::DoneLoadingManagers()
{
    Mutex::AutoLock lock(CreateObjectMutex());
    if (gLowestInstanceID >= kLowestInstanceIDAfterManagers + 1)
        gLowestInstanceID = kLowestInstanceIDAfterManagers;
}

// Creates an object by class ID. Instance ID 0 asks for a fresh run-time ID. Null is returned for
// an unknown class, a class without a factory, an ID the map cannot hold, or when the factory
// returns null.
Object* Object::Produce(int classID, int instanceID, MemLabelId label, ObjectCreationMode mode)
{
    RTTI* rtti = ClassIDToRTTI(classID);
    if (rtti == nullptr || rtti->factory == nullptr)
        return nullptr;
    // Checked before the factory runs, so a bad ID leaves no half-made object to destroy.
    if (instanceID != 0 && !InstanceIdToObjectPtrHashMap::IsValidKey(instanceID))
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Cannot produce an object with instance ID %d", instanceID);
        ErrorString(message);
        return nullptr;
    }

    Object* object = rtti->factory(label, mode);
    if (object == nullptr)
        return nullptr;

    // With a given ID, kCreateObjectFromNonMainThread matches neither branch below: the object
    // gets its ID and class bits but stays out of the map until RegisterInstanceID or its no-lock
    // form is called.
    if (instanceID != 0)
    {
        SetInstanceIDAndClassID(object, instanceID);
        if (mode == kCreateObjectDefault)
        {
            Mutex::AutoLock lock(CreateObjectMutex());
            InsertObjectInMap(object);
        }
        else if (mode == kCreateObjectDefaultNoLock)
            InsertObjectInMap(object);
    }
    else if (mode == kCreateObjectDefaultNoLock)
    {
        // The caller already holds the lock in this mode, so AllocateAndAssignInstanceID, which
        // takes it, is not used. The remaining modes go there, so without a given ID even
        // kCreateObjectFromNonMainThread registers the object at once.
        SetInstanceIDAndClassID(object, AllocateNextLowestInstanceID());
        InsertObjectInMap(object);
    }
    else
        AllocateAndAssignInstanceID(object);
    return object;
}

// ---------------------------------------------------------------------------------------------------------------
// Queries over the live objects

int Object::FindAllDerivedObjects(int classID, std::vector<int>* instanceIDs, bool sorted)
{
    // Walks the whole map without taking the lock, so the map must not change during the call.
    // Passing no vector just counts.
    if (ms_IDToPointer == nullptr)
        return 0;
    int count = 0;
    for (InstanceIdToObjectPtrHashMap::const_iterator it = ms_IDToPointer->begin(); it != ms_IDToPointer->end(); ++it)
    {
        if (it->second == nullptr || !IsDerivedFromClassID(it->second->GetClassID(), classID))
            continue;
        if (instanceIDs != nullptr)
            instanceIDs->push_back(it->first);
        ++count;
    }
    // Map order is not ID order, hence the sort. Only the part appended here is sorted: with 2
    // entries already present and 3 found, sorting starts at index 2.
    if (sorted && instanceIDs != nullptr)
        std::sort(instanceIDs->end() - count, instanceIDs->end());
    return count;
}

namespace
{
// Puts run-time objects, whose IDs are negative, before those with positive IDs. Among run-time
// objects the newest comes first, as their IDs count down: -14 sorts before -12.
bool LessInstanceID(const Object* a, const Object* b)
{
    return a->GetInstanceID() < b->GetInstanceID();
}

// Shared body of the two FindObjectsOfType overloads. It needs push_back and random-access
// iterators from the container, and appends like FindAllDerivedObjects.
template<class Container>
int CollectObjectsOfType(int classID, Container* objects, bool sorted)
{
    if (Object::ms_IDToPointer == nullptr)
        return 0;
    int count = 0;
    for (InstanceIdToObjectPtrHashMap::const_iterator it = Object::ms_IDToPointer->begin();
         it != Object::ms_IDToPointer->end(); ++it)
    {
        if (it->second == nullptr || !Object::IsDerivedFromClassID(it->second->GetClassID(), classID))
            continue;
        if (objects != nullptr)
            objects->push_back(it->second);
        ++count;
    }
    if (sorted && objects != nullptr)
        std::sort(objects->end() - count, objects->end(), LessInstanceID);
    return count;
}
}

int Object::FindObjectsOfType(int classID, std::vector<Object*>* objects, bool sorted)
{
    return CollectObjectsOfType(classID, objects, sorted);
}

int Object::FindObjectsOfType(int classID, dynamic_array<Object*>* objects, bool sorted)
{
    return CollectObjectsOfType(classID, objects, sorted);
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups through the persistent manager

Object* ReadObjectFromPersistentManager(int instanceID)
{
    // Run-time IDs are negative and 0 means no object, so neither can be read from the persistent
    // manager.
    if (instanceID <= 0)
        return nullptr;
    return GetPersistentManager().ReadObject(instanceID, kDefaultAwakeFromLoad);
}

Object* PreallocateObjectFromPersistentManager(int instanceID, bool threaded)
{
    // The threaded path leaves even the map lookup to the manager, because IDToPointer takes no
    // lock.
    if (threaded)
        return GetPersistentManager().PreallocateObjectThreaded(instanceID);
    if (Object* object = Object::IDToPointer(instanceID))
        return object;
    return ReadObjectFromPersistentManager(instanceID);
}

Object* InstanceIDToObjectPartiallyLoadedThreadSafe(int instanceID, bool threaded)
{
    if (!threaded)
    {
        if (Object* object = Object::IDToPointer(instanceID))
            return object;
        return ReadObjectFromPersistentManager(instanceID);
    }
    {
        // The inner scope releases the lock before the persistent manager is called. Loading takes
        // the manager's lock before the creation lock, so holding this one across the call could
        // deadlock.
        Mutex::AutoLock lock(CreateObjectMutex());
        if (Object* object = Object::IDToPointer(instanceID))
            return object;
    }
    return GetPersistentManager().GetPartiallyLoadedObject(instanceID);
}

// Does not load anything: the object counts as available when it is live or when the persistent
// manager says so.
bool IsObjectAvailable(int instanceID)
{
    if (Object::IDToPointer(instanceID) != nullptr)
        return true;
    return GetPersistentManager().IsObjectAvailable(instanceID);
}

void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier)
{
    GetPersistentManager().InstanceIDToLocalSerializedObjectIdentifier(instanceID, identifier);
}

void LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier, int& instanceID)
{
    GetPersistentManager().LocalSerializedObjectIdentifierToInstanceID(identifier, instanceID);
}

// ---------------------------------------------------------------------------------------------------------------
// Destruction

void SetDisableImmediateDestruction(bool disable)
{
    gDisableImmediateDestruction = disable;
}

bool GetDisableImmediateDestruction()
{
    return gDisableImmediateDestruction;
}

// First half of destruction; the memory stays valid. The caller holds the object-creation lock,
// since the map entry is erased here. The class bits are left intact, and HoldDeletedObject reads
// them afterwards.
void delete_object_internal_step1(Object* object)
{
    // Listeners are told first, while the object still has its ID, its map entry and its wrapper.
    // After that the whole event list is released.
    if (object->m_EventIndex != nullptr)
    {
        EventManager& events = GetEventManager();
        events.InvokeEvent(object->m_EventIndex, object, EventManager::kDidDestroyObject);
        events.RemoveEvent(object->m_EventIndex);
        object->m_EventIndex = nullptr;
    }

    // Only this object's own entry: a clashing ID stays with the object that holds it.
    if (Object::ms_IDToPointer != nullptr && InstanceIdToObjectPtrHashMap::IsValidKey(object->m_InstanceID))
    {
        InstanceIdToObjectPtrHashMap::iterator it = Object::ms_IDToPointer->find(object->m_InstanceID);
        if (it != Object::ms_IDToPointer->end() && it->second == object)
            Object::ms_IDToPointer->erase(it);
    }

    // Runs after the object has left the map but before its ID is cleared, so an override can
    // still read GetInstanceID, though a lookup of that ID no longer finds the object.
    object->MainThreadCleanup();
    object->m_InstanceID = 0;

    if (object->m_CachedScriptingObject != nullptr)
    {
        // Must come before the unlink, which clears m_CachedScriptingObject and with it the way to
        // reach the wrapper.
        Scripting::SetInstanceIDOnScriptingWrapper(object->m_CachedScriptingObject, 0);
        object->SetCachedScriptingObject(nullptr);
    }
}

void delete_object_internal_step2(Object* object)
{
    // The label sits in the object's header, so it is read before the destructor ends the object's
    // life. The memory is then released by hand with that label.
    MemLabelId label = object->GetMemoryLabel();
    object->~Object();
    free_alloc_internal(object, label);
}

void delete_object_internal(Object* object)
{
    if (object == nullptr)
        return;
    delete_object_internal_step1(object);
    // When a hold takes the object, step 2 is left to EndObjectDeletionHold; running it here too
    // would free the object twice.
    if (!HoldDeletedObject(object))
        delete_object_internal_step2(object);
}

namespace
{
// Hold state without a lock of its own, which is why HoldDeletedObject turns away other threads.
// The list is made only when an object is first held.
int gDeletionHoldDepth = 0;
int gDeletionHoldClassID = -1;
dynamic_array<Object*>* gHeldObjects = nullptr;
}

void BeginObjectDeletionHold(int classID)
{
    // Only the outermost call sets the class; a nested call just adds to the depth, and its class
    // ID is ignored.
    if (gDeletionHoldDepth++ == 0)
        gDeletionHoldClassID = classID;
}

void EndObjectDeletionHold()
{
    // An end without a matching begin is ignored, and an inner end only lowers the depth.
    if (gDeletionHoldDepth <= 0 || --gDeletionHoldDepth > 0)
        return;
    gDeletionHoldClassID = -1;
    dynamic_array<Object*>* held = gHeldObjects;
    // The list is detached before any destructor runs. The depth is 0 by now, so an object deleted
    // by one of those destructors is destroyed at once and cannot grow the list being walked.
    gHeldObjects = nullptr;
    if (held == nullptr)
        return;
    for (size_t i = 0; i < held->size(); ++i)
        delete_object_internal_step2((*held)[i]);
    KORVA_DELETE(held, kMemBaseObject);
}

bool HoldDeletedObject(Object* object)
{
    // The class test still works here although step 1 has cleared the instance ID, because it uses
    // the class bits in the header.
    if (gDeletionHoldDepth == 0 || object == nullptr || !Thread::CurrentThreadIsMainThread() ||
        !Object::IsDerivedFromClassID(object->GetClassID(), gDeletionHoldClassID))
        return false;
    if (gHeldObjects == nullptr)
        gHeldObjects = KORVA_NEW(dynamic_array<Object*>, kMemBaseObject)(kMemBaseObject);
    gHeldObjects->push_back(object);
    return true;
}

void DestroySingleObject(Object* object)
{
    if (object == nullptr)
        return;
    // Has to come before the deletion, which sets the instance ID to 0. kDestroyFromFile also
    // removes the stored object, which UnloadObject does not ask for.
    if (object->IsPersistent())
        GetPersistentManager().MakeObjectUnpersistent(object->GetInstanceID(), kDestroyFromFile);
    object->ReleaseBeforeDestruction();
    Mutex::AutoLock lock(CreateObjectMutex());
    delete_object_internal(object);
}

// Removes the object from memory only: unlike DestroySingleObject, it makes no call to the
// persistent manager.
void UnloadObject(Object* object)
{
    if (object == nullptr)
        return;
    object->ReleaseBeforeDestruction();
    Mutex::AutoLock lock(CreateObjectMutex());
    delete_object_internal(object);
}

void DestroyWithoutLoadingButDontDestroyFromFile(int instanceID)
{
    // Done whether or not the object is loaded. The lookup that follows uses only the map, so an
    // object that is not in memory is not loaded just to be destroyed.
    GetPersistentManager().MakeObjectUnpersistent(instanceID, kDontDestroyFromFile);
    if (Object* object = Object::IDToPointer(instanceID))
        UnloadObject(object);
}

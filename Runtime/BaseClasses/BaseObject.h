#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

template<bool kSwap> class StreamedBinaryRead;
template<bool kSwap> class StreamedBinaryWrite;
class ProxyTransfer;
class SafeBinaryRead;
class RemapPPtrTransfer;
class InstanceIdToObjectPtrHashMap;
struct EventEntry;
struct LocalSerializedObjectIdentifier;

// Called with (user data, sender, event kind); the kinds are EventManager's.
typedef void EventCallback(void* userData, void* sender, int eventKind);

// How a new object enters the instance-ID map.
enum ObjectCreationMode
{
    kCreateObjectDefault = 0,             // registered under the object-creation lock
    kCreateObjectFromNonMainThread = 1,   // not registered; the loader registers it later
    kCreateObjectDefaultNoLock = 2        // registered; the caller holds the lock
};

// Why AwakeFromLoad is called; bits, except the default. Int-sized, so that any combination of bits is a value.
enum AwakeFromLoadMode : int
{
    kDefaultAwakeFromLoad = -1,
    kDidLoadFromDisk = 1 << 0,
    kDidLoadThreaded = 1 << 1,
    kInstantiateOrCreateFromCodeAwakeFromLoad = 1 << 2,
    kActivateAwakeFromLoad = 1 << 3
};

// Base of every engine object: the instance ID, a packed header word (memory label, hide flags, persistent bit,
// cached class ID), the event list and the cached script wrapper.
class Object
{
public:
    typedef Object* FactoryFunction(MemLabelId label, ObjectCreationMode mode);
    typedef void ClassCallback();

    // One per registered class.
    struct RTTI
    {
        RTTI* base;                 // null for Object and for a class whose base was not registered first
        FactoryFunction* factory;   // null for Object; returns null for an abstract class
        int classID;
        KorvaStr className;
        int size;
        bool isAbstract;
    };

    // The packed header word.
    enum
    {
        kMemLabelBits = 12,
        kMemLabelMask = (1 << kMemLabelBits) - 1,
        kHideFlagsShift = 14,
        kHideFlagsMask = 0x3F,
        kPersistentShift = 20,
        kClassIDShift = 21,
        kClassIDMask = 0x7FF
    };

    Object(MemLabelId label, ObjectCreationMode mode);
    virtual ~Object();

    virtual void MainThreadCleanup();
    // Called by DestroySingleObject and UnloadObject before they take the object-creation lock: releases what needs
    // another manager's lock (loading takes those locks before the creation lock).
    virtual void ReleaseBeforeDestruction();
    virtual void AwakeFromLoad(AwakeFromLoadMode awakeMode);
    virtual void AwakeFromLoadThreaded();
    virtual void CheckConsistency();
    virtual void Reset();
    virtual void SmartReset();
    virtual const char* GetName() const;
    virtual void SetName(const char* name);
    virtual bool ShouldIgnoreInGarbageDependencyTracking();
    virtual void SetHideFlags(int flags);
    virtual int GetRuntimeMemorySize() const;
    virtual int GetClassIDVirtualInternal() const;
    virtual void SetCachedScriptingObject(ScriptingObject* object);
    virtual bool GetNeedsPerObjectTypeTree() const;

    // One entry per transfer kind, in this order; each class's override runs its Transfer.
    virtual void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer);
    virtual void VirtualRedirectTransfer(RemapPPtrTransfer& transfer);
    virtual void VirtualRedirectTransfer(ProxyTransfer& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer);
    virtual void VirtualRedirectTransfer(SafeBinaryRead& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryWrite<true>& transfer);

    // Object has no serialized data.
    template<class TransferFunction> void Transfer(TransferFunction&) {}

    static int GetClassIDStatic() { return ClassID(Object); }
    static const char* GetClassStringStatic() { return "Object"; }
    static void RegisterClass();

    // Header.
    int GetInstanceID() const { return m_InstanceID; }
    MemLabelId GetMemoryLabel() const { return (MemLabelId)(m_Bits & kMemLabelMask); }
    int GetClassID() const { return (int)(m_Bits >> kClassIDShift); }
    const char* GetClassName() const;
    bool IsPersistent() const { return ((m_Bits >> kPersistentShift) & 1) != 0; }
    void SetIsPersistent(bool persistent);
    int GetHideFlags() const { return (int)((m_Bits >> kHideFlagsShift) & kHideFlagsMask); }
    static void CalculateCachedClassID(Object* object);

    ScriptingObject* GetCachedScriptingObject() const { return m_CachedScriptingObject; }
    int GetCachedScriptingObjectGCHandle() const { return m_ScriptingObjectGCHandle; }

    // The object's event callbacks, newest first.
    void AddEvent(EventCallback* callback, void* userData);
    void RemoveEvent(EventCallback* callback, void* userData);
    bool HasEvent(EventCallback* callback, void* userData) const;
    void InvokeEvent(int eventKind);

    // Class registry.
    static void RegisterClass(int classID, int baseClassID, const char* name, int size, FactoryFunction* factory,
                              bool isAbstract);
    static RTTI* ClassIDToRTTI(int classID);
    static const char* ClassIDToString(int classID);
    static int StringToClassID(const char* name);
    static int GetSuperClassID(int classID);
    // False when either ID is outside the bit table (IDs read from files may be anything).
    static bool IsDerivedFromClassID(int classID, int baseClassID);
    static void FindAllDerivedClasses(int baseClassID, std::vector<int>& derivedClasses, bool onlyNonAbstract);
    static void InitializeAllClasses();
    static void CallInitializeClass();
    static void CallPostInitializeClass();
    static void CleanupAllClasses();

    // Instance IDs.
    static void AllocateAndAssignInstanceID(Object* object);
    static void RegisterInstanceID(Object* object);
    static void RegisterInstanceIDNoLock(Object* object);
    static void InsertObjectInMap(Object* object);
    static Object* IDToPointer(int instanceID);
    static void CheckInstanceIDsLoaded(int* instanceIDs, int count);
    static void DoneLoadingManagers();

    // Live objects of a class and its subclasses (class 0: every object).
    static int FindAllDerivedObjects(int classID, std::vector<int>* instanceIDs, bool sorted);
    static int FindObjectsOfType(int classID, std::vector<Object*>* objects, bool sorted);
    static int FindObjectsOfType(int classID, dynamic_array<Object*>* objects, bool sorted);

    static Object* Produce(int classID, int instanceID, MemLabelId label, ObjectCreationMode mode);

    // The instance-ID map's life (at runtime start and stop).
    static void StaticInitialize();
    static void StaticDestroy();

    static InstanceIdToObjectPtrHashMap* ms_IDToPointer;
    // Bit (base + derived * ms_MaxClassID) is set when derived is base or derives from it.
    static dynamic_array<uint32_t>* ms_IsDerivedFromBitMap;
    static int ms_MaxClassID;

private:
    friend void delete_object_internal_step1(Object* object);
    friend struct ObjectHeaderTestAccess;

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static void SetInstanceIDAndClassID(Object* object, int instanceID);

    int m_InstanceID;
    uint32_t m_Bits;
    EventEntry* m_EventIndex;
    int m_ScriptingObjectGCHandle;
    ScriptingObject* m_CachedScriptingObject;
};

// The class registry's life (at runtime start and stop).
class BaseObjectManager
{
public:
    static void StaticInitialize();
    static void StaticDestroy();
};

// Records a class's callbacks under its class ID; InitializeAllClasses runs the register callbacks.
void RegisterInitializeClassCallback(int classID, Object::ClassCallback* registerClass,
                                     Object::ClassCallback* initializeClass, Object::ClassCallback* postInitializeClass,
                                     Object::ClassCallback* cleanupClass);

// Lookups that fall back on the persistent manager.
Object* ReadObjectFromPersistentManager(int instanceID);
Object* PreallocateObjectFromPersistentManager(int instanceID, bool threaded);
Object* InstanceIDToObjectPartiallyLoadedThreadSafe(int instanceID, bool threaded);
bool IsObjectAvailable(int instanceID);
void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier);
void LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier, int& instanceID);

// The object-creation lock around the instance-ID map and the run-time ID counter.
void LockObjectCreation();
void UnlockObjectCreation();

// Destruction.
void DestroySingleObject(Object* object);
void UnloadObject(Object* object);
void DestroyWithoutLoadingButDontDestroyFromFile(int instanceID);
void delete_object_internal(Object* object);
void delete_object_internal_step1(Object* object);
void delete_object_internal_step2(Object* object);

void SetDisableImmediateDestruction(bool disable);
bool GetDisableImmediateDestruction();

// Deletion hold: while one is on, deleted objects of the held class (or a derived one) are cleaned up and
// unregistered at once but destructed and freed only when the outermost hold ends, so that raw pointers a caller
// keeps to them stay readable. Holds nest; main thread only; one class at a time.
void BeginObjectDeletionHold(int classID);
void EndObjectDeletionHold();
// After an object's main-thread clean-up: true when a hold took it (its destruction is then the hold's).
bool HoldDeletedObject(Object* object);

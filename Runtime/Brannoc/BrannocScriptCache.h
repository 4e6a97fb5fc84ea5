#pragma once

// The per-class cache of a script class's engine callbacks: the methods by slot, checked once against the
// signatures the engine calls them with, and the class's script type. Shared by every script asset and script
// component of the class, reference counted, registered with the scripting manager under a hash of the class.
#include <atomic>
#include <cstdint>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class ScriptingManager;
class CachedSerializationData;

enum BrannocScriptType
{
    kScriptTypeBehaviourDerived = 0,
    kScriptTypeScriptableObjectDerived = 1,
    kScriptTypeEditorScriptableObjectDerived = 2,
    kScriptTypeNotInitialized = -1,
    kScriptTypeClassNotDerived = -2,
    kScriptTypeClassDoesNotExist = -3,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassIsInterface = -5,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeScriptMissing = -7
};

inline bool IsValidScriptType(int type)
{
    return type == kScriptTypeBehaviourDerived || type == kScriptTypeScriptableObjectDerived ||
           type == kScriptTypeEditorScriptableObjectDerived;
}

// The message for an error script type, "Unknown" standing for an empty name; empty for other types.
KorvaStr FormatScriptTypeError(int type, const char* className);

// Callback slots; engine message m has slot kMethodCount + m.
enum CallbackSlot
{
    kUpdate = 0,
    kLateUpdate = 1,
    kFixedUpdate = 2,
    kAwake = 3,
    kStart = 4,
    kMain = 5,
    kRenderObject = 6,
    kAddToManager = 7,
    kRemoveFromManager = 8,
    kRemoveFromManagerInternal = 9,
    kCoroutineStart = 10,
    kCoroutineMain = 11,
    kRenderImageFilter = 12,
    kDrawGizmos = 13,
    kGUI = 14,
    kValidateProperties = 15,
    kSerializeNetView = 16,
    kNetworkInstantiate = 17,
    kOnDestroy = 18,
    kAudioFilterRead = 19,
    kOnDidApplyAnimationProperties = 20,
    kOnStateEnter = 21,
    kOnStateExit = 22,
    kOnStateUpdate = 23,
    kOnStateMove = 24,
    kOnStateIK = 25,
    kOnStateMachineEnter = 26,
    kOnStateMachineExit = 27,
    kMethodCount = 28
};

extern const char* const kMethodNames[kMethodCount];

// Log mode of the cache's signature messages.
const int kScriptSignatureErrorMode = 0x804;

class BrannocScriptCache
{
public:
    BrannocScriptCache(ScriptingClass* klass, int key);

    // Retain registers the cache under its key when no cache is registered there; Release tells the scripting
    // manager, which drops its own reference once only it holds the cache, and frees the cache at zero.
    void Retain();
    void Release();
    int RefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    ScriptingClass* GetClass() const { return m_Class; }
    int GetScriptType() const { return m_ScriptType; }
    int GetKey() const { return m_Key; }
    bool IsStateMachineBehaviour() const { return m_IsStateMachineBehaviour; }
    bool IsSharedBetweenAnimators() const { return m_SharedBetweenAnimators; }
    // The method array (28 slots, then one per engine message); empty for an error script type.
    const ScriptingMethod* GetMethods() const { return m_Methods.empty() ? nullptr : m_Methods.data(); }
    size_t GetMethodCount() const { return m_Methods.size(); }
    ScriptingMethod GetMethod(size_t slot) const { return slot < m_Methods.size() ? m_Methods[slot] : ScriptingMethod(); }

    // The class's script-field serialization data, published once with a compare-and-swap; owned by the cache.
    std::atomic<CachedSerializationData*>& GetCachedSerializationDataSlot() { return m_CachedSerializationData; }

    // Fills the cache for its class; done once, by FindOrCreateBrannocScriptCache.
    void Build(Object* object);

    // Only the last Release deletes a cache.
    ~BrannocScriptCache();

private:
    friend BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int cacheType, Object* object);
    BrannocScriptCache(const BrannocScriptCache&) = delete;
    BrannocScriptCache& operator=(const BrannocScriptCache&) = delete;

    std::atomic<int> m_RefCount;
    ScriptingClass* m_Class;
    dynamic_array<ScriptingMethod> m_Methods;
    int m_ScriptType;
    int m_Key;
    bool m_IsStateMachineBehaviour;
    bool m_SharedBetweenAnimators;
    // Whether one of the references is the registry's.
    bool m_HasRegistryReference;
    std::atomic<CachedSerializationData*> m_CachedSerializationData;
};

// The registered cache of the class, else a new one built for it (reference count 1: the registry's); never null.
// The cache-type argument is not used; the object is named in the cache's messages. To keep the cache from being
// released between the lookup and the caller's first Retain, hold GetScriptCacheRegistryMutex() over both.
BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int cacheType, Object* object);

// Guards the scripting manager's cache registry: the loading thread and the main thread both reach it.
class Mutex;
Mutex& GetScriptCacheRegistryMutex();

// The registry key of a class (of "ClassNotFound" for null).
int ScriptClassCacheKey(ScriptingClass* klass);

// True when the method has exactly count parameters, each System.Object or a base of the expected class; logs
// the refusal otherwise.
bool CheckMethodParameters(ScriptingMethod method, ScriptingClass* klass, ScriptingClass* const* expectedClasses,
                           int count, Object* object, ScriptingManager* manager);

#pragma once

// Stand-in until the script assets and their callback caches are built: a cache is its class, a reference count
// and the slot for the class's script-field serialization data. Same names and signatures as the real cache.
#include <atomic>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class Object;
class CachedSerializationData;

class BrannocScriptCache
{
public:
    BrannocScriptCache(ScriptingClass* klass, int key);

    void Retain();
    void Release();
    int RefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    ScriptingClass* GetClass() const { return m_Class; }
    int GetKey() const { return m_Key; }

    // The class's script-field serialization data, published once with a compare-and-swap; owned by the cache.
    std::atomic<CachedSerializationData*>& GetCachedSerializationDataSlot() { return m_CachedSerializationData; }

private:
    friend BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int cacheType, Object* object);
    ~BrannocScriptCache();
    BrannocScriptCache(const BrannocScriptCache&) = delete;
    BrannocScriptCache& operator=(const BrannocScriptCache&) = delete;

    std::atomic<int> m_RefCount;
    ScriptingClass* m_Class;
    int m_Key;
    bool m_Registered;
    std::atomic<CachedSerializationData*> m_CachedSerializationData;
};

// The registered cache of the class, else a new one (reference count 1: the registry's); never null.
BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int cacheType, Object* object);

// Stand-in until the script assets and their callback caches are built (see the header).
#include "Runtime/Brannoc/BrannocScriptCache.h"

#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Threads/Mutex.h"

void DeleteCachedSerializationData(CachedSerializationData* data);

namespace
{
Mutex& RegistryMutex()
{
    static Mutex* mutex = new Mutex();
    return *mutex;
}

std::map<ScriptingClass*, BrannocScriptCache*>& Registry()
{
    static std::map<ScriptingClass*, BrannocScriptCache*>* registry = new std::map<ScriptingClass*, BrannocScriptCache*>();
    return *registry;
}
}

BrannocScriptCache::BrannocScriptCache(ScriptingClass* klass, int key)
    : m_RefCount(1), m_Class(klass), m_Key(key), m_Registered(false), m_CachedSerializationData(nullptr)
{
}

BrannocScriptCache::~BrannocScriptCache()
{
    CachedSerializationData* data = m_CachedSerializationData.exchange(nullptr);
    if (data != nullptr)
        DeleteCachedSerializationData(data);
}

void BrannocScriptCache::Retain()
{
    m_RefCount.fetch_add(1, std::memory_order_acq_rel);
}

// The registry's reference is dropped once only it holds the cache.
void BrannocScriptCache::Release()
{
    Mutex::AutoLock lock(RegistryMutex());
    int remaining = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 1 && m_Registered)
    {
        Registry().erase(m_Class);
        m_Registered = false;
        remaining = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    if (remaining == 0)
    {
        this->~BrannocScriptCache();
        free_alloc_internal(this, kMemScriptManager);
    }
}

BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int, Object*)
{
    Mutex::AutoLock lock(RegistryMutex());
    std::map<ScriptingClass*, BrannocScriptCache*>::iterator found = Registry().find(klass);
    if (found != Registry().end())
        return found->second;
    BrannocScriptCache* cache = KORVA_NEW(BrannocScriptCache, kMemScriptManager)(klass, 0);
    cache->m_Registered = true;
    Registry()[klass] = cache;
    return cache;
}

#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"

#include <cstring>

namespace
{
EnlightenRuntimeManager* s_Instance = nullptr;
}

Hash128 GuidToHash128(const Geo::GeoGuid& guid)
{
    Hash128 hash;
    static_assert(sizeof(hash) == sizeof(guid), "a GUID and a hash are the same 16 bytes");
    std::memcpy((void*)&hash, &guid, sizeof(hash));
    return hash;
}

Geo::GeoGuid Hash128ToGuid(const Hash128& hash)
{
    Geo::GeoGuid guid;
    std::memcpy((void*)&guid, &hash, sizeof(guid));
    return guid;
}

EnlightenRuntimeManager::EnlightenRuntimeManager()
{
    if (s_Instance == nullptr)
        s_Instance = this;
}

EnlightenRuntimeManager::~EnlightenRuntimeManager()
{
    m_AtlasByHash.clear();
    FreeAllocatedAtlases();
    if (s_Instance == this)
        s_Instance = nullptr;
}

bool EnlightenRuntimeManager::IsAvailable()
{
    return s_Instance != nullptr;
}

EnlightenRuntimeManager* EnlightenRuntimeManager::Get()
{
    return s_Instance;
}

Hash128 EnlightenRuntimeManager::GetSystemHash(const Geo::GeoGuid& guid) const
{
    std::map<Geo::GeoGuid, Hash128>::const_iterator it = m_SystemHashByGuid.find(guid);
    return it != m_SystemHashByGuid.end() ? it->second : Hash128();
}

const SystemCoreData* EnlightenRuntimeManager::FindSystemData(const Hash128& hash) const
{
    std::map<Geo::GeoGuid, Hash128>::const_iterator it = m_SystemHashByGuid.find(Hash128ToGuid(hash));
    return it != m_SystemHashByGuid.end() ? m_RadiosityData.GetSystemData(it->second) : nullptr;
}

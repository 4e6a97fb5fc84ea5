#include "Runtime/Terrain/SpeedTreeWindManager.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/WindManager.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
SpeedTreeWindManager* gSpeedTreeWindManager = nullptr;
MemoryPool* gWindDataPool = nullptr;
SpeedTreeWindNames gSpeedTreeWindNames;

// Vectors a billboard reads: direction and strength, global, branch adherences.
const int kGlobalOnlyVectors[3] = {SpeedTreeWind::kWindVector, SpeedTreeWind::kWindGlobal,
                                   SpeedTreeWind::kWindBranchAdherences};
// Where each oscillator's time sits in the fifteen vectors: (vector, component).
const int kOscillatorSlots[SpeedTreeWind::kNumOscillators][2] = {
    {1, 0}, {2, 0}, {2, 2}, {8, 0}, {9, 0}, {10, 2}, {11, 0}, {12, 0}, {13, 2}, {14, 0}};

float Length(const Vector3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The direction and strength a wind is eased towards for the zone wind v; a calm v keeps the target direction.
Vector4f TargetFor(const SpeedTreeWind& wind, const Vector3f& v)
{
    const float length = Length(v);
    if (length <= 1e-6f)
        return Vector4f(wind.m_TargetDirection, 0.0f);
    return Vector4f(v / length, length);
}

uint32_t LocalWindKey(const AABB& bounds, uint32_t hash)
{
    // The six floats one by one, so no padding of the box takes part.
    const float floats[6] = {bounds.m_Center.x, bounds.m_Center.y, bounds.m_Center.z,
                             bounds.m_Extent.x, bounds.m_Extent.y, bounds.m_Extent.z};
    uint32_t crc = CRCBegin();
    for (float f : floats)
        crc = CRCFeed(crc, &f, sizeof(f));
    crc = CRCFeed(crc, &hash, sizeof(hash));
    return CRCDone(crc);
}
}

// In this translation unit so that linking GetInstance links the registration.
static RegisterRuntimeInitializeAndCleanup s_SpeedTreeWindManagerCallbacks(InitializeSpeedTreeWindManager,
                                                                           DestroySpeedTreeWindManager);

SpeedTreeWindManager* SpeedTreeWindManager::GetInstance()
{
    return gSpeedTreeWindManager;
}

MemoryPool* SpeedTreeWindManager::GetWindDataPool()
{
    return gWindDataPool;
}

void InternSpeedTreeWindNames()
{
    SpeedTreeWindNames& names = gSpeedTreeWindNames;
    for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
        names.shaderValues[i].Init(SpeedTreeWind::kShaderValueNames[i]);
    names.windEnabled.Init(SpeedTreeWind::kWindEnabledName);
    names.windAnimation.Init(SpeedTreeWind::kWindAnimationName);
}

const SpeedTreeWindNames& GetSpeedTreeWindNames()
{
    // A registry cleaned up since (an engine started again) interns afresh.
    if (!gSpeedTreeWindNames.windEnabled.IsCurrent())
        InternSpeedTreeWindNames();
    return gSpeedTreeWindNames;
}

void InitializeSpeedTreeWindManager()
{
    InternSpeedTreeWindNames();
    if (gWindDataPool == nullptr)
        gWindDataPool = KORVA_NEW(MemoryPool, kMemTerrain)(true, "SpeedTreeWindManager::WindData",
                                                           (int)sizeof(SpeedTreeWindManager::WindData),
                                                           SpeedTreeWindManager::WindData::s_PoolSize, kMemTerrain);
    if (gSpeedTreeWindManager == nullptr)
        gSpeedTreeWindManager = KORVA_NEW(SpeedTreeWindManager, kMemTerrain)();
    gPlayerLoopCallbacks.WindUpdate = &WindUpdate::Forward;
}

void DestroySpeedTreeWindManager()
{
    if (gPlayerLoopCallbacks.WindUpdate == &WindUpdate::Forward)
        gPlayerLoopCallbacks.WindUpdate = nullptr;
    if (gSpeedTreeWindManager != nullptr)
        KORVA_DELETE(gSpeedTreeWindManager, kMemTerrain);
    gSpeedTreeWindManager = nullptr;
    if (gWindDataPool != nullptr)
        KORVA_DELETE(gWindDataPool, kMemTerrain);
    gWindDataPool = nullptr;
}

void WindUpdate::Forward()
{
    SpeedTreeWindManager* manager = SpeedTreeWindManager::GetInstance();
    TimeManager* time = GetTimeManagerPtr();
    if (manager != nullptr && time != nullptr)
        manager->Update((float)time->GetCurTime());
}

SpeedTreeWindManager::SpeedTreeWindManager()
    : m_CachedGlobalWindTime(std::numeric_limits<float>::quiet_NaN()), m_Time(0.0f), m_WindDataCount(0)
{
}

SpeedTreeWindManager::~SpeedTreeWindManager()
{
    for (WindMap* winds : {&m_GlobalWinds, &m_LocalWinds})
    {
        for (auto& entry : winds->c)
            FreeWindData(entry.second);
        winds->c.clear();
        winds->c.shrink_to_fit();
    }
}

void SpeedTreeWindManager::FreeWindData(WindData* data)
{
    data->~WindData();
    gWindDataPool->Deallocate(data);
    --m_WindDataCount;
}

Vector3f SpeedTreeWindManager::ComputeAccumulatedWindVector(const AABB& bounds, WindZone::WindZoneMode mode)
{
    Vector3f sum;
    WindManager* manager = WindManager::GetInstance();
    if (manager == nullptr)
        return sum;
    for (WindManager::WindZoneList::iterator it = manager->begin(); it != manager->end(); ++it)
    {
        const WindZone* zone = it->GetData();
        Vector4f vector;
        if (zone != nullptr && zone->GetMode() == mode && zone->ComputeWindVector(bounds, vector))
            sum += Vector3f(vector.x, vector.y, vector.z) * vector.w;
    }
    return sum;
}

Vector3f SpeedTreeWindManager::GetCachedGlobalWindVector()
{
    if (!(m_CachedGlobalWindTime == m_Time))
    {
        m_CachedGlobalWind = ComputeAccumulatedWindVector(AABB(Vector3f::zero, Vector3f::zero),
                                                          WindZone::kWindDirectional);
        m_CachedGlobalWindTime = m_Time;
    }
    return m_CachedGlobalWind;
}

SpeedTreeWindManager::WindData* SpeedTreeWindManager::CreateWindData(const AABB& bounds,
                                                                     const WindData* windTemplate,
                                                                     const SpeedTreeWind& settings,
                                                                     const Vector3f& wind)
{
    void* block = gWindDataPool->Allocate();
    std::memset(block, 0, sizeof(WindData));
    WindData* data = new (block) WindData();
    ++m_WindDataCount;
    data->m_Bounds = bounds;
    if (windTemplate != nullptr)
        data->m_Wind = windTemplate->m_Wind;
    else
    {
        data->m_Wind.CopySettingsFrom(settings);
        data->m_Wind.Advance(true, m_Time);
    }
    data->m_Wind.SetDirectionAndStrength(TargetFor(data->m_Wind, wind));
    data->m_UsedThisFrame = true;
    return data;
}

SpeedTreeWindManager::WindData* SpeedTreeWindManager::GetWindData(const AABB& bounds, SpeedTreeWindAsset& settings)
{
    const Vector3f g = GetCachedGlobalWindVector();
    const uint32_t hash = settings.ComputeHash();

    WindData* global = nullptr;
    WindMap::iterator found = m_GlobalWinds.find(hash);
    if (found != m_GlobalWinds.c.end())
        global = found->second;
    else if (g.x != 0.0f || g.y != 0.0f || g.z != 0.0f)
    {
        global = CreateWindData(AABB(Vector3f::zero, Vector3f::zero), nullptr, settings.GetWind(), g);
        m_GlobalWinds.insert_one(std::make_pair(hash, global));
    }
    // A calm, settled global wind is left unmarked and goes at the next update.
    if (global != nullptr)
    {
        if (global->m_Wind.m_Strength > 0.0f || global->m_Wind.InTransition())
            global->m_UsedThisFrame = true;
        else
            global = nullptr;
    }

    const Vector3f l = ComputeAccumulatedWindVector(bounds, WindZone::kWindSpherical);
    const uint32_t key = LocalWindKey(bounds, hash);
    WindData* local = nullptr;
    found = m_LocalWinds.find(key);
    if (found != m_LocalWinds.c.end())
        local = found->second;
    else
    {
        if (l.x == 0.0f && l.y == 0.0f && l.z == 0.0f)
            return global;
        local = CreateWindData(bounds, global, settings.GetWind(), g + l);
        m_LocalWinds.insert_one(std::make_pair(key, local));
    }

    // A local wind that has settled on the global values is not needed any more.
    const SpeedTreeWind& wind = local->m_Wind;
    if (!wind.InTransition())
    {
        const Vector4f target = TargetFor(wind, g);
        const Vector3f d = wind.m_TargetDirection - Vector3f(target.x, target.y, target.z);
        if (d.x * d.x + d.y * d.y + d.z * d.z <= 1e-10f && std::fabs(wind.m_Strength - Length(g)) <= 1e-6f)
            return global;
    }
    local->m_UsedThisFrame = true;
    return local;
}

SpeedTreeWindManager::WindData* SpeedTreeWindManager::TickWind(LightweightSTWindInstance& instance,
                                                               const AABB& bounds, SpeedTreeWindAsset& settings)
{
    WindData* wind = GetWindData(bounds, settings);
    if (wind == nullptr)
    {
        instance = LightweightSTWindInstance();
        return nullptr;
    }
    if (instance.m_LastTickTime != m_Time)
    {
        instance.m_LastTickTime = m_Time;
        wind->m_Wind.ComputeOscillationTimes(instance.m_OscillationTimes);
    }
    return wind;
}

void SpeedTreeWindManager::UpdateWinds(WindMap& winds, const Vector3f& global, bool addSpherical, float t)
{
    size_t kept = 0;
    for (size_t i = 0; i < winds.c.size(); ++i)
    {
        WindData* data = winds.c[i].second;
        if (!data->m_UsedThisFrame)
        {
            FreeWindData(data);
            continue;
        }
        Vector3f v = global;
        if (addSpherical)
            v += ComputeAccumulatedWindVector(data->m_Bounds, WindZone::kWindSpherical);
        data->m_Wind.SetDirectionAndStrength(TargetFor(data->m_Wind, v));
        data->m_Wind.Advance(true, t);
        data->m_UsedThisFrame = false;
        winds.c[kept++] = winds.c[i];
    }
    winds.c.resize(kept);
}

void SpeedTreeWindManager::Update(float t)
{
    const Vector3f g = GetCachedGlobalWindVector();
    UpdateWinds(m_GlobalWinds, g, false, t);
    UpdateWinds(m_LocalWinds, g, true, t);
    m_Time = t;
}

void SpeedTreeWindManager::PrepareWindProperties(MaterialPropertyBlock& block, bool globalOnly)
{
    const SpeedTreeWindNames& names = GetSpeedTreeWindNames();
    block.Clear();
    block.ComputeHash();
    block.AddPropertyFloat(names.windEnabled, 0.0f);
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (globalOnly)
        for (int index : kGlobalOnlyVectors)
            block.AddPropertyVector(names.shaderValues[index], zero);
    else
        for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
            block.AddPropertyVector(names.shaderValues[i], zero);
}

void SpeedTreeWindManager::FillWindProperties(MaterialPropertyBlock& block, bool keepExistingLayout, bool globalOnly,
                                              const WindData* wind, const LightweightSTWindInstance& instance)
{
    if (!keepExistingLayout)
        PrepareWindProperties(block, globalOnly);
    const SpeedTreeWindNames& names = GetSpeedTreeWindNames();
    Vector4f values[SpeedTreeWind::kNumShaderValues];
    if (wind != nullptr)
    {
        std::memcpy(values, wind->m_Wind.GetShaderTable(), sizeof(values));
        if (globalOnly)
            values[SpeedTreeWind::kWindGlobal].x = 0.0f;
        else
            for (int n = 0; n < SpeedTreeWind::kNumOscillators; ++n)
                values[kOscillatorSlots[n][0]][kOscillatorSlots[n][1]] = instance.m_OscillationTimes[n];
    }
    block.ReplacePropertyFloat(names.windEnabled, wind != nullptr ? 1.0f : 0.0f);
    if (globalOnly)
        for (int index : kGlobalOnlyVectors)
            block.ReplacePropertyVector(names.shaderValues[index], values[index].GetPtr());
    else
        for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
            block.ReplacePropertyVector(names.shaderValues[i], values[i].GetPtr());
    block.ComputeHash();
}

void SpeedTreeWindManager::FillGlobalWindOnlyPropertiesFrom(MaterialPropertyBlock& block,
                                                            const MaterialPropertyBlock& source)
{
    PrepareWindProperties(block, true);
    const SpeedTreeWindNames& names = GetSpeedTreeWindNames();
    if (const float* enabled = source.FindFloat(names.windEnabled))
        block.ReplacePropertyFloat(names.windEnabled, *enabled);
    for (int index : kGlobalOnlyVectors)
    {
        const float* vector = source.FindVector(names.shaderValues[index]);
        if (vector == nullptr)
            continue;
        Vector4f value(vector);
        if (index == SpeedTreeWind::kWindGlobal)
            value.x = 0.0f;
        block.ReplacePropertyVector(names.shaderValues[index], value.GetPtr());
    }
    block.ComputeHash();
}

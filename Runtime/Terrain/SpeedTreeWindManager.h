#pragma once

// Shares tree wind between trees: one evaluated wind per settings block under the directional zones, and one per
// tree box and settings block inside spherical zones. Winds are advanced once a frame from the player loop's wind
// slot; a wind nobody asked for since the last frame goes back to the pool.
#include <cstdint>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Terrain/SpeedTreeWind.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Utilities/vector_map.h"

class MaterialPropertyBlock;
class MemoryPool;
class SpeedTreeWindAsset;

class SpeedTreeWindManager
{
public:
    struct WindData
    {
        AABB m_Bounds;
        SpeedTreeWind m_Wind;
        bool m_UsedThisFrame;

        // Requested bubble size of the pool; the pool rounds it to whole pages.
        static const int s_PoolSize = 38000;
    };

    typedef vector_map<uint32_t, WindData*, std::less<uint32_t>,
                       stl_allocator<std::pair<uint32_t, WindData*>, 55 /* kMemTerrain */> > WindMap;

    SpeedTreeWindManager();
    ~SpeedTreeWindManager();

    // Null outside runtime initialisation and clean-up.
    static SpeedTreeWindManager* GetInstance();
    // The pool the winds come from; null while there is no manager.
    static MemoryPool* GetWindDataPool();

    // The sum of direction x main strength over the listed zones of the mode that reach the box.
    static Vector3f ComputeAccumulatedWindVector(const AABB& bounds, WindZone::WindZoneMode mode);

    // The wind of a tree this frame (null when calm), with the instance's own oscillator times advanced once per
    // manager step.
    WindData* TickWind(LightweightSTWindInstance& instance, const AABB& bounds, SpeedTreeWindAsset& settings);
    WindData* GetWindData(const AABB& bounds, SpeedTreeWindAsset& settings);
    WindData* CreateWindData(const AABB& bounds, const WindData* windTemplate, const SpeedTreeWind& settings,
                             const Vector3f& wind);

    // The per-frame step: every used wind eased towards its zones' wind and advanced to t, the others freed.
    void Update(float t);
    // The directional zones' sum, recomputed once per manager step.
    Vector3f GetCachedGlobalWindVector();

    // "_WindEnabled" = 0 and zero vectors: the fifteen, or only the three a billboard reads.
    static void PrepareWindProperties(MaterialPropertyBlock& block, bool globalOnly);
    static void FillWindProperties(MaterialPropertyBlock& block, bool keepExistingLayout, bool globalOnly,
                                   const WindData* wind, const LightweightSTWindInstance& instance);
    static void FillGlobalWindOnlyPropertiesFrom(MaterialPropertyBlock& block, const MaterialPropertyBlock& source);

    const WindMap& GetGlobalWinds() const { return m_GlobalWinds; }
    const WindMap& GetLocalWinds() const { return m_LocalWinds; }
    float GetTime() const { return m_Time; }
    // Blocks taken from the pool and not returned.
    int GetWindDataCount() const { return m_WindDataCount; }

private:
    void FreeWindData(WindData* data);
    // Erases and frees the unused entries, eases and advances the others.
    void UpdateWinds(WindMap& winds, const Vector3f& global, bool addSpherical, float t);

    WindMap m_GlobalWinds;
    WindMap m_LocalWinds;
    Vector3f m_CachedGlobalWind;
    float m_CachedGlobalWindTime; // NaN: never filled
    float m_Time;
    int m_WindDataCount;
};

// The interned names of "_WindEnabled", the fifteen vectors in table order and the wind animation.
struct SpeedTreeWindNames
{
    Vireshold::FastPropertyName windEnabled;
    Vireshold::FastPropertyName shaderValues[SpeedTreeWind::kNumShaderValues];
    Vireshold::FastPropertyName windAnimation;
};
void InternSpeedTreeWindNames();
const SpeedTreeWindNames& GetSpeedTreeWindNames();

// The manager's runtime pair: pool, manager, wind slot and property names; then the reverse.
void InitializeSpeedTreeWindManager();
void DestroySpeedTreeWindManager();

namespace WindUpdate
{
// The wind slot: advances the winds to the time manager's current frame time.
void Forward();
}

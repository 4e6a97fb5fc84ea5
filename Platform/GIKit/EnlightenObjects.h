#pragma once

// The objects the kit's update manager solves besides systems: probe sets and cube maps, and the lighting a pass
// solves against.
#include <map>
#include <vector>

#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/EnlightenGpuTexture.h"
#include "Platform/GIKit/EnlightenLights.h"
#include "Platform/GIKit/EnlightenSystem.h"

namespace Enlighten
{
using Geo::u64;

// An emissive environment the update manager keeps: its own copy of the six faces (kit block).
struct EmissiveEnvironment
{
    s32 m_Resolution = 0;
    float* m_Texels = nullptr; // resolution² × 6 × 4 floats
};

// What one pass is solved against; read-only while the workers run.
struct LightingInputs
{
    const std::vector<InputLight>* m_Lights = nullptr;
    const std::map<GeoGuid, EmissiveEnvironment>* m_Environments = nullptr;
    float m_IndirectOutputScale = 1.0f;
    float m_BounceScale = 1.0f;

    // The environment of that GUID; no texels when there is none.
    EmissiveEnvironmentData GetEnvironment(const GeoGuid& guid) const;
    SolveParameters GetSolveParameters(const GeoGuid& environment) const;
};

// Realtime light probes: solved into L1 spherical harmonics, 12 floats a probe (per channel the constant, then
// x, y, z).
class BaseProbeSet
{
public:
    enum { kCoefficientsPerProbe = 12 };

    BaseProbeSet(const RadProbeSetCore* core, float* output, s32 order);
    virtual void Release();
    virtual ~BaseProbeSet() {}

    void SetEmissiveEnvironment(const GeoGuid& environment) { m_EmissiveEnvironment = environment; }
    const GeoGuid& GetEmissiveEnvironment() const { return m_EmissiveEnvironment; }
    GeoGuid GetId() const { return m_Core != nullptr ? m_Core->m_Guid : GeoGuid(); }
    const RadProbeSetCore* GetCore() const { return m_Core; }

    // Worker thread: the irradiance towards each axis at every probe, projected on the first two bands.
    void Solve(const LightingInputs& inputs);
    // True when a pass wrote the output since the last call.
    bool GetAndClearUpdated();

private:
    const RadProbeSetCore* m_Core;
    float* m_Output;
    s32 m_Order;
    GeoGuid m_EmissiveEnvironment = GeoGuid::Invalid;
    bool m_Updated = false;
};

// A cube map of the environment as seen from a point, written through a host texture.
class BaseCubeMap
{
public:
    // Takes the texture (may be null: the cube map then has nothing to write).
    BaseCubeMap(const RadCubeMapCore* core, IGpuTexture* texture);
    virtual void Release();
    virtual ~BaseCubeMap();

    void SetEmissiveEnvironment(const GeoGuid& environment) { m_EmissiveEnvironment = environment; }
    const GeoGuid& GetEmissiveEnvironment() const { return m_EmissiveEnvironment; }
    GeoGuid GetId() const { return m_Core != nullptr ? m_Core->m_Guid : GeoGuid(); }
    IGpuTexture* GetGpuTexture() const { return m_Texture; }

    // Writes every face (any thread); Upload hands them to the host (main thread).
    void Solve(const LightingInputs& inputs);
    void Upload();

private:
    const RadCubeMapCore* m_Core;
    IGpuTexture* m_Texture;
    GeoGuid m_EmissiveEnvironment = GeoGuid::Invalid;
};

// Kit-allocated objects: construct in a block from AlignedMalloc(size, alignment, tag); DeleteKitObject destroys
// and frees.
template<class T, class... Args>
T* NewKitObject(size_t alignment, const char* tag, Args&&... args)
{
    void* block = Geo::AlignedMalloc(sizeof(T), alignment, tag);
    return block != nullptr ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}
template<class T>
void DeleteKitObject(T* object)
{
    if (object == nullptr)
        return;
    object->~T();
    Geo::AlignedFree(object);
}

// Material updates of albedo and emissive images.
size_t CalcMaterialGuidsLookupWorkspaceSize(const TextureAlbedoWorkspaceMaterialData* materialData);
// Writes the colour (linear, 8 bits a channel) into the images given (either may be null) at every texel of the
// material data whose material matches; the invalid GUID matches every material. False for a missing material
// data, a size that differs from it or a missing workspace.
bool UpdateMaterialInAlbedoTextures(const TextureAlbedoWorkspaceMaterialData* materialData, u8* albedoTexture,
                                    u8* emissiveTexture, const float value[4], s32 width, s32 height,
                                    const GeoGuid& systemGuid, const GeoGuid& materialGuid,
                                    const GeoGuid& instanceGuid, const float colour[4], void* workspace);
}

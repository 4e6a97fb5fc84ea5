#pragma once

// The objects the kit's update manager solves: systems (surfaces behind realtime lightmaps), probe sets and cube
// maps, and the lighting they are solved against.
#include <map>

#include "Platform/GIKit/EnlightenData.h"
#include "Platform/GIKit/EnlightenGpuTexture.h"
#include "Platform/GIKit/EnlightenLights.h"

namespace Enlighten
{
using Geo::u8;
using Geo::u64;

enum OutputTextureType
{
    ENLIGHTEN_OUTPUT_IRRADIANCE = 0,
    ENLIGHTEN_OUTPUT_DIRECTIONAL = 1,
    ENLIGHTEN_OUTPUT_DIRECTIONAL_G = 2,
    ENLIGHTEN_OUTPUT_DIRECTIONAL_B = 3,
    ENLIGHTEN_OUTPUT_ENV_VISIBILITY = 4,
    ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES = 5
};

// Output texels are RGBM: colour = rgb × a × this.
const float kOutputRgbmRange = 5.0f;

// An emissive environment: six faces (+x, -x, +y, -y, +z, -z) of resolution² RGBA float texels.
struct EmissiveEnvironment
{
    s32 m_Resolution = 0;
    float* m_Texels = nullptr;   // kit block, resolution² × 6 × 4 floats
    float m_FaceAverage[6][3] = {};
};

// What one pass is solved against; read-only while the workers run.
struct LightingInputs
{
    const std::map<GeoGuid, InputLight>* m_Lights = nullptr;
    const std::map<GeoGuid, EmissiveEnvironment>* m_Environments = nullptr;
};

// Irradiance at a point from every light plus the environment.
void EvaluateIrradiance(const LightingInputs& inputs, const GeoGuid& environment, const float position[3],
                        const float normal[3], float out[3]);
// Radiance of the environment seen along a direction (its face average); zero without one.
void EvaluateEnvironmentRadiance(const LightingInputs& inputs, const GeoGuid& environment, const float direction[3],
                                 float out[3]);
void EncodeRgbm(const float colour[3], float range, u8 out[4]);

// What a system's albedo and emission come from: two images of the albedo size, 4 bytes per texel.
struct SystemAlbedoData
{
    s32 m_Version = 0;
    u8* m_AlbedoTexture = nullptr;
    u8* m_EmissiveTexture = nullptr;
    float m_EmissiveScale = 0.0f;
};

class BaseSystem
{
public:
    BaseSystem(const RadSystemCore* core, const InputWorkspace* workspace, const PrecomputedVisibilityData* visibility);
    // Destroys the system and returns its block to the kit allocator.
    virtual void Release();
    virtual ~BaseSystem() {}
    // Where the kit writes the output of a type; null when the system does not want it.
    virtual void* AllocateSolutionSpace(IGpuTextureAllocator* allocator, OutputTextureType type, TextureFormat format) = 0;
    virtual void* GetOutputPointer(OutputTextureType type) const = 0;
    virtual s32 GetOutputPitchInBytes(OutputTextureType type) const = 0;
    virtual void MarkUpdate(int type, bool updated) = 0;
    // Main thread, after a pass: makes the written output visible.
    virtual void UpdateGpuTexture() = 0;

    // Object parameters (EnqueueSetObjectParameter).
    void SetAlbedoData(const SystemAlbedoData& data) { m_AlbedoData = data; }
    void SetEmissiveEnvironment(const GeoGuid& environment) { m_EmissiveEnvironment = environment; }

    GeoGuid GetId() const { return m_Core != nullptr ? m_Core->m_Guid : GeoGuid(); }
    const RadSystemCore* GetRadSystemCore() const { return m_Core; }
    const InputWorkspace* GetInputWorkspace() const { return m_Workspace; }
    const PrecomputedVisibilityData* GetVisibilityData() const { return m_Visibility; }
    const SystemAlbedoData& GetAlbedoData() const { return m_AlbedoData; }
    const GeoGuid& GetEmissiveEnvironment() const { return m_EmissiveEnvironment; }

protected:
    const RadSystemCore* m_Core;
    const InputWorkspace* m_Workspace;
    const PrecomputedVisibilityData* m_Visibility;
    SystemAlbedoData m_AlbedoData;
    GeoGuid m_EmissiveEnvironment = GeoGuid::Invalid;
};

// The CPU solver: every output texel shows the irradiance at its input point (RGBM), the directional output the
// dominant light direction.
class CpuSystemCommon : public BaseSystem
{
public:
    using BaseSystem::BaseSystem;
    // Worker thread. Writes every output the system has space for and marks it updated.
    void Solve(const LightingInputs& inputs);
};

// Keeps its own output buffers.
class CpuSystem : public CpuSystemCommon
{
public:
    using CpuSystemCommon::CpuSystemCommon;
    ~CpuSystem() override;
    void* AllocateSolutionSpace(IGpuTextureAllocator* allocator, OutputTextureType type, TextureFormat format) override;
    void* GetOutputPointer(OutputTextureType type) const override;
    s32 GetOutputPitchInBytes(OutputTextureType type) const override;
    void MarkUpdate(int type, bool updated) override;
    void UpdateGpuTexture() override;

    bool IsMarkedUpdated(int type) const { return type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES && m_Updated[type]; }

private:
    u8* m_Output[ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
    bool m_Updated[ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES] = {};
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

    // Worker thread.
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

// Kit-allocated objects: construct in a block from AlignedMalloc(size, alignment), Release destroys and frees.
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

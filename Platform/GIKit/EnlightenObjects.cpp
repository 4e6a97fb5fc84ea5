/*
 * Turns the lights and environments of a pass into probe coefficients and cube map faces, and
 * recolours material texels in albedo and emissive images. LightingInputs resolves an environment
 * GUID to its texels, and both Solve methods feed these to SampleEnvironmentIrradiance; the probes
 * add the lights on top. A probe set announces new output through an atomic flag, while a cube map
 * needs Upload after Solve before the host sees the pixels. The material update stands apart and
 * works in scratch memory that the caller supplies.
 */
#include "Platform/GIKit/EnlightenObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
namespace
{
const float kFaceAxes[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
}

EmissiveEnvironmentData LightingInputs::GetEnvironment(const GeoGuid& guid) const
{
    EmissiveEnvironmentData data;
    if (m_Environments == nullptr)
        return data;
    // The result borrows the stored texel pointer, so it is valid only while the map entry keeps
    // its block.
    auto it = m_Environments->find(guid);
    if (it != m_Environments->end())
    {
        data.m_Resolution = it->second.m_Resolution;
        data.m_Texels = it->second.m_Texels;
    }
    return data;
}

SolveParameters LightingInputs::GetSolveParameters(const GeoGuid& environment) const
{
    SolveParameters parameters;
    parameters.m_Environment = GetEnvironment(environment);
    if (m_Lights != nullptr && !m_Lights->empty())
    {
        // Points into the vector's storage: lights must not be added or removed while the
        // parameters are in use.
        parameters.m_Lights = m_Lights->data();
        parameters.m_NumLights = (s32)m_Lights->size();
    }
    parameters.m_IndirectOutputScale = m_IndirectOutputScale;
    parameters.m_BounceScale = m_BounceScale;
    return parameters;
}

// ---- probe sets

BaseProbeSet::BaseProbeSet(const RadProbeSetCore* core, float* output, s32 order)
    : m_Core(core), m_Output(output), m_Order(order)
{
}

// Destroys the object and frees its block, so it must have been made by NewKitObject and must not
// be touched afterwards.
void BaseProbeSet::Release()
{
    DeleteKitObject(this);
}

void BaseProbeSet::Solve(const LightingInputs& inputs)
{
    if (m_Core == nullptr || m_Output == nullptr || m_Core->m_Positions == nullptr)
        return;
    // The irradiance towards each axis, from the solver's own light and environment terms, projected so that the
    // constant and the three linear bands evaluate to it along the axes.
    const float kBand0 = 0.282095f, kBand1 = 0.488603f;
    const EmissiveEnvironmentData environment = inputs.GetEnvironment(m_EmissiveEnvironment);
    for (u32 probe = 0; probe < m_Core->m_NumProbes; ++probe)
    {
        // Positions are packed three floats a probe; the cast keeps the offset from wrapping in 32
        // bits.
        const float* position = m_Core->m_Positions + (size_t)probe * 3;
        float irradiance[6][3];
        for (int face = 0; face < 6; ++face)
        {
            SampleEnvironmentIrradiance(environment, kFaceAxes[face], irradiance[face]);
            if (inputs.m_Lights != nullptr)
                for (const InputLight& light : *inputs.m_Lights)
                {
                    float amount[3], toLight[3];
                    if (GetInputLightContribution(light, position, kFaceAxes[face], amount, toLight))
                        for (int c = 0; c < 3; ++c)
                            irradiance[face][c] += amount[c];
                }
        }
        float* sh = m_Output + (size_t)probe * kCoefficientsPerProbe;
        for (int c = 0; c < 3; ++c)
        {
            float mean = 0.0f;
            for (int face = 0; face < 6; ++face)
                mean += irradiance[face][c] / 6.0f;
            // The mean goes to the constant band and half the difference of opposite faces to the
            // linear one. With 3 towards +x, 1 towards -x and 2 elsewhere, the constant term
            // evaluates to 2 and the x term to 1, which gives 3 along +x and 1 along -x.
            sh[c * 4 + 0] = mean / kBand0;
            for (int axis = 0; axis < 3; ++axis)
                sh[c * 4 + 1 + axis] = (irradiance[axis * 2][c] - irradiance[axis * 2 + 1][c]) * 0.5f / kBand1;
        }
    }
    // The release order makes the coefficients visible to a thread that reads the flag as true in
    // GetAndClearUpdated.
    __atomic_store_n(&m_Updated, true, __ATOMIC_RELEASE);
}

bool BaseProbeSet::GetAndClearUpdated()
{
    // Reading and clearing in one exchange keeps a flag that a worker sets in between from being
    // lost.
    return __atomic_exchange_n(&m_Updated, false, __ATOMIC_ACQ_REL);
}

// ---- cube maps

BaseCubeMap::BaseCubeMap(const RadCubeMapCore* core, IGpuTexture* texture) : m_Core(core), m_Texture(texture) {}

// The cube map owns its texture and releases it here.
BaseCubeMap::~BaseCubeMap()
{
    if (m_Texture != nullptr)
        m_Texture->Release();
}

void BaseCubeMap::Release()
{
    DeleteKitObject(this);
}

void BaseCubeMap::Solve(const LightingInputs& inputs)
{
    IGpuTextureUpdater* updater = m_Texture != nullptr ? m_Texture->GetUpdater() : nullptr;
    if (updater == nullptr || m_Core == nullptr)
        return;
    const s32 size = m_Core->m_FaceWidth;
    const s32 pitch = updater->GetRowPitch();
    for (int face = 0; face < 6; ++face)
    {
        u8* pixels = (u8*)updater->GetCpuAccessiblePointer(face);
        if (pixels == nullptr)
            continue;
        float radiance[3];
        // A face gets a single colour, the irradiance towards its axis, so one encoded texel is
        // copied across it.
        SampleEnvironmentIrradiance(inputs.GetEnvironment(m_EmissiveEnvironment), kFaceAxes[face], radiance);
        u8 texel[4];
        EncodeRgbm(radiance, kOutputRgbmRange, texel);
        // Rows are stepped by the updater's pitch, which may be larger than size * 4.
        for (s32 y = 0; y < size; ++y)
            for (s32 x = 0; x < size; ++x)
                std::memcpy(pixels + (size_t)y * pitch + (size_t)x * 4, texel, 4);
    }
}

void BaseCubeMap::Upload()
{
    if (IGpuTextureUpdater* updater = m_Texture != nullptr ? m_Texture->GetUpdater() : nullptr)
        updater->Update();
}

// ---- materials

size_t CalcMaterialGuidsLookupWorkspaceSize(const TextureAlbedoWorkspaceMaterialData* materialData)
{
    // One match flag per material.
    const size_t materials = materialData != nullptr ? materialData->m_NumMaterials : 0;
    // Rounds up to a multiple of 16: 17 materials need 32 bytes, and none still gives 16, so the
    // size is never zero.
    const size_t rounded = (materials + 15) & ~(size_t)15;
    return rounded != 0 ? rounded : 16;
}

bool UpdateMaterialInAlbedoTextures(const TextureAlbedoWorkspaceMaterialData* materialData, u8* albedoTexture,
                                    u8* emissiveTexture, const float value[4], s32 width, s32 height,
                                    const GeoGuid& systemGuid, const GeoGuid& materialGuid,
                                    const GeoGuid& instanceGuid, const float colour[4], void* workspace)
{
    // The sizes must agree because one texel index addresses the material map and both images.
    if (materialData == nullptr || workspace == nullptr || width != materialData->m_Width ||
        height != materialData->m_Height || materialData->m_TexelMaterials == nullptr)
        return false;
    KitLog("UpdateMaterialInAlbedoTextures " + Geo::GuidToString(systemGuid) + " " +
           Geo::GuidToString(materialGuid) + " " + Geo::GuidToString(instanceGuid) + " " +
           std::to_string((int)value[0]));
    // The workspace must hold at least one byte per material, as
    // CalcMaterialGuidsLookupWorkspaceSize returns. Comparing GUIDs once here leaves a single byte
    // lookup per texel.
    u8* matches = static_cast<u8*>(workspace);
    for (u32 i = 0; i < materialData->m_NumMaterials; ++i)
        matches[i] = materialGuid == GeoGuid::Invalid || materialData->m_MaterialGuids[i] == materialGuid;
    u8 texel[4];
    // Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    for (int i = 0; i < 4; ++i)
        texel[i] = (u8)(std::clamp(colour[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    const size_t count = (size_t)width * (size_t)height;
    for (size_t t = 0; t < count; ++t)
    {
        const s32 material = materialData->m_TexelMaterials[t];
        // The sign is tested first, so the cast to unsigned cannot turn -1 into a large index.
        if (material < 0 || (u32)material >= materialData->m_NumMaterials || !matches[material])
            continue;
        if (albedoTexture != nullptr)
            std::memcpy(albedoTexture + t * 4, texel, 4);
        if (emissiveTexture != nullptr)
            std::memcpy(emissiveTexture + t * 4, texel, 4);
    }
    return true;
}
}

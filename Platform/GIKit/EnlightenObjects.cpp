#include "Platform/GIKit/EnlightenObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
namespace
{
const float kFaceAxes[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

const EmissiveEnvironment* FindEnvironment(const LightingInputs& inputs, const GeoGuid& guid)
{
    if (inputs.m_Environments == nullptr)
        return nullptr;
    auto it = inputs.m_Environments->find(guid);
    return it != inputs.m_Environments->end() ? &it->second : nullptr;
}

// Light arriving at a point with the given normal (normal null: no cosine term); toLight gets the unit direction
// towards the light.
float LightAmount(const InputLight& light, const float position[3], const float* normal, float toLight[3])
{
    float distance = 0.0f;
    if (light.m_Type == kInputLightDirectional)
    {
        for (int i = 0; i < 3; ++i)
            toLight[i] = -light.m_Direction[i];
    }
    else if (light.m_Type == kInputLightPoint || light.m_Type == kInputLightSpot)
    {
        for (int i = 0; i < 3; ++i)
            toLight[i] = light.m_Position[i] - position[i];
        distance = std::sqrt(Dot(toLight, toLight));
        if (distance <= 0.0f || distance >= light.m_Range)
            return 0.0f;
        for (int i = 0; i < 3; ++i)
            toLight[i] /= distance;
    }
    else
        return 0.0f;
    float amount = normal != nullptr ? std::max(0.0f, Dot(normal, toLight)) : 1.0f;
    if (light.m_Type != kInputLightDirectional)
    {
        const float normalised = light.m_Range > 0.0f ? distance / light.m_Range : 1.0f;
        amount *= light.m_FalloffTable != nullptr ? light.m_FalloffTable->Evaluate(normalised)
                                                  : 1.0f / (1.0f + 25.0f * normalised * normalised);
    }
    if (light.m_Type == kInputLightSpot)
    {
        const float cosine = -Dot(toLight, light.m_Direction);
        const float cosOuter = std::cos(light.m_SpotOuterAngle);
        const float cosInner = std::cos(light.m_SpotInnerAngle);
        if (cosine <= cosOuter)
            return 0.0f;
        if (cosInner > cosOuter && cosine < cosInner)
            amount *= (cosine - cosOuter) / (cosInner - cosOuter);
    }
    return amount;
}

template<class Visit>
void ForEachLight(const LightingInputs& inputs, Visit visit)
{
    if (inputs.m_Lights == nullptr)
        return;
    for (const auto& entry : *inputs.m_Lights)
        visit(entry.second);
}
}

void EvaluateEnvironmentRadiance(const LightingInputs& inputs, const GeoGuid& environment, const float direction[3],
                                 float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    const EmissiveEnvironment* env = FindEnvironment(inputs, environment);
    if (env == nullptr)
        return;
    float total = 0.0f;
    for (int face = 0; face < 6; ++face)
    {
        const float weight = std::max(0.0f, Dot(direction, kFaceAxes[face]));
        total += weight;
        for (int i = 0; i < 3; ++i)
            out[i] += weight * env->m_FaceAverage[face][i];
    }
    if (total > 0.0f)
        for (int i = 0; i < 3; ++i)
            out[i] /= total;
}

void EvaluateIrradiance(const LightingInputs& inputs, const GeoGuid& environment, const float position[3],
                        const float normal[3], float out[3])
{
    EvaluateEnvironmentRadiance(inputs, environment, normal, out);
    ForEachLight(inputs, [&](const InputLight& light) {
        float toLight[3];
        const float amount = LightAmount(light, position, normal, toLight);
        for (int i = 0; i < 3; ++i)
            out[i] += amount * light.m_Color[i];
    });
}

void EncodeRgbm(const float colour[3], float range, u8 out[4])
{
    const float largest = std::max(std::max(colour[0], colour[1]), std::max(colour[2], 1e-6f));
    float m = std::min(1.0f, largest / range);
    m = std::ceil(m * 255.0f) / 255.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float v = std::clamp(colour[i] / (m * range), 0.0f, 1.0f);
        out[i] = (u8)(v * 255.0f + 0.5f);
    }
    out[3] = (u8)(m * 255.0f + 0.5f);
}

// ---- systems

BaseSystem::BaseSystem(const RadSystemCore* core, const InputWorkspace* workspace,
                       const PrecomputedVisibilityData* visibility)
    : m_Core(core), m_Workspace(workspace), m_Visibility(visibility)
{
}

void BaseSystem::Release()
{
    DeleteKitObject(this);
}

void CpuSystemCommon::Solve(const LightingInputs& inputs)
{
    if (m_Core == nullptr || m_Core->m_TexelPoints == nullptr)
        return;
    u8* irradiance = (u8*)GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE);
    u8* directional = (u8*)GetOutputPointer(ENLIGHTEN_OUTPUT_DIRECTIONAL);
    const s32 irradiancePitch = GetOutputPitchInBytes(ENLIGHTEN_OUTPUT_IRRADIANCE);
    const s32 directionalPitch = GetOutputPitchInBytes(ENLIGHTEN_OUTPUT_DIRECTIONAL);
    if (irradiance == nullptr && directional == nullptr)
        return;
    const u32 points = m_Workspace != nullptr ? m_Workspace->m_NumPoints : 0;
    for (s32 y = 0; y < m_Core->m_OutputHeight; ++y)
    {
        for (s32 x = 0; x < m_Core->m_OutputWidth; ++x)
        {
            const s32 point = m_Core->m_TexelPoints[(size_t)y * m_Core->m_OutputWidth + x];
            if (point < 0 || (u32)point >= points)
                continue;
            const InputWorkspaceDebugPoint& p = m_Workspace->m_Points[point];
            if (irradiance != nullptr)
            {
                float colour[3];
                EvaluateIrradiance(inputs, m_EmissiveEnvironment, p.position, p.normal, colour);
                EncodeRgbm(colour, kOutputRgbmRange, irradiance + (size_t)y * irradiancePitch + (size_t)x * 4);
            }
            if (directional != nullptr)
            {
                float dominant[3] = { 0, 0, 0 };
                ForEachLight(inputs, [&](const InputLight& light) {
                    float toLight[3];
                    const float amount = LightAmount(light, p.position, p.normal, toLight);
                    const float weight = amount * (light.m_Color[0] + light.m_Color[1] + light.m_Color[2]);
                    for (int i = 0; i < 3; ++i)
                        dominant[i] += weight * toLight[i];
                });
                const float length = std::sqrt(Dot(dominant, dominant));
                u8* texel = directional + (size_t)y * directionalPitch + (size_t)x * 4;
                for (int i = 0; i < 3; ++i)
                    texel[i] = (u8)((length > 0.0f ? dominant[i] / length : 0.0f) * 127.5f + 127.5f);
                texel[3] = (u8)(std::min(1.0f, length) * 255.0f + 0.5f);
            }
        }
    }
    if (irradiance != nullptr)
        MarkUpdate(ENLIGHTEN_OUTPUT_IRRADIANCE, true);
    if (directional != nullptr)
        MarkUpdate(ENLIGHTEN_OUTPUT_DIRECTIONAL, true);
}

CpuSystem::~CpuSystem()
{
    for (u8*& output : m_Output)
    {
        Geo::AlignedFree(output);
        output = nullptr;
    }
}

void* CpuSystem::AllocateSolutionSpace(IGpuTextureAllocator*, OutputTextureType type, TextureFormat)
{
    if (type < 0 || type >= ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES || m_Core == nullptr)
        return nullptr;
    if (m_Output[type] == nullptr)
    {
        const size_t bytes = (size_t)std::max(m_Core->m_OutputWidth, 0) * (size_t)std::max(m_Core->m_OutputHeight, 0) * 4;
        if (bytes == 0)
            return nullptr;
        m_Output[type] = (u8*)Geo::AlignedMalloc(bytes, 16);
        if (m_Output[type] != nullptr)
            std::memset(m_Output[type], 0, bytes);
    }
    return m_Output[type];
}

void* CpuSystem::GetOutputPointer(OutputTextureType type) const
{
    return type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES ? m_Output[type] : nullptr;
}

s32 CpuSystem::GetOutputPitchInBytes(OutputTextureType type) const
{
    return GetOutputPointer(type) != nullptr ? m_Core->m_OutputWidth * 4 : 0;
}

void CpuSystem::MarkUpdate(int type, bool updated)
{
    if (type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES)
        m_Updated[type] = updated;
}

void CpuSystem::UpdateGpuTexture()
{
    for (bool& updated : m_Updated)
        updated = false;
}

// ---- probe sets

BaseProbeSet::BaseProbeSet(const RadProbeSetCore* core, float* output, s32 order)
    : m_Core(core), m_Output(output), m_Order(order)
{
}

void BaseProbeSet::Release()
{
    DeleteKitObject(this);
}

void BaseProbeSet::Solve(const LightingInputs& inputs)
{
    if (m_Core == nullptr || m_Output == nullptr || m_Core->m_Positions == nullptr)
        return;
    // Projection of the incoming light on the first two bands.
    const float kBand0 = 0.282095f, kBand1 = 0.488603f, kSphere = 12.566371f;
    for (u32 probe = 0; probe < m_Core->m_NumProbes; ++probe)
    {
        const float* position = m_Core->m_Positions + (size_t)probe * 3;
        float* sh = m_Output + (size_t)probe * kCoefficientsPerProbe;
        std::memset(sh, 0, sizeof(float) * kCoefficientsPerProbe);
        float ambient[3] = { 0, 0, 0 };
        for (int face = 0; face < 6; ++face)
        {
            float radiance[3];
            EvaluateEnvironmentRadiance(inputs, m_EmissiveEnvironment, kFaceAxes[face], radiance);
            for (int c = 0; c < 3; ++c)
                ambient[c] += radiance[c] / 6.0f;
        }
        for (int c = 0; c < 3; ++c)
            sh[c * 4] = ambient[c] * kBand0 * kSphere;
        ForEachLight(inputs, [&](const InputLight& light) {
            float l[3];
            const float amount = LightAmount(light, position, nullptr, l);
            for (int c = 0; c < 3; ++c)
            {
                const float v = amount * light.m_Color[c];
                sh[c * 4 + 0] += v * kBand0;
                sh[c * 4 + 1] += v * kBand1 * l[0];
                sh[c * 4 + 2] += v * kBand1 * l[1];
                sh[c * 4 + 3] += v * kBand1 * l[2];
            }
        });
    }
    __atomic_store_n(&m_Updated, true, __ATOMIC_RELEASE);
}

bool BaseProbeSet::GetAndClearUpdated()
{
    return __atomic_exchange_n(&m_Updated, false, __ATOMIC_ACQ_REL);
}

// ---- cube maps

BaseCubeMap::BaseCubeMap(const RadCubeMapCore* core, IGpuTexture* texture) : m_Core(core), m_Texture(texture) {}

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
        EvaluateEnvironmentRadiance(inputs, m_EmissiveEnvironment, kFaceAxes[face], radiance);
        u8 texel[4];
        EncodeRgbm(radiance, kOutputRgbmRange, texel);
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
    const size_t rounded = (materials + 15) & ~(size_t)15;
    return rounded != 0 ? rounded : 16;
}

bool UpdateMaterialInAlbedoTextures(const TextureAlbedoWorkspaceMaterialData* materialData, u8* albedoTexture,
                                    u8* emissiveTexture, const float value[4], s32 width, s32 height,
                                    const GeoGuid& systemGuid, const GeoGuid& materialGuid,
                                    const GeoGuid& instanceGuid, const float colour[4], void* workspace)
{
    if (materialData == nullptr || workspace == nullptr || width != materialData->m_Width ||
        height != materialData->m_Height || materialData->m_TexelMaterials == nullptr)
        return false;
    KitLog("UpdateMaterialInAlbedoTextures " + Geo::GuidToString(systemGuid) + " " +
           Geo::GuidToString(materialGuid) + " " + Geo::GuidToString(instanceGuid) + " " +
           std::to_string((int)value[0]));
    u8* matches = static_cast<u8*>(workspace);
    for (u32 i = 0; i < materialData->m_NumMaterials; ++i)
        matches[i] = materialGuid == GeoGuid::Invalid || materialData->m_MaterialGuids[i] == materialGuid;
    u8 texel[4];
    for (int i = 0; i < 4; ++i)
        texel[i] = (u8)(std::clamp(colour[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    const size_t count = (size_t)width * (size_t)height;
    for (size_t t = 0; t < count; ++t)
    {
        const s32 material = materialData->m_TexelMaterials[t];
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

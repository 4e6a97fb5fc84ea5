/*
 * Per-object shader values are queued in a batch renderer's property block, and repeats are
 * filtered out so that neighbouring objects can stay in one batch. Each cache's constructor sends
 * a default and remembers it, so cache and queued values agree from the start. Spherical harmonics
 * and reflections are sent again only when they differ from the last ones; for lightmaps only a
 * repeated identity is skipped. Draws collected with the old value are flushed before a new one is
 * queued, and the next Add or RenderSingle sends it.
 */
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"

#include <cmath>
#include <cstring>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
// Built-in vector and texture indices written here.
enum
{
    kVecLightmapST = 59,
    kVecDynamicLightmapST = 60,
    kVecSHAr = 61,
    kVecSHBr = 64,
    kVecSHC = 67,
    kTexSpecCube0 = 19,
    kVecSpecCube0HDR = 147, // then BoxMax, BoxMin, ProbePosition; probe 1 four further on
    kSpecCubeVectorStride = 4
};

struct LODFadeKeywords
{
    ShaderKeyword percentage = keywords::Create("LOD_FADE_PERCENTAGE");
    ShaderKeyword crossfade = keywords::Create("LOD_FADE_CROSSFADE");
};

// The function-local static delays keyword creation to the first call, instead of start-up, where
// the order against other files' statics is not fixed.
const LODFadeKeywords& GetLODFadeKeywords()
{
    static const LODFadeKeywords kKeywords;
    return kKeywords;
}

const Vector4f kIdentityST(1.0f, 1.0f, 0.0f, 0.0f);
}

void SetSHConstants(BatchRenderer& batch, const SphericalHarmonicsL2& sh)
{
    batch.Flush();
    SetSHConstants(batch.GetProperties(), sh);
}

void SetSHConstants(ApplyBuiltinInstanceProperty& properties, const SphericalHarmonicsL2& sh)
{
    for (int ch = 0; ch < SphericalHarmonicsL2::kChannelCount; ++ch)
    {
        const float* c = &sh.sh[ch * SphericalHarmonicsL2::kCoeffCount];
        // Coefficient 6 belongs to the basis term 3z*z - 1. Its constant part is folded into w
        // here and its squared part is tripled in the second loop: with c[0] = 1 and c[6] = 0.25,
        // w is 0.75 and the later z is also 0.75.
        properties.SetBuiltinVector(kVecSHAr + ch, Vector4f(c[3], c[1], c[2], c[0] - c[6]));
    }
    for (int ch = 0; ch < SphericalHarmonicsL2::kChannelCount; ++ch)
    {
        const float* c = &sh.sh[ch * SphericalHarmonicsL2::kCoeffCount];
        properties.SetBuiltinVector(kVecSHBr + ch, Vector4f(c[4], c[5], 3.0f * c[6], c[7]));
    }
    properties.SetBuiltinVector(kVecSHC, Vector4f(sh.GetCoefficient(0, 8), sh.GetCoefficient(1, 8),
                                                  sh.GetCoefficient(2, 8), 1.0f));
}

void SetReflections(BatchRenderer& batch, const ReflectionSample& sample)
{
    if (batch.HasCollected())
        batch.Flush();
    ApplyBuiltinInstanceProperty& properties = batch.GetProperties();
    for (int p = 0; p < 2; ++p)
    {
        const ReflectionSampleProbe& probe = sample.probes[p];
        // Probe 1 starts four vectors on, at 147 + 4 = 151, with its box maximum, box minimum and
        // position at 152 to 154.
        const int vec = kVecSpecCube0HDR + p * kSpecCubeVectorStride;
        properties.SetBuiltinTexture(kTexSpecCube0 + p, probe.textureID, kTexDimCUBE);
        properties.SetBuiltinVector(vec, Vector4f(probe.hdr[0], probe.hdr[1], probe.hdr[2], probe.hdr[3]));
        const float* c = probe.boxCenter;
        const float* e = probe.boxExtents;
        properties.SetBuiltinVector(vec + 1, Vector4f(c[0] + e[0], c[1] + e[1], c[2] + e[2], 1.0f));
        properties.SetBuiltinVector(vec + 2, Vector4f(c[0] - e[0], c[1] - e[1], c[2] - e[2],
                                                      p == 0 ? sample.blendFactor : 1.0f));
        properties.SetBuiltinVector(vec + 3, Vector4f(probe.position[0], probe.position[1], probe.position[2],
                                                      probe.position[3]));
    }
}

void SetupLODFade(GfxDevice& device, Vireshold::ShaderPassContext& context, float fade)
{
    const LODFadeKeywords& k = GetLODFadeKeywords();
    device.SetLODFade(std::fabs(fade));
    ShaderKeywordSet& set = context.m_Keywords;
    // Both keywords go off first, so a change of sign never leaves two enabled and a fade of zero
    // leaves neither. A fade of -0.25 sends 0.25 and enables only the percentage keyword.
    set.Disable(k.percentage);
    set.Disable(k.crossfade);
    if (fade > 0.0f)
        set.Enable(k.crossfade);
    else if (fade < 0.0f)
        set.Enable(k.percentage);
}

// ----- SH ---------------------------------------------------------------------------------------------------------

SHConstantCache::SHConstantCache(BatchRenderer& batch, RenderLoopStats& stats) : m_Batch(&batch), m_Stats(&stats)
{
    m_ZeroSH.SetZero();
    m_LastSH.SetZero();
    SetSHConstants(batch, m_ZeroSH);
}

void SHConstantCache::Apply(const SphericalHarmonicsL2& sh)
{
    // Bytes are compared, not values: 0.0 and -0.0 count as different, which costs only an extra
    // flush and send.
    if (std::memcmp(sh.sh, m_LastSH.sh, sizeof(m_LastSH.sh)) == 0)
        return;
    m_LastSH = sh;
    SetSHConstants(*m_Batch, sh);
}

// ----- lightmap scale-offset --------------------------------------------------------------------------------------

LightmapSTCache::LightmapSTCache(BatchRenderer& batch, RenderLoopStats& stats) : m_Batch(&batch), m_Stats(&stats)
{
    ApplyIdentity();
}

void LightmapSTCache::Apply(BaseRenderer& renderer, int staticBatchIndex)
{
    const LightmapIndices indices = renderer.GetLightmapIndices();
    // Indices 0xFFFE and 0xFFFF count as no lightmap, so baked 0xFFFF with realtime 3 is still
    // lightmapped.
    const bool lightmapped = indices.baked < 0xFFFE || indices.realtime < 0xFFFE;
    // A lightmapped renderer with static batch index 0 flushes every time, even if its
    // scale-offsets equal the last ones; any other index uses the identity.
    if (lightmapped && staticBatchIndex == 0)
    {
        m_Batch->Flush();
        ApplyBuiltinInstanceProperty& properties = m_Batch->GetProperties();
        properties.SetBuiltinVector(kVecLightmapST, renderer.GetLightmapST(kLightmapBaked));
        properties.SetBuiltinVector(kVecDynamicLightmapST, renderer.GetLightmapST(kLightmapRealtime));
        m_IdentitySent = false;
    }
    else if (!m_IdentitySent)
        ApplyIdentity();
}

void LightmapSTCache::ApplyIdentity()
{
    m_Batch->Flush();
    ApplyBuiltinInstanceProperty& properties = m_Batch->GetProperties();
    properties.SetBuiltinVector(kVecLightmapST, kIdentityST);
    properties.SetBuiltinVector(kVecDynamicLightmapST, kIdentityST);
    m_IdentitySent = true;
}

void LightmapSTCache::ApplyFixedFunction(BaseRenderer& renderer, GfxDevice& device, int staticBatchIndex)
{
    // The value goes straight to the device instead of the property block, so neither the batch
    // nor m_IdentitySent is touched.
    const LightmapIndices indices = renderer.GetLightmapIndices();
    const bool lightmapped = indices.baked < 0xFFFE || indices.realtime < 0xFFFE;
    if (!lightmapped || staticBatchIndex != 0)
        device.SetFFLightmapScaleOffset(kIdentityST);
    else
        device.SetFFLightmapScaleOffset(renderer.GetLightmapST(kLightmapBaked));
}

// ----- reflection probes ------------------------------------------------------------------------------------------

ReflectionProbeCache::ReflectionProbeCache(BatchRenderer& batch, RenderLoopStats& stats)
    : m_Stats(&stats), m_Batch(&batch)
{
    SetReflections(batch, m_LastSample);
}

void ReflectionProbeCache::Apply(const ReflectionSample& sample)
{
    if (sample == m_LastSample)
        return;
    m_LastSample = sample;
    SetReflections(*m_Batch, sample);
}

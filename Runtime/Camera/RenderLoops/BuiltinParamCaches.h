#pragma once

// Per-object built-in shader values sent through a batch renderer: spherical-harmonics lighting, lightmap scale
// and offset, reflection-probe data and the LOD cross-fade. Each routine flushes the collected batch first, so
// batched instances share one value; the caches remember what was sent last.
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"

class ApplyBuiltinInstanceProperty;
class BaseRenderer;
class BatchRenderer;
class GfxDevice;
struct RenderLoopStats;
namespace Vireshold
{
class ShaderPassContext;
}

// Flushes the batch, then the form below.
void SetSHConstants(BatchRenderer& batch, const SphericalHarmonicsL2& sh);
// korva_SHAr, SHAg, SHAb, SHBr, SHBg, SHBb, SHC in that order.
void SetSHConstants(ApplyBuiltinInstanceProperty& properties, const SphericalHarmonicsL2& sh);

// Flushes the batch when instances are collected, then both probes' cube, HDR, box and position values.
void SetReflections(BatchRenderer& batch, const ReflectionSample& sample);

// The device's LOD fade value |fade|, and the cross-fade (fade > 0) or percentage (fade < 0) keyword.
void SetupLODFade(GfxDevice& device, Vireshold::ShaderPassContext& context, float fade);

class SHConstantCache
{
public:
    // Sends the zero SH.
    SHConstantCache(BatchRenderer& batch, RenderLoopStats& stats);

    // What non-base passes send.
    const SphericalHarmonicsL2& GetZeroSH() const { return m_ZeroSH; }
    const SphericalHarmonicsL2& GetLastSH() const { return m_LastSH; }
    // Sends the SH when its 27 floats differ from the last sent.
    void Apply(const SphericalHarmonicsL2& sh);

private:
    SphericalHarmonicsL2 m_ZeroSH;
    SphericalHarmonicsL2 m_LastSH;
    BatchRenderer* m_Batch;
    RenderLoopStats* m_Stats;
};

class LightmapSTCache
{
public:
    // Sends the identity.
    LightmapSTCache(BatchRenderer& batch, RenderLoopStats& stats);

    // The renderer's scale-offsets when it is lightmapped and not statically batched, else the identity (sent
    // once until something else is sent).
    void Apply(BaseRenderer& renderer, int staticBatchIndex);
    void ApplyIdentity();
    void ApplyFixedFunction(BaseRenderer& renderer, GfxDevice& device, int staticBatchIndex);

private:
    bool m_IdentitySent = false;
    BatchRenderer* m_Batch;
    RenderLoopStats* m_Stats;
};

class ReflectionProbeCache
{
public:
    // Sends the empty sample.
    ReflectionProbeCache(BatchRenderer& batch, RenderLoopStats& stats);

    // Sends the sample when its bytes differ from the last sent.
    void Apply(const ReflectionSample& sample);
    const ReflectionSample& GetLastSample() const { return m_LastSample; }

private:
    ReflectionSample m_LastSample;
    RenderLoopStats* m_Stats;
    BatchRenderer* m_Batch;
};

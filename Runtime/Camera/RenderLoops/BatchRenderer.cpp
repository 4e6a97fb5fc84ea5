/*
 * Draws are either gathered in a list or issued at once, with queued built-in values sent to the
 * device ahead of them. Add sends pending values, flushes the list when channels, renderer type or
 * batchability break the run, then collects the instance or draws it. Values must be queued only
 * after a flush, because Add sends them before it flushes, and a batch still waiting would be
 * drawn with the new ones. The list holds raw pointers to renderers and channel assignments, so
 * both must live until Flush.
 */
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"

#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
enum { kPositionChannelBit = 1 };

// Two null pointers match and a single null does not; distinct objects match by content, so equal
// layouts at different addresses can still share a batch.
bool SameChannels(const ChannelAssigns* a, const ChannelAssigns* b)
{
    if (a == b)
        return true;
    return a != nullptr && b != nullptr && *a == *b;
}
}

// ----- queued built-in values -------------------------------------------------------------------------------------

ApplyBuiltinInstanceProperty::ApplyBuiltinInstanceProperty()
{
    ComputeHash();
}

void ApplyBuiltinInstanceProperty::Init(GfxDevice& device)
{
    m_Device = &device;
    m_BuiltinParams = &device.GetBuiltinParamValues();
}

void ApplyBuiltinInstanceProperty::PerformFlushMaterialProperties()
{
    if (m_Device != nullptr)
        m_Device->SetMaterialProperties(*this);
    // Emptying the block makes HasQueuedProperties false again, so the same values are not sent
    // before each later draw; the hash must then follow the empty contents.
    Clear();
    ComputeHash();
}

void ApplyBuiltinInstanceProperty::SetBuiltinVector(int index, const Vector4f& value)
{
    if (m_BuiltinParams != nullptr)
        m_BuiltinParams->SetVectorParam(index, value);
    // The marker tells vectors from textures once both are in the block: vector 59 is queued as
    // 0x4000003B.
    Vireshold::FastPropertyName name;
    name.index = kBuiltinVectorPropertyMarker | index;
    AddPropertyVector(name, value.GetPtr());
}

void ApplyBuiltinInstanceProperty::SetBuiltinTexture(int index, TextureID texture, TextureDimension dimension)
{
    if (m_BuiltinParams != nullptr)
        m_BuiltinParams->GetWritableTexEnvParam(index).SetTextureInfo(texture, dimension, nullptr, nullptr);
    Vireshold::FastPropertyName name;
    // The marker does not fit a positive int, so the OR is done unsigned: texture 19 gives
    // 0xC0000013.
    name.index = (int)((uint32_t)kBuiltinTexturePropertyMarker | (uint32_t)index);
    AddPropertyTexture(name, dimension, texture);
}

// ----- batch renderer ---------------------------------------------------------------------------------------------

BatchRenderer::BatchRenderer(RenderLoopStats& stats)
    : m_Instances(kMemTempAlloc), m_EnableDynamicBatching(true), m_Stats(&stats)
{
    m_Properties.Init(GetGfxDevice());
    m_Instances.reserve(kInitialCapacity);
}

void BatchRenderer::Add(BaseRenderer& renderer, const BaseRenderer::TransformInfo& transformInfo, int subsetIndex,
                        const ChannelAssigns* channels)
{
    if (m_Properties.HasQueuedProperties())
        m_Properties.PerformFlushMaterialProperties();

    const bool batchable =
        renderer.AllowsBatching() && channels != nullptr && (channels->GetSourceMap() & kPositionChannelBit) != 0;
    const int type = (int)renderer.GetRendererType();
    // A draw that cannot be batched also lands here, which keeps the draw order: what was
    // collected before it is drawn first.
    if (!SameChannels(channels, m_Channels) || type != m_RendererType || !batchable)
    {
        Flush();
        m_Channels = channels;
        m_RendererType = type;
    }

    if (batchable)
    {
        BatchInstanceData& instance = m_Instances.push_back();
        instance.xform = transformInfo.worldMatrix;
        instance.renderer = &renderer;
        instance.subsetIndex = subsetIndex;
        instance.xformType = (int)transformInfo.transformType;
        return;
    }
    if (channels == nullptr)
        return;
    SetupObjectMatrix(transformInfo.worldMatrix, (int)transformInfo.transformType);
    renderer.Render(subsetIndex, *channels);
}

void BatchRenderer::RenderSingle(BaseRenderer& renderer, const BaseRenderer::TransformInfo& transformInfo,
                                 int subsetIndex, const ChannelAssigns* channels)
{
    if (m_Properties.HasQueuedProperties())
        m_Properties.PerformFlushMaterialProperties();
    if (channels == nullptr)
        return;
    SetupObjectMatrix(transformInfo.worldMatrix, (int)transformInfo.transformType);
    renderer.Render(subsetIndex, *channels);
}

void BatchRenderer::Flush()
{
    const size_t count = m_Instances.size();
    if (count == 0)
        return;
    // A lone instance does not go through RenderMultiple, so its matrix has to be set here.
    if (count == 1)
    {
        const BatchInstanceData& instance = m_Instances[0];
        SetupObjectMatrix(instance.xform, instance.xformType);
        instance.renderer->Render(instance.subsetIndex, *m_Channels);
    }
    else
    {
        RenderMultipleMeshData data;
        data.instances = m_Instances.data();
        data.count = (uint32_t)count;
        data.allowDynamicBatching = m_EnableDynamicBatching;
        m_Instances[0].renderer->RenderMultiple(data, *m_Channels);
    }
    m_Instances.resize_uninitialized(0);
}

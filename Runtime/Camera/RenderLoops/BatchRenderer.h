#pragma once

// Collects consecutive draws that share channel assignments and renderer type into one RenderMultiple call of the
// renderer, and draws anything else at once. Per-instance built-in values are queued in a property block and sent
// to the device just before the next draw; queuing one first flushes the collected batch, so a batch never mixes
// instances with different values.
#include <cstdint>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class BuiltinShaderParamValues;
class ChannelAssigns;
class GfxDevice;
class Matrix4x4f;
struct Vector4f;

// Counters of one render loop pass; nothing is counted yet beyond what the device keeps.
struct RenderLoopStats
{
};

// Built-in property names in a property block: the built-in index with a marker in the high bits.
enum
{
    kBuiltinVectorPropertyMarker = 0x40000000,
    kBuiltinTexturePropertyMarker = (int)0xC0000000
};

// The queued built-in values of the next draw: a property block (temporary memory, hash starting at the zero
// hash), the device's built-in value table and the device.
class ApplyBuiltinInstanceProperty : public MaterialPropertyBlock
{
public:
    ApplyBuiltinInstanceProperty();

    // Keeps the device and its built-in value table.
    void Init(GfxDevice& device);
    // Sends the queued properties to the device, then empties the block and resets its hash.
    void PerformFlushMaterialProperties();

    bool HasQueuedProperties() const { return !IsEmpty(); }
    // Writes the value into the device's table and queues it as built-in vector `index`.
    void SetBuiltinVector(int index, const Vector4f& value);
    // Writes the texture into the device's table and queues it as built-in texture `index`.
    void SetBuiltinTexture(int index, TextureID texture, TextureDimension dimension);

    GfxDevice* GetDevice() const { return m_Device; }
    BuiltinShaderParamValues* GetBuiltinParams() const { return m_BuiltinParams; }

private:
    BuiltinShaderParamValues* m_BuiltinParams = nullptr;
    GfxDevice* m_Device = nullptr;
};

class BatchRenderer
{
public:
    enum { kInitialCapacity = 128 };

    // Initialises the property block on the current device and reserves 128 instances.
    explicit BatchRenderer(RenderLoopStats& stats);
    BatchRenderer(const BatchRenderer&) = delete;
    BatchRenderer& operator=(const BatchRenderer&) = delete;

    void Add(BaseRenderer& renderer, const BaseRenderer::TransformInfo& transformInfo, int subsetIndex,
             const ChannelAssigns* channels);
    // Draws at once without flushing the collected batch; callers flush first.
    void RenderSingle(BaseRenderer& renderer, const BaseRenderer::TransformInfo& transformInfo, int subsetIndex,
                      const ChannelAssigns* channels);
    void Flush();

    ApplyBuiltinInstanceProperty& GetProperties() { return m_Properties; }
    bool HasCollected() const { return m_Instances.size() != 0; }
    size_t GetCollectedCount() const { return m_Instances.size(); }
    size_t GetCapacity() const { return m_Instances.capacity(); }
    void SetEnableDynamicBatching(bool enable) { m_EnableDynamicBatching = enable; }
    bool GetEnableDynamicBatching() const { return m_EnableDynamicBatching; }
    RenderLoopStats& GetStats() { return *m_Stats; }

private:
    ApplyBuiltinInstanceProperty m_Properties;
    dynamic_array<BatchInstanceData> m_Instances;
    const ChannelAssigns* m_Channels = nullptr;
    int m_RendererType = -1;
    bool m_EnableDynamicBatching;
    RenderLoopStats* m_Stats;
};

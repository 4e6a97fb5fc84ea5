#pragma once

// The forward rendering path's loop over a list of RenderObjectData records: every object gets a base pass lit by
// its main directional light, its vertex lights and spherical harmonics, plus one additive pass that loops over
// its extra per-pixel lights; objects whose shader has no forward sub-shader fall back to its vertex-lit passes.
// Shadow maps are rendered for the opaque phase only, and consecutive compatible draws go to the batch renderer.
#include <cstdint>
#include <vector>

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class Texture;
struct ActiveLight;
struct ActiveLights;
struct ForwardLightsBlock;

// A pass's LightMode tag, as the shader names them (matched case-insensitively).
enum ShaderPassType
{
    kPassAlways = 0,
    kPassVertex = 1,
    kPassVertexLM = 2,
    kPassVertexLMRGBM = 3,
    kPassForwardBase = 4,
    kPassForwardAdd = 5,
    kPassPrePassBase = 6,
    kPassPrePassFinal = 7,
    kPassShadowCaster = 8,
    kPassShadowCollector = 9,
    kPassDeferred = 10,
    kPassMeta = 11,
    kShaderPassTypeCount = 12
};

// One pass to draw: the object's index and a packed word (bits 0-7 pass index, 8-15 pass type, bit 24 the
// object's first pass, bit 25 the object has two or more passes).
struct RenderPassData
{
    enum : uint32_t
    {
        kPassIndexMask = 0xFFu,
        kPassTypeShift = 8,
        kPassTypeMask = 0xFFu << kPassTypeShift,
        kFirstPassBit = 1u << 24,
        kMultiPassBit = 1u << 25
    };

    int roIndex;
    uint32_t data;

    static uint32_t Pack(int passIndex, ShaderPassType type, bool firstPass, bool multiPass)
    {
        return ((uint32_t)passIndex & kPassIndexMask) | ((uint32_t)type << kPassTypeShift) |
               (firstPass ? kFirstPassBit : 0u) | (multiPass ? kMultiPassBit : 0u);
    }
    int GetPassIndex() const { return (int)(data & kPassIndexMask); }
    ShaderPassType GetPassType() const { return (ShaderPassType)((data & kPassTypeMask) >> kPassTypeShift); }
    bool IsFirstPass() const { return (data & kFirstPassBit) != 0; }
    bool IsMultiPass() const { return (data & kMultiPassBit) != 0; }
};

// Per object, parallel to the object list: where its light block starts in the loop's light buffer.
struct RenderObjectDataCold
{
    uint32_t lightsOffset;
};

// One shadowed light of the list and the union of the bounds of the objects that receive its shadow.
struct ForwardShadowMap
{
    const ActiveLight* light = nullptr;
    RenderTexture* texture = nullptr;
    Matrix4x4f shadowMatrix;
    MinMaxAABB receiverBounds;
};

// Room reserved in the light buffer per object.
enum { kLightBlockBytesPerObject = 140 };

// Whether a pass is drawn by the forward loop: every option the pass requires must be on; vertex-lit fallbacks use
// the always and vertex passes (the lightmapped ones only when lightmapped), forward objects the always and base
// passes, and their additive pass only when they have additive lights.
bool IsPassSuitable(unsigned renderOptions, unsigned passOptions, ShaderPassType type, bool lightmapped,
                    bool useRGBMLightmapPass, bool vertexLitFallback, bool hasAddLights);

// Grows the light's map by the bounds, or appends one for it unless the light is too far beyond the shadow
// distance to reach it (non-directional lights).
void PutAdditionalShadowLight(const AABB& bounds, const ActiveLight& light, const Matrix4x4f& worldToCamera,
                              float shadowDistance, dynamic_array<ForwardShadowMap>& maps);

// Orders the pass list: opaque (true) by layering, queue, first pass, coarse distance front to back and then the
// state keys; transparent (false) by layering, queue and distance back to front first. The last key (the list
// index) makes both orders total.
template<bool kOpaque>
struct RenderObjectSorter
{
    explicit RenderObjectSorter(const RenderObjectDataContainer& objects) : m_Objects(&objects) {}
    bool operator()(const RenderPassData& a, const RenderPassData& b) const;

private:
    const RenderObjectDataContainer* m_Objects;
};

// What must match for two draws to share device state.
struct BasicShaderRenderState
{
    Korva::Material* material = nullptr;
    Shader* shader = nullptr;
    uint32_t propertiesHash = 0;
    int subShaderIndex = 0;
    bool oddNegativeScale = false;
    float lodFade = 0.0f;
    LightmapIndices lightmapIndices;

    void Init(const RenderObjectData& object);
    bool IsDifferent(const BasicShaderRenderState& other) const;
};

// LOD fades count as equal with the same sign and, when negative, within 1e-6, else in the same sixteenth.
bool LODFadesEqual(float a, float b);

struct ForwardShaderRenderState
{
    BasicShaderRenderState basic;
    ShaderPassType passType = kPassAlways;
    int passIndex = 0;
    const ForwardLightsBlock* lights = nullptr;
    bool receiveShadows = false;
    // False after Invalidate: the state then equals no other.
    bool valid = false;

    void Invalidate() { valid = false; }
    bool Equals(const ForwardShaderRenderState& other) const;
};

class ForwardShaderRenderLoop
{
public:
    ForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects);

    // The objects' sub-shaders, light blocks, gathered shadow maps and pass list, sorted; then PerformRendering.
    void Run(bool opaque, bool disableDynamicBatching, ActiveLights& activeLights, bool linearLighting,
             bool clearFirst);

    void PerformRendering(const ActiveLight* mainShadowLight, const ShadowCullData& shadowCullData,
                          bool disableDynamicBatching, bool sRGBWrite, bool clearFirst, bool opaque);
    void RenderLightShadowMaps(ForwardShadowMap& map, ShadowCameraData& data, bool softShadows,
                               bool dualLightmaps, bool clearFirst, Vireshold::ShaderPassContext& passContext);
    RenderTexture* CollectShadows(RenderTexture* shadowMap, const Light* light, const Matrix4x4f* shadowMatrices,
                                  const ShadowCameraData& data, bool, bool dualLightmaps, bool,
                                  Vireshold::ShaderPassContext& passContext);
    void SetLightShadowProps(const Light& light, Texture* shadowMap, const Matrix4x4f& shadowMatrix,
                             bool dualLightmaps, Vireshold::ShaderPassContext& passContext);

    const ForwardLightsBlock& GetLights(int roIndex) const;
    const dynamic_array<RenderPassData>& GetPasses() const { return m_PlainRenderPasses; }
    const ForwardShadowMap& GetMainShadowMap() const { return m_MainShadowMap; }
    const dynamic_array<ForwardShadowMap>& GetShadowMaps() const { return m_ShadowMaps; }

private:
    RenderLoopContext* m_Context;
    RenderObjectDataContainer* m_Objects;
    dynamic_array<RenderObjectDataCold> m_ObjectsCold;
    dynamic_array<uint8_t> m_LightsBuffer;
    dynamic_array<RenderPassData> m_PlainRenderPasses;
    ForwardShadowMap m_MainShadowMap;
    dynamic_array<ForwardShadowMap> m_ShadowMaps;
    float m_ShadowFadeDistance = 0.0f;
    float m_ShadowFadeEnd = 0.0f;
    ForwardShaderRenderState m_PrevRenderState;
};

void DoForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               bool disableDynamicBatching, ActiveLights& activeLights, bool linearLighting,
                               bool clearFirst);

// One call of the loop, with the context's queue window and the render settings' fog switch at that time; recorded
// only while a test observes the render phases.
struct ForwardShaderRenderLoopCall
{
    RenderLoopContext* context;
    const RenderObjectDataContainer* objects;
    size_t objectCount;
    bool opaque;
    bool disableDynamicBatching;
    bool linearLighting;
    bool clearFirst;
    int queueStart;
    int queueEnd;
    bool fog;
};
std::vector<ForwardShaderRenderLoopCall>& ForwardShaderRenderLoopCalls();

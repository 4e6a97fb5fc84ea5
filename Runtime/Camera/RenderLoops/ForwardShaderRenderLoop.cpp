/*
 * Draws a list of objects in the forward shading path, lighting each object from its own set of
 * lights. Run resolves a sub-shader per object, stores the object's lights as a block in one
 * shared byte buffer, unites receiver boxes per shadow-casting light and emits an entry per
 * suitable pass. PerformRendering then takes the sorted entries: it renders or fetches the shadow
 * maps, sets the camera up again, and draws, batching neighbours of equal state and repeating
 * additive passes once per light. The light buffer must not grow once drawing starts, because the
 * compared states hold pointers into it. DoForwardShaderRenderLoop builds a new loop for each
 * call, since Run appends to its lists without clearing them.
 */
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Renderable.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
// Sub-shader lookups by render path of a parsed shader.
enum
{
    kPathVertexLit = 0,
    kPathVertexLitLightmapped = 1,
    kPathForward = 2
};

// Camera events around the forward phases.
enum
{
    kEventBeforeForwardOpaque = 10,
    kEventAfterForwardOpaque = 11,
    kEventBeforeForwardAlpha = 16,
    kEventAfterForwardAlpha = 17
};

// Turns a built-in vector's name into the index that SetVectorParam takes. The result stays -1 if
// the lookup writes nothing.
int BuiltinVector(const char* name)
{
    int index = -1;
    IsVectorBuiltinParam(name, &index);
    return index;
}

// Indices of the built-in vectors written for shadows, looked up by name when the struct is
// constructed so that per-light code passes plain integers.
struct ShadowVectorIndices
{
    int lightPositionRange = BuiltinVector("_LightPositionRange");
    int lightmapFade = BuiltinVector("korva_LightmapFade");
    int lightShadowData = BuiltinVector("_LightShadowData");
    int shadowFadeCenterAndType = BuiltinVector("korva_ShadowFadeCenterAndType");
    int shadowOffsets[4] = {BuiltinVector("_ShadowOffsets0"), BuiltinVector("_ShadowOffsets1"),
                            BuiltinVector("_ShadowOffsets2"), BuiltinVector("_ShadowOffsets3")};
};

// The function-local static delays the name lookups until the first call and runs them once.
const ShadowVectorIndices& ShadowVectors()
{
    static const ShadowVectorIndices indices;
    return indices;
}

// The name is kept across calls but initialised again whenever it reports that it is no longer
// current, so callers should fetch it here and not hold their own copy.
Vireshold::FastPropertyName ShadowMapTextureName()
{
    static Vireshold::FastPropertyName name;
    if (!name.IsCurrent())
        name.Init("_ShadowMapTexture");
    return name;
}

// Keeps the top eight bits of the float: the sign and the upper seven exponent bits, so a bucket
// spans a factor of four. 0.5 up to just under 2 gives 0x3F, and 2 up to just under 8 gives 0x40.
// Negative values have the top bit set and land above the positive ones, growing with magnitude:
// -1 gives 0xBF and -4 gives 0xC0.
uint32_t DistanceBucket(float distance)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    return bits >> 24;
}

// Packs both indices into one sort key with the realtime index in the high half, so it outranks
// the baked one: realtime 1 and baked 3 give 0x00010003.
uint32_t LightmapKey(const LightmapIndices& indices)
{
    return ((uint32_t)indices.realtime << 16) | indices.baked;
}

// Null maps to 0, so objects without a shader or material can still be sorted.
int InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Missing lightmap settings count as no dual lightmaps.
bool DualLightmapsInForward()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr && settings->GetLightmapsMode() == 1;
}

// Grows a box by 0.01 on every side before its shadow map is rendered.
void GrowReceiverBounds(MinMaxAABB& bounds)
{
    const Vector3f grow(0.01f, 0.01f, 0.01f);
    bounds.m_Min -= grow;
    bounds.m_Max += grow;
}

// Bit mask of what the pass demands from the current render options; IsPassSuitable compares the
// two masks.
unsigned PassOptions(const Vireshold::Pass& pass)
{
    return pass.GetRequiresSoftVegetation() ? 1u : 0u;
}
}

// Decides whether a pass is drawn for an object. Both loops over the passes in Run must call this
// with the same arguments, or the multi-pass flag would disagree with the entries emitted.
bool IsPassSuitable(unsigned renderOptions, unsigned passOptions, ShaderPassType type, bool lightmapped,
                    bool useRGBMLightmapPass, bool vertexLitFallback, bool hasAddLights)
{
    // Each option bit the pass demands must be on. A pass with mask 1 under options 0 gives 1 & 0
    // = 0, which differs from 1, so it is rejected; a pass with mask 0 gets through under any
    // options.
    if ((passOptions & renderOptions) != passOptions)
        return false;
    if (vertexLitFallback)
    {
        // The three vertex pass types exclude one another: the lightmapped and RGBM flags select
        // exactly one of them, so a fallback object is not drawn by two vertex variants.
        switch (type)
        {
        case kPassAlways: return true;
        case kPassVertex: return !lightmapped;
        case kPassVertexLM: return lightmapped && !useRGBMLightmapPass;
        case kPassVertexLMRGBM: return lightmapped && useRGBMLightmapPass;
        default: return false;
        }
    }
    // An additive pass is accepted only when the object has additive lights, as it is drawn once
    // per such light and would otherwise yield an entry with nothing to draw.
    switch (type)
    {
    case kPassAlways:
    case kPassForwardBase: return true;
    case kPassForwardAdd: return hasAddLights;
    default: return false;
    }
}

// Keeps one entry per light, matched by address, and widens its receiver box with every further
// object that the light shadows. The entry stores a pointer to the light, so the active light must
// stay in place until drawing is done.
void PutAdditionalShadowLight(const AABB& bounds, const ActiveLight& light, const Matrix4x4f& worldToCamera,
                              float shadowDistance, dynamic_array<ForwardShadowMap>& maps)
{
    const MinMaxAABB box(bounds.GetCenter() - bounds.GetExtent(), bounds.GetCenter() + bounds.GetExtent());
    for (ForwardShadowMap& map : maps)
        if (map.light == &light)
        {
            map.receiverBounds.Encapsulate(box);
            return;
        }
    if (light.light->GetType() != kLightDirectional)
    {
        // The third matrix row gives the view-space z of the light; it is negated because the
        // camera looks down negative z. The light is dropped when even the near side of its range
        // lies past the shadow distance: depth 60 with range 10 leaves 50, which is beyond a
        // distance of 40, while range 25 leaves 35 and is kept. Directional lights skip this,
        // having no position to test.
        const Vector3f& position = light.light->GetWorldPosition();
        const float depth = -(worldToCamera.Get(2, 0) * position.x + worldToCamera.Get(2, 1) * position.y +
                              worldToCamera.Get(2, 2) * position.z + worldToCamera.Get(2, 3));
        if (depth - light.light->GetRange() > shadowDistance)
            return;
    }
    ForwardShadowMap map;
    map.light = &light;
    map.receiverBounds = box;
    maps.push_back(map);
}

// Strict ordering for std::sort. Layering and queue come first in both variants, so the later keys
// rearrange objects only inside one queue.
template<bool kOpaque>
bool RenderObjectSorter<kOpaque>::operator()(const RenderPassData& ra, const RenderPassData& rb) const
{
    const RenderObjectData& a = (*m_Objects)[ra.roIndex];
    const RenderObjectData& b = (*m_Objects)[rb.roIndex];
    if (a.globalLayeringData != b.globalLayeringData)
        return a.globalLayeringData < b.globalLayeringData;
    if (a.queueIndex != b.queueIndex)
        return a.queueIndex < b.queueIndex;

    // Each remaining key: a difference decides.
#define KORVA_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    if (kOpaque)
    {
        // First passes go ahead of all later passes in the queue, so the objects' base passes are
        // drawn before additive ones. The coarse bucket then leaves room for grouping by lightmap,
        // static batch, shader and material, which puts equal states side by side for batching.
        // Exact distance, larger value first, only settles what is left.
        KORVA_SORT_KEY(!ra.IsFirstPass(), !rb.IsFirstPass())
        KORVA_SORT_KEY(DistanceBucket(a.distance), DistanceBucket(b.distance))
        KORVA_SORT_KEY(LightmapKey(a.lightmapIndices), LightmapKey(b.lightmapIndices))
        KORVA_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
        KORVA_SORT_KEY(InstanceIDOf(a.shader), InstanceIDOf(b.shader))
        KORVA_SORT_KEY(InstanceIDOf(a.material), InstanceIDOf(b.material))
        KORVA_SORT_KEY(ra.GetPassIndex(), rb.GetPassIndex())
        KORVA_SORT_KEY(b.distance, a.distance)
        KORVA_SORT_KEY(b.distanceSortPriority, a.distanceSortPriority)
    }
    else
    {
        // Exact distance outranks the state keys here, since blending depends on draw order. An
        // object's passes therefore stay together unless another object ties on distance, priority
        // and source material index.
        KORVA_SORT_KEY(a.distance, b.distance)
        KORVA_SORT_KEY(a.distanceSortPriority, b.distanceSortPriority)
        KORVA_SORT_KEY(a.sourceMaterialIndex, b.sourceMaterialIndex)
        KORVA_SORT_KEY(!ra.IsFirstPass(), !rb.IsFirstPass())
        KORVA_SORT_KEY(DistanceBucket(a.distance), DistanceBucket(b.distance))
        KORVA_SORT_KEY(LightmapKey(a.lightmapIndices), LightmapKey(b.lightmapIndices))
        KORVA_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
        KORVA_SORT_KEY(InstanceIDOf(a.shader), InstanceIDOf(b.shader))
        KORVA_SORT_KEY(InstanceIDOf(a.material), InstanceIDOf(b.material))
        KORVA_SORT_KEY(ra.GetPassIndex(), rb.GetPassIndex())
    }
#undef KORVA_SORT_KEY
    // std::sort is not stable, so the object index breaks the remaining ties and keeps the order
    // the same from frame to frame for the same list.
    return ra.roIndex < rb.roIndex;
}

// The operator's body is in this .cpp, so these two instantiations supply the symbols that other
// translation units link against.
template struct RenderObjectSorter<true>;
template struct RenderObjectSorter<false>;

bool LODFadesEqual(float a, float b)
{
    if ((a < 0.0f) != (b < 0.0f))
        return false;
    if (a < 0.0f)
        return std::fabs(a - b) <= 1e-6f;
    return std::floor(a * 16.0f) == std::floor(b * 16.0f);
}

// Collects what must match for two objects to share one material setup. A missing renderer or
// property block leaves the hash at 0, and a missing node leaves the fade at 0, so such objects
// can still match each other.
void BasicShaderRenderState::Init(const RenderObjectData& object)
{
    material = object.material;
    shader = object.shader;
    const BaseRenderer* renderer = object.visibleNode != nullptr ? object.visibleNode->renderer : nullptr;
    const MaterialPropertyBlock* block = renderer != nullptr ? renderer->GetCustomProperties() : nullptr;
    propertiesHash = block != nullptr ? block->GetHash() : 0;
    subShaderIndex = object.GetSubShaderIndex();
    oddNegativeScale = object.oddNegativeScale != 0;
    lodFade = object.visibleNode != nullptr ? object.visibleNode->lodFade : 0.0f;
    lightmapIndices = object.lightmapIndices;
}

bool BasicShaderRenderState::IsDifferent(const BasicShaderRenderState& o) const
{
    return material != o.material || shader != o.shader || propertiesHash != o.propertiesHash ||
           subShaderIndex != o.subShaderIndex || oddNegativeScale != o.oddNegativeScale ||
           !LODFadesEqual(lodFade, o.lodFade) || lightmapIndices != o.lightmapIndices;
}

// Tells whether a pass can reuse the material setup of the one before it. The ambient SH of the
// lights is left out of the comparison, because PerformRendering applies it per object through its
// own cache.
bool ForwardShaderRenderState::Equals(const ForwardShaderRenderState& o) const
{
    // An invalid state equals nothing, itself included, which is how Invalidate forces a full
    // setup for the first pass drawn.
    if (!valid || !o.valid)
        return false;
    if (this == &o)
        return true;
    if (basic.IsDifferent(o.basic) || lights == nullptr || o.lights == nullptr)
        return false;
    if (lights->mainLight != o.lights->mainLight || lights->addLightCount != o.lights->addLightCount ||
        lights->vertexLightCount != o.lights->vertexLightCount)
        return false;
    // Lights are compared by address and in order, so the same lights listed in another order
    // count as a different state.
    const ActiveLight* const* a = lights->GetLights();
    const ActiveLight* const* b = o.lights->GetLights();
    for (int i = 0; i < lights->GetLightCount(); ++i)
        if (a[i] != b[i])
            return false;
    // The blends scale the last light of each kind, so lists with identical lights can still shade
    // differently.
    if (std::fabs(lights->lastAddLightBlend - o.lights->lastAddLightBlend) > 1e-6f ||
        std::fabs(lights->lastVertexLightBlend - o.lights->lastVertexLightBlend) > 1e-6f)
        return false;
    return passType == o.passType && passIndex == o.passIndex && receiveShadows == o.receiveShadows;
}

// The reserved sizes are estimates that save reallocations; the light buffer may still grow beyond
// its share per object.
ForwardShaderRenderLoop::ForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects)
    : m_Context(&context)
    , m_Objects(&objects)
    , m_ObjectsCold(kMemTempAlloc)
    , m_LightsBuffer(kMemTempAlloc)
    , m_PlainRenderPasses(kMemTempAlloc)
    , m_ShadowMaps(kMemTempAlloc)
{
    m_ObjectsCold.reserve(objects.size());
    m_LightsBuffer.reserve(objects.size() * kLightBlockBytesPerObject);
    m_PlainRenderPasses.reserve(objects.size());
}

// The block is found by byte offset, not by a stored pointer, because the buffer can move while
// Run appends to it. The returned reference is valid only until the next block is added.
const ForwardLightsBlock& ForwardShaderRenderLoop::GetLights(int roIndex) const
{
    return *reinterpret_cast<const ForwardLightsBlock*>(m_LightsBuffer.data() + m_ObjectsCold[roIndex].lightsOffset);
}

// Classifies the objects, gathers the shadow receivers, sorts the passes and hands them to
// PerformRendering. Shadows are gathered for the opaque phase alone; in the transparent phase no
// shadow light is found, so that phase draws without shadow maps.
void ForwardShaderRenderLoop::Run(bool opaque, bool disableDynamicBatching, ActiveLights& activeLights,
                                  bool linearLighting, bool clearFirst)
{
    QualitySettings* quality = GetQualitySettingsPtr();
    const int pixelLightCount = quality != nullptr ? quality->GetCurrent().pixelLightCount : 0;
    const float shadowDistance = QualitySettings::GetShadowDistanceForRendering();
    Camera& camera = *m_Context->m_Camera;
    CullResults* results = m_Context->m_CullResults;
    const ShadowCullData* shadowCullData = m_Context->m_ShadowCullData;
    const bool gatherShadows = opaque && shadowCullData != nullptr && camera.CalculateCanDoShadows();
    // The RGBM lightmap flag is off on every device here, so lightmapped fallbacks take "VERTEXLM".
    const bool useRGBMLightmapPass = false;

    // The per-object light table is read below, even by the emptiness test, so the jobs that fill
    // it must have finished first.
    if (results != nullptr)
        CompleteFenceInternal(results->perObjectLightCullingFence);

    FindForwardLightsParams params;
    if (DualLightmapsInForward())
        params.flags |= FindForwardLightsParams::kDualLightmaps;
    params.pixelLightCount = pixelLightCount;
    if (RenderSettings* settings = GetRenderSettingsPtr())
        params.ambientSH = settings->GetAmbientProbe();

    const unsigned renderOptions = GetCurrentRenderOptions();
    const ActiveLight* mainShadowLight = nullptr;
    const bool haveLightTable = results != nullptr && !results->perObjectLightOffsets.empty();
    LightManager& lightManager = GetLightManager();

    for (size_t index = 0; index < m_Objects->size(); ++index)
    {
        RenderObjectData& object = (*m_Objects)[index];
        const VisibleNode& node = *object.visibleNode;
        const bool lightmapped = object.lightmapIndices.HasBaked();
        // The params are shared by the whole loop, so the per-object flags are cleared before
        // being set again. The dual lightmap flag set earlier is kept.
        params.flags &= ~(FindForwardLightsParams::kLightmapped | FindForwardLightsParams::kVertexLitFallback |
                          FindForwardLightsParams::kNoAdditivePass);
        if (lightmapped)
            params.flags |= FindForwardLightsParams::kLightmapped;

        const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
        int subShaderIndex = object.GetSubShaderIndex();
        if (subShaderIndex < 0 && parsed != nullptr)
        {
            // The forward sub-shader is tried first; a shader without one falls back to a
            // vertex-lit sub-shader, chosen by whether the object has a baked lightmap. The
            // fallback flag changes both the light search and the pass types accepted.
            subShaderIndex = parsed->GetSubShaderIndexForRenderPath(kPathForward);
            if (subShaderIndex < 0)
            {
                params.flags |= FindForwardLightsParams::kVertexLitFallback;
                subShaderIndex = parsed->GetSubShaderIndexForRenderPath(lightmapped ? kPathVertexLitLightmapped
                                                                                    : kPathVertexLit);
            }
        }
        // Written back because PerformRendering and the state comparison read the index from the
        // object.
        object.SetSubShaderIndex(subShaderIndex);
        const Vireshold::SubShader* subShader =
            parsed != nullptr && subShaderIndex >= 0 && subShaderIndex < parsed->GetSubShaderCount()
                ? &parsed->GetSubShader(subShaderIndex)
                : nullptr;
        const bool vertexLitFallback = (params.flags & FindForwardLightsParams::kVertexLitFallback) != 0;
        if (subShader != nullptr && !vertexLitFallback && !subShader->GetHasForwardAddPass())
            params.flags |= FindForwardLightsParams::kNoAdditivePass;

        // One cold record is pushed per object, even for those that get no pass, so that the
        // record's position equals the object index GetLights is called with. The offset is taken
        // before the light search appends the block.
        RenderObjectDataCold cold;
        cold.lightsOffset = (uint32_t)m_LightsBuffer.size();
        m_ObjectsCold.push_back(cold);
        const CulledLight* culled = nullptr;
        unsigned culledCount = 0;
        if (haveLightTable && results != nullptr)
        {
            // The subtraction needs the node to be an element of the cull results' node array.
            // Node i owns the lights from offsets[i] up to offsets[i + 1], so the table has one
            // more entry than nodes: offsets 0, 3, 3, 5 give node 0 three lights, node 1 none and
            // node 2 two.
            const size_t nodeIndex = (size_t)(&node - results->nodes.data());
            if (nodeIndex + 1 < results->perObjectLightOffsets.size())
            {
                const uint32_t begin = results->perObjectLightOffsets[nodeIndex];
                culled = results->culledLights.data() + begin;
                culledCount = results->perObjectLightOffsets[nodeIndex + 1] - begin;
            }
        }
        lightManager.FindForwardLightsForObject(m_LightsBuffer, culled, culledCount, activeLights, node, params);
        const ForwardLightsBlock& lights = GetLights((int)index);

        if (gatherShadows && node.renderer->GetReceiveShadows() &&
            IsObjectWithinShadowRange(*shadowCullData, node.worldAABB))
        {
            const ActiveLight* main = lights.mainLight;
            if (main != nullptr && main->light->GetShadows() != kShadowNone)
            {
                // The first shadow-casting main light met in the list becomes the main shadow
                // light and gets its own map record. Objects with another main light put theirs
                // among the additional maps.
                if (mainShadowLight == nullptr)
                {
                    mainShadowLight = main;
                    m_MainShadowMap.light = main;
                }
                if (main == mainShadowLight)
                    m_MainShadowMap.receiverBounds.Encapsulate(MinMaxAABB(node.worldAABB));
                else
                    PutAdditionalShadowLight(node.worldAABB, *main, m_Context->m_CurCameraMatrix, shadowDistance,
                                             m_ShadowMaps);
            }
            // Additive lights need shadow maps only if the sub-shader can receive shadows in its
            // additive pass. The main shadow light is skipped because it already has a map.
            if (subShader != nullptr && subShader->GetForwardAddShadows())
                for (int i = 0; i < lights.addLightCount; ++i)
                {
                    const ActiveLight& add = *lights.GetLights()[i];
                    if (add.light->GetShadows() != kShadowNone && add.insideShadowRange && &add != mainShadowLight)
                        PutAdditionalShadowLight(node.worldAABB, add, m_Context->m_CurCameraMatrix, shadowDistance,
                                                 m_ShadowMaps);
                }
        }

        if (subShader == nullptr)
            continue;
        const bool hasAddLights = lights.addLightCount != 0;
        // Counting stops at two, which is enough to tell a multi-pass object. The answer is needed
        // before the first entry is packed, hence a separate loop.
        int suitable = 0;
        for (int i = 0; i < subShader->GetValidPassCount() && suitable < 2; ++i)
        {
            const Vireshold::Pass& pass = *subShader->GetPass(i);
            if (IsPassSuitable(renderOptions, PassOptions(pass), (ShaderPassType)pass.GetState().m_LightMode,
                               lightmapped, useRGBMLightmapPass, vertexLitFallback, hasAddLights))
                ++suitable;
        }
        // Marks the first suitable pass, which need not be pass 0: if pass 0 is rejected and pass
        // 1 accepted, pass 1 carries the flag.
        bool first = true;
        for (int i = 0; i < subShader->GetValidPassCount(); ++i)
        {
            const Vireshold::Pass& pass = *subShader->GetPass(i);
            const ShaderPassType type = (ShaderPassType)pass.GetState().m_LightMode;
            if (!IsPassSuitable(renderOptions, PassOptions(pass), type, lightmapped, useRGBMLightmapPass,
                                vertexLitFallback, hasAddLights))
                continue;
            RenderPassData data;
            data.roIndex = (int)index;
            data.data = RenderPassData::Pack(i, type, first, suitable >= 2);
            m_PlainRenderPasses.push_back(data);
            first = false;
        }
    }

    if (opaque)
        std::sort(m_PlainRenderPasses.begin(), m_PlainRenderPasses.end(), RenderObjectSorter<true>(*m_Objects));
    else
        std::sort(m_PlainRenderPasses.begin(), m_PlainRenderPasses.end(), RenderObjectSorter<false>(*m_Objects));

    // A target texture carries no sRGB flag: only the screen takes sRGB writes.
    const bool sRGBWrite = linearLighting && camera.GetCurrentTargetTexture() == nullptr;
    // Static because PerformRendering takes a reference in every case; without cull data no
    // shadows were gathered, so its range is not tested against any object.
    static const ShadowCullData kNoShadowCullData;
    PerformRendering(mainShadowLight, shadowCullData != nullptr ? *shadowCullData : kNoShadowCullData,
                     disableDynamicBatching, sRGBWrite, clearFirst, opaque);
}

// Shadow maps come first because rendering them changes the render target and device state. The
// camera is then set up again, the target cleared if asked, and the sorted passes drawn between
// the two camera events of the phase.
void ForwardShaderRenderLoop::PerformRendering(const ActiveLight* mainShadowLight,
                                               const ShadowCullData& shadowCullData, bool disableDynamicBatching,
                                               bool sRGBWrite, bool clearFirst, bool opaque)
{
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;

    SetNoShadowsKeywords(passContext);
    // Additive lights narrow the scissor to their own rectangle, so the caller's scissor is saved
    // here and put back after each such light and at the end.
    const RectInt scissorRect = device.GetScissorRect();
    const bool scissorEnabled = device.IsScissorEnabled();
    const bool softShadows = GetSoftShadowsEnabled();
    ShadowCameraData cameraData(shadowCullData);
    // Taken before the main light can be cleared below, so that the camera is set up again even
    // when a shadow map was attempted and came back null.
    const bool hasShadows = mainShadowLight != nullptr || !m_ShadowMaps.empty();
    const bool dualLightmaps = DualLightmapsInForward();

    Vector4f centerAndType;
    // Fills the two fade members that SetLightShadowProps reads, so it has to run before any
    // shadow map is collected.
    CalculateLightShadowCenterAndType(camera, centerAndType, m_ShadowFadeDistance, m_ShadowFadeEnd);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    values.SetVectorParam(ShadowVectors().shadowFadeCenterAndType, centerAndType);

    if (mainShadowLight != nullptr)
    {
        // A map already in the context's cache is reused with its first matrix, and the receiver
        // box gathered in Run is then not needed.
        if (ShadowMapInfo* cached = FindShadowMapInCache(m_Context->m_ShadowMapCache, mainShadowLight->light))
        {
            m_MainShadowMap.texture = cached->shadowMap;
            m_MainShadowMap.shadowMatrix = cached->shadowMatrices[0];
        }
        else
        {
            GrowReceiverBounds(m_MainShadowMap.receiverBounds);
            m_MainShadowMap.light = mainShadowLight;
            RenderLightShadowMaps(m_MainShadowMap, cameraData, softShadows, dualLightmaps, clearFirst, passContext);
        }
        // Without a texture the light no longer counts as the main shadow light, so the draws
        // below do not bind a null map for it.
        if (m_MainShadowMap.texture == nullptr)
            mainShadowLight = nullptr;
    }
    for (ForwardShadowMap& map : m_ShadowMaps)
    {
        if (ShadowMapInfo* cached = FindShadowMapInCache(m_Context->m_ShadowMapCache, map.light->light))
        {
            map.texture = cached->shadowMap;
            map.shadowMatrix = cached->shadowMatrices[0];
            continue;
        }
        GrowReceiverBounds(map.receiverBounds);
        RenderLightShadowMaps(map, cameraData, softShadows, false, clearFirst, passContext);
    }
    if (hasShadows)
    {
        // Drawing the shadow maps and collecting them leaves other targets, matrices and keywords
        // in place; the camera's own setup is restored before the objects are drawn.
        camera.SetupRender(passContext, 2);
        SetNoShadowsKeywords(passContext);
    }

    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    if (lightmapSettings != nullptr)
        SetupLightmaps(*lightmapSettings);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    // Makes the first non-additive pass set its material, so channels is assigned before it is
    // used.
    m_PrevRenderState.Invalidate();
    device.SetSRGBWrite(sRGBWrite);
    if (clearFirst)
        camera.ClearNoSkybox(false);
    else
        device.IgnoreNextUnresolveOnCurrentRenderTarget();
    if (RenderSettings* settings = GetRenderSettingsPtr())
        settings->SetupAmbient();
    camera.GetRenderEventsContext().ExecuteCommandBuffers(opaque ? kEventBeforeForwardOpaque
                                                                 : kEventBeforeForwardAlpha,
                                                          passContext);

    RenderLoopStats stats;
    BatchRenderer batch(stats);
    SHConstantCache shCache(batch, stats);
    ReflectionProbeCache reflectionCache(batch, stats);
    LightmapSTCache lightmapSTCache(batch, stats);
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    const ReflectionSample defaultSample = probes != nullptr ? probes->GetDefaultSample() : ReflectionSample();

    RenderableQueueDraws renderables(*m_Context, passContext);

    LightManager& lightManager = GetLightManager();
    // Lives across iterations: a pass whose state equals the previous one reuses these channels.
    // If setting the pass returned null, the whole run of equal passes is skipped.
    const ChannelAssigns* channels = nullptr;
    for (const RenderPassData& pass : m_PlainRenderPasses)
    {
        RenderObjectData& object = (*m_Objects)[pass.roIndex];
        const ForwardLightsBlock& lights = GetLights(pass.roIndex);
        const VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        const ShaderPassType type = pass.GetPassType();
        const int passIndex = pass.GetPassIndex();
        const int subShaderIndex = object.GetSubShaderIndex();

        renderables.EnterQueue(object.queueIndex, batch);

        ForwardShaderRenderState state;
        state.basic.Init(object);
        state.passType = type;
        state.passIndex = passIndex;
        state.lights = &lights;
        const bool receiveShadows =
            hasShadows && renderer.GetReceiveShadows() && IsObjectWithinShadowRange(shadowCullData, node.worldAABB);
        state.receiveShadows = receiveShadows;
        state.valid = true;

        // Objects outside a static batch are drawn on their own when dynamic batching is off or
        // when they have several passes. Static batches are not affected.
        const bool noBatch = object.staticBatchIndex == 0 && (disableDynamicBatching || pass.IsMultiPass());
        bool setPass;
        if (type == kPassForwardAdd || !state.Equals(m_PrevRenderState))
        {
            // Draws queued so far belong to the old state and must go out before it changes.
            // Additive passes also come through here each time, and recording their state makes
            // the next pass of another type set up its material anew.
            batch.Flush();
            m_PrevRenderState = state;
            SetupLODFade(device, passContext, node.lodFade);
            setPass = true;
        }
        else
        {
            // The state is equal, so the material setup is kept; the flush only stops this object
            // from joining the batch before it.
            if (noBatch || Shader::ShaderDisablesBatching(object.shader, node.lodFade))
                batch.Flush();
            setPass = false;
        }

        lightmapSTCache.Apply(renderer, object.staticBatchIndex);
        // Ambient light is added in the base pass alone; other passes get zero SH, so an additive
        // pass does not add it a second time.
        shCache.Apply(type == kPassForwardBase ? lights.sh : shCache.GetZeroSH());
        ReflectionSample sample;
        GetReflectionSample(renderer, node.worldAABB, defaultSample, sample);
        reflectionCache.Apply(sample);

        if (type == kPassForwardAdd)
        {
            // The object is drawn once per light with its state set from scratch, bypassing the
            // batch.
            for (int k = 0; k < lights.addLightCount; ++k)
            {
                const ActiveLight& active = *lights.GetLights()[k];
                const Light& light = *active.light;
                // Only the last additive light is scaled by the blend: three lights with a blend
                // of 0.4 are drawn at 1, 1 and 0.4.
                lightManager.SetupForwardAddLight(&light, k == lights.addLightCount - 1 ? lights.lastAddLightBlend
                                                                                        : 1.0f);
                // A directional light reaches the whole view, so only lights with a limited extent
                // are clipped to their screen rectangle.
                const bool scissor = light.GetType() != kLightDirectional;
                if (scissor)
                    SetLightScissorRect(active.screenRect, m_Context->m_CameraViewport, false, device);
                bool shadowKeywords = false;
                if (receiveShadows && light.GetShadows() != kShadowNone)
                {
                    const ForwardShadowMap* map = nullptr;
                    if (mainShadowLight == &active)
                        map = &m_MainShadowMap;
                    else
                        for (const ForwardShadowMap& additional : m_ShadowMaps)
                            if (additional.light == &active)
                                map = &additional;
                    // A light whose map is absent or failed to render is still drawn, just without
                    // shadows.
                    if (map != nullptr && map->texture != nullptr)
                    {
                        SetLightShadowProps(light, map->texture, map->shadowMatrix, false, passContext);
                        SetShadowsKeywords(passContext, light.GetType(), light.GetShadows(), false, softShadows);
                        shadowKeywords = true;
                    }
                }
                // Set after the light, shadow texture and keywords, since the pass is applied from
                // the context they were written to.
                const ChannelAssigns* addChannels =
                    object.material->SetPassWithShader(passIndex, object.shader, passContext, subShaderIndex);
                if (addChannels != nullptr)
                    batch.RenderSingle(renderer, node, object.subsetIndex, addChannels);
                // Cleared per light, or the next one without a map would be drawn with this
                // light's shadow keywords.
                if (shadowKeywords)
                    SetNoShadowsKeywords(passContext);
                if (scissor)
                    ClearScissorRect(scissorEnabled, scissorRect, device);
            }
            continue;
        }

        if (setPass)
        {
            switch (type)
            {
            case kPassVertex:
            case kPassVertexLM:
            case kPassVertexLMRGBM:
                device.SetWorldMatrix(Matrix4x4f::identity);
                if (lightmapSettings != nullptr)
                    SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
                lightManager.SetupVertexLights(lights.vertexLightCount, lights.GetLights());
                break;
            case kPassForwardBase:
            {
                device.SetWorldMatrix(Matrix4x4f::identity);
                lightManager.SetupForwardBaseLights(lights);
                if (lightmapSettings != nullptr)
                    SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
                const ActiveLight* main = lights.mainLight;
                // Covers objects lit by the main shadow light; the branch after it searches the
                // additional maps for objects whose main light is another shadow caster.
                if (receiveShadows && main != nullptr && main == mainShadowLight)
                {
                    SetLightShadowProps(*main->light, m_MainShadowMap.texture, m_MainShadowMap.shadowMatrix, false,
                                        passContext);
                    SetShadowsKeywords(passContext, main->light->GetType(), main->light->GetShadows(), true,
                                       softShadows);
                }
                else if (receiveShadows && main != nullptr && main->light->GetShadows() != kShadowNone)
                {
                    for (const ForwardShadowMap& map : m_ShadowMaps)
                        if (map.light == main && map.texture != nullptr)
                        {
                            SetLightShadowProps(*main->light, map.texture, map.shadowMatrix, false, passContext);
                            SetShadowsKeywords(passContext, main->light->GetType(), main->light->GetShadows(),
                                               main->light->GetType() == kLightDirectional, softShadows);
                            break;
                        }
                }
                break;
            }
            case kPassAlways:
                device.DisableLights(0);
                if (lightmapSettings != nullptr)
                    SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
                break;
            default:
                break;
            }
            // Comes after the switch so that lights, lightmaps and shadow keywords are in place
            // when the material is applied.
            channels = object.material->SetPassWithShader(passIndex, object.shader, passContext, subShaderIndex);
        }
        if (channels != nullptr)
            batch.Add(renderer, node, object.subsetIndex, channels);
        // Keywords enabled for this base pass must not carry over to the next object's pass, whose
        // setup turns on just what it needs.
        if (type == kPassForwardBase)
            SetNoShadowsKeywords(passContext);
    }

    // The last batch is still queued and must be drawn before the scissor, sRGB and view state are
    // restored.
    batch.Flush();
    SetNoShadowsKeywords(passContext);
    if (scissorEnabled)
        device.SetScissorRect(scissorRect);
    else
        device.DisableScissor();
    renderables.DrawRest();
    device.SetSRGBWrite(false);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(opaque ? kEventAfterForwardOpaque
                                                                 : kEventAfterForwardAlpha,
                                                          passContext);
}

// Renders one light's shadow map and fills in the texture and matrix of its record. With a
// screen-space collector, a directional light's map is replaced by the collected result, and the
// shadow keywords stay on until the caller clears them.
void ForwardShaderRenderLoop::RenderLightShadowMaps(ForwardShadowMap& map, ShadowCameraData& data, bool softShadows,
                                                    bool dualLightmaps, bool, Vireshold::ShaderPassContext& passContext)
{
    const Light& light = *map.light->light;
    SetShadowsKeywords(passContext, light.GetType(), light.GetShadows(), false, softShadows);
    GetGfxDevice().SetViewMatrix(m_Context->m_CurCameraMatrix);
    Matrix4x4f matrices[kMaxShadowCascades];
    map.texture = RenderShadowMaps(data, *map.light, map.receiverBounds, passContext, matrices);
    // The record keeps the first matrix only; the full array goes to the collector and the cache.
    map.shadowMatrix = matrices[0];
    if (gGraphicsCaps.hasScreenSpaceShadowCollector && map.texture != nullptr &&
        light.GetType() == kLightDirectional)
    {
        SetShadowsKeywords(passContext, light.GetType(), light.GetShadows(), true, softShadows);
        map.texture = CollectShadows(map.texture, &light, matrices, data, false, dualLightmaps, false, passContext);
    }
    else
    {
        SetNoShadowsKeywords(passContext);
    }
    // Stored after collection, so a later cache hit gets the texture that the draws bind. A failed
    // render is not cached and can be tried again.
    if (map.texture != nullptr)
        StoreShadowMapInCache(m_Context->m_ShadowMapCache, data, &light, map.texture, matrices);
}

// Resolves a directional light's cascades into a screen-space shadow texture. The camera setup
// comes first, and the light's shadow values, cascade parameters and properties must be in place
// before the final call reads them.
RenderTexture* ForwardShaderRenderLoop::CollectShadows(RenderTexture* shadowMap, const Light* light,
                                                       const Matrix4x4f* shadowMatrices,
                                                       const ShadowCameraData& data, bool, bool dualLightmaps, bool,
                                                       Vireshold::ShaderPassContext& passContext)
{
    Camera& camera = *m_Context->m_Camera;
    camera.SetupRender(passContext, 0);
    SetLightShadowProps(*light, shadowMap, shadowMatrices[0], dualLightmaps, passContext);
    SetCascadedShadowShaderParams(shadowMatrices, data, passContext);
    light->SetPropsToVireshold(1.0f);
    return ComputeScreenSpaceShadowMap(camera, shadowMap, light->GetShadows(), passContext);
}

// Writes what shaders need to sample one light's shadow map. It relies on the fade distances
// PerformRendering computed earlier.
void ForwardShaderRenderLoop::SetLightShadowProps(const Light& light, Texture* shadowMap,
                                                  const Matrix4x4f& shadowMatrix, bool dualLightmaps,
                                                  Vireshold::ShaderPassContext& passContext)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    const ShadowVectorIndices& names = ShadowVectors();
    values.SetMatrixParam(kShaderMatWorld2Shadow, shadowMatrix);
    passContext.m_Properties.SetTexture(ShadowMapTextureName(), shadowMap);
    // The w component is the inverse range, so a range of 10 is stored as 0.1.
    if (light.GetType() == kLightPoint)
        values.SetVectorParam(names.lightPositionRange, Vector4f(light.GetWorldPosition(), 1.0f / light.GetRange()));
    Vector4f fade;
    CalculateLightShadowFade(*m_Context->m_Camera, light.GetShadowSettings().m_Strength, m_ShadowFadeDistance,
                             m_ShadowFadeEnd, fade);
    // The full fade goes to this vector before the dual lightmap case zeroes z and w, so only the
    // light's shadow data loses its distance fade terms.
    values.SetVectorParam(names.lightmapFade, fade);
    if (dualLightmaps)
        fade.z = fade.w = 0.0f;
    values.SetVectorParam(names.lightShadowData, fade);
    // Half a texel in texture coordinates, for four samples around the centre: a width of 1024
    // gives about 0.000488. Without a texture the offsets collapse to zero.
    const float d = shadowMap != nullptr ? 0.5f / (float)shadowMap->GetDataWidth() : 0.0f;
    const float e = shadowMap != nullptr ? 0.5f / (float)shadowMap->GetDataHeight() : 0.0f;
    values.SetVectorParam(names.shadowOffsets[0], Vector4f(-d, -e, 0.0f, 0.0f));
    values.SetVectorParam(names.shadowOffsets[1], Vector4f(d, -e, 0.0f, 0.0f));
    values.SetVectorParam(names.shadowOffsets[2], Vector4f(-d, e, 0.0f, 0.0f));
    values.SetVectorParam(names.shadowOffsets[3], Vector4f(d, e, 0.0f, 0.0f));
}

// Log of the loop calls made while a render phase observer is set. It grows until its user clears
// it, and the recorded context and object addresses are not owned.
std::vector<ForwardShaderRenderLoopCall>& ForwardShaderRenderLoopCalls()
{
    static std::vector<ForwardShaderRenderLoopCall> calls;
    return calls;
}

void DoForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               bool disableDynamicBatching, ActiveLights& activeLights, bool linearLighting,
                               bool clearFirst)
{
    // Logged before the loop is built, so the entry shows the object count and queue range as they
    // were passed in.
    if (testprobe::RenderPhaseObserver())
    {
        const RenderSettings* settings = GetRenderSettingsPtr();
        ForwardShaderRenderLoopCalls().push_back(ForwardShaderRenderLoopCall{
            &context, &objects, objects.size(), opaque, disableDynamicBatching, linearLighting, clearFirst,
            context.m_RenderQueueStart, context.m_RenderQueueEnd, settings != nullptr && settings->GetUseFog()});
        testprobe::RenderPhase(opaque ? "forward opaque" : "forward transparent");
    }
    ForwardShaderRenderLoop loop(context, objects);
    loop.Run(opaque, disableDynamicBatching, activeLights, linearLighting, clearFirst);
}

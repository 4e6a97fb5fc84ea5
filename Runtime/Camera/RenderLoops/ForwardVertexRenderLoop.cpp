/*
 * Draws a list of objects with vertex lighting, for either the opaque or the transparent phase.
 * Run waits for light culling, picks each object's sub-shader, puts its lights in one shared byte
 * buffer and lists the passes that suit it; it then sorts that list and hands over to
 * PerformRendering. The drawing walk sets lights, lightmaps and pass only when a draw's state
 * differs from the previous one, and collects draws in a batch renderer. All light blocks must be
 * in place before drawing starts, because the render states keep pointers into the buffer.
 */
#include "Runtime/Camera/RenderLoops/ForwardVertexRenderLoop.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Renderable.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/TestProbe.h"

namespace vertexlit
{
// Sub-shader lookups by render path of a parsed shader.
const int kPathVertexLit = 0;
const int kPathVertexLitLightmapped = 1;

// Camera events around the phases.
const int kEventBeforeOpaque = 10;
const int kEventAfterOpaque = 11;
const int kEventBeforeAlpha = 16;
const int kEventAfterAlpha = 17;

// Keeps the sign and the upper seven exponent bits of the float, so a bucket of positive distances
// spans a factor of four. Distances 3 and 7 both give 0x40, while 9 gives 0x41. Nearby objects
// thus tie on this key and can be grouped by the state keys after it. Negative values have the top
// bit set and land in higher buckets than positive ones.
uint32_t DistanceBucket(float distance)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    return bits >> 24;
}

// A null material sorts as id 0 instead of being dereferenced.
int InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Bit 0 is set when the pass needs soft vegetation; IsPassSuitable matches it against the current
// render options.
unsigned PassOptions(const Vireshold::Pass& pass)
{
    return pass.GetRequiresSoftVegetation() ? 1u : 0u;
}
}

bool IsPassSuitable(unsigned renderOptions, unsigned passOptions, ShaderPassType type, bool lightmapped,
                    bool useRGBMLightmapPass)
{
    // The pass's options must be a subset of the enabled ones: options 1 against 0 is rejected,
    // while a pass with no options gets through whatever is enabled.
    if ((passOptions & renderOptions) != passOptions)
        return false;
    // An object matches exactly one of the three vertex tags, so a sub-shader offering all of them
    // is not drawn three times. Passes tagged for other render paths are left out.
    switch (type)
    {
    case kPassAlways: return true;
    case kPassVertex: return !lightmapped;
    case kPassVertexLM: return lightmapped && !useRGBMLightmapPass;
    case kPassVertexLMRGBM: return lightmapped && useRGBMLightmapPass;
    default: return false;
    }
}

bool IsObjectLightmappedForVertexLit(const RenderObjectData& object)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    const uint16_t index = object.lightmapIndices.baked;
    if (settings == nullptr || !object.lightmapIndices.HasBaked())
        return false;
    // An index past the list reads the empty entry, which has no texture.
    const std::vector<LightmapData>& lightmaps = settings->GetLightmaps();
    if (index >= lightmaps.size())
        return false;
    // An entry without a texture counts as not lightmapped, so the object gets the plain vertex
    // passes.
    return (Texture2D*)lightmaps[index].m_Lightmap != nullptr;
}

bool ForwardVertexRenderState::Equals(const ForwardVertexRenderState& o) const
{
    // Tested before the identity shortcut below, so an invalidated state does not even equal
    // itself.
    if (!valid || !o.valid)
        return false;
    if (this == &o)
        return true;
    if (basic.IsDifferent(o.basic) || lights == nullptr || o.lights == nullptr)
        return false;
    if (lights->lightCount != o.lights->lightCount)
        return false;
    // Lights are compared by address and position, not by block address: two objects with separate
    // blocks listing the same lights in the same order match, while the same lights in another
    // order do not.
    const ActiveLight* const* a = lights->GetLights();
    const ActiveLight* const* b = o.lights->GetLights();
    for (int i = 0; i < lights->lightCount; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Strict ordering for std::sort, which is not stable. Layering and queue lead in both orders; the
// phases differ in whether state grouping or exact distance comes next.
template<bool kOpaque>
bool ForwardVertexRenderLoop::RenderObjectSorter<kOpaque>::operator()(const RPDataVLit& ra,
                                                                      const RPDataVLit& rb) const
{
    const RenderObjectData& a = (*m_Objects)[ra.roIndex];
    const RenderObjectData& b = (*m_Objects)[rb.roIndex];
    // Each key: a difference decides.
#define KORVA_VLIT_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    KORVA_VLIT_SORT_KEY(a.globalLayeringData, b.globalLayeringData)
    KORVA_VLIT_SORT_KEY(a.queueIndex, b.queueIndex)
    if (kOpaque)
    {
        // Negated because false sorts before true: within a layer and queue, the first passes of
        // all objects precede any later pass. Exact distance is compared only after the state
        // keys, with the larger value first.
        KORVA_VLIT_SORT_KEY(!ra.IsFirstPass(), !rb.IsFirstPass())
        KORVA_VLIT_SORT_KEY(vertexlit::DistanceBucket(a.distance), vertexlit::DistanceBucket(b.distance))
        KORVA_VLIT_SORT_KEY(a.lightmapIndices.baked, b.lightmapIndices.baked)
        KORVA_VLIT_SORT_KEY(a.staticBatchIndex, b.staticBatchIndex)
        KORVA_VLIT_SORT_KEY(vertexlit::InstanceIDOf(a.material), vertexlit::InstanceIDOf(b.material))
        KORVA_VLIT_SORT_KEY(ra.GetPassIndex(), rb.GetPassIndex())
        KORVA_VLIT_SORT_KEY(b.distance, a.distance)
        KORVA_VLIT_SORT_KEY(b.distanceSortPriority, a.distanceSortPriority)
    }
    else
    {
        // Exact distance outranks the pass keys here, so an object's later passes are drawn before
        // the first pass of an object with a larger distance value. State keys only break ties,
        // since regrouping by state would change the blending order.
        KORVA_VLIT_SORT_KEY(a.distance, b.distance)
        KORVA_VLIT_SORT_KEY(a.distanceSortPriority, b.distanceSortPriority)
        KORVA_VLIT_SORT_KEY(a.sourceMaterialIndex, b.sourceMaterialIndex)
        KORVA_VLIT_SORT_KEY(!ra.IsFirstPass(), !rb.IsFirstPass())
        KORVA_VLIT_SORT_KEY(vertexlit::DistanceBucket(a.distance), vertexlit::DistanceBucket(b.distance))
        KORVA_VLIT_SORT_KEY(a.lightmapIndices.baked, b.lightmapIndices.baked)
        KORVA_VLIT_SORT_KEY(a.staticBatchIndex, b.staticBatchIndex)
        KORVA_VLIT_SORT_KEY(vertexlit::InstanceIDOf(a.material), vertexlit::InstanceIDOf(b.material))
        KORVA_VLIT_SORT_KEY(ra.GetPassIndex(), rb.GetPassIndex())
    }
#undef KORVA_VLIT_SORT_KEY
    // Entries equal on all the other keys fall back to list order, which keeps the result the same
    // from run to run.
    return ra.roIndex < rb.roIndex;
}

// The operator's body is in this file, so both orders are instantiated here for any other file
// that uses them.
template struct ForwardVertexRenderLoop::RenderObjectSorter<true>;
template struct ForwardVertexRenderLoop::RenderObjectSorter<false>;

ForwardVertexRenderLoop::ForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects)
    : m_Context(&context)
    , m_Objects(&objects)
    , m_ObjectsCold(kMemTempAlloc)
    , m_LightsBuffer(kMemTempAlloc)
    , m_PlainRenderPasses(kMemTempAlloc)
{
    m_ObjectsCold.reserve(objects.size());
    m_LightsBuffer.reserve(objects.size() * kVertexLightBlockBytesPerObject);
    m_PlainRenderPasses.reserve(objects.size());
}

// Blocks are found by byte offset because the buffer may move while it grows. The returned
// reference has no such protection and must not be held across another append.
const VertexLightsBlock& ForwardVertexRenderLoop::GetLights(int roIndex) const
{
    return *reinterpret_cast<const VertexLightsBlock*>(m_LightsBuffer.data() + m_ObjectsCold[roIndex].lightsOffset);
}

void ForwardVertexRenderLoop::Run(bool opaque, ActiveLights& activeLights, bool linearLighting, bool clearFirst)
{
    CullResults* results = m_Context->m_CullResults;
    // The culling jobs must be finished before the light offsets are read below.
    if (results != nullptr)
        CompleteFenceInternal(results->perObjectLightCullingFence);
    // The RGBM lightmap flag is off on every device here, so lightmapped objects take "VERTEXLM".
    const bool useRGBMLightmapPass = false;
    const unsigned renderOptions = GetCurrentRenderOptions();
    const bool haveLightTable = results != nullptr && !results->perObjectLightOffsets.empty();
    LightManager& lightManager = GetLightManager();
    // Parallel to the object list; a skipped object keeps an entry that no pass reads.
    m_ObjectsCold.resize_initialized(m_Objects->size(), RODataVLit{0});

    for (size_t index = 0; index < m_Objects->size(); ++index)
    {
        RenderObjectData& object = (*m_Objects)[index];
        const VisibleNode& node = *object.visibleNode;
        const bool lightmapped = IsObjectLightmappedForVertexLit(object);
        const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
        int subShaderIndex = object.GetSubShaderIndex();
        if (subShaderIndex < 0 && parsed != nullptr)
        {
            // The lightmapped sub-shader is kept only if the object is lightmapped and the shader
            // has one; otherwise the plain vertex-lit lookup replaces it. A sub-shader index
            // already set on the object skips both lookups.
            subShaderIndex = parsed->GetSubShaderIndexForRenderPath(vertexlit::kPathVertexLitLightmapped);
            if (!lightmapped || subShaderIndex < 0)
                subShaderIndex = parsed->GetSubShaderIndexForRenderPath(vertexlit::kPathVertexLit);
        }
        if (subShaderIndex < 0 || parsed == nullptr || subShaderIndex >= parsed->GetSubShaderCount())
            continue;
        // Stored in the caller's object, where the render state and SetPassWithShader read it
        // later.
        object.SetSubShaderIndex(subShaderIndex);

        // Taken before the lights are appended, so it marks the start of this object's block.
        m_ObjectsCold[index].lightsOffset = (uint32_t)m_LightsBuffer.size();
        const CulledLight* culled = nullptr;
        unsigned culledCount = 0;
        if (haveLightTable)
        {
            // The node's position in the culling results indexes the offset table. Two
            // neighbouring offsets bound its lights: with offsets 0, 3, 5, node 1 starts at light
            // 3 and has 2. A node without a following offset passes on a null list and a count of
            // 0.
            const size_t nodeIndex = (size_t)(&node - results->nodes.data());
            if (nodeIndex + 1 < results->perObjectLightOffsets.size())
            {
                const uint32_t begin = results->perObjectLightOffsets[nodeIndex];
                culled = results->culledLights.data() + begin;
                culledCount = results->perObjectLightOffsets[nodeIndex + 1] - begin;
            }
        }
        lightManager.FindVertexLightsForObject(m_LightsBuffer, culled, culledCount, activeLights, node);

        const Vireshold::SubShader& subShader = parsed->GetSubShader(subShaderIndex);
        // Counted ahead of the listing loop because even the first entry carries the multi-pass
        // flag. Two is enough to decide it, so the count stops there.
        int suitable = 0;
        for (int i = 0; i < subShader.GetValidPassCount() && suitable < 2; ++i)
        {
            const Vireshold::Pass& pass = *subShader.GetPass(i);
            if (IsPassSuitable(renderOptions, vertexlit::PassOptions(pass),
                               (ShaderPassType)pass.GetState().m_LightMode, lightmapped, useRGBMLightmapPass))
                ++suitable;
        }
        // Marks the first suitable pass, not pass 0. If pass 0 is for lightmapped objects and pass
        // 1 is plain vertex, an object without a lightmap lists only pass 1, flagged first and not
        // multi-pass.
        bool first = true;
        for (int i = 0; i < subShader.GetValidPassCount(); ++i)
        {
            const Vireshold::Pass& pass = *subShader.GetPass(i);
            if (!IsPassSuitable(renderOptions, vertexlit::PassOptions(pass),
                                (ShaderPassType)pass.GetState().m_LightMode, lightmapped, useRGBMLightmapPass))
                continue;
            RPDataVLit data;
            data.roIndex = (int)index;
            data.data = RPDataVLit::Pack(i, first, suitable >= 2);
            m_PlainRenderPasses.push_back(data);
            first = false;
        }
    }

    if (opaque)
        std::sort(m_PlainRenderPasses.begin(), m_PlainRenderPasses.end(), RenderObjectSorter<true>(*m_Objects));
    else
        std::sort(m_PlainRenderPasses.begin(), m_PlainRenderPasses.end(), RenderObjectSorter<false>(*m_Objects));

    const RenderTexture* target = m_Context->m_Camera->GetCurrentTargetTexture();
    // Gamma lighting never writes sRGB; in linear lighting a missing target texture counts as
    // sRGB-capable.
    const bool sRGBWrite = linearLighting && (target == nullptr || target->GetSRGBReadWrite());
    PerformRendering(sRGBWrite, clearFirst, opaque);
}

void ForwardVertexRenderLoop::PerformRendering(bool sRGBWrite, bool clearFirst, bool opaque)
{
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;

    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    // Forces the first draw to set its pass, so channels is assigned before it is first used.
    m_PrevRenderState.Invalidate();
    device.SetSRGBWrite(sRGBWrite);
    if (clearFirst)
        camera.ClearNoSkybox(false);
    if (RenderSettings* settings = GetRenderSettingsPtr())
        settings->SetupAmbient();
    // Runs after the clear, which would otherwise wipe anything these buffers draw to the target.
    camera.GetRenderEventsContext().ExecuteCommandBuffers(
        opaque ? vertexlit::kEventBeforeOpaque : vertexlit::kEventBeforeAlpha, passContext);

    RenderLoopStats stats;
    BatchRenderer batch(stats);
    LightmapSTCache lightmapSTCache(batch, stats);
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();

    RenderableQueueDraws renderables(*m_Context, passContext);

    LightManager& lightManager = GetLightManager();
    const ChannelAssigns* channels = nullptr;
    for (const RPDataVLit& pass : m_PlainRenderPasses)
    {
        RenderObjectData& object = (*m_Objects)[pass.roIndex];
        const VertexLightsBlock& lights = GetLights(pass.roIndex);
        const VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;

        renderables.EnterQueue(object.queueIndex, batch);

        ForwardVertexRenderState state;
        state.basic.Init(object);
        state.lights = &lights;
        state.valid = true;
        // An object outside static batches with several suitable passes does not join the pending
        // batch, even when its state matches.
        const bool noBatch = object.staticBatchIndex == 0 && pass.IsMultiPass();
        bool setPass;
        if (state.Equals(m_PrevRenderState))
        {
            if (noBatch || Shader::ShaderDisablesBatching(object.shader, node.lodFade))
                batch.Flush();
            setPass = false;
        }
        else
        {
            // Pending draws were added under the previous state and must be submitted before fade,
            // lights or pass change.
            batch.Flush();
            m_PrevRenderState = state;
            SetupLODFade(device, passContext, node.lodFade);
            setPass = true;
        }

        device.SetWorldMatrix(Matrix4x4f::identity);
        lightmapSTCache.Apply(renderer, object.staticBatchIndex);
        lightmapSTCache.ApplyFixedFunction(renderer, device, object.staticBatchIndex);
        if (setPass)
        {
            if (lightmapSettings != nullptr)
                SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
            lightManager.SetupVertexLights(lights.lightCount, lights.GetLights());
            channels = object.material->SetPassWithShader(pass.GetPassIndex(), object.shader, passContext,
                                                          object.GetSubShaderIndex());
        }
        // A null result from SetPassWithShader drops this draw and those after it that keep the
        // state, since channels is replaced only on a state change.
        if (channels != nullptr)
            batch.Add(renderer, node, object.subsetIndex, channels);
    }

    // The last batch is still pending after the loop and has to go out before sRGB writing is
    // turned off.
    batch.Flush();
    device.SetSRGBWrite(false);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    renderables.DrawRest();
    camera.GetRenderEventsContext().ExecuteCommandBuffers(
        opaque ? vertexlit::kEventAfterOpaque : vertexlit::kEventAfterAlpha, passContext);
}

void DoForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               ActiveLights& activeLights, bool linearLighting, bool clearFirst)
{
    testprobe::RenderPhase(opaque ? "vertex opaque" : "vertex transparent");
    // The loop and its temporary buffers live only for this call, so nothing may keep a reference
    // to its passes or light blocks afterwards.
    ForwardVertexRenderLoop loop(context, objects);
    loop.Run(opaque, activeLights, linearLighting, clearFirst);
}

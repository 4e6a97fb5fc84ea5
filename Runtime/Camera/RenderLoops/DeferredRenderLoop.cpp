/*
 * Objects are drawn into a set of G-buffer targets, lights are then blended into the emission
 * target, and the result ends up in the camera target. DoDeferredRenderLoop drives this: sort,
 * build the index order, RenderGBuffer, resolve depth, RenderLighting, then RenderFinalPass in low
 * dynamic range only. In high dynamic range the camera target itself serves as G-buffer 3, so
 * lights land in it directly. The stencil reference written with each object must survive until
 * the lights are drawn, since they are masked by lighting layer.
 */
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/TestProbe.h"

namespace deferred
{
const int kPathDeferred = 4;

// Resolves the text on first use and again whenever the cached name is no longer current; `cached`
// is a reference so that the result stays in the caller's static.
Vireshold::FastPropertyName Name(const char* text, Vireshold::FastPropertyName& cached)
{
    if (!cached.IsCurrent())
        cached.Init(text);
    return cached;
}

#define KORVA_DEFERRED_NAME(FUNCTION, TEXT) \
    Vireshold::FastPropertyName FUNCTION() \
    { \
        static Vireshold::FastPropertyName name; \
        return Name(TEXT, name); \
    }
KORVA_DEFERRED_NAME(GBufferName0, "_CameraGBufferTexture0")
KORVA_DEFERRED_NAME(GBufferName1, "_CameraGBufferTexture1")
KORVA_DEFERRED_NAME(GBufferName2, "_CameraGBufferTexture2")
KORVA_DEFERRED_NAME(GBufferName3, "_CameraGBufferTexture3")
KORVA_DEFERRED_NAME(NormalsName, "_CameraNormalsTexture")
KORVA_DEFERRED_NAME(DepthName, "_CameraDepthTexture")
KORVA_DEFERRED_NAME(LightBufferName, "_LightBuffer")
KORVA_DEFERRED_NAME(StencilNonBackgroundName, "_StencilNonBackground")
KORVA_DEFERRED_NAME(SrcBlendName, "_SrcBlend")
KORVA_DEFERRED_NAME(DstBlendName, "_DstBlend")
#undef KORVA_DEFERRED_NAME

void SetVector(const char* name, const Vector4f& value)
{
    int index = -1;
    if (IsVectorBuiltinParam(name, &index))
        GetGfxDevice().GetBuiltinParamValues().SetVectorParam(index, value);
}

void Clear(GfxDevice& device, uint32_t flags, float value)
{
    const float values[4] = {value, value, value, value};
    device.Clear(flags, values, 1.0f, 0);
}

RenderSurfaceHandle TargetDepth(const Camera& camera, RenderTexture* target)
{
    return target != nullptr ? target->GetDepthSurfaceHandle() : camera.GetTargetDepthBuffer();
}

RenderSurfaceHandle TargetColor(const Camera& camera, RenderTexture* target)
{
    return target != nullptr ? target->GetColorSurfaceHandle() : camera.GetTargetColorBuffer(0);
}

PPtr<Korva::Material>& MaterialCache()
{
    static PPtr<Korva::Material> material;
    return material;
}
}

// Orders objects so that neighbours share state and can batch, once layering and queue are
// honoured. Keys are tried one at a time and the first difference decides; the exact distance only
// breaks a tie in all of them.
bool RenderDeferredObjectSorter::operator()(const RenderObjectData& a, const RenderObjectData& b) const
{
    uint32_t aBits, bBits;
    // The top byte of the float, its sign and upper seven exponent bits, gives a coarse distance
    // bucket: 2.0 and 5.0 both give 0x40 and 8.0 gives 0x41. Objects within a bucket can then be
    // grouped by lightmap and material. Using memcpy reads the bits without breaking aliasing
    // rules.
    std::memcpy(&aBits, &a.distance, sizeof(aBits));
    std::memcpy(&bBits, &b.distance, sizeof(bBits));
    const uint32_t aLightmaps = ((uint32_t)a.lightmapIndices.realtime << 16) | a.lightmapIndices.baked;
    const uint32_t bLightmaps = ((uint32_t)b.lightmapIndices.realtime << 16) | b.lightmapIndices.baked;
    const int aMaterial = a.material != nullptr ? a.material->GetInstanceID() : 0;
    const int bMaterial = b.material != nullptr ? b.material->GetInstanceID() : 0;
#define KORVA_DEFERRED_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    // The static batch operands are swapped, so higher indices come first and index 0 comes after
    // any positive one.
    KORVA_DEFERRED_SORT_KEY(a.globalLayeringData, b.globalLayeringData)
    KORVA_DEFERRED_SORT_KEY(a.queueIndex, b.queueIndex)
    KORVA_DEFERRED_SORT_KEY(aBits >> 24, bBits >> 24)
    KORVA_DEFERRED_SORT_KEY(aLightmaps, bLightmaps)
    KORVA_DEFERRED_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
    KORVA_DEFERRED_SORT_KEY(aMaterial, bMaterial)
#undef KORVA_DEFERRED_SORT_KEY
    return a.distance > b.distance;
}

// Targets 0 and 1 have eight bits per channel and follow linearReadWrite. From index 2 on the mode
// is linear whatever that flag says, and wideFormat picks ten-bit colour channels with a two-bit
// alpha.
void DeferredGBufferFormat(int index, bool linearReadWrite, bool wideFormat, int& colorFormat, int& readWrite)
{
    if (index < 2)
    {
        colorFormat = kRTFormatARGB32;
        readWrite = linearReadWrite ? kRTReadWriteLinear : kRTReadWriteDefault;
        return;
    }
    colorFormat = wideFormat ? kRTFormatARGB2101010 : kRTFormatARGB32;
    readWrite = kRTReadWriteLinear;
}

Korva::Material* GetDeferredShadingMaterial()
{
    GraphicsSettings* settings = GetGraphicsSettingsPtr();
    if (settings == nullptr)
        return nullptr;
    // The cached material is handed in so that one is created only if needed, and whatever comes
    // back is stored, so a replaced material also replaces the cached one.
    Korva::Material* material = deferred::MaterialCache();
    settings->GetDeferred().CreateMaterialIfNeeded(&material, GraphicsSettings::kMinLightingShaderPasses);
    deferred::MaterialCache() = PPtr<Korva::Material>(material);
    return material;
}

DeferredRenderLoop::DeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                                       Korva::Material* material)
    : m_Context(&context), m_Objects(&objects), m_Order(kMemTempAlloc), m_Material(material)
{
}

// Binds and clears the targets, then walks m_Order once, drawing each object's deferred passes
// through a batch renderer. State shared by a batch, such as pass, stencil reference or built-in
// values, may change only after a flush. Entries of `gbuffer` can be null when no texture was
// obtained, yet the full count is returned all the same.
int DeferredRenderLoop::RenderGBuffer(RenderTexture* target, const LightingLayers& layers,
                                      RenderObjectDataContainer& remaining, bool& hasShadowReceivers,
                                      MinMaxAABB& receiverBounds, RenderTexture** gbuffer, bool hdr, bool linear)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    device.SetBackfaceMode(false);
    GfxStencilState stencilDesc;
    stencilDesc.stencilEnable = 1;
    stencilDesc.writeMask = kPrePassStencilBaseWriteMask;
    stencilDesc.stencilPassOpFront = stencilDesc.stencilPassOpBack = kStencilOpReplace;
    DeviceStencilState* stencil = device.CreateStencilState(stencilDesc);

    const Rectf rect = camera.GetCameraRect(true);
    // A camera rectangle smaller than a pixel still gets a usable target: a width of 0.4 truncates
    // to 0 and is raised to 1.
    const int width = std::max(1, (int)rect.width), height = std::max(1, (int)rect.height);
    RenderSurfaceHandle colors[kDeferredGBufferCount];
    for (int i = 0; i < kDeferredGBufferCount; ++i)
    {
        gbuffer[i] = nullptr;
        // In high dynamic range G-buffer 3 is the camera target itself, so no temporary is taken
        // and the light needs no later copy. The entry is null when `target` is, which stands for
        // the camera's own buffers.
        if (i == 3 && hdr)
        {
            gbuffer[i] = target;
            colors[i] = deferred::TargetColor(camera, target);
            continue;
        }
        int format = 0, readWrite = 0;
        DeferredGBufferFormat(i, gGraphicsCaps.hasSRGBReadWrite, gGraphicsCaps.gbufferFlag, format, readWrite);
        RenderBufferManager* pool = GetRenderBufferManagerPtr();
        RenderTexture* texture = pool != nullptr ? pool->GetTempBuffer(width, height, 0, format, 0, readWrite, 1) : nullptr;
        if (texture != nullptr)
        {
            texture->SetName("Deferred GBuffer");
            if (!texture->IsCreated())
                texture->Create();
            texture->SetFilterMode(0);
            texture->ApplySettings();
            AddRenderLoopTempBuffer(m_Context->m_RenderLoop, (BuiltinRenderTextureType)(kPrePassSlotGBuffer0 + i),
                                    texture);
            colors[i] = texture->GetColorSurfaceHandle();
        }
        gbuffer[i] = texture;
    }
    if (hdr)
    {
        RenderTexture::SetActive(target);
        camera.ClearNoSkybox(true);
    }
    const bool dontClear = camera.GetClearFlags() == Camera::kDontClear;
    // When the camera does not clear, the don't-restore flag for depth is left out, so existing
    // depth is kept and the clear below touches colour only. Otherwise the old depth may be
    // dropped, since it is cleared anyway.
    uint32_t flags = dontClear ? RenderTexture::kFlagDontRestoreColor
                               : (RenderTexture::kFlagDontRestoreColor | RenderTexture::kFlagDontRestoreDepth);
    if (hdr)
        flags |= RenderTexture::kFlagDontSetViewport;
    RenderTexture::SetActive(kDeferredGBufferCount, colors, deferred::TargetDepth(camera, target), gbuffer[0], 0, -1,
                             flags);
    deferred::Clear(device, dontClear ? kGfxClearColor : kGfxClearAll, 0.0f);
    // Emission is cleared by itself because it needs another value: exp2(-0) is 1, so 1 means no
    // light, while the other targets start at 0. That leaves only emission bound, so all targets
    // have to be bound again afterwards.
    if (!hdr && gbuffer[3] != nullptr)
    {
        // Low dynamic range: the emission target holds exp2(-light); nothing lit reads one.
        RenderSurfaceHandle emission = colors[3];
        RenderTexture::SetActive(1, &emission, deferred::TargetDepth(camera, target), gbuffer[3], 0, -1, 0);
        deferred::Clear(device, kGfxClearColor, 1.0f);
        RenderTexture::SetActive(kDeferredGBufferCount, colors, deferred::TargetDepth(camera, target), gbuffer[0], 0,
                                 -1, 0);
    }
    device.SetSRGBWrite(linear);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeBase, passContext);
    // The emission target holds light (high dynamic range) or exp2(-light).
    const ShaderKeyword hdrKeyword = keywords::Create("HDR_LIGHT_PREPASS_ON");
    if (hdr)
        passContext.m_Keywords.Enable(hdrKeyword);

    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    if (lightmapSettings != nullptr)
        SetupLightmaps(*lightmapSettings);
    const float shadowDistance = QualitySettings::GetShadowDistanceForRendering();
    RenderLoopStats stats;
    // The caches must be built after the batch: each constructor queues its default value in the
    // batch's property block, and the first Add sends them to the device.
    BatchRenderer batch(stats);
    batch.SetEnableDynamicBatching(true);
    SHConstantCache shCache(batch, stats);
    ReflectionProbeCache reflectionCache(batch, stats);
    LightmapSTCache lightmapSTCache(batch, stats);
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    const ReflectionSample defaultSample = probes != nullptr ? probes->GetDefaultSample() : ReflectionSample();
    const RenderSettings* settings = GetRenderSettingsPtr();
    const SphericalHarmonicsL2 ambient = settings != nullptr ? settings->GetAmbientProbe() : SphericalHarmonicsL2();

    PassObjectState objectState;
    int lastPass = -1, lastReference = -1;
    const ChannelAssigns* channels = nullptr;
    for (const PrePassRenderData& entry : m_Order)
    {
        RenderObjectData& object = (*m_Objects)[entry.roIndex];
        const VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        const bool inShadowRange = WithinShadowDistance(object, m_Context->m_CurCameraMatrix, shadowDistance);
        const bool receives = inShadowRange && renderer.GetReceiveShadows();
        const int subShaderIndex =
            TakeObjectForRenderPath(object, deferred::kPathDeferred, receives, remaining, receiverBounds, hasShadowReceivers);
        if (subShaderIndex < 0)
            continue;
        // Changed object state makes the bound pass stale, so lastPass is reset to force
        // SetPassWithShader again. Otherwise a shader that refuses batching needs a flush here, so
        // that it does not join the instances before it.
        if (objectState.Change(object, batch, device, passContext))
            lastPass = -1;
        else if (Shader::ShaderDisablesBatching(object.shader, node.lodFade))
            batch.Flush();
        // From here to the reflection cache, each cache flushes before it queues a new value. The
        // batch is then empty when Add sends the values, and earlier instances are drawn with
        // their own.
        lightmapSTCache.Apply(renderer, object.staticBatchIndex);
        SphericalHarmonicsL2 sh;
        const bool probesUsed = IsUsingLightProbesForRendering(renderer);
        GetAmbientAndLightProbeSHConstants(node, ambient, probesUsed, sh);
        shCache.Apply(sh);
        ReflectionSample sample;
        GetReflectionSample(renderer, node.worldAABB, defaultSample, sample);
        reflectionCache.Apply(sample);

        const bool lit = object.lightmapIndices.HasBaked() || probesUsed;
        const int reference = PrePassBaseStencilReference(lit, !inShadowRange, renderer.GetLayer(), layers, 0);
        const Vireshold::SubShader& subShader = object.shader->GetParsedShader()->GetSubShader(subShaderIndex);
        for (int i = 0; i < subShader.GetValidPassCount(); ++i)
        {
            if (subShader.GetPass(i)->GetState().m_LightMode != kPassDeferred)
                continue;
            // Objects sharing a pass may still differ in stencil reference. The flush comes before
            // either changes, or the collected instances would be drawn with the next object's
            // state; when neither differs, the object can join the batch.
            if (i != lastPass || reference != lastReference)
            {
                batch.Flush();
                if (lightmapSettings != nullptr)
                    SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
                channels = object.material->SetPassWithShader(i, object.shader, passContext, subShaderIndex);
                device.SetStencilState(stencil, reference);
                lastPass = i;
                lastReference = reference;
            }
            if (receives)
                AddShadowReceiver(object, receiverBounds, hasShadowReceivers);
            // `channels` keeps the result of the last pass setup, so after a null the following
            // objects with the same pass and reference are skipped too.
            if (channels != nullptr)
                batch.Add(renderer, node, object.subsetIndex, channels);
        }
    }
    // Draws the last collected instances while pass, stencil, keyword and sRGB state are still
    // those of the G-buffer; nothing later would draw them.
    batch.Flush();
    passContext.m_Keywords.Disable(hdrKeyword);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterBase, passContext);
    device.SetSRGBWrite(false);
    return kDeferredGBufferCount;
}

// Binds the G-buffer as shader input, draws the lights one by one, then puts the matrices and
// wireframe mode back. `receiverBounds` is padded in place and kept by pointer for
// RenderLightDeferred, so it must stay alive while lights are drawn.
void DeferredRenderLoop::RenderLighting(ActiveLights& activeLights, RenderTexture* target, TextureID depth,
                                        RenderTexture** gbuffer, int count, const Vector4f& shadowFade,
                                        const LightingLayers& layers, MinMaxAABB& receiverBounds, bool hdr)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    const bool dualLightmaps = lightmapSettings != nullptr && lightmapSettings->GetLightmapsMode() == 1;
    PadReceiverBounds(receiverBounds);
    InitLightMeshes();
    m_ReceiverBounds = &receiverBounds;
    m_ShadowQuality = GetQualitySettingsPtr() != nullptr ? GetQualitySettingsPtr()->GetCurrent().shadows : 0;
    Vireshold::PropertySheet& properties = passContext.m_Properties;
    RenderTexture* first = count > 0 ? gbuffer[0] : nullptr;
    if (gGraphicsCaps.hasNativeDepthTexture && first != nullptr)
        properties.SetRectTextureID(deferred::DepthName(), depth, first->GetWidth(), first->GetHeight(),
                                    1.0f / first->GetWidth(), 1.0f / first->GetHeight(), 1.0f, 1.0f);
    const Vireshold::FastPropertyName names[4] = {deferred::GBufferName0(), deferred::GBufferName1(),
                                                  deferred::GBufferName2(), deferred::GBufferName3()};
    // In high dynamic range G-buffer 3 is the target the lights are drawn into, so it is not bound
    // for reading at the same time.
    for (int i = 0; i < count && i < kDeferredGBufferCount; ++i)
        if (gbuffer[i] != nullptr && !(hdr && i == 3))
            properties.SetTexture(names[i], gbuffer[i]);
    if (count > 2 && gbuffer[2] != nullptr)
        properties.SetTexture(deferred::NormalsName(), gbuffer[2]);

    const bool wireframe = device.GetWireframe();
    // Light shapes must be filled to reach every pixel they light; the saved wireframe setting is
    // put back at the end.
    device.SetWireframe(false);
    device.SetBackfaceMode(false);
    device.SetStencilState(device.CreateStencilState(GfxStencilState()), 0);
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeLighting, passContext);

    // Lights go into G-buffer 3 over the target's depth.
    RenderSurfaceHandle emission = hdr ? deferred::TargetColor(camera, target)
                                       : (gbuffer[3] != nullptr ? gbuffer[3]->GetColorSurfaceHandle()
                                                                : RenderSurfaceHandle());
    RenderTexture::SetActive(1, &emission, deferred::TargetDepth(camera, target), hdr ? target : gbuffer[3], 0, -1, 0);
    // The main light, when there is one, is entry 0 and is drawn last: with three visible lights
    // the order is 1, 2, 0.
    const ActiveLight* main = activeLights.hasMainLight && activeLights.lights.size() != 0
                                  ? &activeLights.lights[0]
                                  : nullptr;
    if (m_Material != nullptr)
    {
        for (const ActiveLight& active : activeLights.lights)
            if (&active != main && active.visible)
                RenderLightDeferred(active, target, gbuffer, shadowFade, layers, hdr, dualLightmaps);
        if (main != nullptr)
            RenderLightDeferred(*main, target, gbuffer, shadowFade, layers, hdr, dualLightmaps);
    }
    SetNoShadowsKeywords(passContext);
    device.SetStencilState(device.CreateStencilState(GfxStencilState()), 0);
    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
    device.SetWireframe(wireframe);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterLighting, passContext);
}

// Sets up one light's properties, shadow and stencil marking, in that order, because the lighting
// passes take the results of all three. The shadow is finished only after those passes. m_Material
// must not be null, which RenderLighting checks before calling.
void DeferredRenderLoop::RenderLightDeferred(const ActiveLight& active, RenderTexture* target,
                                             RenderTexture** gbuffer, const Vector4f& shadowFade,
                                             const LightingLayers& layers, bool hdr, bool dualLightmaps)
{
    const Camera& camera = *m_Context->m_Camera;
    // The blend factors follow the emission encoding. In high dynamic range light is simply added,
    // while exp2(-light) values accumulate by multiplying: 0.5 for light 1 times 0.25 for light 2
    // is 0.125, which stands for light 3.
    m_Material->SetFloat(deferred::SrcBlendName(), hdr ? 1.0f : 2.0f);
    m_Material->SetFloat(deferred::DstBlendName(), hdr ? 1.0f : 0.0f);
    const bool asQuad = SetupPrePassLightProperties(*m_Context, active, m_Material);
    // The light's target: the emission G-buffer, or the camera target itself in high dynamic range.
    RenderTexture* lightTarget = hdr ? target : gbuffer[3];
    const RenderSurfaceHandle emission = hdr || gbuffer[3] == nullptr ? deferred::TargetColor(camera, target)
                                                                      : gbuffer[3]->GetColorSurfaceHandle();
    PrePassLightShadow shadow =
        m_ReceiverBounds != nullptr
            ? SetupPrePassLightShadow(*m_Context, active, *m_ReceiverBounds, m_ShadowQuality, m_Material, 1,
                                      &emission, deferred::TargetDepth(camera, target), lightTarget)
            : PrePassLightShadow();
    const uint32_t lightMask = LightMask(*active.light, layers);
    const bool marked = MarkLightVolume(*m_Context, active, lightMask, m_Material);
    DrawLightPasses(*m_Context, active, m_Material, 0, lightMask, marked, asQuad, kPrePassStencilObject, shadowFade,
                    dualLightmaps, shadow.strength);
    FinishPrePassLightShadow(shadow);
}

// Brings the light gathered in the separate emission texture into the camera target, in low
// dynamic range only. The target is cleared first, and the light texture must be bound before the
// blit that reads it.
void DeferredRenderLoop::RenderFinalPass(RenderTexture* target, RenderTexture* lightBuffer, bool linear)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    device.SetBackfaceMode(false);
    RenderTexture::SetActive(target);
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);
    passContext.m_Properties.SetFloat(deferred::StencilNonBackgroundName(), 128.0f);
    if (m_Material != nullptr)
        m_Material->SetFloat(deferred::StencilNonBackgroundName(), 128.0f);
    // Conversion on write needs both linear lighting and a target that takes it; a null target,
    // the camera's own buffer, is taken to do so.
    device.SetSRGBWrite(linear && (target == nullptr || target->GetSRGBReadWrite()));
    camera.ClearNoSkybox(true);
    // White replaces a missing light buffer because 1 is exp2(-0), which means no light.
    if (lightBuffer != nullptr)
        lightBuffer->SetGlobalProperty(deferred::LightBufferName());
    else
        passContext.m_Properties.SetTextureWithPlacement(deferred::LightBufferName(), builtintex::GetWhiteTexture(),
                                                         Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeFinal, passContext);
    if (m_Material != nullptr)
        ImageFilters::Blit(nullptr, target, m_Material, 1, true);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterFinal, passContext);
    device.SetSRGBWrite(false);
    device.SetWireframe(wireframe);
}

// `objects` is sorted in place, so the caller sees the new order. `remaining` and both texture
// outputs are reset before the material check, so a missing material returns with all three empty
// and nothing drawn.
void DoDeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                          RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                          RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                          bool* depthResolved)
{
    testprobe::RenderPhase("deferred");
    remaining.resize_uninitialized(0);
    depthTexture = nullptr;
    depthNormalsTexture = nullptr;
    Korva::Material* material = GetDeferredShadingMaterial();
    if (material == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *context.m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;

    // Sorting has to precede the index list, since the order stores positions in the sorted
    // container.
    std::sort(objects.begin(), objects.end(), RenderDeferredObjectSorter());
    DeferredRenderLoop loop(context, objects, material);
    loop.GetOrder().reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        loop.GetOrder().push_back(PrePassRenderData{(int)i});

    Vector4f centreAndType;
    float shadowDistance = 0.0f, radius = 0.0f;
    CalculateLightShadowCenterAndType(camera, centreAndType, shadowDistance, radius);
    deferred::SetVector("korva_ShadowFadeCenterAndType", centreAndType);
    Vector4f shadowFade;
    CalculateLightShadowFade(camera, 1.0f, shadowDistance, radius, shadowFade);
    if (const RenderSettings* settings = GetRenderSettingsPtr())
    {
        const ColorRGBAf sky = settings->GetAmbientSkyColor();
        const float intensity = settings->GetAmbientIntensity();
        // Intensity scales the sky colour before the conversion: red 0.5 with intensity 2 goes in
        // as 1.0. Without render settings korva_Ambient keeps its earlier value.
        const ColorRGBAf ambient = PrePassLinearAmbient(
            ColorRGBAf(sky.r * intensity, sky.g * intensity, sky.b * intensity, sky.a * intensity), linearLighting);
        deferred::SetVector("korva_Ambient", Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));
    }

    RenderTexture* target = EnsureRenderTextureIsCreated(camera.GetCurrentTargetTexture());
    const LightingLayers layers(CalculateLightingLayers());
    // Until the lights are done the stencil buffer belongs to this path, as shaders with their own
    // stencil settings could overwrite the object references. The flag is set back after
    // RenderLighting, so a return added in between would leave it off.
    Vireshold::g_GlobalAllowShaderStencil = false;
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    const bool dualLightmaps = lightmapSettings != nullptr && lightmapSettings->GetLightmapsMode() == 1;
    // For the G-buffer pass z and w are 1 unless dual lightmaps are in use; the full fade replaces
    // them before the lighting.
    deferred::SetVector("korva_LightmapFade", Vector4f(shadowFade.x, shadowFade.y, dualLightmaps ? shadowFade.z : 1.0f,
                                                       dualLightmaps ? shadowFade.w : 1.0f));
    MinMaxAABB receiverBounds;
    bool hasReceivers = false;
    const bool hdr = camera.GetUsingHDR();
    RenderTexture* gbuffer[kDeferredGBufferCount] = {};
    const int count = loop.RenderGBuffer(target, layers, remaining, hasReceivers, receiverBounds, gbuffer, hdr,
                                         linearLighting);
    depthTexture = gbuffer[0];
    TextureID depthID = gbuffer[0] != nullptr ? gbuffer[0]->GetSecondaryTextureID() : 0;

    const ActiveLight* firstLight = activeLights.lights.size() != 0 ? &activeLights.lights[0] : nullptr;
    const bool mainShadows = firstLight != nullptr && activeLights.hasMainLight &&
                             firstLight->light->GetType() == kLightDirectional &&
                             firstLight->light->GetShadows() != kShadowNone;
    const bool wantsDepth = (camera.GetDepthTextureMode() & 1) != 0;
    // Objects in `remaining` were not drawn by the G-buffer pass, so their depth is added here.
    // That is done when the main light is directional with shadows or the camera asks for a depth
    // texture, and only with native depth textures.
    if (gGraphicsCaps.hasNativeDepthTexture && (mainShadows || wantsDepth) && gbuffer[0] != nullptr)
    {
        RenderForwardObjectsIntoDepth(context, target, remaining, gbuffer[0]->GetColorSurfaceHandle(),
                                      deferred::TargetDepth(camera, target), gbuffer[0]->GetWidth(),
                                      gbuffer[0]->GetHeight(), wantsDepth);
        if (hdr)
            RenderTexture::SetActive(target);
    }
    const DepthBufferFormat depthFormat = target != nullptr ? target->GetDepthFormat() : kDepthFormat24;
    // Must run before the lighting: depthID is passed by address, and RenderLighting then binds
    // whatever ID it holds.
    ResolveDepthIntoTextureIfNeeded(device, *context.m_RenderLoop, depthFormat, depthTexture, &depthID, depthResolved);
    deferred::SetVector("korva_LightmapFade", shadowFade);
    loop.RenderLighting(activeLights, target, depthID, gbuffer, count, shadowFade, layers, receiverBounds, hdr);
    Vireshold::g_GlobalAllowShaderStencil = true;

    // In high dynamic range the lights already went into the camera target, so there is nothing to
    // combine. The two final events still run here, as RenderFinalPass would run them, so that
    // buffers attached to them are not skipped.
    if (hdr)
    {
        camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeFinal, passContext);
        camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterFinal, passContext);
    }
    else
        loop.RenderFinalPass(target, gbuffer[3], linearLighting);

    if ((camera.GetDepthTextureMode() & 2) != 0)
        depthNormalsTexture = CombineDepthNormalsTexture(context, objects);
    // The steps above bind other targets and change device state, so the camera target, view
    // matrix and backface mode are set again for whatever is drawn next.
    RenderTexture::SetActive(target);
    device.SetViewMatrix(context.m_CurCameraMatrix);
    device.SetBackfaceMode(false);
}

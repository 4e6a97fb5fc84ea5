/*
 * Draws one camera view from its culling results. DoRenderLoop is the centre: it resets the loop
 * object, turns the visible nodes into opaque and transparent records, and hands the opaque ones
 * to the loop of the chosen render path. The skybox, the after-opaque image filters and the
 * transparent objects follow in that order, and the camera's depth textures are brought up to date
 * last. The loop object carries the state the steps share: the context, the two lists, the image
 * filters and the slots of temporary buffers. Buffers still held in those slots go back to the
 * pool through CleanupAfterRenderLoop, which has to run before the next view is prepared, as
 * preparing clears the slots without releasing anything.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/ForwardVertexRenderLoop.h"
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
enum
{
    kLinearColorSpace = 1,
    kCastShadowsOnly = 3,
    // The queue of a material when no parsed shader is there to supply one.
    kDefaultQueue = 2000,
    kDepthTextureModeDepth = 1,
    kDepthTextureModeDepthNormals = 2,
    kSetupFlagsKeepTarget = 2,
    kSetupFlagsRestoreTarget = 18
};

// Holds the device's wireframe state for the scope and writes it back at the end.
class SetAndRestoreWireframeMode
{
public:
    SetAndRestoreWireframeMode() : m_Wireframe(GetGfxDevice().GetWireframe()) {}
    ~SetAndRestoreWireframeMode() { GetGfxDevice().SetWireframe(m_Wireframe); }

private:
    bool m_Wireframe;
};

// A custom queue on the material wins over both shaders, even during shader replacement; a
// negative value means that none is set. With a custom queue of 3000 the result is 3000 whatever
// the replacement shader says. Otherwise the shader that will really draw decides.
int QueueOf(Korva::Material& material, Shader* shader, Shader* replacementShader, int subShaderIndex)
{
    const int custom = material.GetCustomRenderQueue();
    if (custom >= 0)
        return custom;
    if (replacementShader != nullptr)
    {
        // The index was chosen within the replacement shader, so its queue is asked for that very
        // sub-shader; the ordinary case has no index yet (-1) and takes the queue of the shader as
        // a whole.
        const Vireshold::IntShader* parsed = replacementShader->GetParsedShader();
        return parsed != nullptr ? parsed->GetRenderQueue(subShaderIndex) : kDefaultQueue;
    }
    const Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    return parsed != nullptr ? parsed->GetRenderQueue() : kDefaultQueue;
}

// Turns each visible node and material slot into a record of the opaque or the transparent list.
void BuildObjectLists(RenderLoop& loop, CullResults& results, Shader* replacementShader, int replacementTag)
{
    // The camera matrix, position and sort mode read here are set by PrepareFrame, which must
    // therefore have run for this view. Records are appended in node order, then slot order;
    // nothing is sorted here.
    const RenderLoopContext& context = loop.m_Context;
    const Matrix4x4f& view = context.m_CurCameraMatrix;
    for (size_t n = 0; n < results.nodes.size(); ++n)
    {
        VisibleNode& node = results.nodes[n];
        BaseRenderer* renderer = node.renderer;
        if (renderer == nullptr || renderer->GetCastShadows() == kCastShadowsOnly)
            continue;

        const Vector3f center = node.worldAABB.GetCenter();
        // Only the third row of the world-to-camera matrix is needed, as only the depth of the
        // centre along the view axis matters.
        const float viewZ = view.Get(2, 0) * center.x + view.Get(2, 1) * center.y + view.Get(2, 2) * center.z +
                            view.Get(2, 3);
        // Both measures grow towards the camera: in perspective, centres 3 and 5 units away give
        // -9 and -25, so the nearer one has the greater value. Code that sorts by this field has
        // to keep that sign in mind.
        float distance = context.m_SortOrthographic ? viewZ : -SqrMagnitude(center - context.m_CurCameraPos);
        // A positive fudge lowers the value and so makes the object count as farther away: -9 with
        // a fudge of 2 becomes -11. In perspective the fudge is thus in squared units.
        distance -= renderer->GetSortingFudge();

        const int materialCount = renderer->GetMaterialCount();
        for (int slot = 0; slot < materialCount; ++slot)
        {
            Korva::Material* material = renderer->GetMaterial(slot);
            // An empty slot still draws, with the default material; the slot is dropped only when
            // that is missing too.
            if (material == nullptr)
                material = Korva::Material::GetDefault();
            if (material == nullptr)
                continue;
            Shader* shader = material->GetShader();
            int subShaderIndex = -1;
            if (replacementShader != nullptr)
            {
                // A negative index means that the replacement shader has no sub-shader for this
                // material, and the slot then leaves no record in either list. Other slots of the
                // same renderer can still be drawn.
                subShaderIndex = CalculateSubShaderIndexToUse(shader, replacementShader, replacementTag);
                if (subShaderIndex < 0)
                    continue;
            }
            const int queue = QueueOf(*material, shader, replacementShader, subShaderIndex);

            // The list depends on the final queue, not on the shader alone, so a custom queue at
            // or above the transparent start moves a material with an opaque shader into the
            // transparent list.
            RenderObjectDataContainer& list =
                loop.m_Objects[queue >= kTransparentQueueStart ? RenderLoop::kTransparentList : RenderLoop::kOpaqueList];
            RenderObjectData& record = list.push_back();
            // Constructing the record in place gives it a defined start, whatever push_back left
            // in that memory.
            new (&record) RenderObjectData();
            record.material = material;
            record.queueIndex = (int16_t)queue;
            record.subsetIndex = (uint16_t)renderer->GetSubsetIndex(slot);
            // Stays -1 without shader replacement, which leaves the choice of a sub-shader to the
            // render loops.
            record.SetSubShaderIndex(subShaderIndex);
            record.oddNegativeScale = (node.transformType & kOddNegativeScaleTransform) != 0 ? 1 : 0;
            record.sourceMaterialIndex = (int16_t)slot;
            record.lightmapIndices = renderer->GetLightmapIndices();
            record.staticBatchIndex = renderer->GetStaticBatchIndex();
            record.distance = distance;
            record.distanceAlongView = -viewZ;
            // Points into the node array of the culling results, so the records are valid only
            // while those results live and their nodes are neither added to nor moved.
            record.visibleNode = &node;
            // The same shader that gave the queue, so that queue and drawing agree during
            // replacement.
            record.shader = replacementShader != nullptr ? replacementShader : shader;
            record.distanceSortPriority = (uint16_t)renderer->GetDistanceSortPriority();
            record.globalLayeringData = renderer->GetSortingKey();
        }
    }
}

// The depth texture's surfaces become the target: alone when resolved, else its colour with the depth of the
// camera's current target.
void ActivateDepthTarget(Camera& camera, RenderTexture& texture, bool textureAlone)
{
    GfxDevice& device = GetGfxDevice();
    RenderTexture* current = camera.GetCurrentTargetTexture();
    RenderSurfaceHandle color = texture.GetColorSurfaceHandle();
    // Without a current texture the camera draws into its own target buffers.
    RenderSurfaceHandle depth = textureAlone ? texture.GetDepthSurfaceHandle()
                                : current != nullptr ? current->GetDepthSurfaceHandle()
                                                     : camera.GetTargetDepthBuffer();
    // Binds the texture with its own surfaces first; the explicit set-up below then replaces them
    // by the colour and depth picked above. When the colour handle is not valid, this first
    // binding stands.
    device.SetActiveRenderTexture(&texture);
    if (color.IsValid())
    {
        GfxRenderTargetSetup setup;
        setup.colorCount = 1;
        setup.color[0] = color.object;
        setup.depth = depth.object;
        device.SetRenderTargets(setup);
    }
}

// Returns null when the script mapper or the shader is missing, or when the shader is not
// supported; UpdateCameraDepthTextures then leaves out its depth-normals step.
Shader* GetCameraDepthNormalsTextureShader()
{
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Camera-DepthNormalTexture") : nullptr;
    return shader != nullptr && shader->IsSupported() ? shader : nullptr;
}
}

// ----- the loop object --------------------------------------------------------------------------------------------

RenderLoop::RenderLoop(Camera& camera) : m_Objects{RenderObjectDataContainer(kMemTempAlloc), RenderObjectDataContainer(kMemTempAlloc)}
{
    m_Context.m_Camera = &camera;
    // The context points back at this object, so a loop must stay at its address and not be
    // copied.
    m_Context.m_RenderLoop = this;
    // Empty slots from the start let CleanupAfterRenderLoop run even when no frame was prepared.
    std::memset(m_TempBuffers, 0, sizeof(m_TempBuffers));
}

// Copies the camera's state into the context once per view. It has to come before
// BuildObjectLists, which computes its distances from these values.
void RenderLoop::PrepareFrame(bool dontRenderRenderables, bool shaderReplace)
{
    Camera& camera = *m_Context.m_Camera;
    m_Context.m_CurCameraMatrix = camera.GetWorldToCameraMatrix();
    m_Context.m_CurCameraPos = camera.GetPosition();
    m_Context.m_CameraViewport = camera.GetRenderRectangle();
    const int sortMode = camera.GetTransparencySortMode();
    // Mode 2 forces orthographic sorting and mode 1 perspective sorting; any other value follows
    // the camera's projection, so mode 0 on an orthographic camera gives true.
    m_Context.m_SortOrthographic = sortMode == 2 ? true : sortMode == 1 ? false : camera.GetOrthographic();
    m_Context.m_DontRenderRenderables = dontRenderRenderables;
    m_Context.m_RenderingShaderReplace = shaderReplace;
    // The old records point at the nodes of an earlier view and must not reach this one.
    m_Objects[kOpaqueList].resize_uninitialized(0);
    m_Objects[kTransparentList].resize_uninitialized(0);
    // Forgets the pointers without releasing the textures; buffers still held have to go through
    // CleanupAfterRenderLoop beforehand.
    std::memset(m_TempBuffers, 0, sizeof(m_TempBuffers));
}

// The caller owns the result and gives it back through DeleteRenderLoop.
RenderLoop* CreateRenderLoop(Camera& camera)
{
    return new RenderLoop(camera);
}

void DeleteRenderLoop(RenderLoop* loop)
{
    delete loop;
}

ImageFilters& GetRenderLoopImageFilters(RenderLoop& loop)
{
    return loop.m_ImageFilters;
}

// ----- the view ---------------------------------------------------------------------------------------------------

void DoRenderLoop(RenderLoop& loop, int renderPath, CullResults& results, ShadowMapCache& shadowMapCache,
                  bool dontRenderRenderables)
{
    RenderLoopContext& context = loop.m_Context;
    Camera& camera = *context.m_Camera;
    // The culling results and the shadow map cache are borrowed from the caller for this call; the
    // pointers are cleared again at the end so that none outlives them.
    context.m_CullResults = &results;
    context.m_ShadowCullData = results.shadowCullData;
    context.m_ShadowMapCache = &shadowMapCache;
    SetAndRestoreWireframeMode wireframe;
    Shader* replacementShader = results.shaderReplaceData.replacementShader;
    const int replacementTag = results.shaderReplaceData.replacementTagID;
    loop.PrepareFrame(dontRenderRenderables, replacementShader != nullptr);

    BuildObjectLists(loop, results, replacementShader, replacementTag);
    RenderObjectDataContainer& opaque = loop.m_Objects[RenderLoop::kOpaqueList];
    RenderObjectDataContainer& transparent = loop.m_Objects[RenderLoop::kTransparentList];

    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    context.m_RenderQueueStart = kOpaqueQueueWindowStart;
    context.m_RenderQueueEnd = kOpaqueQueueWindowEnd;

    // Only the deferred and pre-pass loops can fill these in. On the forward and vertex paths they
    // stay null, and the depth texture update at the end returns at once.
    RenderTexture* depthTexture = nullptr;
    RenderTexture* depthNormalsTexture = nullptr;
    bool depthResolved = false;
    if (renderPath == kRenderPathDeferred || renderPath == kRenderPathPrePass)
    {
        // Collects the opaque objects that the chosen loop hands back; they are drawn right after
        // it, before the skybox.
        RenderObjectDataContainer remaining(kMemTempAlloc);
        if (renderPath == kRenderPathDeferred)
            DoDeferredRenderLoop(context, opaque, remaining, depthTexture, depthNormalsTexture, results.activeLights,
                                 linear, &depthResolved);
        else
            DoPrePassRenderLoop(context, opaque, remaining, depthTexture, depthNormalsTexture, results.activeLights,
                                linear, &depthResolved);
        RenderRemainingObjectsThatCantHandleDeferred(renderPath, loop, results, linear, depthResolved, depthTexture,
                                                     depthNormalsTexture, remaining);
    }
    else if (renderPath == kRenderPathForward)
        DoForwardShaderRenderLoop(context, opaque, true, false, results.activeLights, linear, true);
    else
        DoForwardVertexRenderLoop(context, opaque, true, results.activeLights, linear, true);

    GfxDevice& device = GetGfxDevice();
    // In linear colour space the skybox is written with sRGB conversion; the switch goes off again
    // straight afterwards so that it does not carry over into the filters and the transparent
    // objects.
    device.SetSRGBWrite(linear);
    camera.RenderSkybox();
    device.SetSRGBWrite(false);

    // At this point the target holds the opaque objects and the skybox but no transparent objects
    // yet, which is what the after-opaque filters work on.
    RenderImageFilters(loop, camera.GetTargetTexture(), true);

    context.m_RenderQueueStart = kTransparentQueueWindowStart;
    context.m_RenderQueueEnd = kTransparentQueueWindowEnd;
    // Only the vertex path keeps its own loop here; deferred and pre-pass views draw their
    // transparent objects with the forward shader loop.
    if (renderPath == kRenderPathVertex)
        DoForwardVertexRenderLoop(context, transparent, false, results.activeLights, linear, false);
    else
        DoForwardShaderRenderLoop(context, transparent, false, false, results.activeLights, linear, false);

    // Adds the transparent objects to the depth textures made during the opaque part, after those
    // objects have been drawn.
    UpdateCameraDepthTextures(camera, depthTexture, depthNormalsTexture, transparent, results.shaderReplaceData,
                              depthResolved, false, false, *Vireshold::g_SharedPassContext);

    context.m_CullResults = nullptr;
    context.m_ShadowCullData = nullptr;
    context.m_ShadowMapCache = nullptr;
}

void RenderRemainingObjectsThatCantHandleDeferred(int renderPath, RenderLoop& loop, CullResults& results,
                                                  bool linear, bool depthResolved, RenderTexture* depthTexture,
                                                  RenderTexture* depthNormalsTexture,
                                                  RenderObjectDataContainer& remaining)
{
    if (remaining.size() == 0)
        return;
    // Settings are fetched on the deferred path alone, so a null pointer also means that fog is
    // left untouched. On that path fog is off while the remaining objects draw, and the saved
    // value is put back after both draws; a new early return between the two would leave it off.
    RenderSettings* settings = renderPath == kRenderPathDeferred ? GetRenderSettingsPtr() : nullptr;
    const bool fog = settings != nullptr && settings->GetUseFog();
    if (settings != nullptr)
        settings->SetUseFogNoDirty(false);

    DoForwardShaderRenderLoop(loop.m_Context, remaining, true, true, results.activeLights, linear, false);
    // Passing true for remaining skips the depth pass, so these objects are added to the
    // depth-normals texture only.
    UpdateCameraDepthTextures(*loop.m_Context.m_Camera, depthTexture, depthNormalsTexture, remaining,
                              results.shaderReplaceData, depthResolved, true, true, *Vireshold::g_SharedPassContext);

    if (settings != nullptr)
        settings->SetUseFogNoDirty(fog);
}

void UpdateCameraDepthTextures(Camera& camera, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
                               RenderObjectDataContainer& objects, const ShaderReplaceData& replaceData,
                               bool depthResolved, bool remaining, bool keepTarget,
                               Vireshold::ShaderPassContext& passContext)
{
    // Without a depth texture nothing is updated, not even a depth-normals texture that was passed
    // in.
    if (depthTexture == nullptr || objects.size() == 0)
        return;
    const int flags = keepTarget ? kSetupFlagsKeepTarget : kSetupFlagsRestoreTarget;
    const int mode = camera.GetDepthTextureMode();

    if (!remaining && gGraphicsCaps.hasNativeDepthTexture && (mode & kDepthTextureModeDepth) != 0)
    {
        ActivateDepthTarget(camera, *depthTexture, depthResolved);
        RenderSceneDepthPass(objects, replaceData, false, passContext);
        // The pass above bound another target, so the camera's set-up is applied again before
        // anything else draws.
        camera.SetupRender(passContext, flags);
    }

    Shader* depthNormalsShader = nullptr;
    // The shader is looked up last, so a camera that did not ask for depth-normals never pays for
    // the search by name.
    if (depthNormalsTexture != nullptr && (mode & kDepthTextureModeDepthNormals) != 0 &&
        (depthNormalsShader = GetCameraDepthNormalsTextureShader()) != nullptr)
    {
        // Always takes the depth of the camera's current target, whether or not the depth was
        // resolved, so the objects are drawn with the scene's own depth bound.
        ActivateDepthTarget(camera, *depthNormalsTexture, false);
        RenderSceneShaderReplacement(objects, depthNormalsShader, "RenderType", passContext);
        camera.SetupRender(passContext, flags);
    }
}

// Runs once after the opaque part with afterOpaque true; false selects the events and the grab
// target of the final filters. The command buffers for before and after run even when the camera
// has no filters.
void RenderImageFilters(RenderLoop& loop, RenderTexture* target, bool afterOpaque)
{
    Camera& camera = *loop.m_Context.m_Camera;
    ImageFilters& filters = loop.m_ImageFilters;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    camera.GetRenderEventsContext().ExecuteCommandBuffers(
        afterOpaque ? kCameraEventBeforeImageEffectsOpaque : kCameraEventBeforeImageEffects, passContext);

    const bool needsRT = camera.CalculateNeedsToRenderIntoRT();
    const bool anyFilters = filters.HasAfterOpaqueFilters() || filters.HasImageFilters();
    // When the camera composites through the screen, the filters have no texture of the scene to
    // read, so the pixels drawn so far are first copied into one.
    if (anyFilters && camera.GetUsesScreenForCompositing(needsRT))
    {
        RenderTexture* grab = nullptr;
        if (afterOpaque)
            grab = filters.HasAfterOpaqueFilters() ? filters.GetTargetBeforeOpaque() : nullptr;
        else
            grab = filters.GetTargetAfterOpaque(needsRT, true);
        if (grab != nullptr)
        {
            GetGfxDevice().IgnoreNextUnresolveOnCurrentRenderTarget();
            const Rectf rect = camera.GetCameraRect(false);
            const int x = (int)rect.x;
            const int y = (int)rect.y;
            // The copy is limited to the smaller of the two sizes: a camera rectangle 1920 wide
            // and a texture 1024 wide copy 1024 columns.
            const int width = std::min(grab->GetWidth(), (int)rect.width);
            const int height = std::min(grab->GetHeight(), (int)rect.height);
            grab->GrabPixels(x, y, width, height);
            grab->CorrectVerticalTexelSize(false);
        }
    }

    // False without filters, so the after-opaque branch below still runs for a camera that has
    // none and relies on its null check.
    const bool usesScreen = anyFilters ? camera.GetUsesScreenForCompositing(needsRT) : false;
    filters.DoRender(target, needsRT, afterOpaque, usesScreen, camera.CalculateUsingHDR());
    if (afterOpaque && !usesScreen)
    {
        // The filters' target after the opaque ones; without one the camera keeps drawing where it is.
        RenderTexture* after = filters.GetTargetAfterOpaque(needsRT, false);
        if (after != nullptr)
            camera.SetCurrentTargetTexture(after);
    }

    camera.GetRenderEventsContext().ExecuteCommandBuffers(
        afterOpaque ? kCameraEventAfterImageEffectsOpaque : kCameraEventAfterImageEffects, passContext);
}

// ----- temporary buffers ------------------------------------------------------------------------------------------

void CleanupAfterRenderLoop(RenderLoop& loop)
{
    for (int i = 0; i < kBuiltinRenderTextureTypeCount; ++i)
    {
        if (loop.m_TempBuffers[i] == nullptr)
            continue;
        // If the pool is already gone, the slot is simply emptied. Clearing each slot makes a
        // second call harmless, since no buffer can be released twice.
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(loop.m_TempBuffers[i]);
        loop.m_TempBuffers[i] = nullptr;
    }
    Vireshold::Pass::ClearGrabPassFrameState();
}

void AddRenderLoopTempBuffer(RenderLoop* loop, BuiltinRenderTextureType type, RenderTexture* texture)
{
    if (loop == nullptr || type < 0 || type >= kBuiltinRenderTextureTypeCount)
        return;
    // Replaces the slot's earlier texture without releasing it. A texture given with a null loop
    // or a type out of range is not stored, so CleanupAfterRenderLoop will not release it.
    loop->m_TempBuffers[type] = texture;
}

RenderTexture* GetRenderLoopTempBuffer(RenderLoop* loop, BuiltinRenderTextureType type)
{
    // The active target comes from the device and not from a slot, so this is answered before the
    // checks and works with a null loop too.
    if (type == kBuiltinRTActive)
        return GetGfxDevice().GetActiveRenderTexture();
    if (loop == nullptr || type < 0 || type >= kBuiltinRenderTextureTypeCount)
        return nullptr;
    // Null when nothing was stored for the type since the slots were last cleared.
    return loop->m_TempBuffers[type];
}

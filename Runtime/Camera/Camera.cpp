/*
 * Turns a camera's settings and transform into matrices, culls the scene with them and drives one
 * render. Cull and StandaloneCull fill a CullResults through CustomCull, and Render turns away
 * results not marked as culled. Render then makes the depth textures, sets target and shader
 * values in SetupRender, runs the render loop, image filters and GUI, and releases its
 * temporaries. View and projection matrices are cached: a dirty flag asks for a new computation,
 * an implicit flag says the value comes from the settings, not from a caller.
 * m_CurrentTargetTexture carries the target chosen by SetupRender to the binding, viewport and
 * clear code.
 */
#include "Runtime/Camera/Camera.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/Light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GI/OverlayManager.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Utilities/ProfileTime.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/LogAssert.h"

// The shell's display count; a program built without the shell has the main screen only.
extern "C" int KorvaDisplayManager_DisplayCount() __attribute__((weak));

IMPLEMENT_CLASS_FULL(Camera, Camera, false, &Camera::InitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Camera)

namespace
{
const float kMinViewportSize = 0.00001f;
// IsValidToRender refuses an orthographic size or field of view smaller than this in magnitude.
// The sign is ignored there, so an orthographic size of -5 passes.
const float kMinProjectionSize = 0.000001f;
// ViewportToCameraPoint treats a homogeneous w of at most this magnitude as zero and skips the
// division.
const float kProjectEpsilon = 0.0000001f;
const float kMinNearClip = 0.01f;
const float kMinNearFarDistance = 0.01f;
// Second point of a perspective ray: this far beyond the near plane.
const float kRayLength = 1000.0f;

const ColorRGBAf kDefaultBackgroundColor(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 5.0f / 255.0f);

void HandleTransformChanged(void* receiver, int, MessageData&)
{
    // The receiver arrives untyped, so it is first turned back into the Object it was registered
    // as and only then cast down to Camera.
    static_cast<Camera*>(static_cast<Object*>(receiver))->TransformChanged();
}

// Camera.FireOnPreCull and its two siblings: the scripts' static camera callbacks, while the script runtime runs.
void FireScriptCameraCallback(ScriptingMethod CommonScriptingClasses::*method, Camera& camera)
{
    if (GetBrannocManagerPtr() == nullptr)
        return;
    // The pointer to member lets one function serve the pre-cull, pre-render and post-render
    // callbacks. A method the scripts do not have is null and is skipped.
    ScriptingMethod fire = GetCommonScriptingClasses().*method;
    if (!fire.IsNull())
        Scripting::CallVoidInstanceMethod(fire, &camera);
}

int DisplayCount()
{
    // A weak symbol that nothing defines has a null address, so the address must be tested before
    // the call.
    return KorvaDisplayManager_DisplayCount != nullptr ? KorvaDisplayManager_DisplayCount() : 1;
}

// The orthographic projection of half height h and aspect a between the two planes.
void SetOrthographicProjection(float h, float aspect, float nearPlane, float farPlane, Matrix4x4f& m)
{
    // Half the width follows from the half height: h = 5 and aspect 2 give w = 10, so x = 10 lands
    // on clip x = 1. Depth runs from -1 at z = -nearPlane to 1 at z = -farPlane. Entries not
    // written below must be zero.
    const float w = h * aspect;
    m = Matrix4x4f();
    m.Get(0, 0) = 1.0f / w;
    m.Get(1, 1) = 1.0f / h;
    m.Get(2, 2) = -2.0f / (farPlane - nearPlane);
    m.Get(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m.Get(3, 3) = 1.0f;
}

// The off-centre perspective frustum.
void SetFrustum(float left, float right, float bottom, float top, float nearPlane, float farPlane, Matrix4x4f& m)
{
    m = Matrix4x4f();
    // The (0, 2) and (1, 2) terms shift the centre: left = -1 and right = 3 give (3 - 1) / (3 + 1)
    // = 0.5, while a symmetric frustum gives 0. The -1 in the last row makes clip w the distance
    // in front of the camera.
    m.Get(0, 0) = 2.0f * nearPlane / (right - left);
    m.Get(0, 2) = (right + left) / (right - left);
    m.Get(1, 1) = 2.0f * nearPlane / (top - bottom);
    m.Get(1, 2) = (top + bottom) / (top - bottom);
    m.Get(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m.Get(2, 3) = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    m.Get(3, 2) = -1.0f;
}

bool HasObliqueNearPlane(const Matrix4x4f& m)
{
    // With x or y terms in the depth row, clip depth changes across the image, which means the
    // near plane is tilted against the view direction. Such a projection rules out the pre-pass
    // and deferred paths and shadows, and is not taken over for the sky.
    return m.Get(2, 0) != 0.0f || m.Get(2, 1) != 0.0f;
}

Matrix4x4f Inverse(const Matrix4x4f& m)
{
    Matrix4x4f result;
    InvertMatrix4x4_Full(m.GetPtr(), result.GetPtr());
    return result;
}

Matrix4x4f Inverse3D(const Matrix4x4f& m)
{
    Matrix4x4f result;
    InvertMatrix4x4_General3D(m.GetPtr(), result.GetPtr());
    return result;
}

// Built-in values the camera writes.
enum
{
    kShaderVecWorldSpaceCameraPos = 35,
    kShaderVecScreenParams = 37,
    kShaderVecZBufferParams = 38,
    kShaderVecOrthoParams = 39,
    kShaderMatWorldToCamera = 3,
    kShaderMatCameraToWorld = 4,
    kShaderMatCameraProjection = 15,
    kShaderMatCameraInvProjection = 16
};

// Depth texture mode bits.
enum
{
    kDepthTexDepthBit = 1,
    kDepthTexDepthNormalsBit = 2
};

const int kBuiltinRTCurrentTarget = 2;
const int kLinearColorSpace = 1;

int CurrentAntiAliasing()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().antiAliasing : 0;
}

// The first active light is the main directional light, and it casts shadows.
bool HasMainShadowedDirectionalLight(const CullResults& results)
{
    const ActiveLights& active = results.activeLights;
    return active.hasMainLight && !active.lights.empty() && active.lights[0].light != nullptr &&
           active.lights[0].light->GetShadows() != kShadowNone;
}

// Makes the texture (its colour and depth surfaces) the render target, or the back buffer for none.
void ActivateTexture(RenderTexture* texture)
{
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color;
    RenderSurfaceHandle depth;
    if (texture != nullptr)
    {
        // Surfaces are made on first use.
        EnsureRenderTextureIsCreated(texture);
        color = texture->GetColorSurfaceHandle();
        depth = texture->GetDepthSurfaceHandle();
    }
    else
    {
        color.object = device.GetBackBufferColorSurface();
        depth.object = device.GetBackBufferDepthSurface();
    }
    // A render texture without surfaces of its own has nothing to bind.
    if (color.IsValid() || depth.IsValid())
        GraphicsHelper::SetRenderTargets(device, 1, &color, depth, 0, -1, 0);
    device.SetActiveRenderTexture(texture);
}

void ReleaseTempTexture(RenderTexture*& texture)
{
    if (texture == nullptr)
        return;
    // Without a pool only the pointer is dropped. The caller's pointer is passed by reference and
    // cleared, so a second call for the same texture does nothing.
    if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
        pool->ReleaseTempBuffer(texture);
    texture = nullptr;
}
}

// The cached matrices start dirty, so the first getter call computes them from the settings. The
// render loop is not made here but on first use in GetRenderLoop. The events context, the
// intermediate renderers and the shadow map cache are owned by the camera and are freed by the
// destructor.
Camera::Camera(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode)
    , m_ClearFlags(kSkybox)
    , m_BackGroundColor(kDefaultBackgroundColor)
    , m_NormalizedViewPortRect(0.0f, 0.0f, 1.0f, 1.0f)
    , m_NearClip(0.3f)
    , m_FarClip(1000.0f)
    , m_FieldOfView(60.0f)
    , m_Orthographic(false)
    , m_OrthographicSize(5.0f)
    , m_Depth(0.0f)
    , m_CullingMask(0xFFFFFFFFu)
    , m_RenderingPath(kRenderPathUsePlayerSettings)
    , m_TargetDisplay(0)
    , m_HDR(false)
    , m_OcclusionCulling(true)
    , m_StereoConvergence(10.0f)
    , m_StereoSeparation(0.022f)
    , m_WorldToCameraMatrix(Matrix4x4f::identity)
    , m_ProjectionMatrix(Matrix4x4f::identity)
    , m_WorldToClipMatrix(Matrix4x4f::identity)
    , m_SkyboxProjectionMatrix(Matrix4x4f::identity)
    , m_DirtyWorldToCameraMatrix(true)
    , m_DirtyProjectionMatrix(true)
    , m_DirtyWorldToClipMatrix(true)
    , m_DirtySkyboxProjectionMatrix(true)
    , m_ImplicitWorldToCameraMatrix(true)
    , m_ImplicitProjectionMatrix(true)
    , m_ImplicitSkyboxProjectionMatrix(true)
    , m_ImplicitAspect(true)
    , m_LayerCullSpherical(false)
    , m_IsRendering(false)
    , m_IsCulling(false)
    , m_Aspect(1.0f)
    , m_EventMask(0xFFFFFFFFu)
    , m_TransparencySortMode(0)
    , m_DepthTextureMode(0)
    , m_Velocity(Vector3f::zero)
    , m_LastPosition(Vector3f::zero)
    , m_TargetColorBufferCount(1)
    , m_TargetBuffersOriginatedFrom(nullptr)
    , m_CurrentTargetTexture(nullptr)
    , m_RenderEvents(new RenderEventsContext())
    , m_IntermediateRenderers(new IntermediateRenderers())
    , m_ShadowMapCache(CreateShadowMapCache())
{
    std::fill(m_LayerCullDistances, m_LayerCullDistances + 32, 0.0f);
    if (IsGfxDevice())
    {
        // With no target texture the camera holds the back buffer's surfaces. One made before
        // there is a device keeps empty handles, a case that ApplyRenderTexture handles by binding
        // the back buffer itself.
        GfxDevice& device = GetGfxDevice();
        m_TargetColorBuffer[0].object = device.GetBackBufferColorSurface();
        m_TargetDepthBuffer.object = device.GetBackBufferDepthSurface();
    }
}

Camera::~Camera()
{
    // MainThreadCleanup normally deletes the loop earlier and leaves this pointer null.
    DeleteRenderLoop(m_RenderLoop);
    // The lists hold a reference on each buffer.
    m_RenderEvents->RemoveAllCommandBuffers();
    delete m_RenderEvents;
    delete m_IntermediateRenderers;
    DestroyShadowMapCache(m_ShadowMapCache);
}

void Camera::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Camera), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
    // Serialized data that holds the field under the name "is ortho graphic" is read into
    // "orthographic".
    RegisterAllowNameConversion("Camera", "is ortho graphic", "orthographic");
    // The render code asks for these keywords again by the same names, so a changed spelling must
    // be changed in UpdateDepthTextures or SetupRender too.
    keywords::Create("SOFTPARTICLES_ON");
    keywords::Create("KORVA_HDR_ON");
    keywords::Create("KORVA_COLORSPACE_GAMMA");
}

void Camera::Reset()
{
    Super::Reset();
    m_ClearFlags = kSkybox;
    m_BackGroundColor = kDefaultBackgroundColor;
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_FieldOfView = 60.0f;
    m_Orthographic = false;
    m_OrthographicSize = 5.0f;
    m_Depth = 0.0f;
    m_CullingMask.m_Bits = 0xFFFFFFFFu;
    m_RenderingPath = kRenderPathUsePlayerSettings;
    m_TargetTexture = PPtr<RenderTexture>();
    m_TargetDisplay = 0;
    m_HDR = false;
    m_OcclusionCulling = true;
    m_StereoConvergence = 10.0f;
    m_StereoSeparation = 0.022f;
    // Matrices or an aspect set by a caller are given up here: with the implicit flags back at
    // true, the getters compute from the settings again.
    m_DirtyWorldToCameraMatrix = m_DirtyProjectionMatrix = m_DirtyWorldToClipMatrix = true;
    m_DirtySkyboxProjectionMatrix = true;
    m_ImplicitWorldToCameraMatrix = m_ImplicitProjectionMatrix = m_ImplicitSkyboxProjectionMatrix = true;
    m_ImplicitAspect = true;
}

void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    m_RenderingPath = std::clamp(m_RenderingPath, (int)kRenderPathUsePlayerSettings, (int)kRenderPathDeferred);
    // A perspective near plane must be in front of the eye, while an orthographic one may be zero
    // or negative. The far plane is adjusted after the near plane because it depends on it: near 5
    // and far 2 become near 5 and far 5.01.
    if (!m_Orthographic && m_NearClip < kMinNearClip)
        m_NearClip = kMinNearClip;
    if (m_FarClip < m_NearClip + kMinNearFarDistance)
        m_FarClip = m_NearClip + kMinNearFarDistance;
}

void Camera::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    RenderManager* manager = GetRenderManagerPtr();
    // A camera that is already registered and was changed by something other than a load from disk
    // is taken out and added again, so that the manager takes it in with its new settings.
    if ((mode & kDidLoadFromDisk) == 0 && IsAddedToManagers() && manager != nullptr)
    {
        manager->RemoveCamera(this);
        manager->AddCamera(this);
    }
    // The serialized fields may have changed underneath the caches, so view and projection are
    // both recomputed on next use. An aspect set by a caller is kept.
    SetDirtyProjection();
    m_DirtyWorldToCameraMatrix = true;
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::AddToManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->AddCamera(this);
    if (m_ImplicitAspect)
        ResetAspect();
    // Starting from the present position keeps the first Render from reporting a velocity for the
    // distance moved while the camera was not registered.
    m_LastPosition = GetPosition();
    m_Velocity = Vector3f::zero;
    // Displays are counted from zero: with one display only target 0 exists, and a camera for
    // display 1 disables itself.
    if ((int)m_TargetDisplay >= DisplayCount())
        SetEnabled(false);
}

void Camera::RemoveFromManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RemoveCamera(this);
}

void Camera::MainThreadCleanup()
{
    // Runs under the object-creation lock: only a target that is already live is released; loading one here would
    // take the persistent manager's lock in the opposite order to loading.
    if (RenderTexture* target = ObjectCast<RenderTexture>(Object::IDToPointer(m_TargetTexture.GetInstanceID())))
        target->Release();
    CleanupAfterRendering();
    // The render loop's object lists are in the main thread's temporary memory, which only this thread can
    // release; the rest of the destruction may run on the batch-delete thread.
    DeleteRenderLoop(m_RenderLoop);
    // The destructor also deletes the loop, so the pointer must be null by then.
    m_RenderLoop = nullptr;
    Super::MainThreadCleanup();
}

void Camera::WindowSizeHasChanged()
{
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::TransformChanged()
{
    // The projection does not depend on the transform and stays valid. An explicit view matrix
    // also survives this, because its getter recomputes only while the implicit flag is set.
    m_DirtyWorldToCameraMatrix = true;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::SetDirtyProjection()
{
    // The combined matrix contains the projection, so both have to be marked together.
    m_DirtyProjectionMatrix = true;
    m_DirtyWorldToClipMatrix = true;
    m_DirtySkyboxProjectionMatrix = true;
}

void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    // Clearing the flag keeps later window, viewport and target changes from overwriting the
    // caller's aspect, until ResetAspect sets it again.
    m_ImplicitAspect = false;
    SetDirtyProjection();
}

void Camera::ResetAspect()
{
    // The aspect is taken from the clipped pixel rectangle, so it follows both the target and the
    // viewport: a half-width viewport on an 800 by 600 target gives 400 / 600 = 0.667. An empty
    // rectangle gives 1 instead of a division by zero.
    const Rectf rect = GetCameraRect(true);
    m_Aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
    m_ImplicitAspect = true;
    SetDirtyProjection();
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::SetLayerCullDistances(const float distances[32])
{
    std::memcpy(m_LayerCullDistances, distances, sizeof(m_LayerCullDistances));
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // The matrix is stored as given and its dirty flag cleared, while the product with the view
    // matrix has to be redone.
    m_ProjectionMatrix = matrix;
    m_ImplicitProjectionMatrix = false;
    m_DirtyProjectionMatrix = false;
    m_DirtyWorldToClipMatrix = true;
    // The sky uses the caller's matrix too, unless its near plane is tilted. In that case the sky
    // keeps the projection it had, whether computed or set by an earlier call.
    if (!HasObliqueNearPlane(matrix))
    {
        m_SkyboxProjectionMatrix = matrix;
        m_ImplicitSkyboxProjectionMatrix = false;
        m_DirtySkyboxProjectionMatrix = false;
    }
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjectionMatrix = true;
    m_ImplicitSkyboxProjectionMatrix = true;
    SetDirtyProjection();
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    // From here on the transform no longer drives the view matrix, though GetPosition still reads
    // the transform. ResetWorldToCameraMatrix ends this state.
    m_WorldToCameraMatrix = matrix;
    m_ImplicitWorldToCameraMatrix = false;
    m_DirtyWorldToCameraMatrix = false;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::ResetWorldToCameraMatrix()
{
    m_ImplicitWorldToCameraMatrix = true;
    m_DirtyWorldToCameraMatrix = true;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::GetImplicitProjectionMatrix(float nearPlane, float farPlane, Matrix4x4f& matrix) const
{
    // The planes are parameters and not read from the settings, so that GetSkyboxProjectionMatrix
    // can ask for the same projection with another near plane.
    if (m_Orthographic)
        SetOrthographicProjection(m_OrthographicSize, m_Aspect, nearPlane, farPlane, matrix);
    else
        matrix.SetPerspective(m_FieldOfView, m_Aspect, nearPlane, farPlane);
}

const Matrix4x4f& Camera::GetProjectionMatrix() const
{
    // Computed on demand into a mutable cache. The result is a reference to that cache, so a
    // caller that needs the old value across a settings change must copy it.
    if (m_DirtyProjectionMatrix && m_ImplicitProjectionMatrix)
    {
        GetImplicitProjectionMatrix(m_NearClip, m_FarClip, m_ProjectionMatrix);
        m_DirtyProjectionMatrix = false;
    }
    return m_ProjectionMatrix;
}

const Matrix4x4f& Camera::GetWorldToCameraMatrix() const
{
    if (m_DirtyWorldToCameraMatrix && m_ImplicitWorldToCameraMatrix)
    {
        // Transforms look along +z but view space looks along -z, hence the flip on the left. For
        // an unrotated camera at the origin, the world point (0, 0, 5) becomes (0, 0, -5). Without
        // a transform the flip alone is the view matrix.
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        Korva::GameObject* gameObject = GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        if (transform != nullptr)
            flip *= transform->GetWorldToLocalMatrixNoScale();
        m_WorldToCameraMatrix = flip;
        m_DirtyWorldToCameraMatrix = false;
    }
    return m_WorldToCameraMatrix;
}

Matrix4x4f Camera::GetCameraToWorldMatrix() const
{
    return Inverse(GetWorldToCameraMatrix());
}

const Matrix4x4f& Camera::GetWorldToClipMatrix() const
{
    // All three flags are tested because either factor may be out of date by itself. If an
    // explicit matrix has its dirty flag raised, for example by a moved transform, the flag stays
    // up and the product is simply computed again at each call.
    if (m_DirtyWorldToClipMatrix || m_DirtyProjectionMatrix || m_DirtyWorldToCameraMatrix)
    {
        // Projection times view, in this order: a world point goes through the view matrix first.
        Matrix4x4f worldToClip = GetProjectionMatrix();
        worldToClip *= GetWorldToCameraMatrix();
        m_WorldToClipMatrix = worldToClip;
        m_DirtyWorldToClipMatrix = false;
    }
    return m_WorldToClipMatrix;
}

void Camera::GetSkyboxProjectionMatrix(float nearPlane, Matrix4x4f& matrix) const
{
    // The implicit sky projection is computed afresh for the requested near plane, so its dirty
    // flag is not consulted.
    if (m_ImplicitSkyboxProjectionMatrix)
    {
        GetImplicitProjectionMatrix(nearPlane, m_FarClip, matrix);
        return;
    }
    const Matrix4x4f& m = m_SkyboxProjectionMatrix;
    // The frustum edges are read back out of the explicit matrix and scaled from the camera's near
    // plane to the requested one, which keeps the viewing angles. With m00 = 2, near 0.3 and a
    // requested plane of 0.6, s is 2 and width is 2 * (0.6 / 2) = 0.6. When the matrix is centred,
    // right is 0.3 and left is -0.3.
    const float c = m_NearClip;
    const float s = nearPlane / c;
    const float width = s * (2.0f * c / m.Get(0, 0));
    const float height = s * (2.0f * c / m.Get(1, 1));
    const float right = width * (m.Get(0, 2) + 1.0f) * 0.5f;
    const float left = width * ((m.Get(0, 2) + 1.0f) * 0.5f - 1.0f);
    const float top = height * (m.Get(1, 2) + 1.0f) * 0.5f;
    const float bottom = height * ((m.Get(1, 2) + 1.0f) * 0.5f - 1.0f);
    SetFrustum(left, right, bottom, top, nearPlane, m_FarClip, matrix);
}

Korva::Material* Camera::GetSkyboxMaterial() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    const Skybox* skybox =
        gameObject != nullptr ? static_cast<const Skybox*>(gameObject->QueryComponentImplementation(ClassID(Skybox)))
                              : nullptr;
    // An enabled Skybox component with a material overrides the scene-wide one. A disabled
    // component, or one without a material, falls through to the render settings, whose answer may
    // be null.
    if (skybox != nullptr && skybox->GetEnabled())
        if (Korva::Material* material = skybox->GetMaterial())
            return material;
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetSkyboxMaterial() : nullptr;
}

float Camera::GetProjectionNear() const
{
    if (m_ImplicitProjectionMatrix)
        return m_NearClip;
    // An off-diagonal entry in the upper 3x3 part means a shifted or tilted projection, for which
    // the near clip setting is returned instead of a value derived from the matrix.
    const Matrix4x4f& m = m_ProjectionMatrix;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && m.Get(i, j) != 0.0f)
                return m_NearClip;
    // The near plane is row 2 plus row 3 of the matrix, and its offset divided by the length of
    // its normal is the distance. A perspective matrix for planes 1 and 3 has -2 and -3 in row 2,
    // so the normal's z is -2 - 1 = -3, the offset is -3 and the result is 1.
    const Vector3f n(m.Get(2, 0) + m.Get(3, 0), m.Get(2, 1) + m.Get(3, 1), m.Get(2, 2) + m.Get(3, 2));
    return -(m.Get(2, 3) + m.Get(3, 3)) / Magnitude(n);
}

float Camera::GetProjectionFar() const
{
    if (m_ImplicitProjectionMatrix)
        return m_FarClip;
    const Matrix4x4f& m = m_ProjectionMatrix;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && m.Get(i, j) != 0.0f)
                return m_FarClip;
    // The far plane is row 3 minus row 2. For the perspective matrix with planes 1 and 3, z is -1
    // + 2 = 1 and the offset is 0 + 3, which gives 3.
    const Vector3f n(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    return (m.Get(3, 3) - m.Get(2, 3)) / Magnitude(n);
}

Vector3f Camera::GetPosition() const
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

Rectf Camera::GetCameraRect(bool zeroOrigin) const
{
    Rectf r;
    // The target texture wins over the surfaces, and the surfaces count only when they are not the
    // back buffer. The window is the last resort, and it alone can have a non-zero origin, which
    // zeroOrigin removes.
    if (RenderTexture* target = m_TargetTexture)
        r = Rectf(0.0f, 0.0f, (float)target->GetWidth(), (float)target->GetHeight());
    else if (m_TargetColorBuffer[0].IsValid() && !m_TargetColorBuffer[0].object->backBuffer)
        r = Rectf(0.0f, 0.0f, (float)m_TargetColorBuffer[0].object->width,
                  (float)m_TargetColorBuffer[0].object->height);
    else
    {
        // Displays other than the main screen have no device here, so their sizes never apply.
        const RenderManager* manager = GetRenderManagerPtr();
        r = manager != nullptr ? manager->GetWindowRect() : Rectf();
        if (zeroOrigin)
            r.x = r.y = 0.0f;
    }
    // The normalized rectangle is scaled to the target and cut to it. On an 800 by 600 target, x =
    // 0.5 with width 0.75 runs from 400 to 1000 and is cut at 800, leaving a width of 400. A
    // rectangle wholly outside gets size 0, never a negative one.
    const Rectf& v = m_NormalizedViewPortRect;
    float left = r.x + v.x * r.width;
    float bottom = r.y + v.y * r.height;
    float right = left + v.width * r.width;
    float top = bottom + v.height * r.height;
    left = std::max(left, r.x);
    bottom = std::max(bottom, r.y);
    right = std::min(right, r.GetXMax());
    top = std::min(top, r.GetYMax());
    return Rectf(left, bottom, std::max(0.0f, right - left), std::max(0.0f, top - bottom));
}

RectInt Camera::GetScreenViewportRectInt() const
{
    return RectfToRectInt(GetCameraRect(true));
}

Rectf Camera::GetRenderRectangle() const
{
    // While drawing goes to an intermediate texture, the whole of that texture is used. The
    // normalized viewport applies only when the camera draws straight into its own target or the
    // screen.
    RenderTexture* own = m_TargetTexture;
    if (m_CurrentTargetTexture != nullptr && m_CurrentTargetTexture != own)
        return Rectf(0.0f, 0.0f, (float)m_CurrentTargetTexture->GetWidth(),
                     (float)m_CurrentTargetTexture->GetHeight());
    return GetCameraRect(false);
}

bool Camera::IsValidToRender() const
{
    // A viewport must have some size and overlap the unit square. With x = -0.5 and width 0.5 it
    // ends exactly at 0 and is refused.
    const Rectf& v = m_NormalizedViewPortRect;
    if (v.width <= kMinViewportSize || v.height <= kMinViewportSize)
        return false;
    if (v.x >= 1.0f || v.x + v.width <= 0.0f)
        return false;
    if (v.y >= 1.0f || v.y + v.height <= 0.0f)
        return false;
    if (m_NearClip >= m_FarClip)
        return false;
    // An orthographic camera may have its near plane at or behind the eye; a perspective one may
    // not.
    if (m_Orthographic)
        return std::fabs(m_OrthographicSize) >= kMinProjectionSize;
    return m_NearClip > 0.0f && std::fabs(m_FieldOfView) >= kMinProjectionSize;
}

int Camera::CalculateRenderingPath() const
{
    int path = m_RenderingPath;
    if (path == kRenderPathUsePlayerSettings)
    {
        PlayerSettings* settings = GetPlayerSettingsPtr();
        path = settings != nullptr ? settings->GetRenderingPathRuntime() : kRenderPathForward;
    }
    // The pre-pass and deferred paths need device support, a perspective camera and an untilted
    // near plane. If one of these fails the answer is forward, not the other of the two. The
    // result is computed at each call, so it can change with settings between culling and drawing;
    // culling stores its own copy in the results.
    if (path == kRenderPathPrePass || path == kRenderPathDeferred)
    {
        const bool supported =
            path == kRenderPathPrePass ? gGraphicsCaps.supportsLightPrePass : gGraphicsCaps.supportsDeferred;
        if (!supported || m_Orthographic || HasObliqueNearPlane(GetProjectionMatrix()))
            path = kRenderPathForward;
    }
    return path;
}

float Camera::CalculateFarPlaneWorldSpaceLength() const
{
    const Rectf r = GetCameraRect(true);
    // Measures the width of the view at the far plane between its two bottom corners. With a 60
    // degree field of view, aspect 1 and far 1000 that is 2 * 1000 * tan(30) = about 1155 units.
    const Vector3f a = ScreenToWorldPoint(Vector3f(r.x, r.y, m_FarClip));
    const Vector3f b = ScreenToWorldPoint(Vector3f(r.x + r.width, r.y, m_FarClip));
    return Magnitude(a - b);
}

Vector3f Camera::WorldToScreenPoint(const Vector3f& point, bool* ok) const
{
    Vector3f out;
    // The last argument tells the projection whether the camera draws into a texture. The inverse
    // functions pass the same test, and the two directions have to agree for a round trip to
    // return the same point.
    const bool projected = CameraProject(point, GetCameraToWorldMatrix(), GetWorldToClipMatrix(),
                                         GetScreenViewportRectInt(), out, m_TargetTexture.GetInstanceID() != 0);
    if (ok != nullptr)
        *ok = projected;
    return out;
}

Vector3f Camera::ScreenToWorldPoint(const Vector3f& point) const
{
    Vector3f out;
    const Matrix4x4f clipToWorld = Inverse(GetWorldToClipMatrix());
    CameraUnProject(point, GetCameraToWorldMatrix(), clipToWorld, GetScreenViewportRectInt(), out,
                    m_TargetTexture.GetInstanceID() != 0);
    return out;
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& point) const
{
    const Rectf r = GetCameraRect(true);
    // A zero-size camera has no viewport coordinates.
    if (r.width == 0.0f || r.height == 0.0f)
        return Vector3f::zero;
    // Pixels become fractions of the camera's own rectangle: in one 800 wide and starting at 0, x
    // = 400 gives 0.5. The depth in z passes through unchanged.
    return Vector3f((point.x - r.x) / r.width, (point.y - r.y) / r.height, point.z);
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& point) const
{
    bool ok = false;
    const Vector3f screen = WorldToScreenPoint(point, &ok);
    return ScreenToViewportPoint(screen);
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& point) const
{
    const Rectf r = GetCameraRect(true);
    // Undoes ScreenToViewportPoint with the same zero-origin rectangle, then leaves the rest to
    // the screen version. The z of the input is a distance from the camera, not a normalized
    // depth.
    return ScreenToWorldPoint(Vector3f(r.x + point.x * r.width, r.y + point.y * r.height, point.z));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& v) const
{
    const Matrix4x4f& projection = GetProjectionMatrix();
    // Clip depth of camera-space depth -v.z: what the projection itself gives that point.
    const float viewZ = -v.z;
    const float clipZ = projection.Get(2, 2) * viewZ + projection.Get(2, 3);
    const float clipW = projection.Get(3, 2) * viewZ + projection.Get(3, 3);
    const float ndcZ = std::fabs(clipW) > kProjectEpsilon ? clipZ / clipW : 0.0f;
    // Viewport 0 to 1 becomes clip -1 to 1, so 0.5 is the centre at 0. Using the depth that the
    // projection gives for the requested distance lets the inverse return x and y at that
    // distance, for perspective, orthographic and explicit matrices alike.
    const Vector4f ndc(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, ndcZ, 1.0f);
    const Vector4f p = MultiplyVector4(Inverse(projection), ndc);
    // A point that the inverse sends to infinity has no usable x and y, so the axis point at the
    // requested depth is returned.
    if (std::fabs(p.w) <= kProjectEpsilon)
        return Vector3f(0.0f, 0.0f, v.z);
    return Vector3f(p.x / p.w, p.y / p.w, v.z);
}

Ray Camera::ScreenPointToRay(const Vector2f& point) const
{
    const RectInt viewport = GetScreenViewportRectInt();
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Matrix4x4f clipToWorld = Inverse(GetWorldToClipMatrix());
    const bool offscreen = m_TargetTexture.GetInstanceID() != 0;
    const Vector3f position = GetPosition();
    // The answer when a point cannot be unprojected or a direction has no length. Callers get a
    // ray with a unit direction in every case but cannot tell this one from a real result.
    const Ray failed(position, Vector3f(0.0f, 0.0f, 1.0f));

    Vector3f origin;
    if (!CameraUnProject(Vector3f(point.x, point.y, m_NearClip), cameraToWorld, clipToWorld, viewport, origin,
                         offscreen))
        return failed;
    // Orthographic rays are parallel, so the direction is the view direction and only the origin
    // depends on the pixel. The view matrix looks along -z, hence the negated axis.
    if (m_Orthographic)
    {
        const Vector3f forward = -1.0f * cameraToWorld.GetAxisZ();
        const float length = Magnitude(forward);
        return length > 0.0f ? Ray(origin, forward / length) : failed;
    }
    Vector3f second;
    // Perspective rays fan out, so a second point under the same pixel gives the direction. The
    // large distance between the two points keeps rounding in either of them from turning the ray
    // noticeably.
    if (!CameraUnProject(Vector3f(point.x, point.y, m_NearClip + kRayLength), cameraToWorld, clipToWorld, viewport,
                         second, offscreen))
        return failed;
    const Vector3f direction = second - origin;
    const float length = Magnitude(direction);
    return length > 0.0f ? Ray(origin, direction / length) : failed;
}

void Camera::SetTargetTexture(RenderTexture* texture)
{
    RenderSurfaceHandle color;
    RenderSurfaceHandle depth;
    if (texture != nullptr)
    {
        color = texture->GetColorSurfaceHandle();
        depth = texture->GetDepthSurfaceHandle();
    }
    else if (IsGfxDevice())
    {
        color.object = GetGfxDevice().GetBackBufferColorSurface();
        depth.object = GetGfxDevice().GetBackBufferDepthSurface();
    }
    // The texture is passed a second time as the owner of the surfaces, which ApplyRenderTexture
    // later records as the current target.
    SetTargetTextureBuffers(texture, 1, &color, depth, texture);
}

void Camera::SetTargetTextureBuffers(RenderTexture* texture, int colorCount, const RenderSurfaceHandle* colors,
                                     RenderSurfaceHandle depth, RenderTexture* owner)
{
    // The fixed array bounds the count. The clamped value is also what gets compared and stored,
    // so an oversized request repeated unchanged still counts as the same target.
    colorCount = std::clamp(colorCount, 0, (int)kMaxColorSurfaces);
    const int instanceID = texture != nullptr ? texture->GetInstanceID() : 0;
    // Setting an unchanged target returns early and so avoids a new registration with the manager.
    // The colour surfaces are compared only while everything else matches, which also guarantees
    // equal counts.
    bool same = m_TargetTexture.GetInstanceID() == instanceID && m_TargetColorBufferCount == colorCount &&
                m_TargetDepthBuffer.object == depth.object && m_TargetBuffersOriginatedFrom == owner;
    for (int i = 0; same && i < colorCount; ++i)
        same = m_TargetColorBuffer[i].object == colors[i].object;
    if (same)
        return;

    m_TargetTexture.SetInstanceID(instanceID);
    // Slots past the count are emptied so that no handle of an earlier target with more surfaces
    // stays behind.
    for (int i = 0; i < kMaxColorSurfaces; ++i)
        m_TargetColorBuffer[i] = i < colorCount ? colors[i] : RenderSurfaceHandle();
    m_TargetColorBufferCount = colorCount;
    m_TargetDepthBuffer = depth;
    m_TargetBuffersOriginatedFrom = owner;
    // The new target may have another shape, and this must follow the assignments because
    // ResetAspect measures the target through GetCameraRect.
    if (m_ImplicitAspect)
        ResetAspect();
    RenderManager* manager = GetRenderManagerPtr();
    if (IsAddedToManagers() && manager != nullptr)
    {
        // Read before the camera is removed. After it is added again it is made current once more
        // only when the new target is a texture.
        const bool wasCurrent = manager->GetCurrentCameraPtr() == this;
        manager->RemoveCamera(this);
        manager->AddCamera(this);
        if (wasCurrent && texture != nullptr)
            manager->SetCurrentCamera(this);
    }
}

bool Camera::GetStereoEnabled() const
{
    // The check is on the instance ID, so a camera with a texture assigned is not stereo, whatever
    // the screen does.
    if (m_TargetTexture.GetInstanceID() != 0)
        return false;
    ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr && screen->IsStereoscopic();
}

void InitShaderReplaceData(Shader* shader, const std::string& tag, ShaderReplaceData& data)
{
    if (shader == nullptr)
        return;
    // With no shader the data stays as the caller made it. An empty tag is stored as -1 rather
    // than being looked up as a tag name.
    data.replacementShader = shader;
    data.replacementTagID = tag.empty() ? -1 : Vireshold::GetShaderTagID(tag.c_str());
}

void Camera::Cull(CullResults& results)
{
    CameraCullingParameters parameters(*this, kCullFlagNeedsLighting | (m_OcclusionCulling ? kCullFlagOcclusion : 0));
    CustomCull(parameters, results);
}

void Camera::StandaloneCull(Shader* replacementShader, const std::string& replacementTag, CullResults& results)
{
    // The standalone flag is what lets CustomCull go on for a camera that is inactive or disabled.
    // The replacement shader travels inside the parameters and is copied to the results there.
    CameraCullingParameters parameters(*this, kCullFlagStandalone | kCullFlagNeedsLighting |
                                                  (m_OcclusionCulling ? kCullFlagOcclusion : 0));
    InitShaderReplaceData(replacementShader, replacementTag, parameters.shaderReplaceData);
    CustomCull(parameters, results);
}

void Camera::CustomCull(const CameraCullingParameters& parameters, CullResults& results)
{
    // A cull of this camera requested while its own cull is running is refused. No result comes
    // back from any early exit here; callers can tell by isCulled, which is set only at the end
    // and which Render tests.
    if (m_IsCulling)
    {
        DebugStringToFile("Recursive culling with the same camera is not possible.", 0, __FILE__, __LINE__, kError,
                          GetInstanceID());
        return;
    }
    if (!IsValidToRender())
        return;
    MessageData data;
    // Scripts may move, change or disable the camera in these callbacks. The active test and all
    // reading of matrices, path and scene therefore come after them.
    SendMessageAny(kPreCull, data);
    FireScriptCameraCallback(&CommonScriptingClasses::cameraFireOnPreCull, *this);
    if (!(IsActive() && GetEnabled()) && (parameters.cullFlag & kCullFlagStandalone) == 0)
        return;
    m_IsCulling = true;
    if (ITerrainManager* terrains = GetITerrainManager())
        if (GetCullingMask() != 0)
            terrains->CullAllTerrains((int)GetCullingMask());
    // Must come after the scripts and before the bounding box arrays are handed to the culling
    // lists, or objects moved in a callback would be culled at their old place.
    Korva::GetScene().RecalculateDirtyBounds();
    PrepareSceneCullingParameters(parameters, CalculateRenderingPath(), results);
    // The camera has no replacement shader of its own.
    if (parameters.shaderReplaceData.replacementShader != nullptr)
        results.shaderReplaceData = parameters.shaderReplaceData;
    if ((parameters.cullFlag & kCullFlagNeedsLighting) != 0)
    {
        void* memory = KORVA_MALLOC(kMemTempAlloc, sizeof(ShadowCullData));
        // The shadow data is constructed in temporary memory and handed to the results, which hold
        // it from then on. It needs the culling parameters and the replacement data, so both are
        // filled in above.
        ShadowCullData* shadowData = new (memory) ShadowCullData();
        SetupShadowCullData(*this, GetPosition(), results.shaderReplaceData, &results.sceneCullParameters,
                            *shadowData);
        results.shadowCullData = shadowData;
    }
    // Scripts run while the results hold renderers (OnWillRenderObject, became-visible, the render's events): from
    // here until the results go, objects may only be destroyed with a delay.
    results.DisableImmediateDestruction();
    CullScene(results.sceneCullParameters, results);
    results.isCulled = true;
    m_IsCulling = false;
}

void Camera::PrepareSceneCullingParameters(const CameraCullingParameters& parameters, int renderPath,
                                           CullResults& results)
{
    Korva::Scene& scene = Korva::GetScene();
    // No occlusion provider is registered: there is no occlusion data and every renderer is dynamic.
    const void* occlusionData = nullptr;
    RendererCullData lists[kVisibleListCount];
    // The lists point into the arrays of the scene and of the intermediate renderers and copy
    // nothing. Renderers must therefore not be added or removed until culling has finished with
    // them.
    lists[kStaticRenderers].bboxes = scene.GetStaticBoundingBoxes();
    lists[kStaticRenderers].nodes = scene.GetStaticSceneNodes();
    lists[kStaticRenderers].rendererCount = (size_t)scene.GetStaticObjectCount();
    lists[kDynamicRenderers].bboxes = scene.GetDynamicBoundingBoxes();
    lists[kDynamicRenderers].nodes = scene.GetDynamicSceneNodes();
    lists[kDynamicRenderers].rendererCount = (size_t)scene.GetDynamicObjectCount();
    IntermediateRenderers& sceneIntermediate = scene.GetIntermediateRenderers();
    lists[kSceneIntermediate].bboxes = sceneIntermediate.GetBoundingBoxes();
    lists[kSceneIntermediate].nodes = sceneIntermediate.GetSceneNodes();
    lists[kSceneIntermediate].rendererCount = sceneIntermediate.size();
    lists[kCameraIntermediate].bboxes = m_IntermediateRenderers->GetBoundingBoxes();
    lists[kCameraIntermediate].nodes = m_IntermediateRenderers->GetSceneNodes();
    lists[kCameraIntermediate].rendererCount = m_IntermediateRenderers->size();
    // Emptied first so that results used again do not collect the trees twice. The data pointers
    // are taken only after collecting, since growing an array can move its storage.
    results.treeSceneNodes.resize_uninitialized(0);
    results.treeBoundingBoxes.resize_uninitialized(0);
    if (ITerrainManager* terrains = GetITerrainManager())
        terrains->CollectTreeRenderers(results.treeSceneNodes, results.treeBoundingBoxes);
    lists[kTreeRenderers].bboxes = results.treeBoundingBoxes.data();
    lists[kTreeRenderers].nodes = results.treeSceneNodes.data();
    lists[kTreeRenderers].rendererCount = results.treeSceneNodes.size();
    results.Init(occlusionData, lists);

    SceneCullingParameters& p = results.sceneCullParameters;
    for (int i = 0; i < kVisibleListCount; ++i)
        p.renderers[i] = lists[i];
    // Fills the planes, the layer distances and the LOD inputs. The fields below are not set by it
    // and must be given for each cull.
    CalculateCullingParameters(p);
    p.cullingCallback = parameters.cullingCallback;
    p.cullingCallbackData = parameters.callbackData;
    p.cullingOutput = &results.sceneCullingOutput;
    p.occlusionData = occlusionData;
    p.gateState = 0;
    p.cullLights = (parameters.cullFlag & kCullFlagNeedsLighting) != 0;
    // Dual lightmaps in forward are not part of the lightmap settings here.
    p.excludeLightmappedShadowCasters = renderPath == kRenderPathForward;
    p.renderPath = renderPath;
    // Comes last because the LOD masks are calculated from the parameters filled in above.
    PrepareLODCullingData(results, false);
}

void Camera::CalculateCullingParameters(CullingParameters& p) const
{
    Plane planes[6];
    float baseFarDistance = 0.0f;
    const Matrix4x4f& worldToClip = GetWorldToClipMatrix();
    CalculateFrustumPlanes(planes, worldToClip, m_FarClip, baseFarDistance, false);
    // Writes the common fields first, among them a layer cull mode of none, which is replaced
    // further down by the spherical or planar mode.
    CalculateCustomCullingParameters(p, planes, 6);
    p.worldToClipMatrix = worldToClip;
    p.layerCullCenter = GetPosition();
    // In spherical mode the distances are radii around layerCullCenter and are passed on
    // unchanged, zeros included.
    if (m_LayerCullSpherical)
    {
        std::memcpy(p.layerFarCullDistances, m_LayerCullDistances, sizeof(p.layerFarCullDistances));
        p.layerCull = kLayerCullSpherical;
        return;
    }
    for (int layer = 0; layer < kCullingLayerCount; ++layer)
    {
        // In planar mode each layer gets the offset of its own far plane, and a distance of 0
        // means the camera's far clip. With the eye at z = 10 and n = (0, 0, 1), the base is -10,
        // so a layer distance of 50 gives -10 + 50 = 40: the plane z = -40, which is 50 units from
        // the eye.
        const float distance = m_LayerCullDistances[layer] != 0.0f ? m_LayerCullDistances[layer] : m_FarClip;
        p.layerFarCullDistances[layer] = baseFarDistance + distance;
    }
    p.layerCull = kLayerCullPlanar;
}

void Camera::CalculateCustomCullingParameters(CullingParameters& p, const Plane* planes, int planeCount) const
{
    const Vector3f position = GetPosition();
    p.isOrthographic = m_Orthographic;
    p.lodPosition = position;
    p.lodFieldOfView = m_FieldOfView;
    p.orthoSize = m_OrthographicSize;
    p.cameraPixelHeight = (int)GetCameraRect(false).height;
    // The planes come from the caller, so a volume other than the camera's own frustum can be
    // culled with this camera's mask, position and LOD settings.
    SetCullingPlanes(p, planes, planeCount);
    p.layerCull = kLayerCullNone;
    p.cullingMask = m_CullingMask.m_Bits;
    p.worldToClipMatrix = GetWorldToClipMatrix();
    p.layerCullCenter = position;
}

void Camera::CalculateFrustumPlanes(Plane* planes, const Matrix4x4f& worldToClip, float farPlane,
                                    float& baseFarDistance, bool implicitPlanes) const
{
    ExtractProjectionPlanes(worldToClip, planes);
    // An explicit view matrix may disagree with the transform, so the planes extracted from the
    // matrices are kept. Taking farPlane off the far offset leaves the part that a layer distance
    // can be added to: an offset of 990 with far 1000 gives -10.
    if (!m_ImplicitWorldToCameraMatrix && !implicitPlanes)
    {
        baseFarDistance = planes[kCullingFarPlane].d - farPlane;
        return;
    }
    // The camera looks down its -z: n, its +z in world space, points back at the eye.
    Vector3f n = GetCameraToWorldMatrix().GetAxisZ();
    const float length = Magnitude(n);
    n = length > 0.00001f ? n / length : Vector3f::zero;
    const Vector3f eye = GetPosition();
    // The near and far planes are rebuilt from the transform and the clip distances, so a tilted
    // near plane or other depth terms of a custom projection do not change them. A point is inside
    // where Dot(normal, point) + d is not negative: at the near plane the view distance less
    // m_NearClip is exactly 0.
    planes[4].normal = -1.0f * n;
    planes[4].d = Dot(n, eye) - m_NearClip;
    planes[kCullingFarPlane].normal = n;
    planes[kCullingFarPlane].d = -Dot(n, eye) + farPlane;
    baseFarDistance = -Dot(n, eye);
}

void Camera::PrepareLODCullingData(CullResults& results, bool skipTerrain) const
{
    // At least one slot is needed because slot 0 is written below even if no ID has been given
    // out.
    const int poolSize = std::max(LODGroupManager::GetIDPoolSize(), 1);
    // The outer arrays get their final size before the loop, which stores pointers into their
    // elements; resizing them later would leave those pointers dangling.
    results.lodMasks.resize(poolSize);
    results.lodFades.resize(poolSize);
    results.lodDataArrays.resize_initialized(poolSize, LODDataArray());
    // Slot 0 is the scene's manager; terrains' tree renderers fill the slots of their own managers' IDs.
    dynamic_array<LODGroupManager*> managers(kMemTempAlloc);
    managers.resize_initialized(poolSize, nullptr);
    managers[0] = GetLODGroupManagerPtr();
    if (!skipTerrain)
        if (const ITerrainManager* terrains = GetITerrainManager())
            terrains->CollectLODGroupManagers(managers.data(), poolSize);
    for (int index = 0; index < poolSize; ++index)
    {
        const LODGroupManager* manager = managers[(size_t)index];
        if (manager == nullptr)
            continue;
        const int count = manager->GetLODGroupCount();
        dynamic_array<uint8_t>& masks = results.lodMasks[(size_t)index];
        dynamic_array<float>& fades = results.lodFades[(size_t)index];
        // Each group starts with an empty mask and a zero fade before its manager fills them in.
        // Slots without a manager keep the default entry.
        masks.resize_initialized(count, 0);
        fades.resize_initialized(count, 0.0f);
        manager->CalculateLODMasks(results.sceneCullParameters, masks.data(), fades.data());
        results.lodDataArrays[(size_t)index].masks = masks.data();
        results.lodDataArrays[(size_t)index].fades = fades.data();
        results.lodDataArrays[(size_t)index].count = count;
    }
    results.sceneCullParameters.lodDataArrays = results.lodDataArrays.data();
    results.sceneCullParameters.lodDataArrayCount = (int)results.lodDataArrays.size();
}

RenderLoop& Camera::GetRenderLoop()
{
    // Made on first use and kept until cleanup or destruction. Asking for the image filters also
    // comes through here, so even a query such as CalculateNeedsToRenderIntoRT can create the
    // loop.
    if (m_RenderLoop == nullptr)
        m_RenderLoop = CreateRenderLoop(*this);
    return *m_RenderLoop;
}

ImageFilters& Camera::GetImageFilters()
{
    return GetRenderLoopImageFilters(GetRenderLoop());
}

void Camera::AddImageFilter(const ImageFilter& filter)
{
    GetImageFilters().AddImageFilter(filter);
}

void Camera::RemoveImageFilter(const ImageFilter& filter)
{
    GetImageFilters().RemoveImageFilter(filter);
}

void Camera::Render(CullResults& results, Vireshold::ShaderPassContext& passContext, int renderFlags)
{
    // Results from a cull that ended early are dropped here without a message.
    if (!IsValidToRender() || !results.isCulled)
        return;
    if (m_IsRendering)
    {
        DebugStringToFile("Attempting to render from a camera that is currently rendering. Create a copy of the "
                          "camera (Camera.CopyFrom) if you wish to do this.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    GfxDevice& device = GetGfxDevice();
    // A camera can be rendered outside the normal frame loop, in which case the frame is opened
    // here. It is not closed again in this function.
    if (!device.GetInsideFrame())
        device.BeginFrame();

    // Callbacks and scripts from here on may change what the culling jobs still read.
    SyncFenceCullResults(results);
    m_IsRendering = true;
    const Vector3f position = GetPosition();
    const TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // Velocity is the move since the last render divided by the frame time: 0.1 units in 0.02
    // seconds give 5 units per second. With almost no time passed the factor is 1, so the result
    // is the plain distance and not a huge number.
    const float inverse = delta > 0.00001f ? 1.0f / delta : 1.0f;
    m_Velocity = (position - m_LastPosition) * inverse;
    m_LastPosition = position;

    GetRenderManager().SetCurrentCamera(this);
    GlobalCallbacks::Get().beforeCameraRender.Invoke(*this);

    const bool scriptEvents = (renderFlags & kRenderFlagExplicitShaderReplace) == 0;
    if (scriptEvents)
    {
        MessageData data;
        SendMessageAny(kPreRender, data);
        FireScriptCameraCallback(&CommonScriptingClasses::cameraFireOnPreRender, *this);
    }

    // The depth passes bind their own textures and call SetupRender themselves, so they must
    // precede the SetupRender that prepares the main pass.
    UpdateDepthTextures(results);
    SetupRender(passContext, renderFlags | kRenderFlagPrepareImageFilters);
    DoRender(results, nullptr, renderFlags);

    // Image filters, GUI and the last command buffers run for an enabled camera or a standalone
    // render. The test comes after drawing, so a script that disables the camera in a render
    // callback also stops these.
    const bool layers = (renderFlags & kRenderFlagStandalone) != 0 || GetEnabled();
    if (layers)
    {
        // Flares and the render-object callbacks are left out when the scene was drawn with a
        // replacement shader.
        if (results.shaderReplaceData.replacementShader == nullptr)
            DoRenderPostLayers();
        RenderImageFilters(GetRenderLoop(), m_TargetTexture, false);
    }
    // The image filters have finished, so the GUI and the last command buffers are meant for the
    // camera's own target and not for an intermediate texture.
    m_CurrentTargetTexture = m_TargetTexture;
    m_IsRendering = false;
    if (layers)
    {
        if (scriptEvents)
            DoRenderGUILayer();
        m_RenderEvents->ExecuteCommandBuffers(kCameraEventAfterEverything, passContext);
    }
    SyncFenceCullResults(results);
    CleanupAfterRendering();
    // Intermediate renderers are queued for one render. The flag keeps them for a caller that
    // draws the same set again.
    if ((renderFlags & kRenderFlagKeepIntermediateRenderers) == 0)
        m_IntermediateRenderers->Clear(0);
}

void Camera::DoRender(CullResults& results, PerformRenderFunction function, int renderFlags)
{
    // Tested a second time because the pre-render scripts may have changed the settings since
    // Render began. The post-render callbacks below run even if nothing was drawn, so scripts see
    // matching pairs.
    if (IsValidToRender())
    {
        // A caller can supply its own drawing function; otherwise the standard loop runs with the
        // path stored by culling, not a newly calculated one.
        if (function != nullptr)
            function(*this, GetRenderLoop(), results);
        else
            DoRenderLoop(GetRenderLoop(), results.sceneCullParameters.renderPath, results, *m_ShadowMapCache, false);
    }
    if ((renderFlags & kRenderFlagExplicitShaderReplace) == 0)
    {
        MessageData data;
        SendMessageAny(kPostRender, data);
        FireScriptCameraCallback(&CommonScriptingClasses::cameraFireOnPostRender, *this);
    }
    if (OverlayManager::IsAvailable())
        OverlayManager::Get()->RenderOverlays();
    GetGfxDevice().SetBackfaceMode(false);
    Shader::HandleShadersWithErrors();
}

void Camera::DoRenderPostLayers()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    FlareLayer* flares = gameObject != nullptr ? gameObject->QueryComponent<FlareLayer>() : nullptr;
    if (flares != nullptr && flares->GetEnabled())
        FlareManager::Get().RenderFlares();
    GetRenderManager().InvokeOnRenderObjectCallbacks();
}

void Camera::DoRenderGUILayer()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    GUILayer* layer = gameObject != nullptr ? gameObject->QueryComponent<GUILayer>() : nullptr;
    if (layer != nullptr && layer->GetEnabled())
        layer->RenderGUILayer();
}

void Camera::CleanupAfterRendering()
{
    // The temporaries go back here after each render and again from MainThreadCleanup. The two
    // pointer tests allow for a camera that has not made a loop yet.
    if (m_RenderEvents != nullptr)
        m_RenderEvents->ReleaseTempRTs();
    if (m_RenderLoop != nullptr)
        CleanupAfterRenderLoop(*m_RenderLoop);
    CleanupDepthTextures();
    ClearShadowMapCache(m_ShadowMapCache);
}

// Depth textures.

void Camera::UpdateDepthTextures(const CullResults& results)
{
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    const ShaderKeyword softParticlesKeyword = keywords::Create("SOFTPARTICLES_ON");
    // The keyword lives in the shared context, so a value left by another camera is removed before
    // this one decides.
    context.m_Keywords.Disable(softParticlesKeyword);

    QualitySettings* quality = GetQualitySettingsPtr();
    const bool softParticles = !m_Orthographic && quality != nullptr && quality->GetCurrent().softParticles;
    int wanted = m_DepthTextureMode;
    const int path = results.sceneCullParameters.renderPath;
    const bool deferredLike = path == kRenderPathPrePass || path == kRenderPathDeferred;
    if (deferredLike && softParticles)
        context.m_Keywords.Enable(softParticlesKeyword);
    // Pre-pass and deferred lose the depth-normals texture in any case, and keep the depth texture
    // only on devices without a native one. Mode 3 thus ends as 0 with a native depth texture and
    // as 1 without.
    if (deferredLike && !gGraphicsCaps.hasNativeDepthTexture)
        wanted |= kDepthTexDepthBit;
    // The replacement-shader condition: a replacement shader takes part only when it writes depth itself.
    const Shader* replacement = results.shaderReplaceData.replacementShader;
    const bool replacementAllows = replacement == nullptr;
    if (!deferredLike && gGraphicsCaps.hasScreenSpaceShadowCollector && replacementAllows &&
        HasMainShadowedDirectionalLight(results) && CalculateCanDoShadows())
        wanted |= kDepthTexDepthBit;
    if (deferredLike && gGraphicsCaps.hasNativeDepthTexture)
        wanted &= ~kDepthTexDepthBit;
    if (deferredLike)
        wanted &= ~kDepthTexDepthNormalsBit;
    if (wanted == 0 || !gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth] || !IsValidToRender())
        return;

    // On the other paths soft particles need the depth texture, so the keyword waits until it is
    // known that the texture is wanted and supported.
    if (softParticles && (wanted & kDepthTexDepthBit) != 0)
        context.m_Keywords.Enable(softParticlesKeyword);
    CullResults& mutableResults = const_cast<CullResults&>(results);
    if ((wanted & kDepthTexDepthBit) != 0)
        RenderDepthTexture(mutableResults, context);
    if ((wanted & kDepthTexDepthNormalsBit) != 0)
        RenderDepthNormalsTexture(mutableResults, context);
    const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
    // The depth passes leave their own textures bound. On these two renderers the camera's target
    // is bound again right away.
    if (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES30)
        ActivateTexture(m_CurrentTargetTexture);
}

void Camera::RenderDepthTexture(CullResults& results, Vireshold::ShaderPassContext& context)
{
    // The texture of an earlier render is returned before a new one is taken, so the member holds
    // one pool buffer at most.
    ReleaseTempTexture(m_DepthTexture);
    const Rectf rect = GetCameraRect(true);
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    m_DepthTexture = pool != nullptr ? pool->GetTempBuffer((int)rect.width, (int)rect.height, kDepthFormat24,
                                                           kRTFormatDepth, 0, 0, 1)
                                     : nullptr;
    // A texture the pool cannot give is skipped.
    if (m_DepthTexture == nullptr)
        return;
    m_DepthTexture->SetName("Camera DepthTexture");
    m_DepthTexture->SetFilterMode(kTexFilterNearest);
    ActivateTexture(m_DepthTexture);
    // Depth 1 and white stand for the far plane, so pixels that no object covers read as farthest
    // away.
    GraphicsHelper::Clear(kGfxClearAll, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 0, context);
    // With no flags this sets matrices and shader values but leaves the bound target and the
    // viewport alone, so the depth texture stays bound.
    SetupRender(context, 0);
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventBeforeDepthTexture, context);
    RenderSceneDepthPass(results.nodes, results.shaderReplaceData, false, context);
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventAfterDepthTexture, context);
    GetGfxDevice().SetBackfaceMode(false);
    Vireshold::FastPropertyName name;
    name.Init("_CameraDepthTexture");
    // Published under a global name, so shaders of the main pass can sample it until
    // CleanupDepthTextures returns the buffer to the pool.
    m_DepthTexture->SetGlobalProperty(name);
}

void Camera::RenderDepthNormalsTexture(CullResults& results, Vireshold::ShaderPassContext& context)
{
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Camera-DepthNormalTexture") : nullptr;
    // Checked before the old texture is released: without a usable shader the function leaves
    // everything as it was.
    if (shader == nullptr || !shader->IsSupported())
        return;
    ReleaseTempTexture(m_DepthNormalsTexture);
    const Rectf rect = GetCameraRect(true);
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    m_DepthNormalsTexture =
        pool != nullptr ? pool->GetTempBuffer((int)rect.width, (int)rect.height, kDepthFormat24,
                                              GetGfxDevice().GetDefaultRTFormat(), 0, 0, 1)
                        : nullptr;
    if (m_DepthNormalsTexture == nullptr)
        return;
    m_DepthNormalsTexture->SetName("Camera DepthNormalsTexture");
    m_DepthNormalsTexture->SetFilterMode(kTexFilterNearest);
    ActivateTexture(m_DepthNormalsTexture);
    GraphicsHelper::Clear(kGfxClearAll, ColorRGBAf(0.5f, 0.5f, 1.0f, 1.0f), 1.0f, 0, context);
    SetupRender(context, 0);
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventBeforeDepthNormalsTexture, context);
    // The scene is drawn with the one shader for all materials, and the "RenderType" tag picks the
    // subshader that fits each material.
    RenderSceneShaderReplacement(results.nodes, shader, "RenderType", context);
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventAfterDepthNormalsTexture, context);
    GetGfxDevice().SetBackfaceMode(false);
    Vireshold::FastPropertyName name;
    name.Init("_CameraDepthNormalsTexture");
    m_DepthNormalsTexture->SetGlobalProperty(name);
}

void Camera::CleanupDepthTextures()
{
    ReleaseTempTexture(m_DepthTexture);
    ReleaseTempTexture(m_DepthNormalsTexture);
}

RenderTexture* Camera::GetBuiltinRenderTexture(int type)
{
    // The current target is known only to the camera; other types are answered by the render loop,
    // which is created if need be.
    if (type == kBuiltinRTCurrentTarget)
        return m_CurrentTargetTexture;
    return GetRenderLoopTempBuffer(&GetRenderLoop(), (BuiltinRenderTextureType)type);
}

// Decisions.

bool Camera::CalculateUsingHDR() const
{
    if (!m_HDR || !IsGfxDevice())
        return false;
    const int path = CalculateRenderingPath();
    const int format = GetGfxDevice().GetDefaultHDRRTFormat();
    const bool formatSupported =
        format >= 0 && format < kRenderTextureFormatCount && gGraphicsCaps.supportsRenderTextureFormat[format];
    const int antiAliasing = CurrentAntiAliasing();
    // Multisampling excludes HDR except on the pre-pass and deferred paths: 4 samples in forward
    // give false, 4 samples in deferred can still give true. Deferred has a demand of its own,
    // since its targets differ in bit depth.
    return formatSupported && (path != kRenderPathDeferred || gGraphicsCaps.hasMixedBitDepthRenderTargets) &&
           (antiAliasing == 0 || path == kRenderPathPrePass || path == kRenderPathDeferred);
}

void Camera::DisplayHDRWarnings() const
{
    // Repeats the conditions of CalculateUsingHDR one at a time to name each cause, so several
    // warnings can appear together. A change to one function has to be made in the other.
    const int path = CalculateRenderingPath();
    if (CurrentAntiAliasing() > 0 && path == kRenderPathForward)
        DebugStringToFile("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera "
                          "will render without HDR buffers. Disable Antialiasing in the Quality settings if you want "
                          "to use HDR.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
    const int format = IsGfxDevice() ? GetGfxDevice().GetDefaultHDRRTFormat() : -1;
    if (format < 0 || format >= kRenderTextureFormatCount || !gGraphicsCaps.supportsRenderTextureFormat[format])
        DebugStringToFile("HDR RenderTexture format is not supported on this platform. This camera will render "
                          "without HDR buffers.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
    if (path == kRenderPathDeferred && !gGraphicsCaps.hasMixedBitDepthRenderTargets)
        DebugStringToFile("HDR in combination with Deferred Shading Rendering Path requires mixed bit depth MRTs, "
                          "which are not available on this platform. This camera will render without HDR buffers.",
                          0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
}

bool Camera::CalculateNeedsToRenderIntoRT() const
{
    const int path = CalculateRenderingPath();
    if (path == kRenderPathPrePass || path == kRenderPathDeferred)
        return true;
    // With multisampled rendering on a capable device this says no before the filters are asked,
    // so image filters alone do not force an intermediate texture in that case.
    if (gGraphicsCaps.hasMultisampleRenderTextures && CurrentAntiAliasing() >= 2 &&
        !gGraphicsCaps.forbidsCameraMultisampleResolve)
        return false;
    // The query may have to create the render loop, which a const function cannot do, hence the
    // cast.
    return const_cast<Camera*>(this)->GetImageFilters().HasImageFilters();
}

int Camera::CalculateAntiAliasingForRT() const
{
    const int path = CalculateRenderingPath();
    const RenderTexture* target = m_TargetTexture;
    // The intermediate texture copies the sample count of the target texture on the forward-style
    // paths. Without a target texture, or on the pre-pass and deferred paths, it has a single
    // sample.
    if (target != nullptr && gGraphicsCaps.hasMultisampleRenderTextures && path != kRenderPathPrePass &&
        path != kRenderPathDeferred)
        return target->GetAntiAliasing();
    return 1;
}

bool Camera::GetUsesScreenForCompositing(bool needsRT) const
{
    // Drawing straight to the screen is out of the question if an intermediate texture is required
    // or the camera has a texture of its own.
    if (needsRT || m_TargetTexture.GetInstanceID() != 0 || !m_TargetColorBuffer[0].IsValid())
        return false;
    if (gGraphicsCaps.hasMultisampleRenderTextures && CurrentAntiAliasing() >= 2 &&
        !gGraphicsCaps.forbidsCameraMultisampleResolve)
        return true;
    // A camera that does not clear colour builds on what earlier cameras left on the screen, so it
    // has to draw there directly.
    return m_ClearFlags == kDepthOnly || m_ClearFlags == kDontClear;
}

bool Camera::CalculateCanDoShadows() const
{
    return ShouldUseShadows(true) && !HasObliqueNearPlane(GetProjectionMatrix());
}

float Camera::CalculateShadowDistance() const
{
    // Shadows beyond the far clip could not be seen: far 50 with a quality distance of 150 gives
    // 50.
    return std::min(m_FarClip, QualitySettings::GetShadowDistanceForRendering());
}

// Render set-up.

void Camera::SetupRender(Vireshold::ShaderPassContext& context, int renderFlags)
{
    GfxDevice& device = GetGfxDevice();
    // Decided once per set-up and stored, because the filters prepared below must use the same
    // answer as the keyword.
    m_UsingHDR = CalculateUsingHDR();
    const ShaderKeyword hdrKeyword = keywords::Create("KORVA_HDR_ON");
    const ShaderKeyword gammaKeyword = keywords::Create("KORVA_COLORSPACE_GAMMA");
    if (m_UsingHDR)
        context.m_Keywords.Enable(hdrKeyword);
    else
        context.m_Keywords.Disable(hdrKeyword);
    if (GetActiveColorSpace() != kLinearColorSpace)
        context.m_Keywords.Enable(gammaKeyword);
    else
        context.m_Keywords.Disable(gammaKeyword);

    const bool needsRT = CalculateNeedsToRenderIntoRT();
    const int antiAliasing = CalculateAntiAliasingForRT();
    ImageFilters& filters = GetImageFilters();
    // Only the main set-up prepares the filters. The nested ones for depth textures and for
    // restoring state find the targets already chosen.
    if ((renderFlags & kRenderFlagPrepareImageFilters) != 0)
        filters.Prepare(needsRT, m_UsingHDR, antiAliasing);

    m_CurrentTargetTexture = nullptr;
    if (!GetUsesScreenForCompositing(needsRT))
    {
        if ((renderFlags & kRenderFlagRenderIntoFinalTarget) != 0)
            m_CurrentTargetTexture = filters.GetTargetFinal();
        else
        {
            m_CurrentTargetTexture = filters.GetTargetBeforeOpaque();
            // This camera adds to an existing picture but draws into an intermediate texture, so
            // the present content of its target is copied there first. Otherwise the final blit
            // would lose it.
            if (m_CurrentTargetTexture != nullptr && m_TargetTexture.GetInstanceID() != 0 &&
                (m_ClearFlags == kDepthOnly || m_ClearFlags == kDontClear))
                ImageFilters::Blit(m_TargetTexture, m_CurrentTargetTexture);
        }
    }
    // No intermediate texture was chosen, so the camera's own target is used. It may still be
    // null, which stands for surfaces set directly or for the screen.
    if (m_CurrentTargetTexture == nullptr)
        m_CurrentTargetTexture = m_TargetTexture;

    GetRenderManager().SetCurrentViewport(RectfToRectInt(GetCameraRect(false)));

    if ((renderFlags & kRenderFlagSetRenderTarget) != 0)
    {
        HandleSecondaryDisplay(this);
        const bool backBuffer = ApplyRenderTexture();
        if (m_TargetDisplay == 0)
        {
            // Computed after binding, because ApplyRenderTexture may have changed
            // m_CurrentTargetTexture, which GetRenderRectangle reads. The viewport is flipped for
            // devices that count rows from the other end.
            RectInt viewport = RectfToRectInt(backBuffer ? GetCameraRect(false) : GetRenderRectangle());
            FlipScreenRectIfNeeded(device, viewport);
            device.SetViewport(viewport);
        }
    }
    device.SetProjectionMatrix(GetProjectionMatrix());
    device.SetViewMatrix(GetWorldToCameraMatrix());
    SetCameraShaderProps(context);
}

void Camera::SetCameraShaderProps(Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    Vireshold::UpdateGlobalShaderProperties(-1.0f);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();

    const Vector3f position = GetPosition();
    values.SetVectorParam(kShaderVecWorldSpaceCameraPos, Vector4f(position.x, position.y, position.z, 0.0f));

    // Undoes the z flip of the view matrix, so shaders see a camera space in which z grows away
    // from the viewer: a point 5 units ahead has z = 5 and not -5.
    Matrix4x4f flipZ;
    flipZ.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    Matrix4x4f worldToCamera = flipZ;
    worldToCamera *= GetWorldToCameraMatrix();
    values.SetMatrixParam(kShaderMatWorldToCamera, worldToCamera);
    values.SetMatrixParam(kShaderMatCameraToWorld, Inverse3D(worldToCamera));

    Matrix4x4f reflection = worldToCamera;
    // Directions must not be moved, so the translation is removed before the y flip is applied.
    reflection.Get(0, 3) = reflection.Get(1, 3) = reflection.Get(2, 3) = 0.0f;
    Matrix4x4f flipY;
    flipY.SetScale(Vector3f(1.0f, -1.0f, 1.0f));
    reflection *= flipY;
    Vireshold::FastPropertyName reflectionName;
    reflectionName.Init("_Reflection");
    context.m_Properties.SetMatrix(reflectionName, reflection);

    SetClippingPlaneShaderProps(device);

    // Taken from the projection where possible, so that an explicit matrix and the depth values
    // shaders decode agree. A plane at 0 would have no reciprocal, so 1 stands in for it.
    const float nearPlane = GetProjectionNear();
    const float farPlane = GetProjectionFar();
    const float invNear = nearPlane == 0.0f ? 1.0f : 1.0f / nearPlane;
    const float invFar = farPlane == 0.0f ? 1.0f : 1.0f / farPlane;
    // Tells shaders whether the device turns the image upside down, with -1 for flipped.
    const float sign = device.GetInvertProjectionMatrix() ? -1.0f : 1.0f;
    values.SetVectorParam(kShaderVecProjectionParams, Vector4f(sign, nearPlane, farPlane, invFar));

    const Rectf screen = GetCameraRect(true);
    const float w = screen.width;
    const float h = screen.height;
    // The last two values are one plus the size of a pixel: at 800 pixels wide, 1.00125.
    values.SetVectorParam(kShaderVecScreenParams, Vector4f(w, h, 1.0f + 1.0f / w, 1.0f + 1.0f / h));

    // These factors let a shader turn a depth value into linear depth with 1 / (x * depth + y).
    // For near 1 and far 100, x is -99 and y is 100: depth 0 gives 0.01, the near plane as a
    // fraction of far, and depth 1 gives 1.
    const float farOverNear = farPlane * invNear;
    values.SetVectorParam(kShaderVecZBufferParams,
                          Vector4f(1.0f - farOverNear, farOverNear, (1.0f - farOverNear) * invFar, farOverNear * invFar));

    const Matrix4x4f& projection = GetProjectionMatrix();
    // A last row of 0, 0, 0, 1 leaves w at 1, which is what makes a projection orthographic.
    // Testing the matrix and not m_Orthographic also gets explicit matrices right.
    const bool orthographic = projection.Get(3, 0) == 0.0f && projection.Get(3, 1) == 0.0f &&
                              projection.Get(3, 2) == 0.0f && projection.Get(3, 3) == 1.0f;
    values.SetVectorParam(kShaderVecOrthoParams, Vector4f(m_OrthographicSize * m_Aspect, m_OrthographicSize, 0.0f,
                                                          orthographic ? 1.0f : 0.0f));
    values.SetMatrixParam(kShaderMatCameraProjection, projection);
    values.SetMatrixParam(kShaderMatCameraInvProjection, Inverse(projection));
}

bool Camera::ApplyRenderTexture()
{
    // The return value says whether the back buffer is bound, which SetupRender needs to choose
    // the viewport rectangle.
    if (m_CurrentTargetTexture != nullptr)
    {
        ActivateTexture(m_CurrentTargetTexture);
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    if (!m_TargetColorBuffer[0].IsValid() && !m_TargetDepthBuffer.IsValid())
    {
        // Made before the device had its surfaces: the back buffer is the target.
        ActivateTexture(nullptr);
        return true;
    }
    GraphicsHelper::SetRenderTargets(device, m_TargetColorBufferCount, m_TargetColorBuffer, m_TargetDepthBuffer, 0,
                                     -1, 0);
    // The surfaces were set directly, so their owner becomes the current target for the clear and
    // for later binds. It is null if the caller named no owner.
    m_CurrentTargetTexture = m_TargetBuffersOriginatedFrom;
    device.SetActiveRenderTexture(m_CurrentTargetTexture);
    const RenderSurfaceBase* color = m_TargetColorBuffer[0].object;
    return color != nullptr && color->backBuffer;
}

void HandleSecondaryDisplay(const Camera* camera)
{
    // Display 0 is the main screen and needs no switch. Another display becomes the target only
    // when the device manages to activate it.
    const unsigned display = camera->GetTargetDisplay();
    if (display != 0 && GetGfxDevice().ActivateDisplay(display))
        GetGfxDevice().SetDisplayTarget(display);
}

// Background.

void ClearFramebuffer(uint32_t mask, const Rectf& rect, const ColorRGBAf& color)
{
    GfxDevice& device = GetGfxDevice();
    RectInt scissor = RectfToRectInt(rect);
    FlipScreenRectIfNeeded(device, scissor);
    // The scissor limits the clear to the camera's rectangle, so cameras sharing a target do not
    // wipe each other's part. It is switched off again afterwards because it would also cut later
    // drawing.
    device.SetScissorRect(scissor);
    const uint64_t start = GetProfileTicks();
    GraphicsHelper::Clear(mask, color, 1.0f, 0, *Vireshold::g_SharedPassContext);
    device.GetFrameStats().AddClearTicks(GetProfileTicks() - start);
    device.DisableScissor();
}

void Camera::Clear()
{
    uint32_t mask = 0;
    switch (m_ClearFlags)
    {
    case kSkybox:
        // The sky will cover every pixel, so colour is cleared only when the device asks for it or
        // when there is no sky material and the background colour must show.
        mask = GetSkyboxMaterial() != nullptr && !gGraphicsCaps.needsFullClearWithSkybox ? kGfxClearDepthStencil
                                                                                          : kGfxClearAll;
        break;
    case kSolidColor:
        mask = kGfxClearAll;
        break;
    case kDepthOnly:
        mask = kGfxClearDepthStencil;
        break;
    default:
        break;
    }
    if (mask != 0)
        ClearFramebuffer(mask, GetRenderRectangle(), m_BackGroundColor);
    // Called for every clear mode, since RenderSkybox itself returns unless the mode is sky.
    RenderSkybox();
}

void Camera::ClearNoSkybox(bool colorOnly)
{
    uint32_t mask = kGfxClearAll;
    if (m_ClearFlags == kDepthOnly)
        mask = kGfxClearDepthStencil;
    else if (m_ClearFlags == kDontClear)
        mask = 0;
    // Keeps just the colour part of whatever the clear mode allowed, for a caller that wants depth
    // and stencil left alone.
    if (colorOnly)
        mask &= kGfxClearColor;
    if (mask == 0)
        return;
    ColorRGBAf color = m_BackGroundColor;
    // The background colour is set in gamma space, so for linear rendering its three colour
    // channels are converted. Alpha is not a colour and stays as it is.
    if (GetActiveColorSpace() == kLinearColorSpace)
        color = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b),
                           color.a);
    ClearFramebuffer(mask, GetRenderRectangle(), color);
}

void Camera::RenderSkybox()
{
    if (m_ClearFlags != kSkybox)
        return;
    Korva::Material* material = GetSkyboxMaterial();
    if (material == nullptr)
        return;
    Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
    // The buffers attached around the sky run only if a sky is really drawn, not for other clear
    // modes or without a material.
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventBeforeSkybox, context);
    Skybox::RenderSkybox(material, *this);
    m_RenderEvents->ExecuteCommandBuffers(kCameraEventAfterSkybox, context);
}

// Nested renders.

void StoreRenderState(CameraRenderOldState& state)
{
    GfxDevice& device = GetGfxDevice();
    state.viewport = device.GetViewport();
    RenderTexture* active = device.GetActiveRenderTexture();
    // The texture and the camera are remembered by ID and not by pointer, because the nested
    // render may destroy them. A destroyed one is then simply not found on restore.
    state.activeRenderTexture = active != nullptr ? active->GetInstanceID() : 0;
    state.srgbWrite = device.GetSRGBWrite();
    state.camera = GetRenderManager().GetCurrentCamera().GetInstanceID();
    state.view = device.GetViewMatrix();
    state.world = device.GetWorldMatrix();
    state.projection = device.GetProjectionMatrix();
}

void RestoreRenderState(CameraRenderOldState& state, Vireshold::ShaderPassContext& context)
{
    GfxDevice& device = GetGfxDevice();
    RenderManager& manager = GetRenderManager();
    Camera* camera = dynamic_cast<Camera*>(Object::IDToPointer(state.camera));
    if (camera != nullptr)
    {
        manager.SetCurrentCamera(camera);
        // Brings back the outer camera's shader values and keywords without binding a target. It
        // also writes that camera's matrices to the device, so the saved matrices have to be set
        // after it.
        camera->SetupRender(context, 0);
    }
    else
        manager.SetCurrentCamera(nullptr);
    RenderTexture* texture = dynamic_cast<RenderTexture*>(Object::IDToPointer(state.activeRenderTexture));
    // A zero or vanished ID gives null, which binds the back buffer. The viewport is restored
    // after the target it belongs to.
    ActivateTexture(texture);
    device.SetSRGBWrite(state.srgbWrite);
    device.SetViewport(state.viewport);
    device.SetProjectionMatrix(state.projection);
    device.SetViewMatrix(state.view);
    device.SetWorldMatrix(state.world);
    SetClippingPlaneShaderProps(device);
}

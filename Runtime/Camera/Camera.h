#pragma once

// One view of the scene: where it looks from (its transform), how it projects, which part of its target it covers
// and where it draws. Matrices are computed lazily and cached until something they depend on changes.
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/BitField.h"

class CullResults;
class ImageFilters;
struct ImageFilter;
class IntermediateRenderers;
class RenderEventsContext;
class Shader;
class ShadowMapCache;
struct RenderLoop;
namespace Korva
{
class Material;
}
namespace Vireshold
{
class ShaderPassContext;
}

class Camera;

// With a shader: stores it and the tag's ID (-1 for an empty tag). With a null shader nothing changes.
void InitShaderReplaceData(Shader* shader, const std::string& tag, ShaderReplaceData& data);

// The input of one camera's cull, built on the stack.
struct CameraCullingParameters
{
    explicit CameraCullingParameters(Camera& c, int flags) : camera(&c), cullFlag(flags) {}
    Camera* camera;
    ShaderReplaceData shaderReplaceData;
    int cullFlag;
    CullingCallback cullingCallback = nullptr;
    void* callbackData = nullptr;
};

enum RenderingPath
{
    kRenderPathUsePlayerSettings = -1,
    kRenderPathVertex = 0,
    kRenderPathForward = 1,
    kRenderPathPrePass = 2,
    kRenderPathDeferred = 3,
    kRenderPathCount = 4
};

class Camera : public Behaviour
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum ClearMode
    {
        kSkybox = 1,
        kSolidColor = 2,
        kDepthOnly = 3,
        kDontClear = 4
    };
    enum
    {
        kMaxColorSurfaces = 8
    };
    // Render flags of Render.
    enum
    {
        kRenderFlagStandalone = 1,
        kRenderFlagSetRenderTarget = 2,
        kRenderFlagPrepareImageFilters = 4,
        kRenderFlagDontRestoreRenderState = 8,
        kRenderFlagRenderIntoFinalTarget = 16,
        kRenderFlagExplicitShaderReplace = 32,
        kRenderFlagKeepIntermediateRenderers = 64
    };

    Camera(MemLabelId label, ObjectCreationMode mode);
    ~Camera() override;

    static void InitializeClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The window changed size: an implicit aspect follows it.
    void WindowSizeHasChanged();
    // Marks the world-to-camera and world-to-clip matrices dirty (the transform moved).
    void TransformChanged();

    // Settings.
    float GetFov() const { return m_FieldOfView; }
    void SetFov(float fov) { SetProjectionSetting(m_FieldOfView, fov); }
    float GetNear() const { return m_NearClip; }
    void SetNear(float value) { SetProjectionSetting(m_NearClip, value); }
    float GetFar() const { return m_FarClip; }
    void SetFar(float value) { SetProjectionSetting(m_FarClip, value); }
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size) { SetProjectionSetting(m_OrthographicSize, size); }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic) { SetProjectionSetting(m_Orthographic, orthographic); }
    float GetAspect() const { return m_Aspect; }
    void SetAspect(float aspect);
    void ResetAspect();
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewPortRect; }
    void SetNormalizedViewportRect(const Rectf& rect);
    const ColorRGBAf& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackGroundColor = color; }
    int GetClearFlags() const { return (int)m_ClearFlags; }
    void SetClearFlags(int flags) { m_ClearFlags = (unsigned)flags; }
    unsigned GetCullingMask() const { return m_CullingMask.m_Bits; }
    void SetCullingMask(unsigned mask) { m_CullingMask.m_Bits = mask; }
    float GetDepth() const { return m_Depth; }
    void SetDepth(float depth) { m_Depth = depth; }
    int GetRenderingPath() const { return m_RenderingPath; }
    void SetRenderingPath(int path) { m_RenderingPath = path; }
    unsigned GetTargetDisplay() const { return m_TargetDisplay; }
    void SetTargetDisplay(unsigned display) { m_TargetDisplay = display; }
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    // Whether this frame renders in HDR (set by the render set-up; off until it runs).
    bool GetUsingHDR() const { return m_UsingHDR; }
    void SetUsingHDR(bool hdr) { m_UsingHDR = hdr; }
    bool GetUseOcclusionCulling() const { return m_OcclusionCulling; }
    void SetUseOcclusionCulling(bool use) { m_OcclusionCulling = use; }
    float GetStereoConvergence() const { return m_StereoConvergence; }
    void SetStereoConvergence(float value) { m_StereoConvergence = value; }
    float GetStereoSeparation() const { return m_StereoSeparation; }
    void SetStereoSeparation(float value) { m_StereoSeparation = value; }
    unsigned GetEventMask() const { return m_EventMask; }
    void SetEventMask(unsigned mask) { m_EventMask = mask; }
    int GetTransparencySortMode() const { return m_TransparencySortMode; }
    void SetTransparencySortMode(int mode) { m_TransparencySortMode = mode; }
    int GetDepthTextureMode() const { return m_DepthTextureMode; }
    void SetDepthTextureMode(int mode) { m_DepthTextureMode = mode; }
    const float* GetLayerCullDistances() const { return m_LayerCullDistances; }
    void SetLayerCullDistances(const float distances[32]);
    bool GetLayerCullSpherical() const { return m_LayerCullSpherical; }
    void SetLayerCullSpherical(bool spherical) { m_LayerCullSpherical = spherical; }
    const Vector3f& GetVelocity() const { return m_Velocity; }

    // Matrices.
    const Matrix4x4f& GetProjectionMatrix() const;
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    // Back to the projection computed from the settings.
    void ResetProjectionMatrix();
    bool IsImplicitProjectionMatrix() const { return m_ImplicitProjectionMatrix; }
    const Matrix4x4f& GetWorldToCameraMatrix() const;
    // A custom world-to-camera matrix (stereo and cubemap renders); ResetWorldToCameraMatrix goes back.
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix);
    void ResetWorldToCameraMatrix();
    bool IsImplicitWorldToCameraMatrix() const { return m_ImplicitWorldToCameraMatrix; }
    Matrix4x4f GetCameraToWorldMatrix() const;
    const Matrix4x4f& GetWorldToClipMatrix() const;
    void GetSkyboxProjectionMatrix(float nearPlane, Matrix4x4f& matrix) const;
    // The material of an enabled skybox component on the camera's game object, else the render settings' one.
    Korva::Material* GetSkyboxMaterial() const;
    void GetImplicitProjectionMatrix(float nearPlane, float farPlane, Matrix4x4f& matrix) const;
    float GetProjectionNear() const;
    float GetProjectionFar() const;
    Vector3f GetPosition() const;

    // Pixel rectangles.
    Rectf GetCameraRect(bool zeroOrigin) const;
    RectInt GetScreenViewportRectInt() const;
    Rectf GetRenderRectangle() const;
    bool IsValidToRender() const;
    int CalculateRenderingPath() const;
    float CalculateFarPlaneWorldSpaceLength() const;

    // Conversions; a conversion that cannot be computed gives the zero point (and false where there is a flag).
    Vector3f WorldToScreenPoint(const Vector3f& point, bool* ok = nullptr) const;
    Vector3f ScreenToWorldPoint(const Vector3f& point) const;
    Vector3f WorldToViewportPoint(const Vector3f& point) const;
    Vector3f ScreenToViewportPoint(const Vector3f& point) const;
    Vector3f ViewportToWorldPoint(const Vector3f& point) const;
    Vector3f ViewportToCameraPoint(const Vector3f& point) const;
    Ray ScreenPointToRay(const Vector2f& point) const;

    // Targets.
    RenderTexture* GetTargetTexture() const { return m_TargetTexture; }
    void SetTargetTexture(RenderTexture* texture);
    void SetTargetTextureBuffers(RenderTexture* texture, int colorCount, const RenderSurfaceHandle* colors,
                                 RenderSurfaceHandle depth, RenderTexture* owner);
    int GetTargetColorBufferCount() const { return m_TargetColorBufferCount; }
    RenderSurfaceHandle GetTargetColorBuffer(int index) const { return m_TargetColorBuffer[index]; }
    RenderSurfaceHandle GetTargetDepthBuffer() const { return m_TargetDepthBuffer; }
    // The texture the camera draws into this frame (an image filter's intermediate target, or its own).
    RenderTexture* GetCurrentTargetTexture() const { return m_CurrentTargetTexture; }
    void SetCurrentTargetTexture(RenderTexture* texture) { m_CurrentTargetTexture = texture; }

    // Cull flags of CustomCull.
    enum
    {
        kCullFlagStandalone = 1,
        kCullFlagOcclusion = 2,
        kCullFlagNeedsLighting = 4
    };

    // Culling and rendering.
    void Cull(CullResults& results);
    void StandaloneCull(Shader* replacementShader, const std::string& replacementTag, CullResults& results);
    void CustomCull(const CameraCullingParameters& parameters, CullResults& results);
    void PrepareSceneCullingParameters(const CameraCullingParameters& parameters, int renderPath,
                                       CullResults& results);
    void CalculateCullingParameters(CullingParameters& parameters) const;
    void CalculateCustomCullingParameters(CullingParameters& parameters, const Plane* planes, int planeCount) const;
    // The six planes of the matrix; near and far rebuilt from the camera unless its world-to-camera matrix is
    // custom (and the planes not implicit). baseFarDistance turns a layer distance into a far-plane offset.
    void CalculateFrustumPlanes(Plane* planes, const Matrix4x4f& worldToClip, float farPlane, float& baseFarDistance,
                                bool implicitPlanes) const;
    void PrepareLODCullingData(CullResults& results, bool skipTerrain) const;
    void Render(CullResults& results, Vireshold::ShaderPassContext& passContext, int renderFlags);
    // Runs the render loop (or the given function in its place) and the post-render events.
    typedef void (*PerformRenderFunction)(Camera& camera, RenderLoop& loop, CullResults& results);
    void DoRender(CullResults& results, PerformRenderFunction function, int renderFlags);
    void DoRenderPostLayers();
    void DoRenderGUILayer();
    // Renders the camera on demand, outside the frame's camera road (flag 8: the device state is not kept).
    void StandaloneRender(unsigned renderFlags, Shader* replacementShader, const std::string& replacementTag);
    // Makes the camera current with its target, viewport and image filters.
    void StandaloneSetup(Vireshold::ShaderPassContext& context);
    // Renders the faces of faceMask (bit i: face i) into a readable ARGB32/RGB24 Cubemap or a cube render
    // texture; false, logged, for anything else or when no temporary texture is had.
    bool StandaloneRenderToCubemap(Texture* texture, int faceMask, CullingCallback callback = nullptr,
                                   void* callbackData = nullptr);
    // Both eyes, each with its own cull; the left eye keeps the one-frame renderers for the right.
    void RenderStereo(int renderFlags);
    bool GetStereoEnabled() const;
    struct StereoProjectionParams
    {
        Vector3f position;
        Vector3f right; // first column of the world-to-camera matrix
        float separation;
        float convergence;
        float nearPlane;
        float farPlane;
        float fieldOfView;
        float aspect;
    };
    StereoProjectionParams GetStereoProjectionParams() const;
    bool IsCurrentlyRendering() const { return m_IsRendering; }
    bool IsCurrentlyCulling() const { return m_IsCulling; }
    void CleanupAfterRendering();

    // Depth textures wanted this frame: rendered before the main pass, released after it.
    void UpdateDepthTextures(const CullResults& results);
    void RenderDepthTexture(CullResults& results, Vireshold::ShaderPassContext& context);
    void RenderDepthNormalsTexture(CullResults& results, Vireshold::ShaderPassContext& context);
    void CleanupDepthTextures();
    RenderTexture* GetDepthTexture() const { return m_DepthTexture; }
    RenderTexture* GetDepthNormalsTexture() const { return m_DepthNormalsTexture; }
    // Type 2 is the current target; other types are the render loop's temporary buffers.
    RenderTexture* GetBuiltinRenderTexture(int type);

    // Decisions of one frame.
    bool CalculateUsingHDR() const;
    void DisplayHDRWarnings() const;
    bool CalculateNeedsToRenderIntoRT() const;
    int CalculateAntiAliasingForRT() const;
    bool GetUsesScreenForCompositing(bool needsRT) const;
    bool CalculateCanDoShadows() const;
    float CalculateShadowDistance() const;
    bool GetRenderImmediateObjects() const { return false; }

    // Device set-up for drawing this camera.
    void SetupRender(Vireshold::ShaderPassContext& context, int renderFlags);
    void SetCameraShaderProps(Vireshold::ShaderPassContext& context);
    // True when the bound colour surface is the back buffer.
    bool ApplyRenderTexture();

    // Background.
    void Clear();
    void ClearNoSkybox(bool colorOnly);
    void RenderSkybox();

    RenderLoop& GetRenderLoop();
    ImageFilters& GetImageFilters();
    RenderEventsContext& GetRenderEventsContext() { return *m_RenderEvents; }
    // One-frame renderers only this camera draws; dropped after its render unless render flag 64 keeps them.
    IntermediateRenderers& GetIntermediateRenderers() { return *m_IntermediateRenderers; }
    void AddImageFilter(const ImageFilter& filter);
    void RemoveImageFilter(const ImageFilter& filter);
    ShadowMapCache& GetShadowMapCache() { return *m_ShadowMapCache; }

private:
    void SetDirtyProjection();
    // Stores a value the projection depends on; the projection matrices are rebuilt.
    template <class Setting, class Value>
    void SetProjectionSetting(Setting& setting, const Value& value)
    {
        setting = value;
        SetDirtyProjection();
    }
    float GetEffectiveNear(float nearPlane) const;

    // Serialized.
    unsigned m_ClearFlags;
    ColorRGBAf m_BackGroundColor;
    Rectf m_NormalizedViewPortRect;
    float m_NearClip;
    float m_FarClip;
    float m_FieldOfView;
    bool m_Orthographic;
    float m_OrthographicSize;
    float m_Depth;
    BitField m_CullingMask;
    int m_RenderingPath;
    PPtr<RenderTexture> m_TargetTexture;
    unsigned m_TargetDisplay;
    bool m_HDR;
    bool m_OcclusionCulling;
    float m_StereoConvergence;
    float m_StereoSeparation;

    // Run-time state.
    mutable Matrix4x4f m_WorldToCameraMatrix;
    mutable Matrix4x4f m_ProjectionMatrix;
    mutable Matrix4x4f m_WorldToClipMatrix;
    mutable Matrix4x4f m_SkyboxProjectionMatrix;
    mutable bool m_DirtyWorldToCameraMatrix;
    mutable bool m_DirtyProjectionMatrix;
    mutable bool m_DirtyWorldToClipMatrix;
    mutable bool m_DirtySkyboxProjectionMatrix;
    bool m_ImplicitWorldToCameraMatrix;
    bool m_ImplicitProjectionMatrix;
    bool m_ImplicitSkyboxProjectionMatrix;
    bool m_ImplicitAspect;
    bool m_LayerCullSpherical;
    bool m_IsRendering;
    bool m_UsingHDR = false;
    bool m_IsCulling;
    float m_Aspect;
    unsigned m_EventMask;
    int m_TransparencySortMode;
    int m_DepthTextureMode;
    float m_LayerCullDistances[32];
    Vector3f m_Velocity;
    Vector3f m_LastPosition;
    RenderSurfaceHandle m_TargetColorBuffer[kMaxColorSurfaces];
    int m_TargetColorBufferCount;
    RenderSurfaceHandle m_TargetDepthBuffer;
    RenderTexture* m_TargetBuffersOriginatedFrom;
    RenderTexture* m_CurrentTargetTexture;
    RenderLoop* m_RenderLoop = nullptr;
    RenderEventsContext* m_RenderEvents;
    IntermediateRenderers* m_IntermediateRenderers;
    ShadowMapCache* m_ShadowMapCache;
    RenderTexture* m_DepthTexture = nullptr;
    RenderTexture* m_DepthNormalsTexture = nullptr;

    friend struct CameraTestAccess;
};

template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    const TransferMetaFlags kSimple = kSimpleEditorMask; // 2048
    transfer.Transfer(m_ClearFlags, "m_ClearFlags", kSimple);
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor", kSimple);
    transfer.Transfer(m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
    transfer.Transfer(m_NearClip, "near clip plane");
    transfer.Transfer(m_FarClip, "far clip plane");
    transfer.Transfer(m_FieldOfView, "field of view", kSimple);
    transfer.Transfer(m_Orthographic, "orthographic");
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "orthographic size");
    transfer.Transfer(m_Depth, "m_Depth");
    transfer.Transfer(m_CullingMask, "m_CullingMask");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(m_TargetTexture, "m_TargetTexture");
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_OcclusionCulling, "m_OcclusionCulling");
    transfer.Align();
    transfer.Transfer(m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(m_StereoSeparation, "m_StereoSeparation");
}

void RegisterClass_Camera();

// What a render nested inside another camera's render must put back.
struct CameraRenderOldState
{
    RectInt viewport;
    int activeRenderTexture = 0;
    bool srgbWrite = false;
    int camera = 0;
    Matrix4x4f view;
    Matrix4x4f world;
    Matrix4x4f projection;
};

// A camera's non-zero target display, when the device has one, becomes the device's display target.
void HandleSecondaryDisplay(const Camera* camera);

void StoreRenderState(CameraRenderOldState& state);
void RestoreRenderState(CameraRenderOldState& state, Vireshold::ShaderPassContext& context);

// The colour, depth and stencil bits of mask within the rectangle (bottom-left origin), through the scissor.
void ClearFramebuffer(uint32_t mask, const Rectf& rect, const ColorRGBAf& color);

// Renders of a camera outside the frame's camera road: on demand, into the faces of a cube, and per eye.
#include "Runtime/Camera/Camera.h"

#include <cmath>

#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

namespace camerastandalone
{
// Failures logged through this helper carry its own file and line, so the message text tells them
// apart. The instance ID passed in is that of the camera, not of the texture.
void LogCubemapError(const char* message, int instanceID)
{
    DebugStringToFile(message, 0, __FILE__, __LINE__, kError, instanceID);
}
}

// Render state is not saved here, so a caller that needs the earlier camera or target back must
// store it first.
void Camera::StandaloneSetup(Vireshold::ShaderPassContext& context)
{
    GetRenderManager().SetCurrentCamera(this);
    SetupRender(context, kRenderFlagSetRenderTarget | kRenderFlagStandalone);
}

// Brings renderers and canvases up to date, then culls and renders once with the camera's own
// settings. The order matters: whatever the callbacks change must be in place before the cull
// collects what is visible.
void Camera::StandaloneRender(unsigned renderFlags, Shader* replacementShader, const std::string& replacementTag)
{
    GetRenderManager().UpdateAllRenderers();
    if (gPlayerLoopCallbacks.AlignCanvasRectTransformWithCamera != nullptr)
        gPlayerLoopCallbacks.AlignCanvasRectTransformWithCamera();
    if (gPlayerLoopCallbacks.WillRenderCanvases != nullptr)
        gPlayerLoopCallbacks.WillRenderCanvases();
    // Listeners run before the aspect is refreshed and the cull starts, so changes they make to
    // the camera still count for this render.
    GlobalCallbacks::Get().beforeStandaloneCameraRender.Invoke(*this);

    // With flag 8 set, oldState is neither filled nor read. Storing and restoring must hang on the
    // same condition, or a default state would be put back.
    const bool keepState = (renderFlags & kRenderFlagDontRestoreRenderState) == 0;
    CameraRenderOldState oldState;
    if (keepState)
        StoreRenderState(oldState);
    GetRenderManager().SetCurrentCamera(this);
    // Only an aspect that was not set by hand is recomputed. It has to happen before the cull,
    // which depends on the projection.
    if (m_ImplicitAspect)
        ResetAspect();

    CullResults results;
    StandaloneCull(replacementShader, replacementTag, results);

    GfxDevice& device = GetGfxDevice();
    // A call made inside a running frame must leave that frame open; only the call that began one
    // ends it.
    const bool beganFrame = !device.GetInsideFrame();
    if (beganFrame)
    {
        device.BeginFrame();
        if (!device.IsValidState())
        {
            device.EndFrame();
            return;
        }
    }
    // Adds bits to the caller's flags and clears none. Flags of 8 with a replacement shader become
    // 8 | 1 | 32 = 41.
    int flags = (int)renderFlags | kRenderFlagStandalone;
    if (replacementShader != nullptr)
        flags |= kRenderFlagExplicitShaderReplace;
    Render(results, *Vireshold::g_SharedPassContext, flags);
    if (keepState)
        RestoreRenderState(oldState, *Vireshold::g_SharedPassContext);
    if (beganFrame)
        device.EndFrame();
}

// Draws each chosen face into one square temporary texture and copies it from there into the cube.
// Camera settings are overwritten for the duration and put back after the loop, so an exit added
// between those two points must restore them as well.
bool Camera::StandaloneRenderToCubemap(Texture* texture, int faceMask, CullingCallback callback, void* callbackData)
{
    // A null texture fails both casts and ends in the last error branch.
    Cubemap* cubemap = dynamic_cast<Cubemap*>(texture);
    RenderTexture* cubeTexture = dynamic_cast<RenderTexture*>(texture);
    if (cubemap != nullptr)
    {
        if (!cubemap->GetIsReadable())
        {
            camerastandalone::LogCubemapError("Unable to render to cubemap, make sure it's marked as'Readable'",
                                              GetInstanceID());
            return false;
        }
        const TextureFormat format = cubemap->GetTextureFormat();
        if (format != kTexFormatARGB32 && format != kTexFormatRGB24)
        {
            camerastandalone::LogCubemapError("Unsupported cubemap format - needs to be ARGB32 or RGB24",
                                              GetInstanceID());
            return false;
        }
    }
    else if (cubeTexture != nullptr)
    {
        if (cubeTexture->GetDimension() != kTexDimCUBE)
        {
            camerastandalone::LogCubemapError("Render texture must be a cubemap", GetInstanceID());
            return false;
        }
    }
    else
    {
        camerastandalone::LogCubemapError("A valid Cubemap texture or render texture must be provided",
                                          GetInstanceID());
        return false;
    }
    if (!gGraphicsCaps.hasRenderToTexture || !gGraphicsCaps.hasRenderToCubemap)
        return false;

    GfxDevice& device = GetGfxDevice();
    const bool beganFrame = !device.GetInsideFrame();
    if (beganFrame)
    {
        device.BeginFrame();
        if (!device.IsValidState())
        {
            device.EndFrame();
            return false;
        }
    }
    GetRenderManager().UpdateAllRenderers();

    const int size = cubemap != nullptr ? cubemap->GetDataWidth() : cubeTexture->GetWidth();
    // A Cubemap receives its pixels by read-back, so the temporary can use the device's default
    // format; a cube render texture is matched in its own colour format.
    const int format = cubemap != nullptr ? device.GetDefaultRTFormat() : (int)cubeTexture->GetColorFormat();
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    RenderTexture* temporary =
        pool != nullptr ? pool->GetTempBuffer(size, size, kDepthFormat24, format, 0, kRTReadWriteDefault, 1) : nullptr;
    // Nothing of the camera has been changed yet, so this exit only has to close the frame.
    if (temporary == nullptr)
    {
        camerastandalone::LogCubemapError("Error while rendering to cubemap - failed to get temporary render texture",
                                          GetInstanceID());
        if (beganFrame)
            device.EndFrame();
        return false;
    }

    CameraRenderOldState oldState;
    StoreRenderState(oldState);
    GetRenderManager().SetCurrentCamera(this);
    RenderTexture* savedTarget = m_TargetTexture;
    const float savedFov = m_FieldOfView;
    const float savedAspect = m_Aspect;
    const bool savedImplicitAspect = m_ImplicitAspect;
    const int savedPath = m_RenderingPath;
    SetTargetTexture(temporary);
    // Half of 90 degrees has a tangent of 1, so at aspect 1 each face spans exactly its side of
    // the cube and neighbouring faces meet at the edges.
    m_FieldOfView = 90.0f;
    m_Aspect = 1.0f;
    m_ImplicitAspect = false;
    // The fields above were written directly, bypassing the setters that would have marked the
    // projection dirty.
    SetDirtyProjection();
    // The computed path is tested rather than m_RenderingPath, which may be -1 for the player
    // settings. Pre-pass and deferred are both replaced by forward while the faces are drawn.
    const int path = CalculateRenderingPath();
    if (path == kRenderPathPrePass || path == kRenderPathDeferred)
        m_RenderingPath = kRenderPathForward;
    device.SetUserBackfaceMode(true);

    const Vector3f position = GetPosition();
    Matrix4x4f translate;
    // Moves the camera's position to the origin before the face basis turns the scene. The
    // camera's own rotation does not enter the view.
    translate.SetTranslate(-position);
    for (int face = 0; face < 6; ++face)
    {
        // A mask of 5 (binary 101) draws faces 0 and 2. Bits above 5 are ignored, and a mask of 0
        // draws nothing yet still returns true.
        if ((faceMask & (1 << face)) == 0)
            continue;
        RenderTexture::SetActive(temporary);
        const float(*basis)[3] = kCubemapOrthoBases[face];
        Matrix4x4f view;
        view.SetBasisTransposed(Vector3f(basis[0][0], basis[0][1], basis[0][2]),
                                Vector3f(basis[1][0], basis[1][1], basis[1][2]),
                                Vector3f(basis[2][0], basis[2][1], basis[2][2]));
        view *= translate;
        SetWorldToCameraMatrix(view);

        // Each face looks in a different direction, so it needs a fresh cull and its results
        // cannot be shared.
        CullResults results;
        CameraCullingParameters parameters(*this, kCullFlagStandalone | kCullFlagNeedsLighting |
                                                      (m_OcclusionCulling ? kCullFlagOcclusion : 0));
        parameters.cullingCallback = callback;
        parameters.callbackData = callbackData;
        CustomCull(parameters, results);
        Render(results, *Vireshold::g_SharedPassContext, kRenderFlagStandalone | kRenderFlagSetRenderTarget);

        if (cubemap != nullptr)
        {
            // ReadPixels takes its pixels from the active target, so the temporary is made active
            // again in case the render left another one bound.
            RenderTexture::SetActive(temporary);
            cubemap->ReadPixels(face, 0, 0, size, size, 0, 0, device.GetInvertProjectionMatrix(), false);
        }
        else
        {
            ImageFilters::Blit(temporary, cubeTexture, ImageFilters::GetBlitCopyMaterial(), 0, true, face);
        }
    }

    ResetWorldToCameraMatrix();
    m_RenderingPath = savedPath;
    m_FieldOfView = savedFov;
    m_Aspect = savedAspect;
    m_ImplicitAspect = savedImplicitAspect;
    SetTargetTexture(savedTarget);
    SetDirtyProjection();
    RestoreRenderState(oldState, *Vireshold::g_SharedPassContext);
    device.SetUserBackfaceMode(false);
    // Released last, once neither the camera nor the restored device state should be using it as a
    // target.
    pool->ReleaseTempBuffer(temporary);
    if (cubemap != nullptr)
    {
        cubemap->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
        // One update after the loop serves all the faces that were read back.
        cubemap->UpdateImageDataDontTouchMipmap();
    }
    if (beganFrame)
        device.EndFrame();
    return true;
}

Camera::StereoProjectionParams Camera::GetStereoProjectionParams() const
{
    StereoProjectionParams params;
    params.position = GetPosition();
    const Matrix4x4f& view = GetWorldToCameraMatrix();
    params.right = Vector3f(view[0], view[1], view[2]);
    params.separation = m_StereoSeparation;
    params.convergence = m_StereoConvergence;
    params.nearPlane = m_NearClip;
    params.farPlane = m_FarClip;
    params.fieldOfView = m_FieldOfView;
    params.aspect = m_Aspect;
    return params;
}

// Builds both eyes' matrices from one saved pair, culls both eyes, then draws both. The custom
// matrices replace the camera's own until the end.
void Camera::RenderStereo(int renderFlags)
{
    const StereoProjectionParams params = GetStereoProjectionParams();
    // These must be copies: the getters return references to the cached members, which the setters
    // below overwrite.
    const Matrix4x4f savedView = GetWorldToCameraMatrix();
    const Matrix4x4f savedProjection = GetProjectionMatrix();
    // Setting a matrix makes it custom, so whether it was computed has to be remembered
    // beforehand.
    const bool implicitView = m_ImplicitWorldToCameraMatrix;
    const bool implicitProjection = m_ImplicitProjectionMatrix;
    const float halfAngle = params.fieldOfView * 0.5f * 3.14159265358979f / 180.0f;
    // With a 90 degree field, aspect 1, separation 0.2 and convergence 10 this is -(0.1 / 10) / (1
    // * 1) = -0.01. Convergence, aspect and field of view all divide, so none may be zero.
    const float b = -(0.5f * params.separation / params.convergence) / (params.aspect * std::tan(halfAngle));

    Matrix4x4f views[2], projections[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        const float k = (float)(2 * eye - 1);
        views[eye] = savedView;
        views[eye].Get(0, 3) += k * 0.5f * params.separation;
        projections[eye] = savedProjection;
        projections[eye].Get(0, 2) += k * b;
    }
    CullResults results[2];
    for (int eye = 0; eye < 2; ++eye)
    {
        SetWorldToCameraMatrix(views[eye]);
        SetProjectionMatrix(projections[eye]);
        Cull(results[eye]);
    }
    // Tested after the culls, so a camera that was disabled while they ran is not drawn.
    if (GetEnabled())
    {
        GfxDevice& device = GetGfxDevice();
        for (int eye = 0; eye < 2; ++eye)
        {
            device.SetStereoTarget(eye == 0 ? 1 : 2);
            // The cull loop ended with the second eye's matrices in place, so each eye's pair has
            // to be set again before it is drawn.
            SetWorldToCameraMatrix(views[eye]);
            SetProjectionMatrix(projections[eye]);
            Render(results[eye], *Vireshold::g_SharedPassContext,
                   renderFlags | (eye == 0 ? kRenderFlagKeepIntermediateRenderers : 0));
        }
        device.SetStereoTarget(0);
    }
    SetWorldToCameraMatrix(savedView);
    SetProjectionMatrix(savedProjection);
    // Runs after the saved matrices are set, because setting them marks them custom. A matrix that
    // was custom before the call keeps its saved value; a computed one goes back to following the
    // camera.
    if (implicitView)
        ResetWorldToCameraMatrix();
    if (implicitProjection)
        ResetProjectionMatrix();
}

// Internal-call bindings of KorvaEngine.Camera.
#include <bit>
#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace
{
// Rays shorter than this cast nothing.
constexpr float kMinRaycastDistance = std::bit_cast<float>(0x34000000u);
// The bit pattern has an exponent field of 104 and a zero mantissa, which gives 2 to the power 104
// - 127 = -23, about 1.19e-7. The assertion stops the build if the pattern and the decimal value
// ever disagree.
static_assert(kMinRaycastDistance == 1.1920929e-7f);
// Compared with a strict greater-than, so a direction of exactly this length is rejected too.
constexpr float kMinRayDirectionLength = 1e-5f;
// Layer 2 never receives camera ray events.
constexpr unsigned kIgnoreRaycastLayerBit = 1u << 2;

// The ray with a unit direction, or false when the direction is too short (or not a number).
bool NormalizedRay(const Ray& ray, Ray& normalized)
{
    // A direction of (0, 0, 5) has length 5 and comes out as (0, 0, 1), with the origin unchanged.
    const float length = Magnitude(ray.m_Direction);
    // The test is written as a negation on purpose: every comparison with NaN is false, so a NaN
    // length is rejected here, whereas length <= kMinRayDirectionLength would let it through.
    if (!(length > kMinRayDirectionLength))
        return false;
    // The output is written only on success, and the division cannot be by zero because the length
    // has passed the threshold.
    normalized = Ray(ray.m_Origin, ray.m_Direction / length);
    return true;
}

unsigned RaycastMask(const Camera& camera)
{
    // A layer must be both drawn by the camera and enabled for its events. With a culling mask of
    // 0xFF and an event mask of 0x0F the result is 0x0B, since bit 2 (value 4) is removed last.
    return camera.GetCullingMask() & camera.GetEventMask() & ~kIgnoreRaycastLayerBit;
}

Camera* Resolve(const PPtr<Camera>& camera)
{
    // The PPtr converts to a raw pointer in this return, so GetAllCameras gives
    // ScriptingWrapperFor a Camera* and not the PPtr itself.
    return camera;
}
}

float Camera_Get_Custom_PropFieldOfView(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetFov();
}

void Camera_Set_Custom_PropFieldOfView(ReadOnlyScriptingObjectOfType<Camera> self, float value)
{
    // The value is forwarded unchanged, so any limit on the angle has to be applied by the camera.
    self.GetReference().SetFov(value);
}

float Camera_Get_Custom_PropNearClipPlane(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetNear();
}

float Camera_Get_Custom_PropFarClipPlane(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetFar();
}

float Camera_Get_Custom_PropOrthographicSize(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetOrthographicSize();
}

void Camera_Set_Custom_PropOrthographicSize(ReadOnlyScriptingObjectOfType<Camera> self, float value)
{
    self.GetReference().SetOrthographicSize(value);
}

uint8_t Camera_Get_Custom_PropOrthographic(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetOrthographic() ? 1 : 0;
}

void Camera_Set_Custom_PropOrthographic(ReadOnlyScriptingObjectOfType<Camera> self, uint8_t value)
{
    // Any non-zero byte switches orthographic mode on, while the getter above reports only 0 or 1.
    self.GetReference().SetOrthographic(value != 0);
}

void Camera_Set_Custom_PropTransparencySortMode(ReadOnlyScriptingObjectOfType<Camera> self, int32_t value)
{
    // The mode arrives as a plain integer and is not checked against the valid modes here.
    self.GetReference().SetTransparencySortMode(value);
}

float Camera_Get_Custom_PropDepth(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetDepth();
}

float Camera_Get_Custom_PropAspect(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetAspect();
}

int32_t Camera_Get_Custom_PropCullingMask(ReadOnlyScriptingObjectOfType<Camera> self)
{
    // The cast keeps the bits and changes only the sign reading: a mask with all 32 layers set,
    // 0xFFFFFFFF, reaches the script as -1.
    return (int32_t)self.GetReference().GetCullingMask();
}

int32_t Camera_Get_Custom_PropEventMask(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return (int32_t)self.GetReference().GetEventMask();
}

int32_t Camera_Get_Custom_PropClearFlags(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetClearFlags();
}

// Struct results of the INTERNAL_get_ bindings are written through a pointer that the caller
// provides, which must refer to writable storage for the whole struct.
void Camera_CUSTOM_INTERNAL_get_rect(ReadOnlyScriptingObjectOfType<Camera> self, Rectf* value)
{
    *value = self.GetReference().GetNormalizedViewportRect();
}

void Camera_CUSTOM_INTERNAL_set_rect(ReadOnlyScriptingObjectOfType<Camera> self, const Rectf* value)
{
    self.GetReference().SetNormalizedViewportRect(*value);
}

void Camera_CUSTOM_INTERNAL_get_pixelRect(ReadOnlyScriptingObjectOfType<Camera> self, Rectf* value)
{
    *value = self.GetReference().GetCameraRect(true);
}

int32_t Camera_Get_Custom_PropPixelWidth(ReadOnlyScriptingObjectOfType<Camera> self)
{
    // Width and height come from an integer rectangle, while pixelRect is filled from a different
    // call that yields a Rectf. Do not assume the two agree to the last fraction.
    return self.GetReference().GetScreenViewportRectInt().width;
}

int32_t Camera_Get_Custom_PropPixelHeight(ReadOnlyScriptingObjectOfType<Camera> self)
{
    return self.GetReference().GetScreenViewportRectInt().height;
}

ScriptingObject* Camera_Get_Custom_PropTargetTexture(ReadOnlyScriptingObjectOfType<Camera> self)
{
    // The script receives the managed wrapper of the texture that the camera refers to, not a copy
    // of the texture.
    return Scripting::ScriptingWrapperFor(self.GetReference().GetTargetTexture());
}

void Camera_CUSTOM_INTERNAL_get_projectionMatrix(ReadOnlyScriptingObjectOfType<Camera> self, Matrix4x4f* value)
{
    const Matrix4x4f& matrix = self.GetReference().GetProjectionMatrix();
    // The matrix is copied byte for byte, so the managed struct must have exactly the size and
    // element order of Matrix4x4f.
    std::memcpy(value, &matrix, sizeof(Matrix4x4f));
}

void Camera_CUSTOM_INTERNAL_set_projectionMatrix(ReadOnlyScriptingObjectOfType<Camera> self, const Matrix4x4f* value)
{
    Matrix4x4f matrix;
    // Copying into a local first gives the camera a proper Matrix4x4f, and memcpy makes no demand
    // on the alignment of the incoming pointer.
    std::memcpy(&matrix, value, sizeof(Matrix4x4f));
    self.GetReference().SetProjectionMatrix(matrix);
}

void Camera_CUSTOM_INTERNAL_CALL_ResetProjectionMatrix(ReadOnlyScriptingObjectOfType<Camera> self)
{
    // Projection, world-to-clip and skybox projection dirty; both projections implicit again.
    self.GetReference().ResetProjectionMatrix();
}

Vector3f Camera_CUSTOM_INTERNAL_CALL_WorldToScreenPoint(ReadOnlyScriptingObjectOfType<Camera> self,
                                                        const Vector3f* position)
{
    // No value is supplied for the second, pointer parameter, so the script gets only the
    // converted point.
    return self.GetReference().WorldToScreenPoint(*position, nullptr);
}

Vector3f Camera_CUSTOM_INTERNAL_CALL_ScreenToWorldPoint(ReadOnlyScriptingObjectOfType<Camera> self,
                                                        const Vector3f* position)
{
    return self.GetReference().ScreenToWorldPoint(*position);
}

Vector3f Camera_CUSTOM_INTERNAL_CALL_ScreenToViewportPoint(ReadOnlyScriptingObjectOfType<Camera> self,
                                                           const Vector3f* position)
{
    return self.GetReference().ScreenToViewportPoint(*position);
}

Ray Camera_CUSTOM_INTERNAL_CALL_ScreenPointToRay(ReadOnlyScriptingObjectOfType<Camera> self, const Vector3f* position)
{
    // Only x and y matter for the ray. A position of (100, 50, 7) is reduced to (100, 50), and z
    // is dropped.
    return self.GetReference().ScreenPointToRay(Vector2f(position->x, position->y));
}

ScriptingObject* Camera_Get_Custom_PropMain()
{
    // This is a static property, so there is no receiver. The camera is looked up again on each
    // call and nothing is cached here.
    return Scripting::ScriptingWrapperFor(FindMainCamera());
}

int32_t Camera_Get_Custom_PropAllCamerasCount()
{
    const RenderManager& manager = GetRenderManager();
    // Scripts size their array from this sum, so it must count the same two lists that
    // GetAllCameras writes out.
    return (int32_t)(manager.GetOnscreenCameras().size() + manager.GetOffscreenCameras().size());
}

int32_t Camera_CUSTOM_GetAllCameras(ScriptingArray* cameras)
{
    // Null is refused before the array's size is read.
    Scripting::RaiseIfNull(static_cast<void*>(cameras));
    const RenderManager& manager = GetRenderManager();
    const RenderManager::CameraContainer& onscreen = manager.GetOnscreenCameras();
    const RenderManager::CameraContainer& offscreen = manager.GetOffscreenCameras();
    const size_t count = onscreen.size() + offscreen.size();
    const size_t length = GetScriptingArraySize(cameras);
    // The capacity is tested before the first write, so an array that is too small is left
    // untouched. A larger one is accepted.
    if (length < count)
        Scripting::RaiseArgumentException(
            "Passed in array to fill with cameras is to small to hold the number of cameras. Use "
            "Camera.allCamerasCount to get the needed size.");
    size_t index = 0;
    // Onscreen cameras come first, then offscreen ones, with one index running across both lists.
    // With 2 onscreen, 1 offscreen and an array of 5, slots 0 and 1 are onscreen and slot 2 is
    // offscreen.
    for (const RenderManager::CameraContainer* list : {&onscreen, &offscreen})
        for (const PPtr<Camera>& camera : *list)
            Scripting::SetScriptingArrayObjectElementImpl(cameras, index++,
                                                          Scripting::ScriptingWrapperFor(Resolve(camera)));
    // Leftover slots are cleared, so a reused array does not keep references from an earlier call.
    // In the example above these are slots 3 and 4.
    for (; index < length; ++index)
        Scripting::SetScriptingArrayObjectElementImpl(cameras, index, nullptr);
    // The number of cameras is returned, not the array's length: 3 in the example. Callers should
    // read only that many slots.
    return (int32_t)count;
}

ScriptingObject* Camera_CUSTOM_INTERNAL_CALL_RaycastTry(ReadOnlyScriptingObjectOfType<Camera> self, const Ray* ray,
                                                        float distance, int32_t layerMask)
{
    // The layer mask comes from the camera; the argument is not read.
    Camera& camera = self.GetReference();
    // The raycast service is fetched through an interface that can be absent. That case gives
    // null, which a script cannot tell apart from a ray that hit nothing.
    IRaycast* raycast = GetRaycastInterface();
    if (raycast == nullptr || distance < kMinRaycastDistance)
        return nullptr;
    Ray normalized;
    // A ray without a usable direction ends as a miss and raises no exception.
    if (!NormalizedRay(*ray, normalized))
        return nullptr;
    RaycastHit hit;
    // The direction now has unit length, so the length of the script's own direction vector does
    // not scale the distance. The hit record is read only after a successful cast.
    if (!raycast->Raycast(normalized, distance, (int)RaycastMask(camera), hit))
        return nullptr;
    // The interface that made the hit also maps it to a GameObject, so the hit must go back to the
    // same one.
    return Scripting::ScriptingWrapperFor(raycast->GetGameObjectForRaycastHit(hit));
}

ScriptingObject* Camera_CUSTOM_INTERNAL_CALL_RaycastTry2D(ReadOnlyScriptingObjectOfType<Camera> self, const Ray* ray,
                                                          float distance, int32_t layerMask)
{
    // The layer mask comes from the camera; the argument is not read.
    Camera& camera = self.GetReference();
    // The 2D variant follows the same steps through its own interface. Either one may be absent
    // without affecting the other, and changes to the early exits should be made in both
    // functions.
    IPhysics2D* physics = GetIPhysics2D();
    if (physics == nullptr || distance < kMinRaycastDistance)
        return nullptr;
    Ray normalized;
    if (!NormalizedRay(*ray, normalized))
        return nullptr;
    RaycastHit2D hit;
    // The mask is built by the same helper as in the 3D cast, so both honour the camera's culling
    // and event masks and skip the ignored layer.
    if (!physics->Raycast(normalized, distance, (int)RaycastMask(camera), hit))
        return nullptr;
    return Scripting::ScriptingWrapperFor(physics->GetGameObjectForRaycastHit(hit));
}

// One line per binding yields a function and its key. METHOD is pasted into the function name and
// also turned into a string that joins the literal before it, so get_depth gives
// Register_KorvaEngine_Camera_get_depth and "KorvaEngine.Camera::get_depth". A misspelt METHOD
// still compiles but registers the wrong key.
#define KORVA_REGISTER(METHOD, FUNCTION) \
    void Register_KorvaEngine_Camera_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine.Camera::" #METHOD, (const void*)&FUNCTION); \
    }

// These lines only define functions, so their order has no effect, and a binding becomes reachable
// once its function is called. They take no semicolon because each expands to a complete
// definition.
KORVA_REGISTER(get_fieldOfView, Camera_Get_Custom_PropFieldOfView)
KORVA_REGISTER(set_fieldOfView, Camera_Set_Custom_PropFieldOfView)
KORVA_REGISTER(get_nearClipPlane, Camera_Get_Custom_PropNearClipPlane)
KORVA_REGISTER(get_farClipPlane, Camera_Get_Custom_PropFarClipPlane)
KORVA_REGISTER(get_orthographicSize, Camera_Get_Custom_PropOrthographicSize)
KORVA_REGISTER(set_orthographicSize, Camera_Set_Custom_PropOrthographicSize)
KORVA_REGISTER(get_orthographic, Camera_Get_Custom_PropOrthographic)
KORVA_REGISTER(set_orthographic, Camera_Set_Custom_PropOrthographic)
KORVA_REGISTER(set_transparencySortMode, Camera_Set_Custom_PropTransparencySortMode)
KORVA_REGISTER(get_depth, Camera_Get_Custom_PropDepth)
KORVA_REGISTER(get_aspect, Camera_Get_Custom_PropAspect)
KORVA_REGISTER(get_cullingMask, Camera_Get_Custom_PropCullingMask)
KORVA_REGISTER(get_eventMask, Camera_Get_Custom_PropEventMask)
KORVA_REGISTER(INTERNAL_get_rect, Camera_CUSTOM_INTERNAL_get_rect)
KORVA_REGISTER(INTERNAL_set_rect, Camera_CUSTOM_INTERNAL_set_rect)
KORVA_REGISTER(INTERNAL_get_pixelRect, Camera_CUSTOM_INTERNAL_get_pixelRect)
KORVA_REGISTER(get_pixelWidth, Camera_Get_Custom_PropPixelWidth)
KORVA_REGISTER(get_pixelHeight, Camera_Get_Custom_PropPixelHeight)
KORVA_REGISTER(get_targetTexture, Camera_Get_Custom_PropTargetTexture)
KORVA_REGISTER(INTERNAL_get_projectionMatrix, Camera_CUSTOM_INTERNAL_get_projectionMatrix)
KORVA_REGISTER(INTERNAL_set_projectionMatrix, Camera_CUSTOM_INTERNAL_set_projectionMatrix)
KORVA_REGISTER(INTERNAL_CALL_ResetProjectionMatrix, Camera_CUSTOM_INTERNAL_CALL_ResetProjectionMatrix)
KORVA_REGISTER(get_clearFlags, Camera_Get_Custom_PropClearFlags)
KORVA_REGISTER(INTERNAL_CALL_WorldToScreenPoint, Camera_CUSTOM_INTERNAL_CALL_WorldToScreenPoint)
KORVA_REGISTER(INTERNAL_CALL_ScreenToWorldPoint, Camera_CUSTOM_INTERNAL_CALL_ScreenToWorldPoint)
KORVA_REGISTER(INTERNAL_CALL_ScreenToViewportPoint, Camera_CUSTOM_INTERNAL_CALL_ScreenToViewportPoint)
KORVA_REGISTER(INTERNAL_CALL_ScreenPointToRay, Camera_CUSTOM_INTERNAL_CALL_ScreenPointToRay)
KORVA_REGISTER(get_main, Camera_Get_Custom_PropMain)
KORVA_REGISTER(get_allCamerasCount, Camera_Get_Custom_PropAllCamerasCount)
KORVA_REGISTER(GetAllCameras, Camera_CUSTOM_GetAllCameras)
KORVA_REGISTER(INTERNAL_CALL_RaycastTry, Camera_CUSTOM_INTERNAL_CALL_RaycastTry)
KORVA_REGISTER(INTERNAL_CALL_RaycastTry2D, Camera_CUSTOM_INTERNAL_CALL_RaycastTry2D)
#undef KORVA_REGISTER

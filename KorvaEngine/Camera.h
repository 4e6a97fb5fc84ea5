#pragma once

// KorvaEngine.Camera with its callbacks and enumerations, KorvaEngine.Light, and the texture classes a camera
// draws into.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
enum class CameraClearFlags : int32_t
{
    Skybox = 1,
    Color = 2,
    SolidColor = 2,
    Depth = 3,
    Nothing = 4
};

enum class TransparencySortMode : int32_t
{
    Default = 0,
    Perspective = 1,
    Orthographic = 2
};

enum class FilterMode : int32_t
{
    Point = 0,
    Bilinear = 1,
    Trilinear = 2
};

// The base of all textures: size and filtering. width and height are overridable (RenderTexture).
struct Texture : Object
{
    static BrannocClass* s_Class;

    int32_t width();
    int32_t height();
    void set_filterMode(FilterMode value);

    static int32_t Internal_GetWidth(Texture* texture);
    static int32_t Internal_GetHeight(Texture* texture);
};

struct RenderTexture : Texture
{
    static BrannocClass* s_Class;

    // The configured size.
    static int32_t Internal_GetWidth(RenderTexture* texture);
    static int32_t Internal_GetHeight(RenderTexture* texture);
};

struct Camera : Behaviour
{
    static BrannocClass* s_Class;
    // Camera.CameraCallback: Invoke(Camera cam), no result.
    static BrannocClass* s_CameraCallbackClass;

    // Scripts assign or combine handlers; the engine calls them through FireOnPreCull and its siblings.
    static BrannocDelegate* onPreCull;
    static BrannocDelegate* onPreRender;
    static BrannocDelegate* onPostRender;

    float fieldOfView();
    void set_fieldOfView(float value);
    float nearClipPlane();
    float farClipPlane();
    float orthographicSize();
    void set_orthographicSize(float value);
    bool orthographic();
    void set_orthographic(bool value);
    void set_transparencySortMode(TransparencySortMode value);
    float depth();
    float aspect();
    int32_t cullingMask();
    int32_t eventMask();
    Rect rect();
    void set_rect(const Rect& value);
    Rect pixelRect();
    int32_t pixelWidth();
    int32_t pixelHeight();
    Ref<RenderTexture> targetTexture();
    Matrix4x4 projectionMatrix();
    // The matrix becomes a custom one until ResetProjectionMatrix.
    void set_projectionMatrix(const Matrix4x4& value);
    void ResetProjectionMatrix() { INTERNAL_CALL_ResetProjectionMatrix(this); }
    CameraClearFlags clearFlags();

    Vector3 WorldToScreenPoint(const Vector3& position);
    Vector3 ScreenToWorldPoint(const Vector3& position);
    Vector3 ScreenToViewportPoint(const Vector3& position);
    Ray ScreenPointToRay(const Vector3& position);

    // The camera of the first enabled game object tagged "MainCamera", or null.
    static Ref<Camera> main();
    static int32_t allCamerasCount();
    // Fills the array (screen cameras by depth, then texture cameras, null after them) and returns the count.
    static int32_t GetAllCameras(BrannocArray* cameras);

    // The game object hit within the camera's culling and event masks; layerMask is not used.
    Ref<GameObject> RaycastTry(const Ray& ray, float distance, int32_t layerMask);
    Ref<GameObject> RaycastTry2D(const Ray& ray, float distance, int32_t layerMask);

    // Called by the engine for every camera; each invokes its field's handlers with cam when there are any.
    static void FireOnPreCull(Camera* cam);
    static void FireOnPreRender(Camera* cam);
    static void FireOnPostRender(Camera* cam);

    // The internal calls of the value-type members.
    void INTERNAL_get_rect(Rect* value);
    void INTERNAL_set_rect(Rect* value);
    void INTERNAL_get_pixelRect(Rect* value);
    void INTERNAL_get_projectionMatrix(Matrix4x4* value);
    void INTERNAL_set_projectionMatrix(Matrix4x4* value);
    static void INTERNAL_CALL_ResetProjectionMatrix(Camera* self);
    static Vector3 INTERNAL_CALL_WorldToScreenPoint(Camera* self, Vector3* position);
    static Vector3 INTERNAL_CALL_ScreenToWorldPoint(Camera* self, Vector3* position);
    static Vector3 INTERNAL_CALL_ScreenToViewportPoint(Camera* self, Vector3* position);
    static Ray INTERNAL_CALL_ScreenPointToRay(Camera* self, Vector3* position);
    static Ref<GameObject> INTERNAL_CALL_RaycastTry(Camera* self, Ray* ray, float distance, int32_t layerMask);
    static Ref<GameObject> INTERNAL_CALL_RaycastTry2D(Camera* self, Ray* ray, float distance, int32_t layerMask);
};

struct Light : Behaviour
{
    static BrannocClass* s_Class;

    // Setting the colour also updates the light's final colour.
    Color color();
    void set_color(const Color& value);

    void INTERNAL_get_color(Color* value);
    void INTERNAL_set_color(Color* value);
};

void RegisterCamera(BrannocImage* image);
}

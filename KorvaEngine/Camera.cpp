/*
 * Gives native code the script API of cameras and lights, and lets the engine raise the camera
 * events that scripts subscribe to. Properties and conversions go to the engine through internal
 * calls, with value types such as Rect or Ray handed over by pointer and copied first when the
 * caller's value is const. Events run the other way: a Fire method, reached natively or through
 * its thunk, reads a static delegate field and invokes its handlers. RegisterCamera binds those
 * same fields and thunks to the script class, so scripts and native code share one set of
 * handlers.
 */
#include "KorvaEngine/Camera.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Texture::s_Class = nullptr;
BrannocClass* RenderTexture::s_Class = nullptr;
BrannocClass* Camera::s_Class = nullptr;
BrannocClass* Camera::s_CameraCallbackClass = nullptr;
BrannocClass* Light::s_Class = nullptr;
BrannocDelegate* Camera::onPreCull = nullptr;
BrannocDelegate* Camera::onPreRender = nullptr;
BrannocDelegate* Camera::onPostRender = nullptr;

namespace
{
// The delegate arrives as a copy of the field's pointer, so a handler that assigns the field does
// not change which delegate this call is invoking.
void FireCallback(BrannocDelegate* handlers, Camera* cam)
{
    if (handlers == nullptr)
        return;
    // A camera is a reference type, so its object pointer is itself the argument; a value type
    // would need the address of its value here.
    void* args[] = {cam};
    brannoc::InvokeDelegate(handlers, args);
}
}

// Property calls without arguments of the camera, one slot per signature.
#define KORVA_CAMERA_GETTER(NAME, TYPE) \
    TYPE Camera::NAME() \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return CallInternal<TYPE (*)(Camera*)>(slot, "KorvaEngine.Camera::get_" #NAME "()", this); \
    }

// The name serves both as the method and as part of the text: fieldOfView defines
// Camera::fieldOfView and calls "KorvaEngine.Camera::get_fieldOfView()". Boolean and enum
// properties are written out separately because their results need a conversion.
KORVA_CAMERA_GETTER(fieldOfView, float)
KORVA_CAMERA_GETTER(nearClipPlane, float)
KORVA_CAMERA_GETTER(farClipPlane, float)
KORVA_CAMERA_GETTER(orthographicSize, float)
KORVA_CAMERA_GETTER(depth, float)
KORVA_CAMERA_GETTER(aspect, float)
KORVA_CAMERA_GETTER(cullingMask, int32_t)
KORVA_CAMERA_GETTER(eventMask, int32_t)
KORVA_CAMERA_GETTER(pixelWidth, int32_t)
KORVA_CAMERA_GETTER(pixelHeight, int32_t)
#undef KORVA_CAMERA_GETTER

void Camera::set_fieldOfView(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Camera*, float)>(slot, "KorvaEngine.Camera::set_fieldOfView(System.Single)", this, value);
}

void Camera::set_orthographicSize(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Camera*, float)>(slot, "KorvaEngine.Camera::set_orthographicSize(System.Single)", this,
                                           value);
}

bool Camera::orthographic()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Camera*)>(slot, "KorvaEngine.Camera::get_orthographic()", this) != 0;
}

void Camera::set_orthographic(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Camera*, uint8_t)>(slot, "KorvaEngine.Camera::set_orthographic(System.Boolean)", this,
                                             uint8_t(value ? 1 : 0));
}

// The text names the enum type while the value itself travels as its underlying int32_t.
void Camera::set_transparencySortMode(TransparencySortMode value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Camera*, int32_t)>(
        slot, "KorvaEngine.Camera::set_transparencySortMode(KorvaEngine.TransparencySortMode)", this, int32_t(value));
}

CameraClearFlags Camera::clearFlags()
{
    static std::atomic<void*> slot{nullptr};
    // The integer is converted without a range check, so a value outside the enumerators passes
    // through unchanged.
    return CameraClearFlags(CallInternal<int32_t (*)(Camera*)>(slot, "KorvaEngine.Camera::get_clearFlags()", this));
}

Ref<RenderTexture> Camera::targetTexture()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<RenderTexture>(
        CallInternal<BrannocObject* (*)(Camera*)>(slot, "KorvaEngine.Camera::get_targetTexture()", this));
}

// TYPE is pasted into the text after "KorvaEngine.", so it has to be the plain class name:
// get_rect with Rect gives "KorvaEngine.Camera::INTERNAL_get_rect(KorvaEngine.Rect&)". The "&" in
// the text corresponds to the pointer parameter.
#define KORVA_CAMERA_VALUE_CALL(NAME, TYPE) \
    void Camera::INTERNAL_##NAME(TYPE* value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(Camera*, TYPE*)>(slot, "KorvaEngine.Camera::INTERNAL_" #NAME "(KorvaEngine." #TYPE "&)", \
                                               this, value); \
    }

KORVA_CAMERA_VALUE_CALL(get_rect, Rect)
KORVA_CAMERA_VALUE_CALL(set_rect, Rect)
KORVA_CAMERA_VALUE_CALL(get_pixelRect, Rect)
KORVA_CAMERA_VALUE_CALL(get_projectionMatrix, Matrix4x4)
KORVA_CAMERA_VALUE_CALL(set_projectionMatrix, Matrix4x4)
#undef KORVA_CAMERA_VALUE_CALL

Rect Camera::rect()
{
    // The result comes back through the pointer, so the local is storage for the call to fill. The
    // other value-type getters work the same way.
    Rect value;
    INTERNAL_get_rect(&value);
    return value;
}

void Camera::set_rect(const Rect& value)
{
    // The internal call takes a non-const pointer. The copy satisfies that and keeps any write
    // through it away from the caller's value.
    Rect copy = value;
    INTERNAL_set_rect(&copy);
}

Rect Camera::pixelRect()
{
    Rect value;
    INTERNAL_get_pixelRect(&value);
    return value;
}

Matrix4x4 Camera::projectionMatrix()
{
    Matrix4x4 value;
    INTERNAL_get_projectionMatrix(&value);
    return value;
}

void Camera::set_projectionMatrix(const Matrix4x4& value)
{
    Matrix4x4 copy = value;
    INTERNAL_set_projectionMatrix(&copy);
}

// Calls of the INTERNAL_CALL_ form are static, so the camera is an ordinary first argument and is
// also listed in the signature text.
void Camera::INTERNAL_CALL_ResetProjectionMatrix(Camera* self)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Camera*)>(
        slot, "KorvaEngine.Camera::INTERNAL_CALL_ResetProjectionMatrix(KorvaEngine.Camera)", self);
}

// Defines two methods per name: the static internal call, and the public method that copies
// position and forwards to it. ScreenPointToRay shows why RESULT is a parameter, since it returns
// a Ray where the others return a Vector3. These results come back by value, unlike those of the
// INTERNAL_get_ calls.
#define KORVA_CAMERA_POINT_CALL(NAME, RESULT) \
    RESULT Camera::INTERNAL_CALL_##NAME(Camera* self, Vector3* position) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return CallInternal<RESULT (*)(Camera*, Vector3*)>( \
            slot, "KorvaEngine.Camera::INTERNAL_CALL_" #NAME "(KorvaEngine.Camera,KorvaEngine.Vector3&)", self, \
            position); \
    } \
    RESULT Camera::NAME(const Vector3& position) \
    { \
        Vector3 copy = position; \
        return INTERNAL_CALL_##NAME(this, &copy); \
    }

KORVA_CAMERA_POINT_CALL(WorldToScreenPoint, Vector3)
KORVA_CAMERA_POINT_CALL(ScreenToWorldPoint, Vector3)
KORVA_CAMERA_POINT_CALL(ScreenToViewportPoint, Vector3)
KORVA_CAMERA_POINT_CALL(ScreenPointToRay, Ray)
#undef KORVA_CAMERA_POINT_CALL

Ref<Camera> Camera::main()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Camera>(CallInternal<BrannocObject* (*)()>(slot, "KorvaEngine.Camera::get_main()"));
}

int32_t Camera::allCamerasCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.Camera::get_allCamerasCount()");
}

// The caller allocates the array and the call writes into it, so the result is a count of cameras
// and not a new array.
int32_t Camera::GetAllCameras(BrannocArray* cameras)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(BrannocArray*)>(slot, "KorvaEngine.Camera::GetAllCameras(KorvaEngine.Camera[])",
                                                    cameras);
}

// layerMask is still passed because the signature ends in System.Int32; leaving it out would make
// the pointer type disagree with the text.
Ref<GameObject> Camera::INTERNAL_CALL_RaycastTry(Camera* self, Ray* ray, float distance, int32_t layerMask)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<GameObject>(CallInternal<BrannocObject* (*)(Camera*, Ray*, float, int32_t)>(
        slot,
        "KorvaEngine.Camera::INTERNAL_CALL_RaycastTry(KorvaEngine.Camera,KorvaEngine.Ray&,System.Single,System.Int32)",
        self, ray, distance, layerMask));
}

Ref<GameObject> Camera::INTERNAL_CALL_RaycastTry2D(Camera* self, Ray* ray, float distance, int32_t layerMask)
{
    static std::atomic<void*> slot{nullptr};
    // The two adjacent literals join into one signature, so no space or comma may be lost or added
    // at the seam.
    return RefOf<GameObject>(CallInternal<BrannocObject* (*)(Camera*, Ray*, float, int32_t)>(
        slot,
        "KorvaEngine.Camera::INTERNAL_CALL_RaycastTry2D(KorvaEngine.Camera,KorvaEngine.Ray&,System.Single,"
        "System.Int32)",
        self, ray, distance, layerMask));
}

// The ray is copied for the same reason as the rectangle in set_rect; distance and layerMask go
// through unchanged.
Ref<GameObject> Camera::RaycastTry(const Ray& ray, float distance, int32_t layerMask)
{
    Ray copy = ray;
    return INTERNAL_CALL_RaycastTry(this, &copy, distance, layerMask);
}

Ref<GameObject> Camera::RaycastTry2D(const Ray& ray, float distance, int32_t layerMask)
{
    Ray copy = ray;
    return INTERNAL_CALL_RaycastTry2D(this, &copy, distance, layerMask);
}

// The engine may call this for a camera whether or not a script has subscribed; an empty field
// ends in the null test of FireCallback.
void Camera::FireOnPreCull(Camera* cam)
{
    FireCallback(onPreCull, cam);
}

void Camera::FireOnPreRender(Camera* cam)
{
    FireCallback(onPreRender, cam);
}

void Camera::FireOnPostRender(Camera* cam)
{
    FireCallback(onPostRender, cam);
}

void Light::INTERNAL_get_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Light*, Color*)>(slot, "KorvaEngine.Light::INTERNAL_get_color(KorvaEngine.Color&)", this,
                                           value);
}

void Light::INTERNAL_set_color(Color* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Light*, Color*)>(slot, "KorvaEngine.Light::INTERNAL_set_color(KorvaEngine.Color&)", this,
                                           value);
}

Color Light::color()
{
    Color value;
    INTERNAL_get_color(&value);
    return value;
}

void Light::set_color(const Color& value)
{
    // Copied because INTERNAL_set_color wants a non-const pointer.
    Color copy = value;
    INTERNAL_set_color(&copy);
}

namespace
{
// The events are static methods taking the camera as their only parameter, so the thunk ignores
// the instance and reads args[0]. NAME also forms the thunk's name, which the method table in
// RegisterCamera refers to.
#define KORVA_FIRE_THUNK(NAME) \
    BrannocObject* NAME##Thunk(BrannocObject*, void** args) \
    { \
        Camera::NAME(static_cast<Camera*>(args[0])); \
        return nullptr; \
    }
KORVA_FIRE_THUNK(FireOnPreCull)
KORVA_FIRE_THUNK(FireOnPreRender)
KORVA_FIRE_THUNK(FireOnPostRender)
#undef KORVA_FIRE_THUNK

}

// Parents have to exist before their children: Object and Behaviour are expected to be defined
// already, and Texture is defined ahead of RenderTexture.
void RegisterCamera(BrannocImage* image)
{
    Texture::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Texture", .parent = Object::s_Class});
    RenderTexture::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "RenderTexture", .parent = Texture::s_Class});
    Camera::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Camera", .parent = Behaviour::s_Class, .flags = brannoc::kClassSealed});
    Light::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Light", .parent = Behaviour::s_Class, .flags = brannoc::kClassSealed});
    DefineEnum(image, "CameraClearFlags");
    DefineEnum(image, "TransparencySortMode");

    // The callback's parameter is a Camera, so the delegate class can only be defined once the
    // camera class exists.
    BrannocType* cameraType = brannoc_class_get_type(Camera::s_Class);
    Camera::s_CameraCallbackClass =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "Camera/CameraCallback", nullptr, {cameraType});
    BrannocType* callbackType = brannoc_class_get_type(Camera::s_CameraCallbackClass);
    // Each script field is backed by the address of the C++ static. A handler assigned by a script
    // is therefore the one the Fire methods read, with nothing to synchronise.
    const std::pair<const char*, BrannocDelegate**> fields[] = {
        {"onPreCull", &Camera::onPreCull}, {"onPreRender", &Camera::onPreRender}, {"onPostRender", &Camera::onPostRender}};
    for (const auto& [name, address] : fields)
        brannoc::AddField(Camera::s_Class, {.name = name,
                                            .type = callbackType,
                                            .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                                            .staticAddress = address});
    // The single camera parameter declared for these methods is what fills the args[0] that the
    // thunks read.
    const std::pair<const char*, brannoc::MethodThunk> methods[] = {{"FireOnPreCull", &FireOnPreCullThunk},
                                                                    {"FireOnPreRender", &FireOnPreRenderThunk},
                                                                    {"FireOnPostRender", &FireOnPostRenderThunk}};
    for (const auto& [name, thunk] : methods)
        brannoc::AddMethod(Camera::s_Class,
                           {.name = name, .thunk = thunk, .parameters = {cameraType}, .flags = brannoc::kMethodStatic});
}
}

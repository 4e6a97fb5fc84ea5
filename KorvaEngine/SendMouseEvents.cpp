/*
 * Turns the mouse position and the state of button 0 into messages on the game objects under the
 * pointer. DoSendMouseEvents rebuilds the current hit of three channels by walking the cameras,
 * then hands each channel to SendEvents, which compares it with the stored press and the stored
 * previous hit to choose the messages. Those hits live in script arrays reached through static
 * slots, so they persist between calls and are shared with the script fields that
 * RegisterSendMouseEvents defines. Registration has to come first, because the arrays are created
 * from HitInfo::s_Class.
 */
#include "KorvaEngine/SendMouseEvents.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Ref.h"

namespace KorvaEngine
{
BrannocClass* SendMouseEvents::s_Class = nullptr;
BrannocClass* SendMouseEvents::HitInfo::s_Class = nullptr;

namespace
{
// The statics' script references, where the collector sees them: the hit arrays (HitInfo[3] each) in the order
// last, mouse-down, current, then the camera buffer.
enum
{
    // Values 0 to 2 are also used as plain indices when the script fields are registered, so this
    // order has to match kArrayNames there.
    kMouseEventsLast = 0,
    kMouseEventsDown = 1,
    kMouseEventsCurrent = 2,
    kMouseEventsCamerasSlot = 3,
    kMouseEventsSlotCount = 4
};
// Two levels of pointer: the entry is the address of a static slot, and the slot holds the script
// object. A null entry means no slot yet, while a null slot means no object yet.
BrannocObject** gMouseEventsSlots[kMouseEventsSlotCount] = {};

void MouseEventsAllocateSlots()
{
    for (BrannocObject**& slot : gMouseEventsSlots)
        slot = brannoc::AllocateStaticSlot();
}

// Tests the two levels in turn, since the slot must exist before it can be dereferenced. Slot 0
// stands for the whole set, because the slots are allocated together and the static constructor
// fills the three hit arrays together.
void MouseEventsEnsureStatics()
{
    if (gMouseEventsSlots[0] == nullptr)
        MouseEventsAllocateSlots();
    if (*gMouseEventsSlots[0] == nullptr)
        SendMouseEvents::StaticConstructor();
}

// Returns a reference into the script array itself, so assigning through it changes the stored
// hit. The element size passed here must equal the size registered for the HitInfo value type. The
// channel is expected to be 0 to 2, as the arrays hold three entries.
SendMouseEvents::HitInfo& MouseEventsEntry(int array, int32_t channel)
{
    MouseEventsEnsureStatics();
    BrannocArray* hits = static_cast<BrannocArray*>(*gMouseEventsSlots[array]);
    return *reinterpret_cast<SendMouseEvents::HitInfo*>(
        brannoc_array_addr_with_size(hits, int32_t(sizeof(SendMouseEvents::HitInfo)), uintptr_t(channel)));
}

// Hands back a copy, so a hit that was read earlier keeps its value when the array entry is
// overwritten later, as SendEvents does with the pressed hit.
SendMouseEvents::HitInfo MouseEventsGet(int array, int32_t channel)
{
    return MouseEventsEntry(array, channel);
}

void MouseEventsSet(int array, int32_t channel, const SendMouseEvents::HitInfo& hit)
{
    MouseEventsEntry(array, channel) = hit;
}

// The null test comes first so that IsNativeObjectAlive sees a real wrapper. A wrapper can be
// non-null while its engine object is already destroyed, which is why a pointer test alone is not
// enough.
bool MouseEventsAlive(const Object* object)
{
    return object != nullptr && IsNativeObjectAlive(object);
}
} // namespace

SendMouseEvents::HitInfo::operator bool() const
{
    return MouseEventsAlive(target) && MouseEventsAlive(camera);
}

// Dereferences target without a test, so callers check the hit with operator bool first.
// DontRequireReceiver lets objects without a handler for the message be hit without an error.
void SendMouseEvents::HitInfo::SendMessage(const char* name) const
{
    target->SendMessage(name, nullptr, SendMessageOptions::DontRequireReceiver);
}

// The camera counts as well as the object: the same object seen through another camera is a
// different hit, which leads SendEvents to send exit and enter.
bool SendMouseEvents::HitInfo::Compare(const HitInfo& lhs, const HitInfo& rhs)
{
    return CompareBaseObjects(lhs.target, rhs.target) && CompareBaseObjects(lhs.camera, rhs.camera);
}

// Can run before or after the slots exist and allocates them only when missing. Running it again
// replaces the three arrays, which forgets the stored press and hover, and drops the camera buffer
// so that the next DoSendMouseEvents makes a new one.
void SendMouseEvents::StaticConstructor()
{
    if (gMouseEventsSlots[0] == nullptr)
        MouseEventsAllocateSlots();
    for (int array : {kMouseEventsLast, kMouseEventsDown, kMouseEventsCurrent})
        *gMouseEventsSlots[array] = brannoc_array_new(brannoc_domain_get(), HitInfo::s_Class, 3);
    *gMouseEventsSlots[kMouseEventsCamerasSlot] = nullptr;
}

SendMouseEvents::HitInfo SendMouseEvents::LastHit(int32_t i)
{
    return MouseEventsGet(kMouseEventsLast, i);
}

SendMouseEvents::HitInfo SendMouseEvents::MouseDownHit(int32_t i)
{
    return MouseEventsGet(kMouseEventsDown, i);
}

SendMouseEvents::HitInfo SendMouseEvents::CurrentHit(int32_t i)
{
    return MouseEventsGet(kMouseEventsCurrent, i);
}

BrannocArray* SendMouseEvents::Cameras()
{
    MouseEventsEnsureStatics();
    return static_cast<BrannocArray*>(*gMouseEventsSlots[kMouseEventsCamerasSlot]);
}

// Works in two phases: first the current hits are worked out for the three channels, then the
// messages go out. Handlers therefore run after the camera walk is finished.
void SendMouseEvents::DoSendMouseEvents(int32_t mouseUsed, int32_t skipRTCameras)
{
    MouseEventsEnsureStatics();
    const Vector3 mouse = Input::mousePosition();
    const int32_t count = Camera::allCamerasCount();
    BrannocArray* cameras = Cameras();
    // The buffer is kept between calls and replaced only when its length differs from the camera
    // count, for example when a fourth camera joins three. The max keeps a negative count from
    // turning into a huge unsigned length.
    if (cameras == nullptr || int32_t(brannoc_array_length(cameras)) != count)
    {
        cameras = brannoc_array_new(brannoc_domain_get(), Camera::s_Class, uintptr_t(std::max(count, 0)));
        *gMouseEventsSlots[kMouseEventsCamerasSlot] = cameras;
    }
    Camera::GetAllCameras(cameras);
    // Clearing comes before the mouseUsed test. When the mouse is already used, the channels stay
    // empty, so objects hovered before still get OnMouseExit below.
    for (int32_t i = 0; i < 3; ++i)
        MouseEventsSet(kMouseEventsCurrent, i, HitInfo());

    if (mouseUsed == 0)
    {
        const uintptr_t length = brannoc_array_length(cameras);
        // Cameras later in the array can overwrite what earlier ones stored, so the last camera to
        // write a channel decides its hit.
        for (uintptr_t c = 0; c < length; ++c)
        {
            Camera* camera =
                *reinterpret_cast<Camera**>(brannoc_array_addr_with_size(cameras, int32_t(sizeof(Camera*)), c));
            if (!MouseEventsAlive(camera))
                continue;
            // Cameras that render to a texture are left out when the caller asks, since their
            // picture is not directly under the pointer on screen.
            if (skipRTCameras != 0 && camera->targetTexture())
                continue;
            if (!camera->pixelRect().Contains(mouse))
                continue;

            Ref<GUILayer> layer = camera->gameObject()->GetComponent<GUILayer>();
            // A camera with a GUI layer writes its result even on a miss, and the empty hit then
            // erases a GUI hit from an earlier camera. A camera without the layer leaves the
            // channel as it was.
            if (layer)
            {
                Ref<GUIElement> element = layer->HitTest(mouse);
                HitInfo hit;
                if (element)
                {
                    hit.target = element->gameObject().Get();
                    hit.camera = camera;
                }
                MouseEventsSet(kMouseEventsCurrent, m_HitIndexGUI, hit);
            }

            // Placed after the GUI test on purpose of order: a zero event mask turns off the two
            // physics channels for this camera but not its GUI channel.
            if (camera->eventMask() == 0)
                continue;
            const Ray ray = camera->ScreenPointToRay(mouse);
            const float dz = ray.direction().z;
            // Stretches the clip depth by the slant of the ray. With near 0, far 1000 and dz 0.5
            // the length is 2000; fabs gives the same for dz -0.5. A dz near zero would make the
            // division blow up, so the ray is made unlimited instead.
            const float distance = Mathf::Approximately(0.0f, dz)
                                       ? std::numeric_limits<float>::infinity()
                                       : std::fabs((camera->farClipPlane() - camera->nearClipPlane()) / dz);
            // A layer must be set in both masks to be hit: culling 0110 and event 0011 leave 0010.
            const int32_t mask = camera->cullingMask() & camera->eventMask();
            const CameraClearFlags clear = camera->clearFlags();
            // Clearing to a skybox or a solid colour paints over what earlier cameras drew, so
            // their hits must not show through. With other clear flags the earlier picture
            // remains, and so does the earlier hit on a miss.
            const bool hides = clear == CameraClearFlags::Skybox || clear == CameraClearFlags::SolidColor;
            for (int32_t channel : {m_HitIndexPhysics3D, m_HitIndexPhysics2D})
            {
                Ref<GameObject> hitObject = channel == m_HitIndexPhysics3D ? camera->RaycastTry(ray, distance, mask)
                                                                           : camera->RaycastTry2D(ray, distance, mask);
                if (hitObject)
                {
                    HitInfo hit;
                    hit.target = hitObject.Get();
                    hit.camera = camera;
                    MouseEventsSet(kMouseEventsCurrent, channel, hit);
                }
                else if (hides)
                    MouseEventsSet(kMouseEventsCurrent, channel, HitInfo());
            }
        }
    }
    // Runs for empty channels too, because SendEvents still has to report releases, drags and
    // exits for objects no longer under the pointer.
    for (int32_t i = 0; i < 3; ++i)
        SendEvents(i, CurrentHit(i));
}

// Handles one channel in two independent parts: the button part works against the stored press,
// the hover part against the stored previous hit. Both can send messages in the same call.
void SendMouseEvents::SendEvents(int32_t i, const HitInfo& hit)
{
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
    // A press is remembered only when it lands on a live hit. It is stored before OnMouseDown goes
    // out, so the handler already finds it in the array.
    if (down)
    {
        if (hit)
        {
            MouseEventsSet(kMouseEventsDown, i, hit);
            hit.SendMessage("OnMouseDown");
        }
    }
    else if (!held)
    {
        // This branch runs whenever the button is up, not just on the release. Emptying the stored
        // press at the end is what limits OnMouseUp to one per press.
        const HitInfo pressed = MouseDownHit(i);
        if (pressed)
        {
            // The button message requires the release to be on the same target and camera as the
            // press, and it precedes OnMouseUp. OnMouseUp goes to the pressed object wherever the
            // pointer is now.
            if (HitInfo::Compare(hit, pressed))
                pressed.SendMessage("OnMouseUpAsButton");
            pressed.SendMessage("OnMouseUp");
            MouseEventsSet(kMouseEventsDown, i, HitInfo());
        }
    }
    else
    {
        // Drag follows the pressed object, even when the pointer has left it.
        const HitInfo pressed = MouseDownHit(i);
        if (pressed)
            pressed.SendMessage("OnMouseDrag");
    }

    const HitInfo last = LastHit(i);
    if (HitInfo::Compare(hit, last))
    {
        if (hit)
            hit.SendMessage("OnMouseOver");
    }
    else
    {
        // The old object hears OnMouseExit before the new one hears OnMouseEnter. If the old one
        // was destroyed meanwhile, the test fails and no exit is sent.
        if (last)
            last.SendMessage("OnMouseExit");
        if (hit)
        {
            hit.SendMessage("OnMouseEnter");
            hit.SendMessage("OnMouseOver");
        }
    }
    // Stored even when empty, so that moving off an object reports its exit once and returning to
    // it reports a new enter.
    MouseEventsSet(kMouseEventsLast, i, hit);
}

namespace
{
// Integer arguments arrive as pointers to their values, and the null result stands for a method
// that returns nothing.
BrannocObject* MouseEventsDoSendThunk(BrannocObject*, void** args)
{
    SendMouseEvents::DoSendMouseEvents(*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1]));
    return nullptr;
}

BrannocObject* MouseEventsSendEventsThunk(BrannocObject*, void** args)
{
    SendMouseEvents::SendEvents(*static_cast<int32_t*>(args[0]), *static_cast<SendMouseEvents::HitInfo*>(args[1]));
    return nullptr;
}

BrannocObject* MouseEventsStaticConstructorThunk(BrannocObject*, void**)
{
    SendMouseEvents::StaticConstructor();
    return nullptr;
}

// The instance arrives boxed and is unboxed first. The converted name is held in a local so that
// its characters outlive the call.
BrannocObject* MouseEventsHitSendMessageThunk(BrannocObject* self, void** args)
{
    const SendMouseEvents::HitInfo& hit = brannoc::Unbox<SendMouseEvents::HitInfo>(self);
    const std::string name = brannoc::ToUTF8(static_cast<BrannocString*>(args[0]));
    hit.SendMessage(name.c_str());
    return nullptr;
}

BrannocObject* MouseEventsHitCompareThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(SendMouseEvents::HitInfo::Compare(*static_cast<SendMouseEvents::HitInfo*>(args[0]),
                                                              *static_cast<SendMouseEvents::HitInfo*>(args[1])));
}

BrannocObject* MouseEventsHitToBoolThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(bool(*static_cast<SendMouseEvents::HitInfo*>(args[0])));
}

// The hit-index constants' values, for the literal fields.
const int32_t kMouseEventsHitIndices[3] = {SendMouseEvents::m_HitIndexGUI, SendMouseEvents::m_HitIndexPhysics3D,
                                           SendMouseEvents::m_HitIndexPhysics2D};
} // namespace

// Needs GameObject and Camera registered beforehand, since their s_Class values become field
// types. HitInfo is defined before the array type built from it.
void RegisterSendMouseEvents(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    SendMouseEvents::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "SendMouseEvents", .flags = brannoc::kClassSealed});
    BrannocClass* k = SendMouseEvents::s_Class;

    typedef SendMouseEvents::HitInfo HitInfo;
    // Size, alignment and the field offsets below come from the C++ struct, so native and script
    // code read the same bytes.
    HitInfo::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                    .name = "SendMouseEvents/HitInfo",
                                                    .flags = brannoc::kClassValueType,
                                                    .size = sizeof(HitInfo),
                                                    .alignment = alignof(HitInfo)});
    BrannocClass* hitClass = HitInfo::s_Class;
    BrannocType* hitType = brannoc_class_get_type(hitClass);
    brannoc::AddField(hitClass, {.name = "target",
                                 .type = brannoc_class_get_type(GameObject::s_Class),
                                 .offset = offsetof(HitInfo, target)});
    brannoc::AddField(hitClass, {.name = "camera",
                                 .type = brannoc_class_get_type(Camera::s_Class),
                                 .offset = offsetof(HitInfo, camera)});
    brannoc::AddMethod(hitClass,
                       {.name = "SendMessage", .thunk = &MouseEventsHitSendMessageThunk, .parameters = {stringType}});
    brannoc::AddMethod(hitClass, {.name = "Compare",
                                  .thunk = &MouseEventsHitCompareThunk,
                                  .returnType = boolType,
                                  .parameters = {hitType, hitType},
                                  .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(hitClass, {.name = "op_Implicit",
                                  .thunk = &MouseEventsHitToBoolThunk,
                                  .returnType = boolType,
                                  .parameters = {hitType},
                                  .flags = brannoc::kMethodStatic});

    const char* const kIndexNames[3] = {"m_HitIndexGUI", "m_HitIndexPhysics3D", "m_HitIndexPhysics2D"};
    for (int i = 0; i < 3; ++i)
        brannoc::AddField(k, {.name = kIndexNames[i],
                              .type = intType,
                              .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC | BRANNOC_FIELD_LITERAL,
                              .staticAddress = const_cast<int32_t*>(&kMouseEventsHitIndices[i])});
    // Slots must exist before the fields take their addresses. StaticConstructor at the end finds
    // them allocated and fills those same slots; allocating again would leave the fields pointing
    // at abandoned ones.
    MouseEventsAllocateSlots();
    BrannocType* hitArrayType = brannoc_class_get_type(brannoc_array_class_get(hitClass, 1));
    const char* const kArrayNames[3] = {"m_LastHit", "m_MouseDownHit", "m_CurrentHit"};
    for (int i = 0; i < 3; ++i)
        brannoc::AddField(k, {.name = kArrayNames[i],
                              .type = hitArrayType,
                              .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                              .staticAddress = gMouseEventsSlots[i]});
    brannoc::AddField(k, {.name = "m_Cameras",
                          .type = brannoc_class_get_type(brannoc_array_class_get(Camera::s_Class, 1)),
                          .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                          .staticAddress = gMouseEventsSlots[kMouseEventsCamerasSlot]});

    brannoc::AddMethod(k,
                       {.name = ".cctor", .thunk = &MouseEventsStaticConstructorThunk, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(k, {.name = "DoSendMouseEvents",
                           .thunk = &MouseEventsDoSendThunk,
                           .parameters = {intType, intType},
                           .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(k, {.name = "SendEvents",
                           .thunk = &MouseEventsSendEventsThunk,
                           .parameters = {intType, hitType},
                           .flags = brannoc::kMethodStatic});
    // The class's statics exist from the start, as after its static constructor.
    SendMouseEvents::StaticConstructor();
}
}

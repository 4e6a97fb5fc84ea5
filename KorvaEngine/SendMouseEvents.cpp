#include "KorvaEngine/SendMouseEvents.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvaEngine/GUIElement.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Ref.h"

namespace KorvaEngine
{
BrannocClass* SendMouseEvents::s_Class = nullptr;

namespace
{
// The script references of the statics, where the collector sees them: per array (last, mouse-down, current) and
// channel a target slot and a camera slot, then the camera buffer.
enum
{
    kMouseEventsLast = 0,
    kMouseEventsDown = 1,
    kMouseEventsCurrent = 2,
    kMouseEventsCamerasSlot = 18,
    kMouseEventsSlotCount = 19
};
BrannocObject** gMouseEventsSlots[kMouseEventsSlotCount] = {};

void MouseEventsEnsureStatics()
{
    if (gMouseEventsSlots[0] == nullptr)
        SendMouseEvents::StaticConstructor();
}

SendMouseEvents::HitInfo MouseEventsGet(int array, int32_t channel)
{
    MouseEventsEnsureStatics();
    SendMouseEvents::HitInfo hit;
    hit.target = static_cast<GameObject*>(*gMouseEventsSlots[array * 6 + channel * 2]);
    hit.camera = static_cast<Camera*>(*gMouseEventsSlots[array * 6 + channel * 2 + 1]);
    return hit;
}

void MouseEventsSet(int array, int32_t channel, const SendMouseEvents::HitInfo& hit)
{
    MouseEventsEnsureStatics();
    *gMouseEventsSlots[array * 6 + channel * 2] = hit.target;
    *gMouseEventsSlots[array * 6 + channel * 2 + 1] = hit.camera;
}

bool MouseEventsAlive(const Object* object)
{
    return object != nullptr && IsNativeObjectAlive(object);
}
} // namespace

SendMouseEvents::HitInfo::operator bool() const
{
    return MouseEventsAlive(target) && MouseEventsAlive(camera);
}

void SendMouseEvents::HitInfo::SendMessage(const char* name) const
{
    target->SendMessage(name, nullptr, SendMessageOptions::DontRequireReceiver);
}

bool SendMouseEvents::HitInfo::Compare(const HitInfo& lhs, const HitInfo& rhs)
{
    return CompareBaseObjects(lhs.target, rhs.target) && CompareBaseObjects(lhs.camera, rhs.camera);
}

void SendMouseEvents::StaticConstructor()
{
    for (BrannocObject**& slot : gMouseEventsSlots)
    {
        if (slot == nullptr)
            slot = brannoc::AllocateStaticSlot();
        *slot = nullptr;
    }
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

void SendMouseEvents::DoSendMouseEvents(int32_t mouseUsed, int32_t skipRTCameras)
{
    MouseEventsEnsureStatics();
    const Vector3 mouse = Input::mousePosition();
    const int32_t count = Camera::allCamerasCount();
    BrannocArray* cameras = Cameras();
    if (cameras == nullptr || int32_t(brannoc_array_length(cameras)) != count)
    {
        cameras = brannoc_array_new(brannoc_domain_get(), Camera::s_Class, uintptr_t(std::max(count, 0)));
        *gMouseEventsSlots[kMouseEventsCamerasSlot] = cameras;
    }
    Camera::GetAllCameras(cameras);
    for (int32_t i = 0; i < 3; ++i)
        MouseEventsSet(kMouseEventsCurrent, i, HitInfo());

    if (mouseUsed == 0)
    {
        const uintptr_t length = brannoc_array_length(cameras);
        for (uintptr_t c = 0; c < length; ++c)
        {
            Camera* camera =
                *reinterpret_cast<Camera**>(brannoc_array_addr_with_size(cameras, int32_t(sizeof(Camera*)), c));
            if (!MouseEventsAlive(camera))
                continue;
            if (skipRTCameras != 0 && camera->targetTexture())
                continue;
            if (!camera->pixelRect().Contains(mouse))
                continue;

            Ref<GUILayer> layer = camera->gameObject()->GetComponent<GUILayer>();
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

            if (camera->eventMask() == 0)
                continue;
            const Ray ray = camera->ScreenPointToRay(mouse);
            const float dz = ray.direction().z;
            const float distance = Mathf::Approximately(0.0f, dz)
                                       ? std::numeric_limits<float>::infinity()
                                       : std::fabs((camera->farClipPlane() - camera->nearClipPlane()) / dz);
            const int32_t mask = camera->cullingMask() & camera->eventMask();
            const CameraClearFlags clear = camera->clearFlags();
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
    for (int32_t i = 0; i < 3; ++i)
        SendEvents(i, CurrentHit(i));
}

void SendMouseEvents::SendEvents(int32_t i, const HitInfo& hit)
{
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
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
        const HitInfo pressed = MouseDownHit(i);
        if (pressed)
        {
            if (HitInfo::Compare(hit, pressed))
                pressed.SendMessage("OnMouseUpAsButton");
            pressed.SendMessage("OnMouseUp");
            MouseEventsSet(kMouseEventsDown, i, HitInfo());
        }
    }
    else
    {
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
        if (last)
            last.SendMessage("OnMouseExit");
        if (hit)
        {
            hit.SendMessage("OnMouseEnter");
            hit.SendMessage("OnMouseOver");
        }
    }
    MouseEventsSet(kMouseEventsLast, i, hit);
}

void RegisterSendMouseEvents(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    SendMouseEvents::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "SendMouseEvents", .flags = brannoc::kClassSealed});
    brannoc::AddMethod(SendMouseEvents::s_Class,
                       {.name = "DoSendMouseEvents",
                        .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                            SendMouseEvents::DoSendMouseEvents(*static_cast<int32_t*>(args[0]),
                                                               *static_cast<int32_t*>(args[1]));
                            return nullptr;
                        },
                        .parameters = {intType, intType},
                        .flags = brannoc::kMethodStatic});
}
}

/*
 * Turns a pointer position into a ray from the event camera and appends one RaycastResult for each
 * 3D or 2D collider hit. Both raycasters take the camera and the layer mask from PhysicsRaycaster,
 * write the first hit's point and normal into the event data, and build results through
 * RaycasterResult. The 3D path sorts its hits by distance beforehand; the 2D path keeps their
 * order and adds sprite sorting. Thunks and registration at the end connect this to the script
 * classes.
 */
#include "KorvaEngine.UI/PhysicsRaycaster.h"

#include <cmath>

#include "KorvaEngine.UI/Physics2DRaycaster.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Physics2D.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* PhysicsRaycaster::s_Class = nullptr;
BrannocMethod* PhysicsRaycaster::s_get_depth = nullptr;
BrannocClass* Physics2DRaycaster::s_Class = nullptr;

// Dispatches through the virtual getter so that a script override counts; depthBase is the version
// used without one. A null result reads as 0.
int32_t PhysicsRaycaster::depth()
{
    BrannocObject* result = brannoc::CallMethod(s_get_depth, this, nullptr);
    return result != nullptr ? brannoc::Unbox<int32_t>(result) : 0;
}

Ref<Camera> PhysicsRaycaster::eventCameraBase()
{
    // True when nothing is cached yet and also when the cached camera has been destroyed, so the
    // lookup is repeated in both cases.
    if (!Ref<Camera>(m_EventCamera))
        m_EventCamera = GetComponent<Camera>().Get();
    if (Ref<Camera>(m_EventCamera))
        return Ref<Camera>(m_EventCamera);
    // The main camera is a fallback and is not cached, so a camera added to this object later
    // takes over on the next call.
    return Camera::main();
}

int32_t PhysicsRaycaster::depthBase()
{
    Ref<Camera> camera = eventCamera();
    // A float depth cast to int: truncation toward zero.
    return camera ? int32_t(camera->depth()) : kNoCameraDepth;
}

// A layer must be both drawn by the camera and chosen in the event mask: a culling mask of 7 with
// an event mask of 12 leaves 4.
int32_t PhysicsRaycaster::finalEventMask()
{
    Ref<Camera> camera = eventCamera();
    return camera ? (camera->cullingMask() & m_EventMask) : kNoEventMaskSet;
}

namespace
{
// The array holds the structs inline, so this refers to the element itself. Swapping through two
// such references reorders the array.
RaycastHit& RaycasterHitAt(BrannocArray* hits, uintptr_t index)
{
    return *reinterpret_cast<RaycastHit*>(ScriptArrayElementAddress(hits, sizeof(RaycastHit), index));
}

RaycastHit2D& RaycasterHit2DAt(BrannocArray* hits, uintptr_t index)
{
    return *reinterpret_cast<RaycastHit2D*>(ScriptArrayElementAddress(hits, sizeof(RaycastHit2D), index));
}

// Nearest first: a heap sort by swaps in place (the hits keep their collider references in the script array).
void RaycasterSortByDistance(BrannocArray* hits)
{
    // Signed on purpose: for a count of 0 or 1 the first start below is -1 and the loop does not
    // run, where an unsigned type would wrap around.
    const intptr_t count = intptr_t(brannoc_array_length(hits));
    // Restores the heap, largest distance on top, within the part from root up to but not
    // including end. Both subtrees of root must already be heaps.
    auto siftDown = [hits](intptr_t root, intptr_t end) {
        for (;;)
        {
            intptr_t child = 2 * root + 1;
            if (child >= end)
                return;
            // Picks the larger of the two children; the bounds test comes first because the last
            // parent may have just one.
            if (child + 1 < end && RaycasterHitAt(hits, child).m_Distance < RaycasterHitAt(hits, child + 1).m_Distance)
                ++child;
            // Equal distances stop the descent. The sort is not stable, so hits at the same
            // distance can end up in either order.
            if (!(RaycasterHitAt(hits, root).m_Distance < RaycasterHitAt(hits, child).m_Distance))
                return;
            std::swap(RaycasterHitAt(hits, root), RaycasterHitAt(hits, child));
            root = child;
        }
    };
    // Starts at the last element that has a child: with 5 hits that is index 1, whose children are
    // 3 and 4.
    for (intptr_t start = count / 2 - 1; start >= 0; --start)
        siftDown(start, count);
    // Moves the largest remaining distance to the back and shrinks the heap. Distances 5, 2, 9
    // first become the heap 9, 2, 5, then 5, 2, 9 after one swap and 2, 5, 9 after the next.
    for (intptr_t end = count - 1; end > 0; --end)
    {
        std::swap(RaycasterHitAt(hits, 0), RaycasterHitAt(hits, end));
        siftDown(0, end);
    }
}

RaycastResult RaycasterResult(BaseRaycaster* module, GameObject* gameObject, float distance, ScriptList* list)
{
    RaycastResult result{};
    result.m_GameObject = gameObject;
    result.module = module;
    result.distance = distance;
    // The position the result will take in the list, so it must be read before the append. The
    // list may already hold results: with three in it, the next index is 3.
    result.index = float(list->Count());
    return result;
}
}

void PhysicsRaycaster::RaycastBase(PointerEventData* eventData, ScriptList* resultAppendList)
{
    Ref<Camera> camera = eventCamera();
    if (!camera)
        return;
    const Ray ray = camera->ScreenPointToRay(Vector3(eventData->position.x, eventData->position.y, 0.0f));
    // The query length is the depth between the clip planes: near 0.3 and far 1000 give 999.7.
    const float distanceToClipPlane = camera->farClipPlane() - camera->nearClipPlane();
    BrannocArray* hits = Physics::RaycastAll(ray, distanceToClipPlane, finalEventMask());
    // A null array is treated as no hits.
    const uintptr_t count = hits != nullptr ? brannoc_array_length(hits) : 0;
    // Has to precede the reads below, which take element 0 as the nearest hit.
    if (count > 1)
        RaycasterSortByDistance(hits);
    // Without a hit the event data keeps whatever position and normal it had.
    if (count > 0)
    {
        eventData->worldPosition = RaycasterHitAt(hits, 0).m_Point;
        eventData->worldNormal = RaycasterHitAt(hits, 0).m_Normal;
    }
    for (uintptr_t i = 0; i < count; ++i)
    {
        const RaycastHit& hit = RaycasterHitAt(hits, i);
        resultAppendList->AddValue(
            RaycasterResult(this, hit.collider()->gameObject().Get(), hit.m_Distance, resultAppendList));
    }
}

// Same steps as RaycastBase, but with 2D hits that are not sorted, so the first hit is whichever
// the query returned first.
void Physics2DRaycaster::Raycast2D(PointerEventData* eventData, ScriptList* resultAppendList)
{
    Ref<Camera> camera = eventCamera();
    if (!camera)
        return;
    const Ray ray = camera->ScreenPointToRay(Vector3(eventData->position.x, eventData->position.y, 0.0f));
    const float distanceToClipPlane = camera->farClipPlane() - camera->nearClipPlane();
    // The z parts are dropped, so a ray pointing straight along z, (0, 0, 1), is cast with the
    // direction (0, 0).
    BrannocArray* hits =
        Physics2D::RaycastAll(Vector2(ray.m_Origin.x, ray.m_Origin.y), Vector2(ray.m_Direction.x, ray.m_Direction.y),
                              distanceToClipPlane, finalEventMask());
    const uintptr_t count = hits != nullptr ? brannoc_array_length(hits) : 0;
    if (count > 0)
    {
        const RaycastHit2D& first = RaycasterHit2DAt(hits, 0);
        // 2D hits have no depth, so z is filled with 0.
        eventData->worldPosition = Vector3(first.m_Point.x, first.m_Point.y, 0.0f);
        eventData->worldNormal = Vector3(first.m_Normal.x, first.m_Normal.y, 0.0f);
    }
    const Vector3 cameraPosition = camera->transform()->position();
    for (uintptr_t i = 0; i < count; ++i)
    {
        const RaycastHit2D& hit = RaycasterHit2DAt(hits, i);
        Ref<GameObject> gameObject = hit.collider()->gameObject();
        Ref<Transform> hitTransform = hit.transform();
        // Distance runs from the camera to the hit object's transform, not to the hit point: a
        // camera at z = -10 and an object at z = 5 on the same axis give 15.
        RaycastResult result = RaycasterResult(
            this, gameObject.Get(), Vector3::Distance(cameraPosition, hitTransform->position()), resultAppendList);
        // A sprite renderer is optional; without one both sorting fields keep the zero from
        // RaycasterResult.
        if (Ref<SpriteRenderer> sprite = gameObject->GetComponent<SpriteRenderer>())
        {
            result.sortingLayer = sprite->sortingLayerID();
            result.sortingOrder = sprite->sortingOrder();
        }
        // Appended last, so that the list receives the result with its sorting already filled in.
        resultAppendList->AddValue(result);
    }
}

namespace
{
PhysicsRaycaster* PhysicsRaycasterSelf(BrannocObject* self)
{
    return static_cast<PhysicsRaycaster*>(self);
}

BrannocObject* PhysicsRaycasterCtorThunk(BrannocObject* self, void**)
{
    PhysicsRaycasterSelf(self)->Construct();
    return nullptr;
}

BrannocObject* PhysicsRaycasterCameraThunk(BrannocObject* self, void**)
{
    return PhysicsRaycasterSelf(self)->eventCameraBase().Get();
}

BrannocObject* PhysicsRaycasterDepthThunk(BrannocObject* self, void**)
{
    // Must use the base version: depth() dispatches through the slot this thunk fills and would
    // recurse.
    return brannoc::BoxInt32(PhysicsRaycasterSelf(self)->depthBase());
}

BrannocObject* PhysicsRaycasterFinalMaskThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(PhysicsRaycasterSelf(self)->finalEventMask());
}

BrannocObject* PhysicsRaycasterGetMaskThunk(BrannocObject* self, void**)
{
    // The mask is kept as a plain integer and boxed as a LayerMask, the type the property
    // declares.
    return brannoc::Box(LayerMask::s_Class, PhysicsRaycasterSelf(self)->m_EventMask);
}

BrannocObject* PhysicsRaycasterSetMaskThunk(BrannocObject* self, void** args)
{
    // Reads the LayerMask argument as its integer bits, the reverse of the getter above.
    PhysicsRaycasterSelf(self)->m_EventMask = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

BrannocObject* PhysicsRaycasterRaycastThunk(BrannocObject* self, void** args)
{
    PhysicsRaycasterSelf(self)->RaycastBase(static_cast<PointerEventData*>(args[0]), static_cast<ScriptList*>(args[1]));
    return nullptr;
}

BrannocObject* Physics2DRaycasterRaycastThunk(BrannocObject* self, void** args)
{
    static_cast<Physics2DRaycaster*>(self)->Raycast2D(static_cast<PointerEventData*>(args[0]),
                                                      static_cast<ScriptList*>(args[1]));
    return nullptr;
}
}

// BaseRaycaster, Camera and LayerMask must be registered before this, because their classes and
// method handles are read here. PhysicsRaycaster comes before the 2D class, which names it as
// parent.
void RegisterPhysicsRaycasters(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "PhysicsRaycaster",
                                                       .parent = BaseRaycaster::s_Class,
                                                       .size = sizeof(PhysicsRaycaster)});
    PhysicsRaycaster::s_Class = klass;
    // Asks for a camera on the same object, which is where eventCameraBase looks first.
    RequireComponent::AddTo(klass, Camera::s_Class);
    UI::UIField(klass, "m_EventCamera", Camera::s_Class, brannoc::FieldOffset(&PhysicsRaycaster::m_EventCamera),
                BRANNOC_FIELD_FAMILY);
    UI::UIField(klass, "m_EventMask", LayerMask::s_Class, brannoc::FieldOffset(&PhysicsRaycaster::m_EventMask),
                BRANNOC_FIELD_FAMILY, true);
    BrannocType* intType = UI::UITypeOf(core.Int32);
    BrannocType* maskType = UI::UITypeOf(LayerMask::s_Class);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &PhysicsRaycasterCtorThunk});
    // Parameter types are copied from the overridden method, so the two signatures cannot drift
    // apart.
    brannoc::AddMethod(klass, {.name = "Raycast",
                               .thunk = &PhysicsRaycasterRaycastThunk,
                               .parameters = {brannoc_method_get_param(BaseRaycaster::s_Raycast, 0),
                                              brannoc_method_get_param(BaseRaycaster::s_Raycast, 1)},
                               .overrides = {BaseRaycaster::s_Raycast}});
    brannoc::AddMethod(klass, {.name = "get_eventCamera",
                               .thunk = &PhysicsRaycasterCameraThunk,
                               .returnType = UI::UITypeOf(Camera::s_Class),
                               .overrides = {BaseRaycaster::s_get_eventCamera}});
    // Introduces a new virtual rather than overriding one; the handle is what depth() calls
    // through.
    PhysicsRaycaster::s_get_depth = brannoc::AddMethod(klass, {.name = "get_depth",
                                                               .thunk = &PhysicsRaycasterDepthThunk,
                                                               .returnType = intType,
                                                               .flags = brannoc::kMethodVirtual});
    brannoc::AddMethod(klass,
                       {.name = "get_finalEventMask", .thunk = &PhysicsRaycasterFinalMaskThunk, .returnType = intType});
    brannoc::AddMethod(klass, {.name = "get_eventMask", .thunk = &PhysicsRaycasterGetMaskThunk, .returnType = maskType});
    brannoc::AddMethod(klass, {.name = "set_eventMask", .thunk = &PhysicsRaycasterSetMaskThunk, .parameters = {maskType}});

    // Adds no fields and replaces just Raycast, so the camera, depth and mask members come from
    // the parent class.
    Physics2DRaycaster::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                               .name = "Physics2DRaycaster",
                                                               .parent = klass});
    RequireComponent::AddTo(Physics2DRaycaster::s_Class, Camera::s_Class);
    brannoc::AddMethod(Physics2DRaycaster::s_Class,
                       {.name = "Raycast",
                        .thunk = &Physics2DRaycasterRaycastThunk,
                        .parameters = {brannoc_method_get_param(BaseRaycaster::s_Raycast, 0),
                                       brannoc_method_get_param(BaseRaycaster::s_Raycast, 1)},
                        .overrides = {BaseRaycaster::s_Raycast}});
}
}
}

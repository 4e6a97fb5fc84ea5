/*
 * Finds which graphics of a canvas lie under a pointer and turns them into raycast results,
 * leaving out those a physics object blocks. The instance path, RaycastBase, resolves canvas and
 * camera, rejects pointers outside the view, measures the distance to a blocking collider, then
 * leaves hit testing and depth sorting to the static Raycast. What comes back is filtered by
 * facing and distance before it reaches the caller's list. Two scratch lists are reused between
 * calls: one per instance, and one static list shared by all raycasters. The thunks and the
 * registration function at the end expose this to the scripting runtime.
 */
#include "KorvaEngine.UI/GraphicRaycaster.h"

#include <climits>

#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/GraphicRegistry.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Physics2D.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* GraphicRaycaster::s_Class = nullptr;
// Kept so that the blockingObjects getter can box its value as the enum rather than as a plain
// Int32.
BrannocClass* GraphicRaycaster::s_BlockingObjectsClass = nullptr;
// Scratch list of the static Raycast, created on first use and emptied at the start of a call, so
// its contents mean nothing between calls.
ScriptList* GraphicRaycaster::s_SortedGraphics = nullptr;

void GraphicRaycaster::Construct()
{
    m_IgnoreReversedGraphics = true;
    m_BlockingObjects = int32_t(BlockingObjects::None);
    // All 32 bits are set, so no layer is left out of the blocking tests until a narrower mask is
    // stored.
    m_BlockingMask = -1;
    // RaycastBase clears this list without a null check, so construction has to come before the
    // first raycast.
    m_RaycastResults = ScriptList::New(Graphic::s_Class);
}

Ref<Canvas> GraphicRaycaster::canvas()
{
    // The Ref test fails for a destroyed canvas as well as for a null pointer, so a stale cached
    // pointer is looked up again instead of being returned. The result is still empty when the
    // object has no Canvas, and callers have to test it.
    if (!Ref<Canvas>(m_Canvas))
        m_Canvas = GetComponent<Canvas>().Get();
    return Ref<Canvas>(m_Canvas);
}

// An empty result is meaningful: it tells RaycastBase to work in plain screen coordinates. No
// canvas at all gives the main camera instead.
Ref<Camera> GraphicRaycaster::eventCameraBase()
{
    Ref<Canvas> c = canvas();
    if (!c)
        return Camera::main();
    // A camera-space canvas with no camera assigned is treated like an overlay here, so it does
    // not fall through to the main camera.
    if (c->renderMode() == Canvas::RenderMode::ScreenSpaceOverlay ||
        (c->renderMode() == Canvas::RenderMode::ScreenSpaceCamera && !c->worldCamera()))
        return Ref<Camera>();
    if (Ref<Camera> world = c->worldCamera())
        return world;
    // Reached when the canvas is in neither of the two screen-space modes and has no world camera
    // set.
    return Camera::main();
}

// Gives a real order for overlay canvases alone. The others, and a missing canvas, get the
// smallest int32, which no sorting order can be below.
int32_t GraphicRaycaster::sortOrderPriorityBase()
{
    Ref<Canvas> c = canvas();
    if (c && c->renderMode() == Canvas::RenderMode::ScreenSpaceOverlay)
        return c->sortingOrder();
    return INT32_MIN;
}

// Follows the same rule as sortOrderPriorityBase, with the canvas's render order as the value.
int32_t GraphicRaycaster::renderOrderPriorityBase()
{
    Ref<Canvas> c = canvas();
    if (c && c->renderMode() == Canvas::RenderMode::ScreenSpaceOverlay)
        return c->renderOrder();
    return INT32_MIN;
}

namespace
{
// Greatest depth first: an in-place heap sort by swaps (unstable, as the comparison sort it stands for).
void GraphicRaycasterSortByDepth(ScriptList* graphics)
{
    const int32_t count = graphics->Count();
    // Depths are read afresh at each comparison, so they must not change while the sort runs.
    auto depthAt = [graphics](int32_t i) { return static_cast<Graphic*>(graphics->Get(i))->depth(); };
    auto swapAt = [graphics](int32_t a, int32_t b) {
        BrannocObject* item = graphics->Get(a);
        graphics->Set(a, graphics->Get(b));
        graphics->Set(b, item);
    };
    // A min-heap leaves the greatest depths at the front once drained to the back.
    auto siftDown = [&](int32_t root, int32_t end) {
        for (;;)
        {
            // The children of slot i sit at 2i+1 and 2i+2. The one with the smaller depth is the
            // candidate to move up, which keeps the minimum at the root.
            int32_t child = 2 * root + 1;
            // Slots from end onwards are outside the heap: while draining, they already hold their
            // final items.
            if (child >= end)
                return;
            if (child + 1 < end && depthAt(child + 1) < depthAt(child))
                ++child;
            if (!(depthAt(child) < depthAt(root)))
                return;
            swapAt(root, child);
            root = child;
        }
    };
    // Builds the heap from the last parent back to the root. With zero or one item start is -1 and
    // neither loop runs.
    for (int32_t start = count / 2 - 1; start >= 0; --start)
        siftDown(start, count);
    // Swaps the smallest remaining depth behind the shrinking heap. Depths 3, 1, 2 form the heap
    // 1, 3, 2, then become 2, 3, 1 and finally 3, 2, 1.
    for (int32_t end = count - 1; end > 0; --end)
    {
        swapAt(0, end);
        siftDown(0, end);
    }
}
}

// Collects hits in the shared static list, sorts them, then appends them to results, which is not
// cleared, so entries already there stay in front. The camera may be null, as it is for overlay
// canvases.
void GraphicRaycaster::Raycast(Canvas* canvas, Camera* eventCamera, const Vector2& pointerPosition,
                               ScriptList* results)
{
    if (s_SortedGraphics == nullptr)
        s_SortedGraphics = ScriptList::New(Graphic::s_Class);
    s_SortedGraphics->Clear();
    // A null canvas, or one with no registered set, gives a null set here, so nothing is appended.
    if (Collections::IndexedSet* graphics = GraphicRegistry::GraphicsOf(canvas))
    {
        for (int32_t i = 0; i < graphics->Count(); ++i)
        {
            Graphic* graphic = static_cast<Graphic*>(graphics->m_List->Get(i));
            // The cheap depth test comes first: a graphic at depth -1 never reaches the geometry
            // tests or the results.
            if (graphic->depth() == -1)
                continue;
            // The rectangle test runs before the graphic's own Raycast, which therefore sees just
            // the pointers that fall inside its rectangle.
            if (!RectTransformUtility::RectangleContainsScreenPoint(graphic->rectTransform().Get(), pointerPosition,
                                                                    eventCamera))
                continue;
            if (!graphic->Raycast(pointerPosition, eventCamera))
                continue;
            s_SortedGraphics->Add(graphic);
        }
    }
    GraphicRaycasterSortByDepth(s_SortedGraphics);
    for (int32_t i = 0; i < s_SortedGraphics->Count(); ++i)
        results->Add(s_SortedGraphics->Get(i));
}

// Appends to resultAppendList without clearing it, so one list can gather hits from several
// raycasters. It returns early, adding nothing, when there is no canvas or the pointer is outside
// the view.
void GraphicRaycaster::RaycastBase(EventSystems::PointerEventData* eventData, ScriptList* resultAppendList)
{
    Ref<Canvas> c = canvas();
    if (!c)
        return;
    Ref<Camera> camera = eventCamera();
    const Vector2 position = eventData->position;
    Vector2 viewport;
    // Both branches bring the pointer to a 0 to 1 range. Without a camera the screen size is the
    // divisor, so x = 960 on a 1920 wide screen gives 0.5.
    if (!camera)
        viewport = Vector2(position.x / float(Screen::width()), position.y / float(Screen::height()));
    else
    {
        const Vector3 point = camera->ScreenToViewportPoint(Vector3(position.x, position.y, 0.0f));
        viewport = Vector2(point.x, point.y);
    }
    // Outside the camera's view (a NaN is outside too).
    if (!(viewport.x >= 0.0f && viewport.x <= 1.0f && viewport.y >= 0.0f && viewport.y <= 1.0f))
        return;

    // Stands for "nothing blocks": a finite graphic distance passes the later comparison unless a
    // physics hit lowers this value.
    float hitDistance = kNoHitDistance;
    Ray ray{};
    if (camera)
        ray = camera->ScreenPointToRay(Vector3(position.x, position.y, 0.0f));
    // Overlay canvases skip the physics tests below, and their graphics keep a distance of 0.
    const bool overlay = c->renderMode() == Canvas::RenderMode::ScreenSpaceOverlay;
    if (!overlay && m_BlockingObjects != int32_t(BlockingObjects::None))
    {
        float dist = 100.0f;
        // The cast covers the depth between the clip planes: near 0.5 and far 100 give 99.5.
        if (camera)
            dist = camera->farClipPlane() - camera->nearClipPlane();
        if (m_BlockingObjects == int32_t(BlockingObjects::ThreeD) || m_BlockingObjects == int32_t(BlockingObjects::All))
        {
            RaycastHit hit{};
            if (Physics::Raycast(ray, &hit, dist, m_BlockingMask))
                hitDistance = hit.m_Distance;
        }
        if (m_BlockingObjects == int32_t(BlockingObjects::TwoD) || m_BlockingObjects == int32_t(BlockingObjects::All))
        {
            // The 2D cast drops the z parts of the ray and works with its projection on the xy
            // plane.
            const RaycastHit2D hit = Physics2D::Raycast(Vector2(ray.m_Origin.x, ray.m_Origin.y),
                                                        Vector2(ray.m_Direction.x, ray.m_Direction.y), dist,
                                                        m_BlockingMask);
            if (hit.collider())
                hitDistance = hit.fraction() * dist;
        }
    }

    // The instance list is reused, so hits of the previous call have to go before the static
    // Raycast appends new ones.
    m_RaycastResults->Clear();
    Raycast(c.Get(), camera.Get(), position, m_RaycastResults);
    for (int32_t i = 0; i < m_RaycastResults->Count(); ++i)
    {
        Graphic* graphic = static_cast<Graphic*>(m_RaycastResults->Get(i));
        Ref<GameObject> go = graphic->gameObject();
        Ref<Transform> graphicTransform = graphic->transform();
        const Vector3 graphicForward = graphicTransform->rotation() * Vector3(0.0f, 0.0f, 1.0f);
        if (m_IgnoreReversedGraphics)
        {
            // Without a camera the view is taken to look along world +z.
            const Vector3 viewForward =
                camera ? camera->transform()->rotation() * Vector3(0.0f, 0.0f, 1.0f) : Vector3(0.0f, 0.0f, 1.0f);
            // Keeps graphics whose forward axis points the same way as the view. One turned 180
            // degrees about y has forward (0, 0, -1), a dot product of -1, and is skipped; an
            // edge-on graphic, at 0, is skipped too.
            if (!(Vector3::Dot(viewForward, graphicForward) > 0.0f))
                continue;
        }
        float distance = 0.0f;
        if (camera && !overlay)
        {
            // Solves for where the pointer ray meets the graphic's plane. From origin z = -10
            // along (0, 0, 1) to a plane at z = 0 facing +z, this is 10 / 1 = 10.
            distance = Vector3::Dot(graphicForward, graphicTransform->position() - ray.m_Origin) /
                       Vector3::Dot(graphicForward, ray.m_Direction);
            // A negative value means the plane lies behind the ray's origin.
            if (distance < 0.0f)
                continue;
        }
        // Written as a negated less-than so that a NaN distance, from a ray lying within the
        // graphic's plane, is dropped as well. A graphic exactly at the blocking distance also
        // counts as blocked.
        if (!(distance < hitDistance))
            continue;
        EventSystems::RaycastResult result{};
        result.m_GameObject = go.Get();
        result.module = this;
        result.distance = distance;
        // Taken before the append, so it equals the entry's position in the shared list: with two
        // results already present, the next gets index 2.
        result.index = float(resultAppendList->Count());
        result.depth = graphic->depth();
        result.sortingLayer = c->sortingLayerID();
        result.sortingOrder = c->sortingOrder();
        resultAppendList->AddValue(result);
    }
}

namespace
{
GraphicRaycaster* GraphicRaycasterSelf(BrannocObject* self)
{
    return static_cast<GraphicRaycaster*>(self);
}

// As with the other thunks for methods without a result, null is returned.
BrannocObject* GraphicRaycasterCtorThunk(BrannocObject* self, void**)
{
    GraphicRaycasterSelf(self)->Construct();
    return nullptr;
}

BrannocObject* GraphicRaycasterCanvasThunk(BrannocObject* self, void**)
{
    return GraphicRaycasterSelf(self)->canvas().Get();
}

BrannocObject* GraphicRaycasterCameraThunk(BrannocObject* self, void**)
{
    return GraphicRaycasterSelf(self)->eventCameraBase().Get();
}

BrannocObject* GraphicRaycasterSortOrderThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(GraphicRaycasterSelf(self)->sortOrderPriorityBase());
}

BrannocObject* GraphicRaycasterRenderOrderThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(GraphicRaycasterSelf(self)->renderOrderPriorityBase());
}

BrannocObject* GraphicRaycasterGetIgnoreThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(GraphicRaycasterSelf(self)->m_IgnoreReversedGraphics);
}

// Value arguments arrive as pointers to their storage. The boolean is read as one byte, and a
// nonzero byte counts as true.
BrannocObject* GraphicRaycasterSetIgnoreThunk(BrannocObject* self, void** args)
{
    GraphicRaycasterSelf(self)->m_IgnoreReversedGraphics = *static_cast<uint8_t*>(args[0]) != 0;
    return nullptr;
}

BrannocObject* GraphicRaycasterGetBlockingThunk(BrannocObject* self, void**)
{
    return brannoc::Box(GraphicRaycaster::s_BlockingObjectsClass, GraphicRaycasterSelf(self)->m_BlockingObjects);
}

BrannocObject* GraphicRaycasterSetBlockingThunk(BrannocObject* self, void** args)
{
    GraphicRaycasterSelf(self)->m_BlockingObjects = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

// Reference arguments, unlike value arguments, are the object pointers themselves and need only a
// cast.
BrannocObject* GraphicRaycasterRaycastThunk(BrannocObject* self, void** args)
{
    GraphicRaycasterSelf(self)->RaycastBase(static_cast<EventSystems::PointerEventData*>(args[0]),
                                            static_cast<ScriptList*>(args[1]));
    return nullptr;
}

// The self argument goes unused because the method is static. The position is a value type, so
// args[2] is dereferenced.
BrannocObject* GraphicRaycasterStaticRaycastThunk(BrannocObject*, void** args)
{
    GraphicRaycaster::Raycast(static_cast<Canvas*>(args[0]), static_cast<Camera*>(args[1]),
                              *static_cast<Vector2*>(args[2]), static_cast<ScriptList*>(args[3]));
    return nullptr;
}
}

// Parent, field and parameter classes are read from their s_Class statics, so types such as
// BaseRaycaster, Canvas, Camera and Graphic need registering before this runs.
void RegisterGraphicRaycaster(BrannocImage* image)
{
    using EventSystems::BaseRaycaster;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "GraphicRaycaster",
                                                       .parent = BaseRaycaster::s_Class,
                                                       .size = sizeof(GraphicRaycaster)});
    GraphicRaycaster::s_Class = klass;
    GraphicRaycaster::s_BlockingObjectsClass =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                     .name = "GraphicRaycaster/BlockingObjects",
                                     .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                     .enumBase = core.Int32});
    // The array index is the enum value, so the order must match BlockingObjects in the header:
    // "ThreeD" at index 2 is ThreeD = 2.
    static const char* const kBlocking[] = {"None", "TwoD", "ThreeD", "All"};
    for (int value = 0; value < 4; ++value)
        brannoc::AddEnumMember(GraphicRaycaster::s_BlockingObjectsClass, kBlocking[value], value);
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    RequireComponent::AddTo(klass, Canvas::s_Class);

    using G = GraphicRaycaster;
    BrannocClassField* ignore = UIField(klass, "m_IgnoreReversedGraphics", core.Boolean,
                                        brannoc::FieldOffset(&G::m_IgnoreReversedGraphics), BRANNOC_FIELD_PRIVATE, true);
    FormerlySerializedAsAttribute::AddTo(ignore, "ignoreReversedGraphics");
    BrannocClassField* blocking =
        UIField(klass, "m_BlockingObjects", G::s_BlockingObjectsClass, brannoc::FieldOffset(&G::m_BlockingObjects),
                BRANNOC_FIELD_FAMILY, true);
    FormerlySerializedAsAttribute::AddTo(blocking, "blockingObjects");
    UIField(klass, "m_BlockingMask", LayerMask::s_Class, brannoc::FieldOffset(&G::m_BlockingMask),
            BRANNOC_FIELD_FAMILY, true);
    UIField(klass, "m_Canvas", Canvas::s_Class, brannoc::FieldOffset(&G::m_Canvas));
    UIField(klass, "m_RaycastResults", brannoc::GenericListClass(Graphic::s_Class),
            brannoc::FieldOffset(&G::m_RaycastResults));
    UIStaticField(klass, "s_SortedGraphics", brannoc::GenericListClass(Graphic::s_Class), &G::s_SortedGraphics,
                  BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC);
    // Drops a list left from an earlier registration; the next static Raycast creates a new one
    // from the current Graphic class.
    G::s_SortedGraphics = nullptr;

    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* blockingType = UITypeOf(G::s_BlockingObjectsClass);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &GraphicRaycasterCtorThunk});
    // Parameters are taken from the base method, which keeps the override's signature in step with
    // it.
    brannoc::AddMethod(klass, {.name = "Raycast",
                               .thunk = &GraphicRaycasterRaycastThunk,
                               .parameters = {brannoc_method_get_param(BaseRaycaster::s_Raycast, 0),
                                              brannoc_method_get_param(BaseRaycaster::s_Raycast, 1)},
                               .overrides = {BaseRaycaster::s_Raycast}});
    brannoc::AddMethod(klass, {.name = "get_eventCamera",
                               .thunk = &GraphicRaycasterCameraThunk,
                               .returnType = UITypeOf(Camera::s_Class),
                               .overrides = {BaseRaycaster::s_get_eventCamera}});
    brannoc::AddMethod(klass, {.name = "get_sortOrderPriority",
                               .thunk = &GraphicRaycasterSortOrderThunk,
                               .returnType = intType,
                               .overrides = {BaseRaycaster::s_get_sortOrderPriority}});
    brannoc::AddMethod(klass, {.name = "get_renderOrderPriority",
                               .thunk = &GraphicRaycasterRenderOrderThunk,
                               .returnType = intType,
                               .overrides = {BaseRaycaster::s_get_renderOrderPriority}});
    brannoc::AddMethod(klass, {.name = "get_canvas",
                               .thunk = &GraphicRaycasterCanvasThunk,
                               .returnType = UITypeOf(Canvas::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_ignoreReversedGraphics",
                               .thunk = &GraphicRaycasterGetIgnoreThunk,
                               .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_ignoreReversedGraphics",
                               .thunk = &GraphicRaycasterSetIgnoreThunk,
                               .parameters = {boolType}});
    brannoc::AddMethod(klass, {.name = "get_blockingObjects",
                               .thunk = &GraphicRaycasterGetBlockingThunk,
                               .returnType = blockingType});
    brannoc::AddMethod(klass, {.name = "set_blockingObjects",
                               .thunk = &GraphicRaycasterSetBlockingThunk,
                               .parameters = {blockingType}});
    // Shares its name with the override above and is told apart by its four parameters and the
    // static flag.
    brannoc::AddMethod(klass, {.name = "Raycast",
                               .thunk = &GraphicRaycasterStaticRaycastThunk,
                               .parameters = {UITypeOf(Canvas::s_Class), UITypeOf(Camera::s_Class),
                                              UITypeOf(Vector2::s_Class),
                                              UITypeOf(brannoc::GenericListClass(Graphic::s_Class))},
                               .flags = brannoc::kMethodStatic});
}
}
}

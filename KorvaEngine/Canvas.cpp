/*
 * Connects UI code to the engine's canvases: it raises the event before canvases render, passes
 * vertices and colours to renderers, and converts screen points into the space of a rectangle.
 * Most properties are plain internal calls, while the vertex limit, the plane intersection and the
 * layout flips are worked out here. Vertices gather in a UIVertexList, which shares its storage
 * with scripts, and go to the engine through CanvasRenderer::SetVertices. RegisterCanvas defines
 * the script classes over the same statics and needs the base, vector, colour and camera classes
 * first. RectTransformUtility sets up its own static on first use.
 */
#include "KorvaEngine/Canvas.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
BrannocClass* UIVertex::s_Class = nullptr;
Color32 UIVertex::s_DefaultColor;
Vector4 UIVertex::s_DefaultTangent;
// Default-constructed until RegisterCanvas runs UIVertex::StaticConstructor, so it holds the
// intended defaults only after registration.
UIVertex UIVertex::simpleVert;
BrannocClass* Canvas::s_Class = nullptr;
BrannocClass* Canvas::s_WillRenderCanvasesClass = nullptr;
BrannocDelegate* Canvas::willRenderCanvases = nullptr;
BrannocClass* ICanvasRaycastFilter::s_Class = nullptr;
BrannocMethod* ICanvasRaycastFilter::s_IsRaycastLocationValid = nullptr;
BrannocClass* CanvasGroup::s_Class = nullptr;
BrannocClass* CanvasRenderer::s_Class = nullptr;
BrannocClass* RectTransformUtility::s_Class = nullptr;
// Stays null until the first call that goes through EnsureRectTransformUtilityStatics.
BrannocArray* RectTransformUtility::s_Corners = nullptr;

namespace
{
// The vertex limit of one element: an unsigned 16-bit count.
constexpr uint16_t kCanvasMaxVertices = 65535;
// {0} is filled in by FormatComposite, so the limit in the text follows kCanvasMaxVertices.
const char kCanvasTooManyVertices[] = "Number of vertices set exceeds {0}, rendering of this element will be skipped";

// The number is boxed because the formatter takes objects; the text then reads "exceeds 65535".
// The renderer goes along as the second argument of the warning.
void CanvasWarnTooManyVertices(CanvasRenderer* renderer)
{
    BrannocObject* limit = brannoc::Box(brannoc::Core().UInt16, kCanvasMaxVertices);
    BrannocString* message = brannoc::NewString(brannoc::FormatComposite(kCanvasTooManyVertices, {limit}).c_str());
    Debug::LogWarning(message, renderer);
}

// The static constructor runs once, before the first use of the class's statics.
void EnsureRectTransformUtilityStatics()
{
    static bool constructed = false;
    if (constructed)
        return;
    // Set before the constructor runs, so an entry from inside it would return at once and not
    // construct a second time.
    constructed = true;
    RectTransformUtility::StaticConstructor();
}

// Hands back a reference so that callers can read and assign the component with one expression.
// Axis 0 is x, and any other value is taken as y.
float& CanvasAxisOf(Vector2& v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}
}

// UIVertex

void UIVertex::StaticConstructor()
{
    // Both defaults have to be set before the vertex below, which copies them.
    s_DefaultColor = Color32(255, 255, 255, 255);
    s_DefaultTangent = Vector4(1.0f, 0.0f, 0.0f, -1.0f);
    UIVertex vertex;
    vertex.position = Vector3(0.0f, 0.0f, 0.0f);
    vertex.normal = Vector3(0.0f, 0.0f, -1.0f);
    vertex.color = s_DefaultColor;
    vertex.uv0 = Vector2(0.0f, 0.0f);
    vertex.uv1 = Vector2(0.0f, 0.0f);
    vertex.tangent = s_DefaultTangent;
    // The vertex is completed in a local and stored in one assignment, after every field has been
    // given its value.
    simpleVert = vertex;
}

// A new list gets an array of length zero and not a null one, so Add can ask for its length
// straight away. The list class is the generic list over UIVertex, which is why UIVertex::s_Class
// must be set first.
UIVertexList* UIVertexList::New()
{
    UIVertexList* list = brannoc::New<UIVertexList>(brannoc::GenericListClass(UIVertex::s_Class));
    list->_items = brannoc_array_new(brannoc_domain_get(), UIVertex::s_Class, 0);
    return list;
}

// Appends with amortised growth: the capacity goes 0, 4, 8, 16. Adding a fifth vertex to a full
// list of four allocates eight slots, copies the four and writes the new one at index 4.
void UIVertexList::Add(const UIVertex& vertex)
{
    const uintptr_t capacity = brannoc_array_length(_items);
    // The list is full when size and capacity match, and this includes the empty list with its
    // zero-length array.
    if ((uintptr_t)_size == capacity)
    {
        const uintptr_t grown = capacity == 0 ? 4 : capacity * 2;
        BrannocArray* items = brannoc_array_new(brannoc_domain_get(), UIVertex::s_Class, grown);
        // At(i) still reads from the old array here, so _items may be replaced only after the loop
        // has finished.
        for (int32_t i = 0; i < _size; ++i)
            *reinterpret_cast<UIVertex*>(ScriptArrayElementAddress(items, sizeof(UIVertex), (size_t)i)) = At(i);
        _items = items;
    }
    *reinterpret_cast<UIVertex*>(ScriptArrayElementAddress(_items, sizeof(UIVertex), (size_t)_size)) = vertex;
    // The size is raised after the vertex has been stored, since the old size is the index of the
    // free slot.
    ++_size;
    // Counts changes to the list, as in the generic List, whose enumerators compare it to notice a
    // modification during iteration.
    ++_version;
}

// Keeps the array and its capacity, so refilling a cleared list up to its former size allocates
// nothing.
void UIVertexList::Clear()
{
    // The used slots are reset while _size still tells how many there are; setting it to zero
    // first would skip them all.
    for (int32_t i = 0; i < _size; ++i)
        At(i) = UIVertex();
    _size = 0;
    ++_version;
}

// index has to lie between 0 and _size - 1, and the caller is responsible for that. The reference
// points into the current array, so after an Add that grows the list it refers to the old one.
UIVertex& UIVertexList::At(int32_t index)
{
    return *reinterpret_cast<UIVertex*>(ScriptArrayElementAddress(_items, sizeof(UIVertex), (size_t)index));
}

// Canvas

void Canvas::add_willRenderCanvases(BrannocDelegate* value)
{
    // Combining gives a delegate to store back, so the field has to be assigned; calling
    // CombineDelegates alone would not subscribe anything. With no earlier handler the field's
    // null is passed as the first operand.
    willRenderCanvases = brannoc::CombineDelegates(willRenderCanvases, value);
}

void Canvas::remove_willRenderCanvases(BrannocDelegate* value)
{
    willRenderCanvases = brannoc::RemoveDelegate(willRenderCanvases, value);
}

void Canvas::SendWillRenderCanvases()
{
    // Read once: a handler may change the field while the handlers run.
    if (BrannocDelegate* handlers = willRenderCanvases; handlers != nullptr)
        brannoc::InvokeDelegate(handlers, nullptr);
}

// Does its work through the event alone: whoever subscribed to willRenderCanvases rebuilds during
// this call, before it returns.
void Canvas::ForceUpdateCanvases()
{
    SendWillRenderCanvases();
}

// CALL is given in full, "get_" included, because the method name is not pasted into the text as
// it is for the camera getters.
#define KORVA_CANVAS_GETTER(TYPE, NAME, CALL)                                                               \
    TYPE Canvas::NAME()                                                                                       \
    {                                                                                                         \
        static std::atomic<void*> slot{nullptr};                                                              \
        return CallInternal<TYPE (*)(Canvas*)>(slot, "KorvaEngine.Canvas::" CALL "()", this);                 \
    }

KORVA_CANVAS_GETTER(float, scaleFactor, "get_scaleFactor")
KORVA_CANVAS_GETTER(float, referencePixelsPerUnit, "get_referencePixelsPerUnit")
KORVA_CANVAS_GETTER(int32_t, renderOrder, "get_renderOrder")
KORVA_CANVAS_GETTER(int32_t, sortingOrder, "get_sortingOrder")
KORVA_CANVAS_GETTER(int32_t, sortingLayerID, "get_sortingLayerID")
#undef KORVA_CANVAS_GETTER

Canvas::RenderMode Canvas::renderMode()
{
    static std::atomic<void*> slot{nullptr};
    // The mode crosses as an int32_t and is converted unchecked; the numbers are the ones
    // registered for Canvas/RenderMode below.
    return RenderMode(CallInternal<int32_t (*)(Canvas*)>(slot, "KorvaEngine.Canvas::get_renderMode()", this));
}

bool Canvas::isRootCanvas()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Canvas*)>(slot, "KorvaEngine.Canvas::get_isRootCanvas()", this) != 0;
}

bool Canvas::pixelPerfect()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Canvas*)>(slot, "KorvaEngine.Canvas::get_pixelPerfect()", this) != 0;
}

Ref<Camera> Canvas::worldCamera()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Camera>(
        CallInternal<BrannocObject* (*)(Canvas*)>(slot, "KorvaEngine.Canvas::get_worldCamera()", this));
}

void Canvas::set_scaleFactor(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Canvas*, float)>(slot, "KorvaEngine.Canvas::set_scaleFactor(System.Single)", this, value);
}

void Canvas::set_referencePixelsPerUnit(float value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Canvas*, float)>(slot, "KorvaEngine.Canvas::set_referencePixelsPerUnit(System.Single)",
                                           this, value);
}

// Belongs to no particular canvas, so the call has neither an instance nor parameters.
Ref<Material> Canvas::GetDefaultCanvasMaterial()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)()>(slot, "KorvaEngine.Canvas::GetDefaultCanvasMaterial()"));
}

Ref<Material> Canvas::GetDefaultCanvasTextMaterial()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)()>(slot, "KorvaEngine.Canvas::GetDefaultCanvasTextMaterial()"));
}

// CanvasGroup

bool CanvasGroup::interactable()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(CanvasGroup*)>(slot, "KorvaEngine.CanvasGroup::get_interactable()", this) != 0;
}

bool CanvasGroup::blocksRaycasts()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(CanvasGroup*)>(slot, "KorvaEngine.CanvasGroup::get_blocksRaycasts()", this) != 0;
}

bool CanvasGroup::ignoreParentGroups()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(CanvasGroup*)>(slot, "KorvaEngine.CanvasGroup::get_ignoreParentGroups()",
                                                   this) != 0;
}

// Asks a script object that implements the interface, through the interface method and not a C++
// virtual call, so filters written in scripts work as well. s_IsRaycastLocationValid is set by
// RegisterCanvas, which must have run.
bool ICanvasRaycastFilter::IsRaycastLocationValid(BrannocObject* filter, const Vector2& sp, Camera* eventCamera)
{
    Vector2 point = sp;
    // The point is a value type and goes in by address, while the camera is an object and goes in
    // as its own pointer. The local copy supplies a non-const address.
    void* args[] = {&point, eventCamera};
    BrannocObject* result = brannoc::CallMethod(s_IsRaycastLocationValid, filter, args);
    // A missing result counts as "not valid", so the unboxing below is never tried on null.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

// Neither the point nor the camera matters for a group: it accepts every location while it blocks
// raycasts and none otherwise.
bool CanvasGroup::IsRaycastLocationValid(const Vector2&, Camera*)
{
    return blocksRaycasts();
}

// CanvasRenderer

void CanvasRenderer::SetColor(const Color& color)
{
    Color copy = color;
    INTERNAL_CALL_SetColor(this, &copy);
}

void CanvasRenderer::INTERNAL_CALL_SetColor(CanvasRenderer* self, Color* color)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*, Color*)>(
        slot, "KorvaEngine.CanvasRenderer::INTERNAL_CALL_SetColor(KorvaEngine.CanvasRenderer,KorvaEngine.Color&)",
        self, color);
}

// The colour is returned by value from the call, whereas SetColor has to hand it over by pointer.
Color CanvasRenderer::GetColor()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Color (*)(CanvasRenderer*)>(slot, "KorvaEngine.CanvasRenderer::GetColor()", this);
}

void CanvasRenderer::set_isMask(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*, uint8_t)>(slot, "KorvaEngine.CanvasRenderer::set_isMask(System.Boolean)",
                                                     this, uint8_t(value ? 1 : 0));
}

void CanvasRenderer::SetMaterial(Material* material, Texture* texture)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*, Material*, Texture*)>(
        slot, "KorvaEngine.CanvasRenderer::SetMaterial(KorvaEngine.Material,KorvaEngine.Texture)", this, material,
        texture);
}

// Exactly 65535 vertices are accepted; 65536 trigger the warning. The caller's own list is then
// emptied, so its contents are gone after this call. A null list skips the check and is passed on
// as it is.
void CanvasRenderer::SetVertices(UIVertexList* vertices)
{
    if (vertices != nullptr && vertices->Count() > (int32_t)kCanvasMaxVertices)
    {
        CanvasWarnTooManyVertices(this);
        vertices->Clear();
    }
    // Runs after a warning too, so the engine receives the emptied list and the renderer is not
    // left showing its earlier vertices.
    SetVerticesInternal(vertices);
}

// Works like the list form, but a size over the limit is replaced by 0 and the caller's array
// keeps its contents. Only size is checked, so it must not be larger than the array.
void CanvasRenderer::SetVertices(BrannocArray* vertices, int32_t size)
{
    if (size > (int32_t)kCanvasMaxVertices)
    {
        CanvasWarnTooManyVertices(this);
        size = 0;
    }
    SetVerticesInternalArray(vertices, size);
}

// The parameter is a plain System.Object in the signature, which is why the list is passed without
// its element type; the array form names UIVertex[] and needs an explicit count.
void CanvasRenderer::SetVerticesInternal(BrannocObject* vertices)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*, BrannocObject*)>(
        slot, "KorvaEngine.CanvasRenderer::SetVerticesInternal(System.Object)", this, vertices);
}

void CanvasRenderer::SetVerticesInternalArray(BrannocArray* vertices, int32_t size)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*, BrannocArray*, int32_t)>(
        slot, "KorvaEngine.CanvasRenderer::SetVerticesInternalArray(KorvaEngine.UIVertex[],System.Int32)", this,
        vertices, size);
}

void CanvasRenderer::Clear()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(CanvasRenderer*)>(slot, "KorvaEngine.CanvasRenderer::Clear()", this);
}

int32_t CanvasRenderer::absoluteDepth()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(CanvasRenderer*)>(slot, "KorvaEngine.CanvasRenderer::get_absoluteDepth()", this);
}

// RectTransformUtility

void RectTransformUtility::StaticConstructor()
{
    // The element class has to be defined by the time of the first use, since the array is created
    // from Vector3::s_Class.
    s_Corners = brannoc_array_new(brannoc_domain_get(), Vector3::s_Class, 4);
}

bool RectTransformUtility::RectangleContainsScreenPoint(RectTransform* rect, const Vector2& screenPoint, Camera* cam)
{
    // The public methods that reach the engine or start a computation on their own ensure the
    // statics first, which stands in for the script class's static constructor.
    EnsureRectTransformUtilityStatics();
    Vector2 copy = screenPoint;
    return INTERNAL_CALL_RectangleContainsScreenPoint(rect, &copy, cam);
}

bool RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint(RectTransform* rect, Vector2* screenPoint,
                                                                      Camera* cam)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(RectTransform*, Vector2*, Camera*)>(
               slot,
               "KorvaEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint(KorvaEngine.RectTransform,"
               "KorvaEngine.Vector2&,KorvaEngine.Camera)",
               rect, screenPoint, cam) != 0;
}

// A convenience over the form with an output parameter, which also takes care of the statics.
Vector2 RectTransformUtility::PixelAdjustPoint(const Vector2& point, Transform* elementTransform, Canvas* canvas)
{
    Vector2 output;
    PixelAdjustPoint(point, elementTransform, canvas, output);
    return output;
}

void RectTransformUtility::PixelAdjustPoint(const Vector2& point, Transform* elementTransform, Canvas* canvas,
                                            Vector2& output)
{
    EnsureRectTransformUtilityStatics();
    Vector2 copy = point;
    INTERNAL_CALL_PixelAdjustPoint(&copy, elementTransform, canvas, &output);
}

void RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(Vector2* point, Transform* elementTransform, Canvas* canvas,
                                                          Vector2* output)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Vector2*, Transform*, Canvas*, Vector2*)>(
        slot,
        "KorvaEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint(KorvaEngine.Vector2&,KorvaEngine.Transform,"
        "KorvaEngine.Canvas,KorvaEngine.Vector2&)",
        point, elementTransform, canvas, output);
}

Rect RectTransformUtility::PixelAdjustRect(RectTransform* rectTransform, Canvas* canvas)
{
    EnsureRectTransformUtilityStatics();
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Rect (*)(RectTransform*, Canvas*)>(
        slot, "KorvaEngine.RectTransformUtility::PixelAdjustRect(KorvaEngine.RectTransform,KorvaEngine.Canvas)",
        rectTransform, canvas);
}

// Without a camera, screen coordinates are used directly as world coordinates and the ray starts
// 100 units back on z. The screen point (320, 200) gives the origin (320, 200, -100), pointing
// along Vector3::forward().
Ray RectTransformUtility::ScreenPointToRay(Camera* cam, const Vector2& screenPos)
{
    EnsureRectTransformUtilityStatics();
    Ref<Camera> camera(cam);
    // The raw pointer is tested through a Ref and not compared with null, so the engine's own
    // notion of a missing object decides which ray is built.
    if (camera)
        return camera->ScreenPointToRay(Vector3(screenPos.x, screenPos.y, 0.0f));
    return Ray(Vector3(screenPos.x, screenPos.y, -100.0f), Vector3::forward());
}

// Intersects the ray with the endless plane of the rectangle. The size of the rectangle plays no
// part, so a point beyond its edges still succeeds; RectangleContainsScreenPoint is the test for
// being inside. rect is dereferenced and must not be null.
bool RectTransformUtility::ScreenPointToWorldPointInRectangle(RectTransform* rect, const Vector2& screenPoint,
                                                              Camera* cam, Vector3& worldPoint)
{
    // Set before anything can fail, so the caller finds zero and not an old value when the result
    // is false.
    worldPoint = Vector3::zero();
    const Ray ray = ScreenPointToRay(cam, screenPoint);
    // The plane passes through the rectangle's position, and its normal is the back direction
    // turned by the rectangle's rotation, so tilted rectangles are handled as well.
    const Plane plane(rect->rotation() * Vector3::back(), rect->position());
    float enter = 0.0f;
    if (!plane.Raycast(ray, enter))
        return false;
    // enter is the distance along the ray that Raycast reported, and it has a meaning only after a
    // successful hit.
    worldPoint = ray.GetPoint(enter);
    return true;
}

// Finds the world point first and then moves it into the rectangle's own space. localPoint is zero
// on failure, as with the world form.
bool RectTransformUtility::ScreenPointToLocalPointInRectangle(RectTransform* rect, const Vector2& screenPoint,
                                                              Camera* cam, Vector2& localPoint)
{
    localPoint = Vector2::zero();
    Vector3 worldPoint;
    if (!ScreenPointToWorldPointInRectangle(rect, screenPoint, cam, worldPoint))
        return false;
    // The point lies on the rectangle's plane, so its local z carries no information and only x
    // and y are kept.
    const Vector3 local = rect->InverseTransformPoint(worldPoint);
    localPoint = Vector2(local.x, local.y);
    return true;
}

// Mirrors a layout along one axis. Pivot, position and anchors are rewritten through the
// transform's setters; the size is left alone, since mirroring does not change it.
void RectTransformUtility::FlipLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive)
{
    EnsureRectTransformUtilityStatics();
    Ref<RectTransform> self(rect);
    if (!self)
        return;
    // Children are flipped before their parent and always with keepPositioning false: the caller's
    // choice concerns the top rectangle only, and everything inside it must move to the mirrored
    // side. Children that are not RectTransforms are skipped along with their subtrees.
    if (recursive)
        for (int32_t i = 0; i < rect->childCount(); ++i)
            if (Ref<RectTransform> child = As<RectTransform>(rect->GetChild(i).Get()))
                FlipLayoutOnAxis(child.Get(), axis, false, true);
    Vector2 pivot = rect->pivot();
    // A pivot of 0.25 becomes 0.75, and 0.5 stays in the middle.
    CanvasAxisOf(pivot, axis) = 1.0f - CanvasAxisOf(pivot, axis);
    rect->set_pivot(pivot);
    // With keepPositioning only the pivot has changed by now; the anchored position and the
    // anchors remain as they were.
    if (keepPositioning)
        return;
    Vector2 anchoredPosition = rect->anchoredPosition();
    // The position is measured from the anchors, which are mirrored below, so its sign changes: 30
    // becomes -30.
    CanvasAxisOf(anchoredPosition, axis) = -CanvasAxisOf(anchoredPosition, axis);
    rect->set_anchoredPosition(anchoredPosition);
    Vector2 anchorMin = rect->anchorMin();
    Vector2 anchorMax = rect->anchorMax();
    // Saved because the next line overwrites the minimum that the new maximum is computed from.
    const float oldMin = CanvasAxisOf(anchorMin, axis);
    // Each end takes its value from the opposite one, which keeps minimum below maximum: anchors
    // 0.1 and 0.4 become 0.6 and 0.9. Mirroring each in place would give 0.9 and 0.6.
    CanvasAxisOf(anchorMin, axis) = 1.0f - CanvasAxisOf(anchorMax, axis);
    CanvasAxisOf(anchorMax, axis) = 1.0f - oldMin;
    rect->set_anchorMin(anchorMin);
    rect->set_anchorMax(anchorMax);
}

// Turns a horizontal layout into a vertical one, or back. It follows the same plan as
// FlipLayoutOnAxis, with the children first and without keepPositioning, but puts each vector
// through GetTransposed.
void RectTransformUtility::FlipLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive)
{
    EnsureRectTransformUtilityStatics();
    Ref<RectTransform> self(rect);
    if (!self)
        return;
    if (recursive)
        for (int32_t i = 0; i < rect->childCount(); ++i)
            if (Ref<RectTransform> child = As<RectTransform>(rect->GetChild(i).Get()))
                FlipLayoutAxes(child.Get(), false, true);
    rect->set_pivot(GetTransposed(rect->pivot()));
    // The size changes even when the position is kept, because exchanging the axes also exchanges
    // width and height.
    rect->set_sizeDelta(GetTransposed(rect->sizeDelta()));
    if (keepPositioning)
        return;
    // Position and both anchors change together or not at all, since the position is relative to
    // the anchors.
    rect->set_anchoredPosition(GetTransposed(rect->anchoredPosition()));
    rect->set_anchorMin(GetTransposed(rect->anchorMin()));
    rect->set_anchorMax(GetTransposed(rect->anchorMax()));
}

namespace
{
BrannocObject* CanvasAddWillRenderThunk(BrannocObject*, void** args)
{
    Canvas::add_willRenderCanvases(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* CanvasRemoveWillRenderThunk(BrannocObject*, void** args)
{
    Canvas::remove_willRenderCanvases(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* CanvasSendWillRenderThunk(BrannocObject*, void**)
{
    Canvas::SendWillRenderCanvases();
    return nullptr;
}

// The point comes as the address of a Vector2 and the camera as an object pointer, the same layout
// that ICanvasRaycastFilter::IsRaycastLocationValid builds on the calling side.
BrannocObject* CanvasGroupRaycastValidThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(static_cast<CanvasGroup*>(self)->IsRaycastLocationValid(*static_cast<Vector2*>(args[0]),
                                                                                    static_cast<Camera*>(args[1])));
}

BrannocObject* CanvasRendererSetColorThunk(BrannocObject* self, void** args)
{
    static_cast<CanvasRenderer*>(self)->SetColor(*static_cast<Color*>(args[0]));
    return nullptr;
}

BrannocObject* CanvasRendererGetColorThunk(BrannocObject* self, void**)
{
    const Color color = static_cast<CanvasRenderer*>(self)->GetColor();
    // A value type has to be boxed as its own class to be returned to the script runtime as an
    // object.
    return brannoc::Box(Color::s_Class, color);
}

BrannocObject* CanvasForceUpdateThunk(BrannocObject*, void**)
{
    Canvas::ForceUpdateCanvases();
    return nullptr;
}

// Describes one public instance field of a record. The offset must come from offsetof on the C++
// struct, because scripts and native code use the same memory.
void CanvasRecordField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = offset});
}

// Exposes a C++ static as a script field. The static flag is added here, so callers pass only the
// access level; address must stay valid as long as the class, as that of a static member does.
template<class T>
void CanvasStaticField(BrannocClass* klass, const char* name, BrannocClass* type, T* address, uint32_t access)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = access | BRANNOC_FIELD_STATIC,
                              .staticAddress = address});
}
}

void RegisterCanvas(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Declared as a value type with the exact C++ size, because lists and arrays store the
    // vertices inline and At computes addresses with sizeof(UIVertex).
    UIVertex::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "UIVertex",
                                                     .flags = brannoc::kClassValueType,
                                                     .size = sizeof(UIVertex),
                                                     .alignment = 4});
    // A field added to or moved within the struct needs its entry here too; the offsets follow by
    // themselves, the list of fields does not.
    CanvasRecordField(UIVertex::s_Class, "position", Vector3::s_Class, offsetof(UIVertex, position));
    CanvasRecordField(UIVertex::s_Class, "normal", Vector3::s_Class, offsetof(UIVertex, normal));
    CanvasRecordField(UIVertex::s_Class, "color", Color32::s_Class, offsetof(UIVertex, color));
    CanvasRecordField(UIVertex::s_Class, "uv0", Vector2::s_Class, offsetof(UIVertex, uv0));
    CanvasRecordField(UIVertex::s_Class, "uv1", Vector2::s_Class, offsetof(UIVertex, uv1));
    CanvasRecordField(UIVertex::s_Class, "tangent", Vector4::s_Class, offsetof(UIVertex, tangent));
    CanvasStaticField(UIVertex::s_Class, "s_DefaultColor", Color32::s_Class, &UIVertex::s_DefaultColor,
                      BRANNOC_FIELD_PRIVATE);
    CanvasStaticField(UIVertex::s_Class, "s_DefaultTangent", Vector4::s_Class, &UIVertex::s_DefaultTangent,
                      BRANNOC_FIELD_PRIVATE);
    CanvasStaticField(UIVertex::s_Class, "simpleVert", UIVertex::s_Class, &UIVertex::simpleVert, BRANNOC_FIELD_PUBLIC);
    // Plain values: the static constructor runs with the class.
    UIVertex::StaticConstructor();

    Canvas::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Canvas", .parent = Behaviour::s_Class, .flags = brannoc::kClassSealed});
    BrannocClass* renderMode = DefineEnum(image, "Canvas/RenderMode");
    brannoc::AddEnumMember(renderMode, "ScreenSpaceOverlay", 0);
    brannoc::AddEnumMember(renderMode, "ScreenSpaceCamera", 1);
    brannoc::AddEnumMember(renderMode, "WorldSpace", 2);
    // The delegate has no parameters, which is why SendWillRenderCanvases invokes it with a null
    // argument array.
    Canvas::s_WillRenderCanvasesClass =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "Canvas/WillRenderCanvases", nullptr, {});
    // The field is private to scripts, so they subscribe through the add and remove methods
    // registered below, which combine handlers and do not overwrite those already there.
    CanvasStaticField(Canvas::s_Class, "willRenderCanvases", Canvas::s_WillRenderCanvasesClass,
                      &Canvas::willRenderCanvases, BRANNOC_FIELD_PRIVATE);
    BrannocType* callbackType = brannoc_class_get_type(Canvas::s_WillRenderCanvasesClass);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(Canvas::s_Class, {.name = "add_willRenderCanvases",
                                         .thunk = &CanvasAddWillRenderThunk,
                                         .parameters = {callbackType},
                                         .flags = kStatic});
    brannoc::AddMethod(Canvas::s_Class, {.name = "remove_willRenderCanvases",
                                         .thunk = &CanvasRemoveWillRenderThunk,
                                         .parameters = {callbackType},
                                         .flags = kStatic});
    brannoc::AddMethod(Canvas::s_Class,
                       {.name = "SendWillRenderCanvases", .thunk = &CanvasSendWillRenderThunk, .flags = kStatic});
    brannoc::AddMethod(Canvas::s_Class,
                       {.name = "ForceUpdateCanvases", .thunk = &CanvasForceUpdateThunk, .flags = kStatic});

    // The interface has to be defined before CanvasGroup, which lists it among its interfaces.
    ICanvasRaycastFilter::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "ICanvasRaycastFilter", .flags = brannoc::kClassInterface});
    CanvasGroup::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                        .name = "CanvasGroup",
                                                        .parent = Behaviour::s_Class,
                                                        .interfaces = {ICanvasRaycastFilter::s_Class},
                                                        .flags = brannoc::kClassSealed});
    BrannocType* pointType = brannoc_class_get_type(Vector2::s_Class);
    BrannocType* cameraType = brannoc_class_get_type(Camera::s_Class);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    // The method is kept for two purposes: CanvasGroup's override refers to it, and native calls
    // to any filter go through it. It has no thunk, as an interface method has no body of its own.
    ICanvasRaycastFilter::s_IsRaycastLocationValid =
        brannoc::AddMethod(ICanvasRaycastFilter::s_Class, {.name = "IsRaycastLocationValid",
                                                           .returnType = boolType,
                                                           .parameters = {pointType, cameraType}});
    // Linking to the interface method is what lets a call through ICanvasRaycastFilter arrive at
    // the group's thunk.
    brannoc::AddMethod(CanvasGroup::s_Class, {.name = "IsRaycastLocationValid",
                                              .thunk = &CanvasGroupRaycastValidThunk,
                                              .returnType = boolType,
                                              .parameters = {pointType, cameraType},
                                              .overrides = {ICanvasRaycastFilter::s_IsRaycastLocationValid}});
    // The parent is Component and not Behaviour, so a renderer has no enabled members.
    CanvasRenderer::s_Class = brannoc::DefineClass(
        image,
        {.nameSpace = "KorvaEngine", .name = "CanvasRenderer", .parent = Component::s_Class, .flags = brannoc::kClassSealed});
    // The colour pair, for delegates bound to a renderer (colour fades).
    BrannocType* colorType = brannoc_class_get_type(Color::s_Class);
    brannoc::AddMethod(CanvasRenderer::s_Class,
                       {.name = "SetColor", .thunk = &CanvasRendererSetColorThunk, .parameters = {colorType}});
    brannoc::AddMethod(CanvasRenderer::s_Class,
                       {.name = "GetColor", .thunk = &CanvasRendererGetColorThunk, .returnType = colorType});

    RectTransformUtility::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "RectTransformUtility", .flags = brannoc::kClassSealed});
    // The field has the type of a one-dimensional Vector3 array. Only its address is registered
    // here; the array itself is made on first use of the utility.
    CanvasStaticField(RectTransformUtility::s_Class, "s_Corners", brannoc_array_class_get(Vector3::s_Class, 1),
                      reinterpret_cast<BrannocObject**>(&RectTransformUtility::s_Corners), BRANNOC_FIELD_PRIVATE);
    (void)core;
}
}

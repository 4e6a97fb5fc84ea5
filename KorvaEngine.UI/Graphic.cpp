/*
 * Base behaviour of a UI element drawn through a CanvasRenderer. The public methods call the
 * virtual methods stored in s_Slots, whose thunks lead back to the Base versions here, so a
 * derived class can replace a single step. A change sets a dirty flag and queues the element with
 * CanvasUpdateRegistry; Rebuild at the PreRender stage then does the flagged work, filling a
 * pooled vertex list or fetching the material. OnEnable and OnDisable tie the element to its
 * canvas in GraphicRegistry. RegisterGraphic must have filled s_Slots before any of this runs.
 */
#include "KorvaEngine.UI/Graphic.h"

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/GraphicRegistry.h"
#include "KorvaEngine.UI/IGraphicEnabledDisabled.h"
#include "KorvaEngine.UI/IMaterialModifier.h"
#include "KorvaEngine.UI/IVertexModifier.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Graphic::s_Class = nullptr;
Material* Graphic::s_DefaultUI = nullptr;
// Shared by all graphics and fetched by the first OnEnable; the base main texture is this pointer.
Texture2D* Graphic::s_WhiteTexture = nullptr;
ObjectPool* Graphic::s_VboPool = nullptr;
// Indexed by the k constants of Graphic and filled by RegisterGraphic in the same order.
BrannocMethod* Graphic::s_Slots[Graphic::kSlotCount] = {};
BrannocClass* IVertexModifier::s_Class = nullptr;
BrannocMethod* IVertexModifier::s_ModifyVertices = nullptr;
BrannocClass* IMaterialModifier::s_Class = nullptr;
BrannocMethod* IMaterialModifier::s_GetModifiedMaterial = nullptr;
BrannocClass* IGraphicEnabledDisabled::s_Class = nullptr;
BrannocMethod* IGraphicEnabledDisabled::s_OnSiblingGraphicEnabledDisabled = nullptr;

namespace
{
// A component list of the pool filled with this object's components of an interface, released on every exit.
struct GraphicComponents
{
    // The member initializer takes the list from the pool before the constructor body fills it.
    // The destructor gives it back, so an object of this type must not be copied: each copy would
    // release the same list.
    ScriptList* list = ComponentListPool::Get();
    GraphicComponents(Component* owner, BrannocClass* interface)
    {
        owner->GetComponents(brannoc_type_get_object(brannoc_class_get_type(interface)), list);
    }
    ~GraphicComponents() { ComponentListPool::Release(list); }
};

// Value arguments go into args as addresses and objects as the pointers themselves, which is the
// layout the thunks further down unpack.
BrannocObject* GraphicCall(BrannocMethod* method, Graphic* self, void** args = nullptr)
{
    return brannoc::CallMethod(method, self, args);
}

// A callback delegate stays null until something registers, so null simply means that nobody
// listens.
void GraphicInvoke(BrannocDelegate* callback)
{
    if (callback != nullptr)
        brannoc::InvokeDelegate(callback, nullptr);
}
}

// Starts with opaque white, which leaves the texture's own colours unchanged when multiplied, and
// creates the tween runner that CrossFadeColor uses without a null check.
void Graphic::Construct()
{
    m_Color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    m_ColorTweenRunner = CoroutineTween::TweenRunner::New();
    m_ColorTweenRunner->Init(this);
}

Ref<Material> Graphic::defaultGraphicMaterial()
{
    // Fetched on first use and again whenever the cached material no longer tests as valid.
    if (!Ref<Material>(s_DefaultUI))
        s_DefaultUI = Canvas::GetDefaultCanvasMaterial().Get();
    return Ref<Material>(s_DefaultUI);
}

void Graphic::set_color(const Color& value)
{
    // The colour is written into the vertices by OnFillVBOBase, so a change needs new vertices but
    // no new material. A value that SetColor reports as no change queues nothing.
    if (SetPropertyUtility::SetColor(m_Color, value))
        SetVerticesDirty();
}

Ref<RectTransform> Graphic::rectTransform()
{
    if (m_RectTransform == nullptr)
        m_RectTransform = GetComponent<RectTransform>().Get();
    return Ref<RectTransform>(m_RectTransform);
}

Ref<Canvas> Graphic::canvas()
{
    // The cached canvas is used while it is valid. Otherwise the parents are searched again, and
    // the result may still be null, which callers have to check.
    if (!Ref<Canvas>(m_Canvas))
        CacheCanvas();
    return Ref<Canvas>(m_Canvas);
}

Ref<CanvasRenderer> Graphic::canvasRenderer()
{
    if (!Ref<CanvasRenderer>(m_CanvasRender))
        m_CanvasRender = GetComponent<CanvasRenderer>().Get();
    return Ref<CanvasRenderer>(m_CanvasRender);
}

int32_t Graphic::depth()
{
    // The renderer is used without a check, so the object must have a CanvasRenderer;
    // RegisterGraphic declares it as a required component.
    return canvasRenderer()->absoluteDepth();
}

// Made on first use, because the delegates need methods that exist only after RegisterGraphic. The
// two names must match those registered at its end, and the 1 is their parameter count.
ObjectPool* Graphic::VboPool()
{
    if (s_VboPool == nullptr)
    {
        BrannocClass* action = Events::KorvaActionClass({brannoc::GenericListClass(UIVertex::s_Class)});
        s_VboPool = ObjectPool::New(brannoc::GenericListClass(UIVertex::s_Class),
                                    brannoc::NewDelegate(action, UIMethodOf(s_Class, "<s_VboPool>OnGet", 1)),
                                    brannoc::NewDelegate(action, UIMethodOf(s_Class, "<s_VboPool>OnRelease", 1)));
    }
    return s_VboPool;
}

void Graphic::SetAllDirty()
{
    GraphicCall(s_Slots[kSetAllDirty], this);
}

void Graphic::SetLayoutDirty()
{
    GraphicCall(s_Slots[kSetLayoutDirty], this);
}

void Graphic::SetVerticesDirty()
{
    GraphicCall(s_Slots[kSetVerticesDirty], this);
}

void Graphic::SetMaterialDirty()
{
    GraphicCall(s_Slots[kSetMaterialDirty], this);
}

Ref<Material> Graphic::defaultMaterial()
{
    return Ref<Material>(static_cast<Material*>(GraphicCall(s_Slots[kDefaultMaterial], this)));
}

Ref<Material> Graphic::material()
{
    return Ref<Material>(static_cast<Material*>(GraphicCall(s_Slots[kGetMaterial], this)));
}

void Graphic::set_material(Material* value)
{
    void* args[] = {value};
    GraphicCall(s_Slots[kSetMaterial], this, args);
}

Ref<Material> Graphic::materialForRendering()
{
    return Ref<Material>(static_cast<Material*>(GraphicCall(s_Slots[kMaterialForRendering], this)));
}

Ref<Texture> Graphic::mainTexture()
{
    return Ref<Texture>(static_cast<Texture*>(GraphicCall(s_Slots[kMainTexture], this)));
}

void Graphic::Rebuild(CanvasUpdate update)
{
    // The stage travels as a 32-bit integer, and GraphicRebuildThunk reads it back with the same
    // width.
    int32_t stage = int32_t(update);
    void* args[] = {&stage};
    GraphicCall(s_Slots[kRebuild], this, args);
}

void Graphic::UpdateGeometry()
{
    GraphicCall(s_Slots[kUpdateGeometry], this);
}

void Graphic::UpdateMaterial()
{
    GraphicCall(s_Slots[kUpdateMaterial], this);
}

void Graphic::OnFillVBO(ScriptList* vbo)
{
    void* args[] = {vbo};
    GraphicCall(s_Slots[kOnFillVBO], this, args);
}

void Graphic::SetNativeSize()
{
    GraphicCall(s_Slots[kSetNativeSize], this);
}

bool Graphic::Raycast(const Vector2& sp, Camera* eventCamera)
{
    // The argument array needs a non-const address, so the point is copied first; a callee cannot
    // change the caller's value.
    Vector2 point = sp;
    void* args[] = {&point, eventCamera};
    BrannocObject* result = GraphicCall(s_Slots[kRaycast], this, args);
    // The boxed bool is read as one byte. A null result counts as a miss.
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

// Calls the dispatching methods and not the Base ones, so a derived class that replaces only one
// of the three is still honoured.
void Graphic::SetAllDirtyBase()
{
    SetLayoutDirty();
    SetVerticesDirty();
    SetMaterialDirty();
}

// An inactive graphic is neither queued nor are its listeners called. Nothing is lost by that,
// since OnEnable marks everything dirty again.
void Graphic::SetLayoutDirtyBase()
{
    if (!IsActive())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
    GraphicInvoke(m_OnDirtyLayoutCallback);
}

void Graphic::SetVerticesDirtyBase()
{
    if (!IsActive())
        return;
    // The flag is set before the element is queued, and RebuildBase reads it to decide which half
    // of the work is due. Marking vertices and material queues the same element for one rebuild
    // that handles both.
    m_VertsDirty = true;
    CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(this);
    GraphicInvoke(m_OnDirtyVertsCallback);
}

void Graphic::SetMaterialDirtyBase()
{
    if (!IsActive())
        return;
    // Works like the vertex version but with a flag of its own, so a change of material alone does
    // not refill the vertices.
    m_MaterialDirty = true;
    CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(this);
    GraphicInvoke(m_OnDirtyMaterialCallback);
}

// Falls back to defaultMaterial(), which is itself a slot, so a derived class can supply another
// default without touching this method.
Ref<Material> Graphic::materialBase()
{
    if (Ref<Material>(m_Material))
        return Ref<Material>(m_Material);
    return defaultMaterial();
}

void Graphic::set_materialBase(Material* value)
{
    // Assigning the same material again returns early and avoids a needless rebuild.
    if (Ref<Material>(m_Material) == Ref<Material>(value))
        return;
    m_Material = value;
    SetMaterialDirty();
}

// Passes the material through the modifiers on this object in component order, each one receiving
// the result of the one before: with two modifiers A and B the outcome is B(A(material)). Without
// modifiers the plain material is returned. The stored m_Material is not touched.
Ref<Material> Graphic::materialForRenderingBase()
{
    Ref<Material> current = material();
    GraphicComponents modifiers(this, IMaterialModifier::s_Class);
    for (int32_t i = 0; i < modifiers.list->Count(); ++i)
    {
        void* args[] = {current.Get()};
        current = Ref<Material>(static_cast<Material*>(
            brannoc::CallMethod(IMaterialModifier::s_GetModifiedMaterial, modifiers.list->Get(i), args)));
    }
    return current;
}

void Graphic::RebuildBase(CanvasUpdate update)
{
    // The other stages are ignored here, so the flags stay set until PreRender arrives.
    if (update != CanvasUpdate::PreRender)
        return;
    if (m_VertsDirty)
    {
        UpdateGeometry();
        // Cleared only after the update has returned, so if UpdateGeometry throws, the flag still
        // says that the vertices are due.
        m_VertsDirty = false;
    }
    if (m_MaterialDirty)
    {
        UpdateMaterial();
        m_MaterialDirty = false;
    }
}

// Borrows a list, has it filled and modified in place, hands it to the renderer and returns it.
// The renderer is called even if nothing was filled in, so an element without a usable rect passes
// on an empty list unless a modifier adds vertices.
void Graphic::UpdateGeometryBase()
{
    ScriptList* vbo = static_cast<ScriptList*>(VboPool()->Get());
    Ref<RectTransform> rect = rectTransform();
    if (rect)
    {
        const Rect r = rect->rect();
        // A size of zero still passes; only a negative width or height skips the fill.
        if (r.m_Width >= 0.0f && r.m_Height >= 0.0f)
            OnFillVBO(vbo);
    }
    {
        // The modifiers run in component order on one list, so each sees what the earlier ones
        // left. The inner block ends here to give the component list back before the renderer is
        // called.
        GraphicComponents modifiers(this, IVertexModifier::s_Class);
        for (int32_t i = 0; i < modifiers.list->Count(); ++i)
        {
            void* args[] = {vbo};
            brannoc::CallMethod(IVertexModifier::s_ModifyVertices, modifiers.list->Get(i), args);
        }
    }
    canvasRenderer()->SetVertices(reinterpret_cast<UIVertexList*>(vbo));
    // Has to come after SetVertices, because the pool's release callback clears the list.
    VboPool()->Release(vbo);
}

// Fetches the material through the whole modifier chain and the texture through its slot at the
// moment of the update, so neither has to be cached on the graphic.
void Graphic::UpdateMaterialBase()
{
    if (!IsActive())
        return;
    canvasRenderer()->SetMaterial(materialForRendering().Get(), mainTexture().Get());
}

// Emits one quad, starting at the lower left corner and going up, right and down. A rect with
// minimum (-50, -20), width 100 and height 40 gives (-50, -20), (-50, 20), (50, 20) and (50, -20),
// with texture coordinates running from (0, 0) to (1, 1) in step with the corners.
void Graphic::OnFillVBOBase(ScriptList* vbo)
{
    const Rect r = GetPixelAdjustedRect();
    const float x0 = r.m_XMin;
    const float y0 = r.m_YMin;
    const float x1 = r.m_XMin + r.m_Width;
    const float y1 = r.m_YMin + r.m_Height;
    // A copy of the shared template vertex supplies the members that are not set below. The colour
    // is the same at all four corners, so it is set once outside the loop.
    UIVertex vert = UIVertex::simpleVert;
    vert.color = Color32(m_Color);
    const struct
    {
        float x, y, u, v;
    } corners[] = {{x0, y0, 0.0f, 0.0f}, {x0, y1, 0.0f, 1.0f}, {x1, y1, 1.0f, 1.0f}, {x1, y0, 1.0f, 0.0f}};
    for (const auto& corner : corners)
    {
        vert.position = Vector3(corner.x, corner.y, 0.0f);
        vert.uv0 = Vector2(corner.u, corner.v);
        vbo->AddValue(vert);
    }
}

// Asks the raycast filters on this object and then on each ancestor up to the top. The first
// refusal ends the walk with false; a point that nobody refuses is a hit, including when there are
// no filters. The rect of the graphic itself is not tested here.
bool Graphic::RaycastBase(const Vector2& sp, Camera* eventCamera)
{
    ScriptList* components = ComponentListPool::Get();
    struct Release
    {
        ScriptList* list;
        // The loop has an early return, so the list goes back to the pool in a destructor rather
        // than at the end of the method.
        ~Release() { ComponentListPool::Release(list); }
    } release{components};
    bool ignoreParentGroups = false;
    for (Ref<Transform> t = transform(); t; t = t->parent())
    {
        t->GetComponents(TypeOf<Component>(), components);
        for (int32_t i = 0; i < components->Count(); ++i)
        {
            BrannocObject* component = components->Get(i);
            // The pool's list holds components of every kind, as the search is for Component.
            // Those that do not implement the filter interface are passed over; the last argument
            // of 1 makes the test include interfaces.
            if (brannoc_class_is_subclass_of(brannoc_object_get_class(component), ICanvasRaycastFilter::s_Class, 1) ==
                0)
                continue;
            const bool isGroup = IsInstanceOf<CanvasGroup>(component);
            // Only canvas groups are skipped after that point; other filters higher up are still
            // asked. With a child group that ignores its parents and a parent group that blocks,
            // the parent group has no say.
            if (isGroup && ignoreParentGroups)
                continue;
            const bool valid = ICanvasRaycastFilter::IsRaycastLocationValid(component, sp, eventCamera);
            if (!valid)
                return false;
            // A group that ignores its parents stops the groups above it from being asked.
            if (isGroup && static_cast<CanvasGroup*>(component)->ignoreParentGroups())
                ignoreParentGroups = true;
        }
    }
    return true;
}

// Takes the first entry of the parent search as the canvas. The list belongs to the pool, so it is
// released once the pointer has been read from it.
void Graphic::CacheCanvas()
{
    ScriptList* canvases = CanvasListPool::Get();
    gameObject()->GetComponentsInParent<Canvas>(false, canvases);
    if (canvases->Count() > 0)
        m_Canvas = static_cast<Canvas*>(canvases->Get(0));
    CanvasListPool::Release(canvases);
}

Vector2 Graphic::PixelAdjustPoint(const Vector2& point)
{
    Ref<Canvas> c = canvas();
    // Without a canvas, or with one that is not pixel perfect, the point is returned unchanged.
    if (!c || !c->pixelPerfect())
        return point;
    return RectTransformUtility::PixelAdjustPoint(point, transform().Get(), c.Get());
}

// OnFillVBOBase builds the quad from this rect, so pixel alignment is decided here for the drawn
// corners. Without a pixel-perfect canvas the plain rect is returned.
Rect Graphic::GetPixelAdjustedRect()
{
    Ref<Canvas> c = canvas();
    if (!c || !c->pixelPerfect())
        return rectTransform()->rect();
    return RectTransformUtility::PixelAdjustRect(rectTransform().Get(), c.Get());
}

// Animates the colour of the renderer, not m_Color, so neither the vertices nor the color property
// change. It returns early if there is no renderer, if both channel switches are off, or if the
// renderer already shows the target colour in all four components.
void Graphic::CrossFadeColor(const Color& targetColor, float duration, bool ignoreTimeScale, bool useAlpha, bool useRGB)
{
    Ref<CanvasRenderer> renderer = canvasRenderer();
    if (!renderer || (!useRGB && !useAlpha))
        return;
    const Color current = renderer->GetColor();
    if (current.r == targetColor.r && current.g == targetColor.g && current.b == targetColor.b &&
        current.a == targetColor.a)
        return;
    // Both switches give All, useRGB alone gives RGB, and what remains is Alpha, because the case
    // with neither switch has already returned above.
    const CoroutineTween::ColorTweenMode mode = useRGB && useAlpha ? CoroutineTween::ColorTweenMode::All
                                                : useRGB           ? CoroutineTween::ColorTweenMode::RGB
                                                                   : CoroutineTween::ColorTweenMode::Alpha;
    CoroutineTween::ColorTween colorTween{};
    colorTween.set_duration(duration);
    colorTween.set_startColor(current);
    colorTween.set_targetColor(targetColor);
    // Looked up by name once and kept for all later calls in the process.
    static BrannocMethod* setColor = UIMethodOf(CanvasRenderer::s_Class, "SetColor", 1);
    // The delegate is bound to the renderer, so each tween step hands its colour straight to that
    // renderer's SetColor.
    colorTween.AddOnChangedCallback(
        brannoc::NewDelegate(Events::KorvaActionClass({Color::s_Class}), setColor, renderer.Get()));
    colorTween.set_ignoreTimeScale(ignoreTimeScale);
    colorTween.set_tweenMode(mode);
    m_ColorTweenRunner->StartTween(colorTween);
}

void Graphic::CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale)
{
    // Only the alpha channel is animated (useAlpha true, useRGB false), so the red, green and blue
    // of the made-up colour do not reach the renderer through the tween.
    CrossFadeColor(CreateColorFromAlpha(alpha), duration, ignoreTimeScale, true, false);
}

void Graphic::RegisterDirtyLayoutCallback(BrannocDelegate* action)
{
    // Combining yields a delegate that calls the earlier listeners as well as the new one, and the
    // result must be stored back. The same holds for the five methods that follow.
    m_OnDirtyLayoutCallback = brannoc::CombineDelegates(m_OnDirtyLayoutCallback, action);
}

void Graphic::UnregisterDirtyLayoutCallback(BrannocDelegate* action)
{
    m_OnDirtyLayoutCallback = brannoc::RemoveDelegate(m_OnDirtyLayoutCallback, action);
}

void Graphic::RegisterDirtyVerticesCallback(BrannocDelegate* action)
{
    m_OnDirtyVertsCallback = brannoc::CombineDelegates(m_OnDirtyVertsCallback, action);
}

void Graphic::UnregisterDirtyVerticesCallback(BrannocDelegate* action)
{
    m_OnDirtyVertsCallback = brannoc::RemoveDelegate(m_OnDirtyVertsCallback, action);
}

void Graphic::RegisterDirtyMaterialCallback(BrannocDelegate* action)
{
    m_OnDirtyMaterialCallback = brannoc::CombineDelegates(m_OnDirtyMaterialCallback, action);
}

void Graphic::UnregisterDirtyMaterialCallback(BrannocDelegate* action)
{
    m_OnDirtyMaterialCallback = brannoc::RemoveDelegate(m_OnDirtyMaterialCallback, action);
}

// Tells each component on this object that implements the interface, which includes the graphic
// itself if its class does. Both OnEnable and OnDisable use it.
void Graphic::NotifySiblings()
{
    GraphicComponents siblings(this, IGraphicEnabledDisabled::s_Class);
    for (int32_t i = 0; i < siblings.list->Count(); ++i)
        brannoc::CallMethod(IGraphicEnabledDisabled::s_OnSiblingGraphicEnabledDisabled, siblings.list->Get(i),
                            nullptr);
}

void Graphic::OnEnable()
{
    // The canvas is searched for first, so the registration below uses the current parent and not
    // a canvas remembered from before the object was disabled.
    CacheCanvas();
    GraphicRegistry::RegisterGraphicForCanvas(canvas().Get(), this);
    // Fetched before the graphic is marked dirty, because the base main texture getter returns
    // this pointer as it stands and does not load it.
    if (s_WhiteTexture == nullptr)
        s_WhiteTexture = Texture2D::whiteTexture().Get();
    SetAllDirty();
    NotifySiblings();
}

// Undoes OnEnable: the graphic leaves the canvas's list, any queued rebuild is dropped and the
// renderer is emptied so that the old picture disappears. The layout is marked directly through
// LayoutRebuilder, because SetLayoutDirtyBase does nothing for an inactive graphic.
void Graphic::OnDisable()
{
    GraphicRegistry::UnregisterGraphicForCanvas(canvas().Get(), this);
    CanvasUpdateRegistry::UnRegisterCanvasElementForRebuild(this);
    if (Ref<CanvasRenderer> renderer = canvasRenderer())
        renderer->Clear();
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
    NotifySiblings();
}

void Graphic::OnRectTransformDimensionsChange()
{
    if (!gameObject()->activeInHierarchy())
        return;
    // A size set by a layout controller needs no further layout pass.
    if (CanvasUpdateRegistry::IsRebuildingLayout())
        SetVerticesDirty();
    else
    {
        SetVerticesDirty();
        SetLayoutDirty();
    }
}

// Uses the canvas still cached from the old parent, so the graphic leaves the list it was
// registered in. OnTransformParentChanged then registers it under the new parent.
void Graphic::OnBeforeTransformParentChanged()
{
    GraphicRegistry::UnregisterGraphicForCanvas(canvas().Get(), this);
    LayoutRebuilder::MarkLayoutForRebuild(rectTransform().Get());
}

void Graphic::OnTransformParentChanged()
{
    if (!IsActive())
        return;
    // The cache still points to the old parent's canvas and has to be renewed before registering.
    // An inactive graphic skips this, as OnEnable does the same work later.
    CacheCanvas();
    GraphicRegistry::RegisterGraphicForCanvas(canvas().Get(), this);
    SetAllDirty();
}

// An animation may write the fields directly and so bypass the setters that mark changes; for that
// reason everything is marked.
void Graphic::OnDidApplyAnimationProperties()
{
    SetAllDirty();
}

namespace
{
Graphic* GraphicSelf(BrannocObject* self)
{
    return static_cast<Graphic*>(self);
}

// The method is a template argument, so each void method without parameters gets a thunk of its
// own with the one signature the runtime expects.
template<void (Graphic::*Call)()>
BrannocObject* GraphicVoidThunk(BrannocObject* self, void**)
{
    (GraphicSelf(self)->*Call)();
    return nullptr;
}

template<Ref<Material> (Graphic::*Call)()>
BrannocObject* GraphicMaterialThunk(BrannocObject* self, void**)
{
    return (GraphicSelf(self)->*Call)().Get();
}

template<void (Graphic::*Call)(BrannocDelegate*)>
BrannocObject* GraphicCallbackThunk(BrannocObject* self, void** args)
{
    (GraphicSelf(self)->*Call)(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* GraphicCtorThunk(BrannocObject* self, void**)
{
    GraphicSelf(self)->Construct();
    return nullptr;
}

// Ignores the instance, which lets the same thunk serve both the static get_defaultGraphicMaterial
// and the virtual get_defaultMaterial.
BrannocObject* GraphicDefaultMaterialThunk(BrannocObject*, void**)
{
    return Graphic::defaultGraphicMaterial().Get();
}

BrannocObject* GraphicSetMaterialThunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->set_materialBase(static_cast<Material*>(args[0]));
    return nullptr;
}

// Returns the shared white texture, so a graphic without a texture of its own shows its plain
// vertex colour. It is null until the first graphic has been enabled.
BrannocObject* GraphicMainTextureThunk(BrannocObject*, void**)
{
    return Graphic::s_WhiteTexture;
}

BrannocObject* GraphicRebuildThunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->RebuildBase(CanvasUpdate(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

BrannocObject* GraphicTransformThunk(BrannocObject* self, void**)
{
    return GraphicSelf(self)->transform().Get();
}

BrannocObject* GraphicIsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(GraphicSelf(self)->IsDestroyed());
}

BrannocObject* GraphicFillThunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->OnFillVBOBase(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

// Stands behind SetNativeSize, which has no effect in the base class and exists as a slot for
// derived classes.
BrannocObject* GraphicNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* GraphicRaycastThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(
        GraphicSelf(self)->RaycastBase(*static_cast<Vector2*>(args[0]), static_cast<Camera*>(args[1])));
}

BrannocObject* GraphicGetColorThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Color::s_Class, GraphicSelf(self)->color());
}

BrannocObject* GraphicSetColorThunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->set_color(*static_cast<Color*>(args[0]));
    return nullptr;
}

BrannocObject* GraphicRectTransformThunk(BrannocObject* self, void**)
{
    return GraphicSelf(self)->rectTransform().Get();
}

BrannocObject* GraphicCanvasThunk(BrannocObject* self, void**)
{
    return GraphicSelf(self)->canvas().Get();
}

BrannocObject* GraphicCanvasRendererThunk(BrannocObject* self, void**)
{
    return GraphicSelf(self)->canvasRenderer().Get();
}

BrannocObject* GraphicDepthThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(GraphicSelf(self)->depth());
}

// The form with four arguments leaves the last parameter, useRGB, at the default given in the
// declaration; the next thunk passes it explicitly.
BrannocObject* GraphicCrossFade4Thunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->CrossFadeColor(*static_cast<Color*>(args[0]), *static_cast<float*>(args[1]),
                                      *static_cast<uint8_t*>(args[2]) != 0, *static_cast<uint8_t*>(args[3]) != 0);
    return nullptr;
}

BrannocObject* GraphicCrossFade5Thunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->CrossFadeColor(*static_cast<Color*>(args[0]), *static_cast<float*>(args[1]),
                                      *static_cast<uint8_t*>(args[2]) != 0, *static_cast<uint8_t*>(args[3]) != 0,
                                      *static_cast<uint8_t*>(args[4]) != 0);
    return nullptr;
}

BrannocObject* GraphicCrossFadeAlphaThunk(BrannocObject* self, void** args)
{
    GraphicSelf(self)->CrossFadeAlpha(*static_cast<float*>(args[0]), *static_cast<float*>(args[1]),
                                      *static_cast<uint8_t*>(args[2]) != 0);
    return nullptr;
}

BrannocObject* GraphicColorFromAlphaThunk(BrannocObject*, void** args)
{
    return brannoc::Box(Color::s_Class, Graphic::CreateColorFromAlpha(*static_cast<float*>(args[0])));
}

BrannocObject* GraphicPixelAdjustPointThunk(BrannocObject* self, void** args)
{
    return brannoc::Box(Vector2::s_Class, GraphicSelf(self)->PixelAdjustPoint(*static_cast<Vector2*>(args[0])));
}

BrannocObject* GraphicPixelAdjustedRectThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Rect::s_Class, GraphicSelf(self)->GetPixelAdjustedRect());
}

// Runs when a list is taken from the pool and makes room up front, so that adding the first
// vertices does not have to grow it. A list that is already large enough is left alone.
BrannocObject* GraphicPoolGetThunk(BrannocObject*, void** args)
{
    ScriptList* list = static_cast<ScriptList*>(args[0]);
    if (list->Capacity() < Graphic::kVboCapacity)
        list->Reserve(Graphic::kVboCapacity);
    return nullptr;
}

// Empties the list on its return, so the next graphic to take it starts without leftover vertices.
BrannocObject* GraphicPoolReleaseThunk(BrannocObject*, void** args)
{
    static_cast<ScriptList*>(args[0])->Clear();
    return nullptr;
}
}

// Defines three small interfaces, then the Graphic class with its fields, slots and plain methods.
// UIBehaviour, ICanvasElement and the engine classes named here must already be registered,
// because their class pointers are read while the tables are built.
void RegisterGraphic(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    // A null return type stands for void in the rows below.
    BrannocType* voidType = nullptr;
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* materialType = UITypeOf(Material::s_Class);
    BrannocClass* vertexList = brannoc::GenericListClass(UIVertex::s_Class);
    BrannocType* vertexListType = UITypeOf(vertexList);
    auto defineInterface = [image](const char* name) {
        return brannoc::DefineClass(image,
                                    {.nameSpace = "KorvaEngine.UI", .name = name, .flags = brannoc::kClassInterface});
    };
    IVertexModifier::s_Class = defineInterface("IVertexModifier");
    IVertexModifier::s_ModifyVertices =
        brannoc::AddMethod(IVertexModifier::s_Class, {.name = "ModifyVertices", .parameters = {vertexListType}});
    IMaterialModifier::s_Class = defineInterface("IMaterialModifier");
    IMaterialModifier::s_GetModifiedMaterial = brannoc::AddMethod(
        IMaterialModifier::s_Class,
        {.name = "GetModifiedMaterial", .returnType = materialType, .parameters = {materialType}});
    IGraphicEnabledDisabled::s_Class = defineInterface("IGraphicEnabledDisabled");
    IGraphicEnabledDisabled::s_OnSiblingGraphicEnabledDisabled =
        brannoc::AddMethod(IGraphicEnabledDisabled::s_Class, {.name = "OnSiblingGraphicEnabledDisabled"});

    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "Graphic",
                                                       .parent = UIBehaviour::s_Class,
                                                       .interfaces = {ICanvasElement::s_Class},
                                                       .flags = brannoc::kClassAbstract,
                                                       .size = sizeof(Graphic)});
    // Set before the methods are added, as VboPool and the registration at the end look things up
    // through it.
    Graphic::s_Class = klass;
    RequireComponent::AddTo(klass, CanvasRenderer::s_Class, RectTransform::s_Class);
    brannoc::AddAttribute(klass, DisallowMultipleComponent::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);

    BrannocClassField* materialField = UIField(klass, "m_Material", Material::s_Class,
                                               brannoc::FieldOffset(&Graphic::m_Material), BRANNOC_FIELD_FAMILY, true);
    // Data saved while the field was called m_Mat is still read into m_Material.
    FormerlySerializedAsAttribute::AddTo(materialField, "m_Mat");
    UIField(klass, "m_Color", Color::s_Class, brannoc::FieldOffset(&Graphic::m_Color), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_RectTransform", RectTransform::s_Class, brannoc::FieldOffset(&Graphic::m_RectTransform));
    UIField(klass, "m_CanvasRender", CanvasRenderer::s_Class, brannoc::FieldOffset(&Graphic::m_CanvasRender));
    UIField(klass, "m_Canvas", Canvas::s_Class, brannoc::FieldOffset(&Graphic::m_Canvas));
    UIField(klass, "m_VertsDirty", core.Boolean, brannoc::FieldOffset(&Graphic::m_VertsDirty));
    UIField(klass, "m_MaterialDirty", core.Boolean, brannoc::FieldOffset(&Graphic::m_MaterialDirty));
    BrannocClass* action = Events::KorvaActionClass({});
    UIField(klass, "m_OnDirtyLayoutCallback", action, brannoc::FieldOffset(&Graphic::m_OnDirtyLayoutCallback),
            BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_OnDirtyVertsCallback", action, brannoc::FieldOffset(&Graphic::m_OnDirtyVertsCallback),
            BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_OnDirtyMaterialCallback", action, brannoc::FieldOffset(&Graphic::m_OnDirtyMaterialCallback),
            BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_ColorTweenRunner", CoroutineTween::TweenRunner::s_ColorTweenRunnerClass,
            brannoc::FieldOffset(&Graphic::m_ColorTweenRunner), BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    UIStaticField(klass, "s_DefaultUI", Material::s_Class, &Graphic::s_DefaultUI, BRANNOC_FIELD_FAMILY);
    UIStaticField(klass, "s_WhiteTexture", Texture2D::s_Class, &Graphic::s_WhiteTexture, BRANNOC_FIELD_FAMILY);
    UIStaticField(klass, "s_VboPool", ObjectPool::ClassOf(vertexList), &Graphic::s_VboPool,
                  BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_INIT_ONLY);
    // Cleared on registration; the default material and the pool are then created on first use,
    // and the white texture is fetched by the first OnEnable.
    Graphic::s_DefaultUI = nullptr;
    Graphic::s_WhiteTexture = nullptr;
    Graphic::s_VboPool = nullptr;

    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &GraphicCtorThunk});
    // The UIBehaviour hooks it overrides.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &GraphicVoidThunk<&Graphic::OnEnable>},
        {UIBehaviour::kOnDisable, &GraphicVoidThunk<&Graphic::OnDisable>},
        {UIBehaviour::kOnRectTransformDimensionsChange, &GraphicVoidThunk<&Graphic::OnRectTransformDimensionsChange>},
        {UIBehaviour::kOnBeforeTransformParentChanged, &GraphicVoidThunk<&Graphic::OnBeforeTransformParentChanged>},
        {UIBehaviour::kOnTransformParentChanged, &GraphicVoidThunk<&Graphic::OnTransformParentChanged>},
        {UIBehaviour::kOnDidApplyAnimationProperties, &GraphicVoidThunk<&Graphic::OnDidApplyAnimationProperties>}});

    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        BrannocType* returnType;
        std::vector<BrannocType*> parameters;
        // The interface method this slot implements, or null for a virtual method that begins with
        // Graphic.
        BrannocMethod* overridden;
    };
    // The position in this table is the slot number: row 0 has to be the method that kRebuild
    // stands for, and so on. A row moved without its constant would make the public methods call
    // the wrong slot without any compile error.
    const SlotRow rows[Graphic::kSlotCount] = {
        {"Rebuild", &GraphicRebuildThunk, voidType, {UITypeOf(ICanvasElement::s_CanvasUpdateClass)},
         ICanvasElement::s_Rebuild},
        {"get_transform", &GraphicTransformThunk, UITypeOf(Transform::s_Class), {}, ICanvasElement::s_get_transform},
        {"IsDestroyed", &GraphicIsDestroyedThunk, boolType, {}, ICanvasElement::s_IsDestroyed},
        {"SetAllDirty", &GraphicVoidThunk<&Graphic::SetAllDirtyBase>, voidType, {}, nullptr},
        {"SetLayoutDirty", &GraphicVoidThunk<&Graphic::SetLayoutDirtyBase>, voidType, {}, nullptr},
        {"SetVerticesDirty", &GraphicVoidThunk<&Graphic::SetVerticesDirtyBase>, voidType, {}, nullptr},
        {"SetMaterialDirty", &GraphicVoidThunk<&Graphic::SetMaterialDirtyBase>, voidType, {}, nullptr},
        {"get_defaultMaterial", &GraphicDefaultMaterialThunk, materialType, {}, nullptr},
        {"get_material", &GraphicMaterialThunk<&Graphic::materialBase>, materialType, {}, nullptr},
        {"set_material", &GraphicSetMaterialThunk, voidType, {materialType}, nullptr},
        {"get_materialForRendering", &GraphicMaterialThunk<&Graphic::materialForRenderingBase>, materialType, {},
         nullptr},
        {"get_mainTexture", &GraphicMainTextureThunk, UITypeOf(Texture::s_Class), {}, nullptr},
        {"UpdateGeometry", &GraphicVoidThunk<&Graphic::UpdateGeometryBase>, voidType, {}, nullptr},
        {"UpdateMaterial", &GraphicVoidThunk<&Graphic::UpdateMaterialBase>, voidType, {}, nullptr},
        {"OnFillVBO", &GraphicFillThunk, voidType, {vertexListType}, nullptr},
        {"SetNativeSize", &GraphicNothingThunk, voidType, {}, nullptr},
        {"Raycast", &GraphicRaycastThunk, boolType, {UITypeOf(Vector2::s_Class), UITypeOf(Camera::s_Class)}, nullptr},
    };
    for (int slot = 0; slot < Graphic::kSlotCount; ++slot)
    {
        const SlotRow& row = rows[slot];
        brannoc::MethodDesc desc{.name = row.name,
                                 .thunk = row.thunk,
                                 .returnType = row.returnType,
                                 .parameters = row.parameters,
                                 .flags = brannoc::kMethodVirtual};
        // The first three rows implement ICanvasElement, which is how a caller that only knows a
        // canvas element reaches this class.
        if (row.overridden != nullptr)
            desc.overrides = {row.overridden};
        // The returned method is what GraphicCall later invokes, so the public methods work only
        // after this loop.
        Graphic::s_Slots[slot] = brannoc::AddMethod(klass, desc);
    }

    BrannocType* colorType = UITypeOf(Color::s_Class);
    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* actionType = UITypeOf(action);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(klass, {.name = "get_defaultGraphicMaterial",
                               .thunk = &GraphicDefaultMaterialThunk,
                               .returnType = materialType,
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "get_color", .thunk = &GraphicGetColorThunk, .returnType = colorType});
    brannoc::AddMethod(klass, {.name = "set_color", .thunk = &GraphicSetColorThunk, .parameters = {colorType}});
    brannoc::AddMethod(klass, {.name = "get_rectTransform",
                               .thunk = &GraphicRectTransformThunk,
                               .returnType = UITypeOf(RectTransform::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_canvas", .thunk = &GraphicCanvasThunk, .returnType = UITypeOf(Canvas::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_canvasRenderer",
                               .thunk = &GraphicCanvasRendererThunk,
                               .returnType = UITypeOf(CanvasRenderer::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_depth", .thunk = &GraphicDepthThunk, .returnType = UITypeOf(core.Int32)});
    brannoc::AddMethod(klass, {.name = "PixelAdjustPoint",
                               .thunk = &GraphicPixelAdjustPointThunk,
                               .returnType = UITypeOf(Vector2::s_Class),
                               .parameters = {UITypeOf(Vector2::s_Class)}});
    brannoc::AddMethod(klass, {.name = "GetPixelAdjustedRect",
                               .thunk = &GraphicPixelAdjustedRectThunk,
                               .returnType = UITypeOf(Rect::s_Class)});
    brannoc::AddMethod(klass, {.name = "CrossFadeColor",
                               .thunk = &GraphicCrossFade4Thunk,
                               .parameters = {colorType, floatType, boolType, boolType}});
    brannoc::AddMethod(klass, {.name = "CrossFadeColor",
                               .thunk = &GraphicCrossFade5Thunk,
                               .parameters = {colorType, floatType, boolType, boolType, boolType}});
    brannoc::AddMethod(klass, {.name = "CrossFadeAlpha",
                               .thunk = &GraphicCrossFadeAlphaThunk,
                               .parameters = {floatType, floatType, boolType}});
    brannoc::AddMethod(klass, {.name = "CreateColorFromAlpha",
                               .thunk = &GraphicColorFromAlphaThunk,
                               .returnType = colorType,
                               .parameters = {floatType},
                               .flags = kStatic});
    // All six take one delegate and return nothing, so a name and a thunk are enough to describe
    // each.
    const std::pair<const char*, brannoc::MethodThunk> callbacks[] = {
        {"RegisterDirtyLayoutCallback", &GraphicCallbackThunk<&Graphic::RegisterDirtyLayoutCallback>},
        {"UnregisterDirtyLayoutCallback", &GraphicCallbackThunk<&Graphic::UnregisterDirtyLayoutCallback>},
        {"RegisterDirtyVerticesCallback", &GraphicCallbackThunk<&Graphic::RegisterDirtyVerticesCallback>},
        {"UnregisterDirtyVerticesCallback", &GraphicCallbackThunk<&Graphic::UnregisterDirtyVerticesCallback>},
        {"RegisterDirtyMaterialCallback", &GraphicCallbackThunk<&Graphic::RegisterDirtyMaterialCallback>},
        {"UnregisterDirtyMaterialCallback", &GraphicCallbackThunk<&Graphic::UnregisterDirtyMaterialCallback>}};
    for (const auto& [name, thunk] : callbacks)
        brannoc::AddMethod(klass, {.name = name, .thunk = thunk, .parameters = {actionType}});
    // The names must stay equal to the strings in VboPool, which looks these two methods up when
    // it builds the pool.
    brannoc::AddMethod(klass, {.name = "<s_VboPool>OnGet",
                               .thunk = &GraphicPoolGetThunk,
                               .parameters = {vertexListType},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "<s_VboPool>OnRelease",
                               .thunk = &GraphicPoolReleaseThunk,
                               .parameters = {vertexListType},
                               .flags = kStatic});
    // Comes last, when Graphic::s_Class and its methods are complete and can be referred to by the
    // registry's own registration.
    RegisterGraphicRegistry(image);
}
}
}

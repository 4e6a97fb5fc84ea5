/*
 * Turns a UI behaviour into a mask: it flags the graphic's canvas renderer, supplies a material
 * copy that shows or hides the graphic's colour, and tells maskable components on other objects
 * when its state changes. Enabling, disabling and sibling graphic changes all go through
 * NotifyMaskStateChanged, which also marks the graphic's material dirty. GetModifiedMaterial then
 * answers requests made through IMaterialModifier. The mask owns the copy it hands out and
 * destroys it before making the next one and when it is disabled.
 */
#include "KorvaEngine.UI/Mask.h"

#include <string>

#include "KorvaEngine.UI/IGraphicEnabledDisabled.h"
#include "KorvaEngine.UI/IMask.h"
#include "KorvaEngine.UI/IMaskable.h"
#include "KorvaEngine.UI/IMaterialModifier.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/Misc.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Debug.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Mask::s_Class = nullptr;

Ref<Graphic> Mask::graphic()
{
    // Looked up again as long as the cached graphic fails the Ref test, so a graphic added after
    // the mask is still found.
    if (!Ref<Graphic>(m_Graphic))
        m_Graphic = static_cast<Graphic*>(GetComponent(brannoc_type_get_object(UITypeOf(Graphic::s_Class))).Get());
    return Ref<Graphic>(m_Graphic);
}

Ref<RectTransform> Mask::rectTransform()
{
    // Fetched on the first call and then kept; the test is on the raw pointer, not through Ref as
    // in graphic().
    if (m_RectTransform == nullptr)
        m_RectTransform = GetComponent<RectTransform>().Get();
    return Ref<RectTransform>(m_RectTransform);
}

void Mask::set_showMaskGraphic(bool value)
{
    if (m_ShowMaskGraphic == value)
        return;
    m_ShowMaskGraphic = value;
    // Without a graphic there is nothing to refresh; the flag is stored all the same and read by
    // the next GetModifiedMaterial.
    if (Ref<Graphic> g = graphic())
        g->SetMaterialDirty();
}

bool Mask::MaskEnabled()
{
    // Being active is not enough: without a graphic on the same object there is nothing to mask
    // with.
    return IsActive() && graphic();
}

bool Mask::IsRaycastLocationValid(const Vector2& sp, Camera* eventCamera)
{
    // Only the rectangle counts here, not the shape of the graphic, and MaskEnabled is not
    // consulted.
    return RectTransformUtility::RectangleContainsScreenPoint(rectTransform().Get(), sp, eventCamera);
}

void Mask::ClearCachedMaterial()
{
    if (m_RenderMaterial != nullptr)
        Misc::DestroyImmediate(m_RenderMaterial);
    // Reset so that a second call does nothing and the destroyed copy is not used again.
    m_RenderMaterial = nullptr;
}

Ref<Material> Mask::GetModifiedMaterial(Material* baseMaterial)
{
    // The former copy goes first, even if the mask is now off, so a material returned by an
    // earlier call must not be used after this one.
    ClearCachedMaterial();
    // The base material is returned as it came and is not stored in m_RenderMaterial, so
    // ClearCachedMaterial does not destroy a material the mask does not own.
    if (!MaskEnabled())
        return Ref<Material>(baseMaterial);
    Ref<Material> copy = Material::New(baseMaterial);
    m_RenderMaterial = copy.Get();
    // A base named Default gives "Mask  (Default)"; a null base gives empty brackets.
    const std::string name = "Mask  (" + (baseMaterial != nullptr ? baseMaterial->name() : std::string()) + ")";
    copy->set_name(name.c_str());
    copy->set_hideFlags(HideFlags::HideAndDontSave);
    // The value is 15 when the graphic is shown and 0 when it is hidden. It is written only here,
    // which is why set_showMaskGraphic has to mark the material dirty.
    if (copy->HasProperty("_ColorMask"))
        copy->SetInt("_ColorMask", m_ShowMaskGraphic ? 15 : 0);
    else
    {
        // Only a warning: the copy is still returned, but m_ShowMaskGraphic has no effect on it.
        const std::string text = "Material " + UIObjectText(baseMaterial) + " doesn't have color mask";
        Debug::LogWarning(brannoc::NewString(text.c_str()), baseMaterial);
    }
    return copy;
}

void Mask::NotifyMaskStateChanged()
{
    if (Ref<Graphic> g = graphic())
    {
        // The renderer flag follows MaskEnabled at this moment, so whatever changes that answer
        // has to lead to another call of this method.
        g->canvasRenderer()->set_isMask(MaskEnabled());
        g->SetMaterialDirty();
    }
    ScriptList* components = ComponentListPool::Get();
    // Gives the list back on leaving the method, also when a C++ exception comes out of a
    // component's callback.
    struct Release
    {
        ScriptList* list;
        ~Release() { ComponentListPool::Release(list); }
    } release{components};
    Ref<GameObject> self = gameObject();
    self->GetComponentsInternal(TypeOf<Component>(), false, true, false, false, components);
    for (int32_t i = 0; i < components->Count(); ++i)
    {
        Ref<Component> component(static_cast<Component*>(components->Get(i)));
        // An earlier callback in this loop may have destroyed a component, so each one is tested
        // as its turn comes. Components on the mask's own object are left out; its graphic was
        // dealt with above.
        if (!component || component->gameObject() == self)
            continue;
        // The list holds components of all kinds, and the call below needs an object that
        // implements IMaskable.
        if (brannoc_class_is_subclass_of(brannoc_object_get_class(component.Get()), IMaskable::s_Class, 1) == 0)
            continue;
        brannoc::CallMethod(IMaskable::s_ParentMaskStateChanged, component.Get(), nullptr);
    }
}

void Mask::OnEnable()
{
    NotifyMaskStateChanged();
}

void Mask::OnDisable()
{
    // The copy is destroyed before the notification, which then marks the graphic's material
    // dirty; without that step the graphic could go on using the destroyed copy.
    ClearCachedMaterial();
    NotifyMaskStateChanged();
}

namespace
{
Mask* MaskSelf(BrannocObject* self)
{
    return static_cast<Mask*>(self);
}

// Serves the methods without arguments or result; the member pointer is a template argument, so
// each method gets a plain function pointer.
template<void (Mask::*Call)()>
BrannocObject* MaskVoidThunk(BrannocObject* self, void**)
{
    (MaskSelf(self)->*Call)();
    return nullptr;
}

BrannocObject* MaskCtorThunk(BrannocObject* self, void**)
{
    MaskSelf(self)->Construct();
    return nullptr;
}

BrannocObject* MaskGraphicThunk(BrannocObject* self, void**)
{
    return MaskSelf(self)->graphic().Get();
}

BrannocObject* MaskRectTransformThunk(BrannocObject* self, void**)
{
    return MaskSelf(self)->rectTransform().Get();
}

BrannocObject* MaskGetShowThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(MaskSelf(self)->showMaskGraphic());
}

BrannocObject* MaskSetShowThunk(BrannocObject* self, void** args)
{
    // A script boolean arrives as a pointer to one byte, and any value but 0 counts as true.
    MaskSelf(self)->set_showMaskGraphic(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

BrannocObject* MaskEnabledThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(MaskSelf(self)->MaskEnabled());
}

BrannocObject* MaskRaycastThunk(BrannocObject* self, void** args)
{
    // The point is a value type and is read through its pointer; the camera is an object, so its
    // entry is the reference itself.
    return brannoc::BoxBool(
        MaskSelf(self)->IsRaycastLocationValid(*static_cast<Vector2*>(args[0]), static_cast<Camera*>(args[1])));
}

BrannocObject* MaskModifiedMaterialThunk(BrannocObject* self, void** args)
{
    return MaskSelf(self)->GetModifiedMaterial(static_cast<Material*>(args[0])).Get();
}
}

void RegisterMask(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The parent and interface classes are read here, so they must be registered before this runs.
    // The size covers the whole native struct, because the fields below are placed by their
    // offsets in it.
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "Mask",
                .parent = UIBehaviour::s_Class,
                .interfaces = {IGraphicEnabledDisabled::s_Class, IMask::s_Class, ICanvasRaycastFilter::s_Class,
                               IMaterialModifier::s_Class},
                .size = sizeof(Mask)});
    Mask::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    BrannocClassField* show = UIField(klass, "m_ShowMaskGraphic", core.Boolean,
                                      brannoc::FieldOffset(&Mask::m_ShowMaskGraphic), BRANNOC_FIELD_PRIVATE, true);
    // Lets data saved under the field name m_ShowGraphic load into m_ShowMaskGraphic.
    FormerlySerializedAsAttribute::AddTo(show, "m_ShowGraphic");
    UIField(klass, "m_RenderMaterial", Material::s_Class, brannoc::FieldOffset(&Mask::m_RenderMaterial));
    UIField(klass, "m_Graphic", Graphic::s_Class, brannoc::FieldOffset(&Mask::m_Graphic));
    UIField(klass, "m_RectTransform", RectTransform::s_Class, brannoc::FieldOffset(&Mask::m_RectTransform));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &MaskCtorThunk});
    // Replaces the base class slots, so enabling and disabling a mask reaches the methods above.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &MaskVoidThunk<&Mask::OnEnable>},
        {UIBehaviour::kOnDisable, &MaskVoidThunk<&Mask::OnDisable>}});
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* materialType = UITypeOf(Material::s_Class);
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    // The overrides entry ties this method to its interface slot, so a caller that knows only the
    // interface arrives here; the next three methods work the same way.
    brannoc::AddMethod(klass, {.name = "OnSiblingGraphicEnabledDisabled",
                               .thunk = &MaskVoidThunk<&Mask::OnSiblingGraphicEnabledDisabled>,
                               .flags = kVirtual,
                               .overrides = {IGraphicEnabledDisabled::s_OnSiblingGraphicEnabledDisabled}});
    brannoc::AddMethod(klass, {.name = "MaskEnabled",
                               .thunk = &MaskEnabledThunk,
                               .returnType = boolType,
                               .flags = kVirtual,
                               .overrides = {IMask::s_MaskEnabled}});
    brannoc::AddMethod(klass, {.name = "IsRaycastLocationValid",
                               .thunk = &MaskRaycastThunk,
                               .returnType = boolType,
                               .parameters = {UITypeOf(Vector2::s_Class), UITypeOf(Camera::s_Class)},
                               .flags = kVirtual,
                               .overrides = {ICanvasRaycastFilter::s_IsRaycastLocationValid}});
    brannoc::AddMethod(klass, {.name = "GetModifiedMaterial",
                               .thunk = &MaskModifiedMaterialThunk,
                               .returnType = materialType,
                               .parameters = {materialType},
                               .flags = kVirtual,
                               .overrides = {IMaterialModifier::s_GetModifiedMaterial}});
    brannoc::AddMethod(klass, {.name = "get_graphic", .thunk = &MaskGraphicThunk,
                               .returnType = UITypeOf(Graphic::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_rectTransform", .thunk = &MaskRectTransformThunk,
                               .returnType = UITypeOf(RectTransform::s_Class)});
    brannoc::AddMethod(klass, {.name = "get_showMaskGraphic", .thunk = &MaskGetShowThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_showMaskGraphic", .thunk = &MaskSetShowThunk, .parameters = {boolType}});
    brannoc::AddMethod(klass, {.name = "NotifyMaskStateChanged", .thunk = &MaskVoidThunk<&Mask::NotifyMaskStateChanged>});
    brannoc::AddMethod(klass, {.name = "ClearCachedMaterial", .thunk = &MaskVoidThunk<&Mask::ClearCachedMaterial>});
}
}
}

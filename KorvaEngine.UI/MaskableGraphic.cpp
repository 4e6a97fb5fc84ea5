/*
 * Gives a graphic a stencil copy of its material when an ancestor carries a mask component.
 * Enabling, reparenting and mask state changes just set m_ShouldRecalculate; the walk up the
 * ancestors waits until materialMaskable calls UpdateInternalState, which refreshes m_StencilValue
 * and m_IncludeForMasking. The copy then stays in m_MaskMaterial until ClearMaskMaterial gives it
 * back, as happens when the material is dirtied or the graphic is disabled. Thunks tie these
 * methods to the script class, whose registration needs the Graphic and Material classes to exist
 * already.
 */
#include "KorvaEngine.UI/MaskableGraphic.h"

#include <algorithm>

#include "KorvaEngine.UI/IMask.h"
#include "KorvaEngine.UI/IMaskable.h"
#include "KorvaEngine.UI/ListPools.h"
#include "KorvaEngine.UI/StencilMaterial.h"
#include "KorvaEngine.UI/UIRegistration.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* MaskableGraphic::s_Class = nullptr;
BrannocMethod* MaskableGraphic::s_ParentMaskStateChanged = nullptr;
BrannocClass* IMask::s_Class = nullptr;
BrannocMethod* IMask::s_MaskEnabled = nullptr;
BrannocClass* IMaskable::s_Class = nullptr;
BrannocMethod* IMaskable::s_ParentMaskStateChanged = nullptr;

// Calls through the interface method, so the implementing component answers. A null result counts
// as not enabled.
bool IMask::MaskEnabled(BrannocObject* mask)
{
    BrannocObject* result = brannoc::CallMethod(s_MaskEnabled, mask, nullptr);
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

void MaskableGraphic::Construct()
{
    // Set ahead of the base constructor, the order C# gives field initializers, so code run by
    // Graphic::Construct already sees these values.
    m_Maskable = true;
    m_ShouldRecalculate = true;
    Graphic::Construct();
}

void MaskableGraphic::set_maskable(bool value)
{
    // Setting the same value again must not dirty the material, since that would drop the stencil
    // copy for nothing.
    if (value == m_Maskable)
        return;
    m_Maskable = value;
    SetMaterialDirty();
}

// Dispatches through the virtual slot so that a script override runs; ParentMaskStateChangedBase
// is what the slot holds when nothing overrides it.
void MaskableGraphic::ParentMaskStateChanged()
{
    brannoc::CallMethod(s_ParentMaskStateChanged, this, nullptr);
}

void MaskableGraphic::ParentMaskStateChangedBase()
{
    m_ShouldRecalculate = true;
    SetMaterialDirty();
}

// Pairs with the StencilMaterial::Add in materialMaskable. The pointer is nulled so that the same
// copy is not given back twice and the next materialMaskable call can take a new one.
void MaskableGraphic::ClearMaskMaterial()
{
    StencilMaterial::Remove(m_MaskMaterial);
    m_MaskMaterial = nullptr;
}

Ref<Material> MaskableGraphic::materialMaskable()
{
    // Must come first: both the decision to mask and the stencil value below are read from the
    // state it refreshes.
    UpdateInternalState();
    // A Ref tests false for a destroyed material as well as for null, so a lost copy is replaced
    // here. The value has one bit set for each counted mask level: a depth of 3 gives (1 << 3) - 1
    // = 7.
    if (m_IncludeForMasking && !Ref<Material>(m_MaskMaterial))
        m_MaskMaterial = StencilMaterial::Add(materialBase().Get(), (1 << m_StencilValue) - 1).Get();
    if (Ref<Material>(m_MaskMaterial))
        return Ref<Material>(m_MaskMaterial);
    return materialBase();
}

// The stencil copy was made from the base material as it was then, so it is dropped here and
// rebuilt from the current one on the next materialMaskable call.
void MaskableGraphic::SetMaterialDirtyMaskable()
{
    SetMaterialDirtyBase();
    ClearMaskMaterial();
}

void MaskableGraphic::OnEnableMaskable()
{
    Graphic::OnEnable();
    // Ancestors or their masks may have changed while the graphic was disabled, so the cached
    // state is not relied on.
    m_ShouldRecalculate = true;
}

void MaskableGraphic::OnDisableMaskable()
{
    Graphic::OnDisable();
    ClearMaskMaterial();
}

void MaskableGraphic::OnTransformParentChangedMaskable()
{
    Graphic::OnTransformParentChanged();
    m_ShouldRecalculate = true;
}

namespace
{
// The pooled list of the transform's components implementing IMask.
struct MaskableMasksOf
{
    // Taken from the pool before the constructor body fills it and returned by the destructor,
    // also when a loop is left by break. The list must not be used once this object is gone.
    ScriptList* list = ComponentListPool::Get();
    explicit MaskableMasksOf(Transform* t)
    {
        t->GetComponents(brannoc_type_get_object(brannoc_class_get_type(IMask::s_Class)), list);
    }
    ~MaskableMasksOf() { ComponentListPool::Release(list); }
};
}

// Walks from the parent to the root, so a mask on the graphic itself does not count.
int32_t MaskableGraphic::GetStencilForGraphic()
{
    int32_t depth = 0;
    for (Ref<Transform> t = transform()->parent(); t; t = t->parent())
    {
        MaskableMasksOf masks(t.Get());
        for (int32_t i = 0; i < masks.list->Count(); ++i)
        {
            BrannocObject* mask = masks.list->Get(i);
            if (mask != nullptr && IMask::MaskEnabled(mask))
            {
                // With ten nested masks the depth stays at 8, which keeps the stencil value at (1
                // << 8) - 1 = 255, the most that 8 bits hold.
                depth = std::min(depth + 1, kMaxStencilDepth);
                // Several masks on one transform make a single level.
                break;
            }
        }
    }
    return depth;
}

// Recomputes the cached mask state at most once for each time the flag is set; otherwise it
// returns at once, which keeps repeated material reads cheap.
void MaskableGraphic::UpdateInternalState()
{
    if (!m_ShouldRecalculate)
        return;
    m_StencilValue = GetStencilForGraphic();
    m_IncludeForMasking = false;
    if (m_Maskable)
    {
        for (Ref<Transform> t = transform()->parent(); t && !m_IncludeForMasking; t = t->parent())
        {
            MaskableMasksOf masks(t.Get());
            // Presence is enough here, whether or not the mask is enabled, unlike in
            // GetStencilForGraphic. The walk ends at the first ancestor that has one.
            m_IncludeForMasking = masks.list->Count() > 0;
        }
    }
    m_ShouldRecalculate = false;
}

namespace
{
MaskableGraphic* MaskableSelf(BrannocObject* self)
{
    return static_cast<MaskableGraphic*>(self);
}

// The method is a template argument, so each one gets its own plain function with the signature a
// thunk needs. Null stands for a void result.
template<void (MaskableGraphic::*Call)()>
BrannocObject* MaskableVoidThunk(BrannocObject* self, void**)
{
    (MaskableSelf(self)->*Call)();
    return nullptr;
}

BrannocObject* MaskableCtorThunk(BrannocObject* self, void**)
{
    MaskableSelf(self)->Construct();
    return nullptr;
}

BrannocObject* MaskableMaterialThunk(BrannocObject* self, void**)
{
    return MaskableSelf(self)->materialMaskable().Get();
}

BrannocObject* MaskableSetMaterialThunk(BrannocObject* self, void** args)
{
    // Goes straight to the base setter, because a call through the virtual slot would come back to
    // this thunk.
    MaskableSelf(self)->set_materialBase(static_cast<Material*>(args[0]));
    return nullptr;
}

BrannocObject* MaskableGetMaskableThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(MaskableSelf(self)->maskable());
}

BrannocObject* MaskableSetMaskableThunk(BrannocObject* self, void** args)
{
    // A value argument arrives as a pointer to its bytes, whereas a reference argument, as in
    // MaskableSetMaterialThunk, is the object pointer itself.
    MaskableSelf(self)->set_maskable(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}
}

// The interfaces are defined before the class because the class lists IMaskable and overrides its
// method.
void RegisterMaskableGraphic(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    auto defineInterface = [image](const char* name) {
        return brannoc::DefineClass(image,
                                    {.nameSpace = "KorvaEngine.UI", .name = name, .flags = brannoc::kClassInterface});
    };
    IMask::s_Class = defineInterface("IMask");
    IMask::s_MaskEnabled =
        brannoc::AddMethod(IMask::s_Class, {.name = "MaskEnabled", .returnType = UITypeOf(core.Boolean)});
    IMaskable::s_Class = defineInterface("IMaskable");
    IMaskable::s_ParentMaskStateChanged = brannoc::AddMethod(IMaskable::s_Class, {.name = "ParentMaskStateChanged"});

    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "MaskableGraphic",
                                                       .parent = Graphic::s_Class,
                                                       .interfaces = {IMaskable::s_Class},
                                                       .flags = brannoc::kClassAbstract,
                                                       .size = sizeof(MaskableGraphic)});
    MaskableGraphic::s_Class = klass;
    using M = MaskableGraphic;
    // Offsets tie the script fields to the C++ members, so both sides work on the same storage.
    UIField(klass, "m_Maskable", core.Boolean, brannoc::FieldOffset(&M::m_Maskable), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "m_MaskMaterial", Material::s_Class, brannoc::FieldOffset(&M::m_MaskMaterial), BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_IncludeForMasking", core.Boolean, brannoc::FieldOffset(&M::m_IncludeForMasking),
            BRANNOC_FIELD_FAMILY);
    UIField(klass, "m_StencilValue", core.Int32, brannoc::FieldOffset(&M::m_StencilValue));
    UIField(klass, "m_ShouldRecalculate", core.Boolean, brannoc::FieldOffset(&M::m_ShouldRecalculate),
            BRANNOC_FIELD_FAMILY);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &MaskableCtorThunk});
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &MaskableVoidThunk<&M::OnEnableMaskable>},
        {UIBehaviour::kOnDisable, &MaskableVoidThunk<&M::OnDisableMaskable>},
        {UIBehaviour::kOnTransformParentChanged, &MaskableVoidThunk<&M::OnTransformParentChangedMaskable>}});
    BrannocType* materialType = UITypeOf(Material::s_Class);
    brannoc::AddMethod(klass, {.name = "SetMaterialDirty",
                               .thunk = &MaskableVoidThunk<&M::SetMaterialDirtyMaskable>,
                               .overrides = {Graphic::s_Slots[Graphic::kSetMaterialDirty]}});
    brannoc::AddMethod(klass, {.name = "get_material",
                               .thunk = &MaskableMaterialThunk,
                               .returnType = materialType,
                               .overrides = {Graphic::s_Slots[Graphic::kGetMaterial]}});
    brannoc::AddMethod(klass, {.name = "set_material",
                               .thunk = &MaskableSetMaterialThunk,
                               .parameters = {materialType},
                               .overrides = {Graphic::s_Slots[Graphic::kSetMaterial]}});
    // One method serves as a new virtual and as the implementation of the interface method. The
    // handle is kept because ParentMaskStateChanged dispatches through it.
    MaskableGraphic::s_ParentMaskStateChanged =
        brannoc::AddMethod(klass, {.name = "ParentMaskStateChanged",
                                   .thunk = &MaskableVoidThunk<&M::ParentMaskStateChangedBase>,
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {IMaskable::s_ParentMaskStateChanged}});
    brannoc::AddMethod(klass, {.name = "get_maskable", .thunk = &MaskableGetMaskableThunk,
                               .returnType = UITypeOf(core.Boolean)});
    brannoc::AddMethod(klass, {.name = "set_maskable", .thunk = &MaskableSetMaskableThunk,
                               .parameters = {UITypeOf(core.Boolean)}});
    brannoc::AddMethod(klass, {.name = "ClearMaskMaterial", .thunk = &MaskableVoidThunk<&M::ClearMaskMaterial>,
                               .flags = 0});
    RegisterStencilMaterial(image);
}
}
}

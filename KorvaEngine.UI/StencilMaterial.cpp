/*
 * Hands out stencil copies of materials and shares them by reference count. Add searches one
 * static list for an entry with the same base material and stencil id, then either counts it up or
 * builds a new copy. Remove finds the entry through the copy and destroys that copy when the count
 * reaches zero, so each successful Add needs one Remove with the material it returned.
 * RegisterStencilMaterial has to run before the first Add, because it sets the class from which
 * the list and its entries are created.
 */
#include "KorvaEngine.UI/StencilMaterial.h"

#include <string>

#include "KorvaEngine.UI/Misc.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Debug.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* StencilMaterial::s_Class = nullptr;
BrannocClass* StencilMaterial::MatEntry::s_Class = nullptr;
ScriptList* StencilMaterial::m_List = nullptr;

ScriptList* StencilMaterial::List()
{
    // Created on first use and kept in the static field, so Add and Remove work on the same list.
    if (m_List == nullptr)
        m_List = ScriptList::New(MatEntry::s_Class);
    return m_List;
}

Ref<Material> StencilMaterial::Add(Material* baseMat, int32_t stencilID)
{
    if (stencilID <= 0 || !Ref<Material>(baseMat))
        return Ref<Material>();
    // Without this property the id could not be stored, so the caller gets a warning and no copy.
    if (!baseMat->HasProperty("_Stencil"))
    {
        const std::string text = "Material " + baseMat->name() + " doesn't have stencil properties";
        Debug::LogWarning(brannoc::NewString(text.c_str()), baseMat);
        return Ref<Material>();
    }
    ScriptList* list = List();
    for (int32_t i = 0; i < list->Count(); ++i)
    {
        MatEntry* entry = static_cast<MatEntry*>(list->Get(i));
        // Both parts of the key must match: one base material used with ids 1 and 2 has two
        // entries and two copies.
        if (Ref<Material>(entry->baseMat) == Ref<Material>(baseMat) && entry->stencilID == stencilID)
        {
            // Two Adds with the same key give a count of 2, so the first Remove keeps the copy and
            // the second destroys it.
            ++entry->count;
            return Ref<Material>(entry->customMat);
        }
    }
    MatEntry* entry = brannoc::New<MatEntry>(MatEntry::s_Class);
    entry->count = 1;
    entry->stencilID = stencilID;
    entry->baseMat = baseMat;
    // The stencil values are written to this copy, which leaves baseMat unchanged for its other
    // users.
    Ref<Material> custom = Material::New(baseMat);
    entry->customMat = custom.Get();
    const std::string name = "Stencil " + std::to_string(stencilID) + " (" + baseMat->name() + ")";
    custom->set_name(name.c_str());
    custom->set_hideFlags(HideFlags::HideAndDontSave);
    // The check above covered _Stencil alone, so this property needs a test of its own.
    if (baseMat->HasProperty("_StencilComp"))
        custom->SetInt("_StencilComp", 3);
    custom->SetInt("_Stencil", stencilID);
    list->Add(entry);
    return custom;
}

void StencilMaterial::Remove(Material* customMat)
{
    if (customMat == nullptr)
        return;
    ScriptList* list = List();
    for (int32_t i = 0; i < list->Count(); ++i)
    {
        MatEntry* entry = static_cast<MatEntry*>(list->Get(i));
        if (entry->customMat != customMat)
            continue;
        // Other users still hold the copy while the count is above zero.
        if (--entry->count == 0)
        {
            Misc::DestroyImmediate(entry->customMat);
            entry->baseMat = nullptr;
            // Later entries move down by one here, but the return below ends the loop before an
            // index is used again.
            list->RemoveAt(i);
        }
        return;
    }
}

namespace
{
// A reference argument arrives as the object pointer itself, while the int arrives as a pointer to
// its value, hence the two ways of reading args.
BrannocObject* StencilAddThunk(BrannocObject*, void** args)
{
    return StencilMaterial::Add(static_cast<Material*>(args[0]), *static_cast<int32_t*>(args[1])).Get();
}

BrannocObject* StencilRemoveThunk(BrannocObject*, void** args)
{
    StencilMaterial::Remove(static_cast<Material*>(args[0]));
    return nullptr;
}
}

void RegisterStencilMaterial(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "StencilMaterial",
                                                       .flags = brannoc::kClassAbstract | brannoc::kClassSealed});
    StencilMaterial::s_Class = klass;
    BrannocClass* entry = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "StencilMaterial/MatEntry",
                                                       .size = sizeof(StencilMaterial::MatEntry)});
    StencilMaterial::MatEntry::s_Class = entry;
    using E = StencilMaterial::MatEntry;
    // Offsets are taken from the native struct, so reordering its members keeps these
    // registrations correct.
    UIField(entry, "baseMat", Material::s_Class, brannoc::FieldOffset(&E::baseMat), BRANNOC_FIELD_PUBLIC);
    UIField(entry, "customMat", Material::s_Class, brannoc::FieldOffset(&E::customMat), BRANNOC_FIELD_PUBLIC);
    UIField(entry, "count", core.Int32, brannoc::FieldOffset(&E::count), BRANNOC_FIELD_PUBLIC);
    UIField(entry, "stencilID", core.Int32, brannoc::FieldOffset(&E::stencilID), BRANNOC_FIELD_PUBLIC);
    UIStaticField(klass, "m_List", brannoc::GenericListClass(entry), &StencilMaterial::m_List);
    // Starts registration without a list, so that List builds one from the entry class set above.
    StencilMaterial::m_List = nullptr;
    BrannocType* materialType = UITypeOf(Material::s_Class);
    brannoc::AddMethod(klass, {.name = "Add",
                               .thunk = &StencilAddThunk,
                               .returnType = materialType,
                               .parameters = {materialType, UITypeOf(core.Int32)},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "Remove",
                               .thunk = &StencilRemoveThunk,
                               .parameters = {materialType},
                               .flags = brannoc::kMethodStatic});
}
}
}

/*
 * Exposes the Navigation value type, its Mode enum and its accessors to scripts. Scripts work on a
 * boxed Navigation, and the thunks unbox it in place to read or write one member. Registration
 * needs the Selectable class to exist already and defines Mode before Navigation, whose first
 * field has that type.
 */
#include "KorvaEngine.UI/Navigation.h"

#include "KorvaEngine.UI/Selectable.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Navigation::s_Class = nullptr;
BrannocClass* Navigation::s_ModeClass = nullptr;

Navigation Navigation::defaultNavigation()
{
    // Value initialization leaves the four neighbour references null, so the mode is all that has
    // to be set.
    Navigation navigation{};
    navigation.m_Mode = int32_t(Mode::Automatic);
    return navigation;
}

namespace
{
// The member pointer is a template argument, so one body serves all four neighbours and each
// instantiation is a separate function that can go into the method table.
template<Selectable* Navigation::*Member>
BrannocObject* NavigationGetThunk(BrannocObject* self, void**)
{
    return brannoc::Unbox<Navigation>(self).*Member;
}

template<Selectable* Navigation::*Member>
BrannocObject* NavigationSetThunk(BrannocObject* self, void** args)
{
    // Unbox refers to the storage inside the box, so the assignment changes the caller's boxed
    // value and not a temporary copy.
    brannoc::Unbox<Navigation>(self).*Member = static_cast<Selectable*>(args[0]);
    return nullptr;
}

BrannocObject* NavigationGetModeThunk(BrannocObject* self, void**)
{
    // Boxed with the enum's class, so scripts receive a Mode and not a bare integer.
    return brannoc::Box(Navigation::s_ModeClass, brannoc::Unbox<Navigation>(self).m_Mode);
}

BrannocObject* NavigationSetModeThunk(BrannocObject* self, void** args)
{
    // The enum is based on Int32, so the argument can be read as an int32_t. The value is stored
    // without a range check.
    brannoc::Unbox<Navigation>(self).m_Mode = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

BrannocObject* NavigationDefaultThunk(BrannocObject*, void**)
{
    return brannoc::Box(Navigation::s_Class, Navigation::defaultNavigation());
}
}

void RegisterNavigation(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* mode = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                      .name = "Navigation/Mode",
                                                      .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                      .enumBase = core.Int32});
    Navigation::s_ModeClass = mode;
    // These names and numbers must stay equal to those of the C++ enum Mode, since the thunks pass
    // the raw integer across.
    for (const auto& [name, value] :
         {std::pair{"None", 0}, {"Horizontal", 1}, {"Vertical", 2}, {"Automatic", 3}, {"Explicit", 4}})
        brannoc::AddEnumMember(mode, name, value);
    // Marks the enum as combinable bits, Automatic being 1 | 2 = 3. If the core library has no
    // such attribute class, registration goes on without it.
    if (BrannocClass* flags = brannoc_class_from_name(brannoc_class_get_image(core.Object), "System", "FlagsAttribute"))
        brannoc::AddAttribute(mode, flags);

    // A value type is stored inline in fields and arrays, so its size and alignment must match the
    // C++ struct: with 8-byte pointers that is 4 bytes of mode, 4 of padding and 4 * 8 of
    // references, 40 in all.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "Navigation",
                                                       .flags = brannoc::kClassValueType | brannoc::kClassSerializable,
                                                       .size = sizeof(Navigation),
                                                       .alignment = alignof(Navigation)});
    Navigation::s_Class = klass;
    // One row for each field, with the earlier name it was serialized under.
    struct FieldRow
    {
        const char* name;
        const char* formerName;
        BrannocClass* type;
        size_t offset;
    };
    const FieldRow fields[] = {
        {"m_Mode", "mode", mode, brannoc::FieldOffset(&Navigation::m_Mode)},
        {"m_SelectOnUp", "selectOnUp", Selectable::s_Class, brannoc::FieldOffset(&Navigation::m_SelectOnUp)},
        {"m_SelectOnDown", "selectOnDown", Selectable::s_Class, brannoc::FieldOffset(&Navigation::m_SelectOnDown)},
        {"m_SelectOnLeft", "selectOnLeft", Selectable::s_Class, brannoc::FieldOffset(&Navigation::m_SelectOnLeft)},
        {"m_SelectOnRight", "selectOnRight", Selectable::s_Class, brannoc::FieldOffset(&Navigation::m_SelectOnRight)},
    };
    // The former name lets data saved as, say, "selectOnUp" still load into m_SelectOnUp, so these
    // strings must not be changed along with the fields.
    for (const FieldRow& row : fields)
        FormerlySerializedAsAttribute::AddTo(UIField(klass, row.name, row.type, row.offset, BRANNOC_FIELD_PRIVATE, true),
                                             row.formerName);
    BrannocType* modeType = UITypeOf(mode);
    BrannocType* selectableType = UITypeOf(Selectable::s_Class);
    // Getter and setter of a property must name the same member in their template arguments; the
    // types are alike, so a mix-up would still compile.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_mode", .thunk = &NavigationGetModeThunk, .returnType = modeType},
        {.name = "set_mode", .thunk = &NavigationSetModeThunk, .parameters = {modeType}},
        {.name = "get_selectOnUp", .thunk = &NavigationGetThunk<&Navigation::m_SelectOnUp>, .returnType = selectableType},
        {.name = "set_selectOnUp", .thunk = &NavigationSetThunk<&Navigation::m_SelectOnUp>, .parameters = {selectableType}},
        {.name = "get_selectOnDown", .thunk = &NavigationGetThunk<&Navigation::m_SelectOnDown>, .returnType = selectableType},
        {.name = "set_selectOnDown",
         .thunk = &NavigationSetThunk<&Navigation::m_SelectOnDown>,
         .parameters = {selectableType}},
        {.name = "get_selectOnLeft", .thunk = &NavigationGetThunk<&Navigation::m_SelectOnLeft>, .returnType = selectableType},
        {.name = "set_selectOnLeft",
         .thunk = &NavigationSetThunk<&Navigation::m_SelectOnLeft>,
         .parameters = {selectableType}},
        {.name = "get_selectOnRight",
         .thunk = &NavigationGetThunk<&Navigation::m_SelectOnRight>,
         .returnType = selectableType},
        {.name = "set_selectOnRight",
         .thunk = &NavigationSetThunk<&Navigation::m_SelectOnRight>,
         .parameters = {selectableType}},
        {.name = "get_defaultNavigation",
         .thunk = &NavigationDefaultThunk,
         .returnType = UITypeOf(klass),
         .flags = brannoc::kMethodStatic},
    };
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}

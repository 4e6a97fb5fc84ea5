/*
 * Keeps a list of toggles and makes them exclusive. When a toggle lights up it calls
 * NotifyToggleOn, which switches the other members off through their own set_isOn; each of them in
 * turn asks AnyTogglesOn and allowSwitchOff whether it may go dark. Toggles add and remove
 * themselves through RegisterToggle and UnregisterToggle. RegisterToggleGroup defines the runtime
 * classes of both the group and Toggle, and must run before Toggle's own registration.
 */
#include "KorvaEngine.UI/ToggleGroup.h"

#include <string>

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/Toggle.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* ToggleGroup::s_Class = nullptr;

void ToggleGroup::Construct()
{
    // By default the last lit toggle cannot be switched off.
    m_AllowSwitchOff = false;
    m_Toggles = ScriptList::New(Toggle::s_Class);
}

// Finds a toggle by pointer identity and returns -1 when it is absent. The other methods rely on
// this to reject strangers and duplicates.
int32_t ToggleGroup::IndexOf(Toggle* toggle) const
{
    for (int32_t i = 0; i < m_Toggles->Count(); ++i)
        if (m_Toggles->Get(i) == toggle)
            return i;
    return -1;
}

// Switches off every member except the given one. With A, B and C registered and B lit, lighting C
// stores C's value first and then calls this: A is already off and returns at once, while B sees C
// lit and stays off. B's listeners run before C's.
void ToggleGroup::NotifyToggleOn(Toggle* toggle)
{
    if (toggle == nullptr || IndexOf(toggle) < 0)
    {
        const std::string message =
            "Toggle " + UIObjectText(toggle) + " is not part of ToggleGroup " + UIObjectText(this);
        brannoc::RaiseNew("System", "ArgumentException", message.c_str());
    }
    // set_isOn runs listeners, which may change the list. Count is read again on each pass, so the
    // index stays within it.
    for (int32_t i = 0; i < m_Toggles->Count(); ++i)
    {
        Toggle* other = static_cast<Toggle*>(m_Toggles->Get(i));
        if (other != toggle)
            other->set_isOn(false);
    }
}

// Removing a toggle that is not in the list does nothing, so callers need not check first.
void ToggleGroup::UnregisterToggle(Toggle* toggle)
{
    const int32_t index = IndexOf(toggle);
    if (index >= 0)
        m_Toggles->RemoveAt(index);
}

// Adds a toggle at most once. It does not enforce exclusivity; Toggle::SetToggleGroup calls
// NotifyToggleOn afterwards when a lit toggle has changed groups.
void ToggleGroup::RegisterToggle(Toggle* toggle)
{
    if (IndexOf(toggle) < 0)
        m_Toggles->Add(toggle);
}

// Looks at registered toggles only. A toggle asking from within Set has already stored its new
// value, so it counts itself with that value.
bool ToggleGroup::AnyTogglesOn()
{
    for (int32_t i = 0; i < m_Toggles->Count(); ++i)
        if (static_cast<Toggle*>(m_Toggles->Get(i))->isOn())
            return true;
    return false;
}

// The caller gets a fresh list, so changing it leaves the group's membership alone.
ScriptList* ToggleGroup::ActiveToggles()
{
    ScriptList* active = ScriptList::New(Toggle::s_Class);
    for (int32_t i = 0; i < m_Toggles->Count(); ++i)
    {
        Toggle* toggle = static_cast<Toggle*>(m_Toggles->Get(i));
        if (toggle->isOn())
            active->Add(toggle);
    }
    return active;
}

// Turns every member off, even when the group normally keeps one lit. Each toggle that was on
// still calls its listeners.
void ToggleGroup::SetAllTogglesOff()
{
    const bool oldAllowSwitchOff = m_AllowSwitchOff;
    // Without this, the last lit toggle would find no other one on and light itself again in
    // Toggle::Set. With only B lit, B would end up on.
    m_AllowSwitchOff = true;
    for (int32_t i = 0; i < m_Toggles->Count(); ++i)
        static_cast<Toggle*>(m_Toggles->Get(i))->set_isOn(false);
    m_AllowSwitchOff = oldAllowSwitchOff;
}

namespace
{
ToggleGroup* ToggleGroupSelf(BrannocObject* self)
{
    return static_cast<ToggleGroup*>(self);
}

BrannocObject* ToggleGroupCtorThunk(BrannocObject* self, void**)
{
    ToggleGroupSelf(self)->Construct();
    return nullptr;
}

// Serves the three methods that take a single Toggle; the object argument is the pointer itself
// and needs no unboxing.
template<void (ToggleGroup::*Call)(Toggle*)>
BrannocObject* ToggleGroupToggleThunk(BrannocObject* self, void** args)
{
    (ToggleGroupSelf(self)->*Call)(static_cast<Toggle*>(args[0]));
    return nullptr;
}

BrannocObject* ToggleGroupGetAllowThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ToggleGroupSelf(self)->allowSwitchOff());
}

BrannocObject* ToggleGroupSetAllowThunk(BrannocObject* self, void** args)
{
    ToggleGroupSelf(self)->set_allowSwitchOff(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

BrannocObject* ToggleGroupAnyOnThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ToggleGroupSelf(self)->AnyTogglesOn());
}

BrannocObject* ToggleGroupActiveThunk(BrannocObject* self, void**)
{
    return ToggleGroupSelf(self)->ActiveToggles();
}

BrannocObject* ToggleGroupAllOffThunk(BrannocObject* self, void**)
{
    ToggleGroupSelf(self)->SetAllTogglesOff();
    return nullptr;
}
}

// Defines Toggle and ToggleGroup together. Their base classes and the interface classes named here
// must already be registered, since their class pointers are read at once.
void RegisterToggleGroup(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Toggle is declared here: the group's list and methods name it.
    using EventSystems::EventHandlerInterfaces;
    using EventSystems::EventHandlerKind;
    // Only the class itself is made here. RegisterToggle adds its members later, including the
    // methods that these interfaces call for.
    Toggle::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "Toggle",
                .parent = Selectable::s_Class,
                .interfaces = {EventHandlerInterfaces::s_Classes[int(EventHandlerKind::PointerClick)],
                               EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Submit)], ICanvasElement::s_Class},
                .size = sizeof(Toggle)});
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "ToggleGroup",
                                                       .parent = EventSystems::UIBehaviour::s_Class,
                                                       .size = sizeof(ToggleGroup)});
    ToggleGroup::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, DisallowMultipleComponent::s_Class);
    UIField(klass, "m_AllowSwitchOff", core.Boolean, brannoc::FieldOffset(&ToggleGroup::m_AllowSwitchOff),
            BRANNOC_FIELD_PRIVATE, true);
    // The list type is built from Toggle::s_Class, so this line depends on the definition above.
    UIField(klass, "m_Toggles", brannoc::GenericListClass(Toggle::s_Class), brannoc::FieldOffset(&ToggleGroup::m_Toggles));
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* toggleType = UITypeOf(Toggle::s_Class);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ToggleGroupCtorThunk});
    brannoc::AddMethod(klass, {.name = "get_allowSwitchOff", .thunk = &ToggleGroupGetAllowThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_allowSwitchOff", .thunk = &ToggleGroupSetAllowThunk, .parameters = {boolType}});
    brannoc::AddMethod(klass, {.name = "NotifyToggleOn",
                               .thunk = &ToggleGroupToggleThunk<&ToggleGroup::NotifyToggleOn>,
                               .parameters = {toggleType}});
    brannoc::AddMethod(klass, {.name = "UnregisterToggle",
                               .thunk = &ToggleGroupToggleThunk<&ToggleGroup::UnregisterToggle>,
                               .parameters = {toggleType}});
    brannoc::AddMethod(klass, {.name = "RegisterToggle",
                               .thunk = &ToggleGroupToggleThunk<&ToggleGroup::RegisterToggle>,
                               .parameters = {toggleType}});
    brannoc::AddMethod(klass, {.name = "AnyTogglesOn", .thunk = &ToggleGroupAnyOnThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "ActiveToggles",
                               .thunk = &ToggleGroupActiveThunk,
                               .returnType = UITypeOf(brannoc::GenericListClass(Toggle::s_Class))});
    brannoc::AddMethod(klass, {.name = "SetAllTogglesOff", .thunk = &ToggleGroupAllOffThunk});
}
}
}

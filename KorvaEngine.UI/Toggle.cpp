/*
 * Runs an on/off control and describes it to the script runtime. A click or submit goes through
 * InternalToggle to Set, which stores the value, lets the toggle group overrule or spread it, then
 * fades the check mark and calls the listeners. SetToggleGroup handles membership for the group
 * setter, OnEnable and OnDisable, so that a toggle is registered with its group while it is
 * active. The thunks unpack runtime arguments for these methods, and RegisterToggle publishes
 * them. RegisterToggle only fills in a class that RegisterToggleGroup has already defined, so that
 * function has to run first.
 */
#include "KorvaEngine.UI/Toggle.h"

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/ToggleGroup.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::PointerEventData;

BrannocClass* Toggle::s_Class = nullptr;
BrannocClass* Toggle::s_ToggleTransitionClass = nullptr;
BrannocClass* Toggle::s_ToggleEventClass = nullptr;

void Toggle::Construct()
{
    Selectable::Construct();
    toggleTransition = int32_t(ToggleTransition::Fade);
    graphic = nullptr;
    m_Group = nullptr;
    // The event is created from s_ToggleEventClass, so RegisterToggle must have set that class
    // before the first toggle is constructed.
    onValueChanged = Events::KorvaEvent::New(s_ToggleEventClass);
    m_IsOn = false;
}

Ref<ToggleGroup> Toggle::group() const
{
    return Ref<ToggleGroup>(m_Group);
}

void Toggle::set_group(ToggleGroup* value)
{
    SetToggleGroup(value, true);
    // The value may have been changed by the group, but that is no user action, so the check mark
    // jumps to its state without a fade.
    PlayEffect(true);
}

void Toggle::OnEnable()
{
    Selectable::OnEnable();
    // The stored group is passed as both old and new group, so the toggle joins the list again but
    // the notification at the end of SetToggleGroup is skipped. Enabling a lit toggle therefore
    // does not switch the others off.
    SetToggleGroup(m_Group, false);
    PlayEffect(true);
}

void Toggle::OnDisable()
{
    // Passing false keeps m_Group, so the toggle leaves the group's list but remembers the group
    // and can rejoin it in OnEnable.
    SetToggleGroup(nullptr, false);
    Selectable::OnDisable();
}

// Moves the toggle from its current group's list to the right one. setMemberValue decides whether
// newGroup also replaces m_Group: true for a real change of group, false when only the
// registration follows enabling or disabling.
void Toggle::SetToggleGroup(ToggleGroup* newGroup, bool setMemberValue)
{
    // The old group is held before m_Group is overwritten, because it is needed both to unregister
    // and to tell below whether the group really changed.
    Ref<ToggleGroup> oldGroup(m_Group);
    if (oldGroup)
        oldGroup->UnregisterToggle(this);
    if (setMemberValue)
        m_Group = newGroup;
    // m_Group is read again here, since it is newGroup after a real change but still the old group
    // when setMemberValue is false.
    Ref<ToggleGroup> current(m_Group);
    if (current && IsActive())
        current->RegisterToggle(this);
    Ref<ToggleGroup> added(newGroup);
    // A lit toggle that enters a different group takes over and turns the others off. This has to
    // follow RegisterToggle, as NotifyToggleOn raises an exception for a toggle that is not in the
    // list.
    if (added && added != oldGroup && m_IsOn && IsActive() && current)
        current->NotifyToggleOn(this);
}

// Stores the value, settles it with the group, then updates the check mark and the listeners.
// Setting the present value again does nothing, which also ends the recursion when a group
// switches off members that are already off.
void Toggle::Set(bool value, bool sendCallback)
{
    if (m_IsOn == value)
        return;
    // Stored before the group is asked: AnyTogglesOn must count this toggle with its new value,
    // and members being switched off must find this one lit, or they would light themselves again.
    m_IsOn = value;
    Ref<ToggleGroup> current(m_Group);
    if (current && IsActive())
    {
        // Switching off is refused when it would leave the group with nothing lit. With A as the
        // only lit member and allowSwitchOff false, Set(false) on A finds no toggle on, so A goes
        // back to true. If B is lit already, A stays off.
        if (m_IsOn || (!current->AnyTogglesOn() && !current->allowSwitchOff()))
        {
            m_IsOn = true;
            current->NotifyToggleOn(this);
        }
    }
    // Runs after the group's decision, so the check mark shows the final value. The None
    // transition makes the change instant; otherwise it takes kFadeDuration, 0.1.
    PlayEffect(ToggleTransition(toggleTransition) == ToggleTransition::None);
    // Listeners get the final m_IsOn, not the requested value. When the group refuses to switch
    // off, they are called with true although the toggle was already on.
    if (sendCallback && onValueChanged != nullptr)
        onValueChanged->Invoke({brannoc::BoxBool(m_IsOn)});
}

// Fades the check mark's alpha to 1 when on and 0 when off. A toggle without a check mark is valid
// and simply shows nothing.
void Toggle::PlayEffect(bool instant)
{
    Ref<Graphic> checkMark(graphic);
    if (!checkMark)
        return;
    checkMark->CrossFadeAlpha(m_IsOn ? 1.0f : 0.0f, instant ? 0.0f : kFadeDuration, true);
}

void Toggle::InternalToggle()
{
    // User input is dropped while the toggle is inactive or not interactable. Code that calls
    // set_isOn directly does not pass this test.
    if (!IsActive() || !IsInteractable())
        return;
    set_isOn(!isOn());
}

void Toggle::OnPointerClick(PointerEventData* eventData)
{
    // Other mouse buttons leave the toggle unchanged.
    if (eventData->button != int32_t(PointerEventData::InputButton::Left))
        return;
    InternalToggle();
}

void Toggle::OnSubmit(BaseEventData*)
{
    InternalToggle();
}

namespace
{
Toggle* ToggleSelf(BrannocObject* self)
{
    return static_cast<Toggle*>(self);
}

// One instantiation per parameterless void method, giving each the signature the runtime calls;
// null stands for the void result.
template<void (Toggle::*Call)()>
BrannocObject* ToggleVoidThunk(BrannocObject* self, void**)
{
    (ToggleSelf(self)->*Call)();
    return nullptr;
}

BrannocObject* ToggleCtorThunk(BrannocObject* self, void**)
{
    ToggleSelf(self)->Construct();
    return nullptr;
}

BrannocObject* ToggleGetGroupThunk(BrannocObject* self, void**)
{
    return ToggleSelf(self)->group().Get();
}

BrannocObject* ToggleSetGroupThunk(BrannocObject* self, void** args)
{
    ToggleSelf(self)->set_group(static_cast<ToggleGroup*>(args[0]));
    return nullptr;
}

BrannocObject* ToggleGetIsOnThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ToggleSelf(self)->isOn());
}

// Value arguments arrive as the address of their data, so the bool is read as a byte and tested
// against zero. Object arguments, as in ToggleSetGroupThunk, are the pointer itself.
BrannocObject* ToggleSetIsOnThunk(BrannocObject* self, void** args)
{
    ToggleSelf(self)->set_isOn(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

BrannocObject* ToggleRebuildThunk(BrannocObject* self, void** args)
{
    ToggleSelf(self)->Rebuild(CanvasUpdate(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

BrannocObject* TogglePointerClickThunk(BrannocObject* self, void** args)
{
    ToggleSelf(self)->OnPointerClick(static_cast<PointerEventData*>(args[0]));
    return nullptr;
}

BrannocObject* ToggleSubmitThunk(BrannocObject* self, void** args)
{
    ToggleSelf(self)->OnSubmit(static_cast<BaseEventData*>(args[0]));
    return nullptr;
}

BrannocObject* ToggleIsDestroyedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(ToggleSelf(self)->IsDestroyed());
}

BrannocObject* ToggleTransformThunk(BrannocObject* self, void**)
{
    return ToggleSelf(self)->transform().Get();
}
}

// Adds the nested types, fields and methods to the Toggle class. Toggle::s_Class and
// ToggleGroup::s_Class must both be set by then, which RegisterToggleGroup does.
void RegisterToggle(BrannocImage* image)
{
    using EventSystems::EventHandlerInterfaces;
    using EventSystems::EventHandlerKind;
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* klass = Toggle::s_Class;
    // The nested enum and event classes come before the fields, because the toggleTransition and
    // onValueChanged fields use them as their types.
    Toggle::s_ToggleTransitionClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                                   .name = "Toggle/ToggleTransition",
                                                                   .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                                   .enumBase = core.Int32});
    brannoc::AddEnumMember(Toggle::s_ToggleTransitionClass, "None", 0);
    brannoc::AddEnumMember(Toggle::s_ToggleTransitionClass, "Fade", 1);
    // The event class derives from the one-bool event, matching the single boxed bool that Set
    // passes to Invoke.
    Toggle::s_ToggleEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                              .name = "Toggle/ToggleEvent",
                                                              .parent = Events::KorvaEventClass({core.Boolean}),
                                                              .flags = brannoc::kClassSerializable});
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    RequireComponent::AddTo(klass, RectTransform::s_Class);

    UIField(klass, "toggleTransition", Toggle::s_ToggleTransitionClass, brannoc::FieldOffset(&Toggle::toggleTransition),
            BRANNOC_FIELD_PUBLIC, true);
    UIField(klass, "graphic", Graphic::s_Class, brannoc::FieldOffset(&Toggle::graphic), BRANNOC_FIELD_PUBLIC, true);
    UIField(klass, "m_Group", ToggleGroup::s_Class, brannoc::FieldOffset(&Toggle::m_Group), BRANNOC_FIELD_PRIVATE, true);
    UIField(klass, "onValueChanged", Toggle::s_ToggleEventClass, brannoc::FieldOffset(&Toggle::onValueChanged),
            BRANNOC_FIELD_PUBLIC, true);
    // The field is kept in a variable because two attributes are attached to it below.
    BrannocClassField* isOn =
        UIField(klass, "m_IsOn", core.Boolean, brannoc::FieldOffset(&Toggle::m_IsOn), BRANNOC_FIELD_PRIVATE, true);
    FormerlySerializedAsAttribute::AddTo(isOn, "m_IsActive");
    brannoc::AddAttribute(isOn, brannoc_class_from_name(brannoc_class_get_image(Behaviour::s_Class), "KorvaEngine",
                                                        "TooltipAttribute"));

    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ToggleCtorThunk});
    // Routes the runtime's enable, start and disable slots to Toggle's own methods. OnEnable and
    // OnDisable call the Selectable versions themselves.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &ToggleVoidThunk<&Toggle::OnEnable>},
        {UIBehaviour::kStart, &ToggleVoidThunk<&Toggle::Start>},
        {UIBehaviour::kOnDisable, &ToggleVoidThunk<&Toggle::OnDisable>}});
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    BrannocType* boolType = UITypeOf(core.Boolean);
    // From here to get_transform, the methods fulfil the interfaces listed in Toggle's class
    // definition. Rebuild has an empty body, but is still registered as the implementation of the
    // ICanvasElement method.
    brannoc::AddMethod(klass, {.name = "Rebuild",
                               .thunk = &ToggleRebuildThunk,
                               .parameters = {UITypeOf(ICanvasElement::s_CanvasUpdateClass)},
                               .flags = kVirtual,
                               .overrides = {ICanvasElement::s_Rebuild}});
    brannoc::AddMethod(klass, {.name = "OnPointerClick",
                               .thunk = &TogglePointerClickThunk,
                               .parameters = {UITypeOf(PointerEventData::s_Class)},
                               .flags = kVirtual,
                               .overrides = {EventHandlerInterfaces::s_Methods[int(EventHandlerKind::PointerClick)]}});
    brannoc::AddMethod(klass, {.name = "OnSubmit",
                               .thunk = &ToggleSubmitThunk,
                               .parameters = {UITypeOf(BaseEventData::s_Class)},
                               .flags = kVirtual,
                               .overrides = {EventHandlerInterfaces::s_Methods[int(EventHandlerKind::Submit)]}});
    brannoc::AddMethod(klass, {.name = "IsDestroyed",
                               .thunk = &ToggleIsDestroyedThunk,
                               .returnType = boolType,
                               .flags = kVirtual,
                               .overrides = {ICanvasElement::s_IsDestroyed}});
    brannoc::AddMethod(klass, {.name = "get_transform",
                               .thunk = &ToggleTransformThunk,
                               .returnType = UITypeOf(Transform::s_Class),
                               .flags = kVirtual,
                               .overrides = {ICanvasElement::s_get_transform}});
    BrannocType* groupType = UITypeOf(ToggleGroup::s_Class);
    brannoc::AddMethod(klass, {.name = "get_group", .thunk = &ToggleGetGroupThunk, .returnType = groupType});
    brannoc::AddMethod(klass, {.name = "set_group", .thunk = &ToggleSetGroupThunk, .parameters = {groupType}});
    brannoc::AddMethod(klass, {.name = "get_isOn", .thunk = &ToggleGetIsOnThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_isOn", .thunk = &ToggleSetIsOnThunk, .parameters = {boolType}});
}
}
}

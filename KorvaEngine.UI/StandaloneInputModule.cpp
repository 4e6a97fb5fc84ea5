/*
 * Turns keyboard, controller and mouse input into UI events for the event system. UpdateModuleOwn
 * records the mouse position, which ShouldActivateModuleOwn uses to decide whether to take over,
 * and ActivateModuleOwn then chooses a selection. While the module is active, ProcessOwn sends
 * update, move and submit events to the selected object, then handles the mouse.
 * RegisterStandaloneInputModule connects these methods to the slots of BaseInputModule, so its
 * class and that of PointerInputModule must be registered earlier.
 */
#include "KorvaEngine.UI/StandaloneInputModule.h"

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/ExecuteEvents.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* StandaloneInputModule::s_Class = nullptr;
BrannocClass* StandaloneInputModule::s_InputModeClass = nullptr;

void StandaloneInputModule::Construct()
{
    PointerInputModule::Construct();
    m_HorizontalAxis = brannoc::NewString("Horizontal");
    m_VerticalAxis = brannoc::NewString("Vertical");
    m_SubmitButton = brannoc::NewString("Submit");
    m_CancelButton = brannoc::NewString("Cancel");
    m_InputActionsPerSecond = 10.0f;
    m_AllowActivationOnMobileDevice = false;
}

void StandaloneInputModule::UpdateModuleOwn()
{
    // The old position has to be saved before the new one is read; the difference between the two
    // is how ShouldActivateModuleOwn detects movement.
    m_LastMousePosition = m_MousePosition;
    const Vector3 mouse = Input::mousePosition();
    m_MousePosition = Vector2(mouse.x, mouse.y);
}

// A present mouse is enough; without one, the module counts as supported only if the mobile
// setting allows it.
bool StandaloneInputModule::IsModuleSupportedOwn()
{
    return m_AllowActivationOnMobileDevice || Input::mousePresent();
}

// The base check can veto activation. After that, any one sign of use is enough: submit, cancel,
// either axis away from zero, mouse movement since the last update, or a left press.
bool StandaloneInputModule::ShouldActivateModuleOwn()
{
    if (!ShouldActivateModuleBase())
        return false;
    // The |= operator does not short-circuit, so all the inputs are polled even after one has
    // matched; the order of these lines does not affect the result.
    bool shouldActivate = Input::GetButtonDown(m_SubmitButton);
    shouldActivate |= Input::GetButtonDown(m_CancelButton);
    shouldActivate |= !Mathf::Approximately(Input::GetAxisRaw(m_HorizontalAxis), 0.0f);
    shouldActivate |= !Mathf::Approximately(Input::GetAxisRaw(m_VerticalAxis), 0.0f);
    shouldActivate |= (m_MousePosition - m_LastMousePosition).sqrMagnitude() > 0.0f;
    shouldActivate |= Input::GetMouseButtonDown(0);
    return shouldActivate;
}

void StandaloneInputModule::ActivateModuleOwn()
{
    const Vector3 mouse = Input::mousePosition();
    m_MousePosition = Vector2(mouse.x, mouse.y);
    // Both positions start out equal, so the jump from wherever the mouse was before does not
    // count as movement.
    m_LastMousePosition = m_MousePosition;
    // Prefers the current selection, then the last one, then the configured first one. If none of
    // them exists, the selection is set to null.
    Ref<GameObject> toSelect = m_EventSystem->currentSelectedGameObject();
    if (!toSelect)
        toSelect = m_EventSystem->lastSelectedGameObject();
    if (!toSelect)
        toSelect = m_EventSystem->firstSelectedGameObject();
    m_EventSystem->SetSelectedGameObject(toSelect.Get(), GetBaseEventData());
}

void StandaloneInputModule::DeactivateModuleOwn()
{
    ClearSelection();
}

// Runs one round of input in order of priority: an update event that is used suppresses move and
// submit, and a used move suppresses submit. Mouse handling runs regardless of what was used.
void StandaloneInputModule::ProcessOwn()
{
    bool usedEvent = SendUpdateEventToSelectedObject();
    // Switching navigation events off stops move, submit and cancel, but not the update event
    // above.
    if (m_EventSystem->sendNavigationEvents())
    {
        if (!usedEvent)
            usedEvent |= SendMoveEventToSelectedObject();
        if (!usedEvent)
            SendSubmitEventToSelectedObject();
    }
    ProcessMouseEvent();
}

// Reports whether a handler marked the event as used, which ProcessOwn takes to mean that the
// selected object consumed this round's input, as a text field might.
bool StandaloneInputModule::SendUpdateEventToSelectedObject()
{
    Ref<GameObject> selected = m_EventSystem->currentSelectedGameObject();
    if (!selected)
        return false;
    BaseEventData* data = GetBaseEventData();
    ExecuteEvents::Execute(selected.Get(), data, ExecuteEvents::updateSelectedHandler());
    return data->used();
}

// Reads both axes unsmoothed. In the round where an axis is first pressed, a nonzero reading is
// pushed to full strength, so 0.3 becomes 1 and -0.3 becomes -1; zero stays zero. A held axis
// keeps its raw reading.
Vector2 StandaloneInputModule::GetRawMoveVector()
{
    Vector2 move(Input::GetAxisRaw(m_HorizontalAxis), Input::GetAxisRaw(m_VerticalAxis));
    if (Input::GetButtonDown(m_HorizontalAxis))
    {
        if (move.x < 0.0f)
            move.x = -1.0f;
        if (move.x > 0.0f)
            move.x = 1.0f;
    }
    if (Input::GetButtonDown(m_VerticalAxis))
    {
        if (move.y < 0.0f)
            move.y = -1.0f;
        if (move.y > 0.0f)
            move.y = 1.0f;
    }
    return move;
}

// A fresh press on either axis passes at once; a held direction has to wait until the time is
// strictly past m_NextAction. Quick taps are therefore not limited by the repeat rate.
bool StandaloneInputModule::AllowMoveEventProcessing(float time)
{
    return Input::GetButtonDown(m_HorizontalAxis) || Input::GetButtonDown(m_VerticalAxis) || time > m_NextAction;
}

bool StandaloneInputModule::SendMoveEventToSelectedObject()
{
    // Unscaled time keeps navigation working while the game is paused by a time scale of zero.
    const float time = Time::unscaledTime();
    if (!AllowMoveEventProcessing(time))
        return false;
    const Vector2 movement = GetRawMoveVector();
    AxisEventData* axisEventData = GetAxisEventData(movement.x, movement.y, 0.6f);
    // Tests the vector that the event data ended up with, not the raw movement, so input that
    // GetAxisEventData reduced to zero sends nothing.
    const Vector2 moveVector = axisEventData->moveVector();
    if (!Mathf::Approximately(moveVector.x, 0.0f) || !Mathf::Approximately(moveVector.y, 0.0f))
        ExecuteEvents::Execute(m_EventSystem->currentSelectedGameObject().Get(), axisEventData,
                               ExecuteEvents::moveHandler());
    // Moved on whenever processing was allowed, even if no event was sent. At time 5.0 with 10
    // actions per second, a held direction is next considered after 5.1. A rate of zero makes this
    // infinite, so only fresh presses get through.
    m_NextAction = time + 1.0f / m_InputActionsPerSecond;
    return axisEventData->used();
}

// Submit and cancel share one event object, so the result is true if either handler marked it as
// used. If both buttons went down together, both events are sent, submit first.
bool StandaloneInputModule::SendSubmitEventToSelectedObject()
{
    Ref<GameObject> selected = m_EventSystem->currentSelectedGameObject();
    if (!selected)
        return false;
    BaseEventData* data = GetBaseEventData();
    if (Input::GetButtonDown(m_SubmitButton))
        ExecuteEvents::Execute(selected.Get(), data, ExecuteEvents::submitHandler());
    // Asks for the selection again because the submit handler may have changed it; cancel goes to
    // whatever is selected now.
    if (Input::GetButtonDown(m_CancelButton))
        ExecuteEvents::Execute(m_EventSystem->currentSelectedGameObject().Get(), data, ExecuteEvents::cancelHandler());
    return data->used();
}

// Gathers the state of all buttons once, then handles the left, right and middle buttons in that
// order. The left button's data also stands for the pointer itself, supplying its movement and
// scrolling.
void StandaloneInputModule::ProcessMouseEvent()
{
    MouseState* mouseData = GetMousePointerEventData();
    const bool pressed = mouseData->AnyPressesThisFrame();
    const bool released = mouseData->AnyReleasesThisFrame();
    MouseButtonEventData* leftButtonData = mouseData->GetButtonState(int32_t(PointerEventData::InputButton::Left))
                                               ->m_EventData;
    PointerEventData* leftData = leftButtonData->buttonData;
    // Leaves early when nothing happened. Presses and releases are checked for any button, so a
    // right click with a still pointer is still handled.
    if (!pressed && !released && !leftData->IsPointerMoving() && !leftData->IsScrolling())
        return;

    ProcessMousePress(leftButtonData);
    ProcessMove(leftData);
    ProcessDrag(leftData);
    // These buttons get press and drag but not ProcessMove, since there is only one pointer and
    // its movement was already handled with the left button's data.
    for (PointerEventData::InputButton button : {PointerEventData::InputButton::Right, PointerEventData::InputButton::Middle})
    {
        MouseButtonEventData* buttonData = mouseData->GetButtonState(int32_t(button))->m_EventData;
        ProcessMousePress(buttonData);
        ProcessDrag(buttonData->buttonData);
    }

    // The squared length catches scrolling on either axis, in either direction, with a single
    // test.
    if (!Mathf::Approximately(leftData->scrollDelta.sqrMagnitude(), 0.0f))
    {
        // Finds the object that handles scrolling, starting from the one under the pointer, so
        // turning the wheel over a child can scroll a list that contains it.
        Ref<GameObject> scrollHandler =
            ExecuteEvents::GetEventHandler(leftData->pointerCurrentRaycast.gameObject().Get(),
                                           EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Scroll)]);
        ExecuteEvents::ExecuteHierarchy(scrollHandler.Get(), leftData, ExecuteEvents::scrollHandler());
    }
}

// Passes press and release as separate flags, because a quick click can have both within one
// round.
void StandaloneInputModule::ProcessMousePress(MouseButtonEventData* data)
{
    ProcessPress(data->buttonData, data->PressedThisFrame(), data->ReleasedThisFrame(), false);
}

namespace
{
StandaloneInputModule* StandaloneSelf(BrannocObject* self)
{
    return static_cast<StandaloneInputModule*>(self);
}

// Calls a parameterless member function given as a template argument, so the constructor, most
// slot overrides and ProcessMouseEvent share this one body.
template<void (StandaloneInputModule::*Method)()>
BrannocObject* StandaloneVoidThunk(BrannocObject* self, void**)
{
    (StandaloneSelf(self)->*Method)();
    return nullptr;
}

template<bool (StandaloneInputModule::*Method)()>
BrannocObject* StandaloneBoolThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool((StandaloneSelf(self)->*Method)());
}

template<BrannocString* StandaloneInputModule::*Field>
BrannocObject* StandaloneGetStringThunk(BrannocObject* self, void**)
{
    return StandaloneSelf(self)->*Field;
}

// Stores the new name as it is; the next poll through Input uses it. The string is a reference
// argument, so args[0] is the pointer itself.
template<BrannocString* StandaloneInputModule::*Field>
BrannocObject* StandaloneSetStringThunk(BrannocObject* self, void** args)
{
    StandaloneSelf(self)->*Field = static_cast<BrannocString*>(args[0]);
    return nullptr;
}

BrannocObject* StandaloneGetRateThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(StandaloneSelf(self)->m_InputActionsPerSecond);
}

// The rate is stored unchecked and first matters in SendMoveEventToSelectedObject, which divides
// by it. A wait already under way keeps its old length.
BrannocObject* StandaloneSetRateThunk(BrannocObject* self, void** args)
{
    StandaloneSelf(self)->m_InputActionsPerSecond = *static_cast<float*>(args[0]);
    return nullptr;
}

BrannocObject* StandaloneGetMobileThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(StandaloneSelf(self)->m_AllowActivationOnMobileDevice);
}

BrannocObject* StandaloneSetMobileThunk(BrannocObject* self, void** args)
{
    StandaloneSelf(self)->m_AllowActivationOnMobileDevice = *static_cast<uint8_t*>(args[0]) != 0;
    return nullptr;
}

// Boxed with the enum's class instead of as a plain integer, so scripts receive an InputMode
// value. The class must therefore exist before this is called.
BrannocObject* StandaloneInputModeThunk(BrannocObject* self, void**)
{
    return brannoc::Box(StandaloneInputModule::s_InputModeClass, int32_t(StandaloneSelf(self)->inputMode()));
}

BrannocObject* StandaloneMousePressThunk(BrannocObject* self, void** args)
{
    StandaloneSelf(self)->ProcessMousePress(static_cast<PointerInputModule::MouseButtonEventData*>(args[0]));
    return nullptr;
}
}

void RegisterStandaloneInputModule(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    using S = StandaloneInputModule;
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "StandaloneInputModule",
                                                       .parent = PointerInputModule::s_Class,
                                                       .size = sizeof(S)});
    S::s_Class = klass;
    S::s_InputModeClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "StandaloneInputModule/InputMode",
                                                       .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                       .enumBase = core.Int32});
    brannoc::AddEnumMember(S::s_InputModeClass, "Mouse", 0);
    brannoc::AddEnumMember(S::s_InputModeClass, "Buttons", 1);

    // The first three fields are working state and omit the trailing arguments; the settings after
    // them are registered as private with the last flag set to true.
    UI::UIField(klass, "m_NextAction", core.Single, brannoc::FieldOffset(&S::m_NextAction));
    UI::UIField(klass, "m_LastMousePosition", Vector2::s_Class, brannoc::FieldOffset(&S::m_LastMousePosition));
    UI::UIField(klass, "m_MousePosition", Vector2::s_Class, brannoc::FieldOffset(&S::m_MousePosition));
    UI::UIField(klass, "m_HorizontalAxis", core.String, brannoc::FieldOffset(&S::m_HorizontalAxis),
                BRANNOC_FIELD_PRIVATE, true);
    UI::UIField(klass, "m_VerticalAxis", core.String, brannoc::FieldOffset(&S::m_VerticalAxis), BRANNOC_FIELD_PRIVATE,
                true);
    UI::UIField(klass, "m_SubmitButton", core.String, brannoc::FieldOffset(&S::m_SubmitButton), BRANNOC_FIELD_PRIVATE,
                true);
    UI::UIField(klass, "m_CancelButton", core.String, brannoc::FieldOffset(&S::m_CancelButton), BRANNOC_FIELD_PRIVATE,
                true);
    UI::UIField(klass, "m_InputActionsPerSecond", core.Single, brannoc::FieldOffset(&S::m_InputActionsPerSecond),
                BRANNOC_FIELD_PRIVATE, true);
    UI::UIField(klass, "m_AllowActivationOnMobileDevice", core.Boolean,
                brannoc::FieldOffset(&S::m_AllowActivationOnMobileDevice), BRANNOC_FIELD_PRIVATE, true);

    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &StandaloneVoidThunk<&S::Construct>});
    BrannocType* stringType = UI::UITypeOf(core.String);
    BrannocType* floatType = UI::UITypeOf(core.Single);
    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    // Pairs each getter and setter name with its thunks, so the loop below registers the four
    // string properties in the same way.
    const struct
    {
        const char* getter;
        const char* setter;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
    } names[] = {
        {"get_horizontalAxis", "set_horizontalAxis", &StandaloneGetStringThunk<&S::m_HorizontalAxis>,
         &StandaloneSetStringThunk<&S::m_HorizontalAxis>},
        {"get_verticalAxis", "set_verticalAxis", &StandaloneGetStringThunk<&S::m_VerticalAxis>,
         &StandaloneSetStringThunk<&S::m_VerticalAxis>},
        {"get_submitButton", "set_submitButton", &StandaloneGetStringThunk<&S::m_SubmitButton>,
         &StandaloneSetStringThunk<&S::m_SubmitButton>},
        {"get_cancelButton", "set_cancelButton", &StandaloneGetStringThunk<&S::m_CancelButton>,
         &StandaloneSetStringThunk<&S::m_CancelButton>},
    };
    for (const auto& name : names)
    {
        brannoc::AddMethod(klass, {.name = name.getter, .thunk = name.get, .returnType = stringType});
        brannoc::AddMethod(klass, {.name = name.setter, .thunk = name.set, .parameters = {stringType}});
    }
    brannoc::AddMethod(klass, {.name = "get_inputActionsPerSecond", .thunk = &StandaloneGetRateThunk, .returnType = floatType});
    brannoc::AddMethod(klass,
                       {.name = "set_inputActionsPerSecond", .thunk = &StandaloneSetRateThunk, .parameters = {floatType}});
    brannoc::AddMethod(klass,
                       {.name = "get_allowActivationOnMobileDevice", .thunk = &StandaloneGetMobileThunk, .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_allowActivationOnMobileDevice",
                               .thunk = &StandaloneSetMobileThunk,
                               .parameters = {boolType}});
    // Kept for old callers, marked obsolete (kInputModeObsoleteNote).
    BrannocMethod* inputMode = brannoc::AddMethod(
        klass, {.name = "get_inputMode", .thunk = &StandaloneInputModeThunk, .returnType = UI::UITypeOf(S::s_InputModeClass)});
    brannoc::AddAttribute(inputMode, brannoc_class_from_name(brannoc_get_corlib(), "System", "ObsoleteAttribute"));

    using B = BaseInputModule;
    // Puts this module's methods into the base class's virtual slots, which is how the event
    // system reaches them. A method missing from this list would leave the base behaviour in
    // place.
    B::AddSlotOverrides(klass, {
        {B::kProcess, &StandaloneVoidThunk<&S::ProcessOwn>},
        {B::kShouldActivateModule, &StandaloneBoolThunk<&S::ShouldActivateModuleOwn>},
        {B::kDeactivateModule, &StandaloneVoidThunk<&S::DeactivateModuleOwn>},
        {B::kActivateModule, &StandaloneVoidThunk<&S::ActivateModuleOwn>},
        {B::kUpdateModule, &StandaloneVoidThunk<&S::UpdateModuleOwn>},
        {B::kIsModuleSupported, &StandaloneBoolThunk<&S::IsModuleSupportedOwn>},
    });
    // These entries make the individual steps callable from scripts. ProcessOwn calls the C++
    // methods directly, so it does not pass through them.
    brannoc::AddMethod(klass, {.name = "SendUpdateEventToSelectedObject",
                               .thunk = &StandaloneBoolThunk<&S::SendUpdateEventToSelectedObject>,
                               .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "SendMoveEventToSelectedObject",
                               .thunk = &StandaloneBoolThunk<&S::SendMoveEventToSelectedObject>,
                               .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "SendSubmitEventToSelectedObject",
                               .thunk = &StandaloneBoolThunk<&S::SendSubmitEventToSelectedObject>,
                               .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "ProcessMouseEvent", .thunk = &StandaloneVoidThunk<&S::ProcessMouseEvent>});
    brannoc::AddMethod(klass, {.name = "ProcessMousePress",
                               .thunk = &StandaloneMousePressThunk,
                               .parameters = {UI::UITypeOf(PointerInputModule::MouseButtonEventData::s_Class)}});
}
}
}

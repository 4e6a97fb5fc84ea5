/*
 * Turns touches, or the left mouse button where touch is not supported, into pointer presses,
 * moves and drags. UpdateModuleOwn records the mouse position that ShouldActivateModuleOwn
 * compares for movement. ProcessOwn then picks FakeTouches or ProcessTouchEvents, and both send
 * presses through ProcessTouchPress. RegisterTouchInputModule puts these methods into the base
 * input module's slots, which is how the runtime reaches them.
 */
#include "KorvaEngine.UI/TouchInputModule.h"

#include <string>

#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Input.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* TouchInputModule::s_Class = nullptr;

void TouchInputModule::UpdateModuleOwn()
{
    // The old position must be saved before the new one is read; in the other order both would be
    // equal and mouse movement would never activate the module.
    m_LastMousePosition = m_MousePosition;
    const Vector3 mouse = Input::mousePosition();
    m_MousePosition = Vector2(mouse.x, mouse.y);
}

bool TouchInputModule::IsModuleSupportedOwn()
{
    // Without touch support the module counts as supported only when the standalone flag is set,
    // and it then works with faked touches.
    return m_AllowActivationOnStandalone || Input::touchSupported();
}

bool TouchInputModule::UseFakeInput()
{
    return !Input::touchSupported();
}

// Asks the base check first. With faked input, a left press or any mouse movement is enough; with
// real touches, one that is starting, moving or resting is needed.
bool TouchInputModule::ShouldActivateModuleOwn()
{
    if (!ShouldActivateModuleBase())
        return false;
    // The squared length avoids a root and is above zero for any movement: from (100, 100) to
    // (103, 104) the difference is (3, 4), giving 25.
    if (UseFakeInput())
        return Input::GetMouseButtonDown(0) || (m_MousePosition - m_LastMousePosition).sqrMagnitude() > 0.0f;
    for (int32_t i = 0; i < Input::touchCount(); ++i)
    {
        const TouchPhase phase = Input::GetTouch(i).phase();
        // Touches in any other phase do not count, so a finger that is just being lifted does not
        // activate the module.
        if (phase == TouchPhase::Began || phase == TouchPhase::Moved || phase == TouchPhase::Stationary)
            return true;
    }
    return false;
}

void TouchInputModule::DeactivateModuleOwn()
{
    ClearSelection();
}

void TouchInputModule::ProcessOwn()
{
    if (UseFakeInput())
        FakeTouches();
    else
        ProcessTouchEvents();
}

// Treats the left mouse button as a single finger. The press or release is handled first; move and
// drag follow only while the button is held, because a finger has no position when it is not
// touching.
void TouchInputModule::FakeTouches()
{
    MouseState* mouseData = GetMousePointerEventData();
    MouseButtonEventData* leftData =
        mouseData->GetButtonState(int32_t(PointerEventData::InputButton::Left))->m_EventData;
    PointerEventData* payload = leftData->buttonData;
    // A touch begins without any motion, so the mouse travel leading up to the press is cleared
    // and does not count as part of the gesture.
    if (leftData->PressedThisFrame())
        payload->delta = Vector2(0.0f, 0.0f);
    ProcessTouchPress(payload, leftData->PressedThisFrame(), leftData->ReleasedThisFrame());
    if (Input::GetMouseButton(0))
    {
        ProcessMove(payload);
        ProcessDrag(payload);
    }
}

// Handles each current touch on its own: press or release first, then move and drag while it
// lasts.
void TouchInputModule::ProcessTouchEvents()
{
    for (int32_t i = 0; i < Input::touchCount(); ++i)
    {
        const Touch input = Input::GetTouch(i);
        bool pressed = false;
        bool released = false;
        // Fetches the pointer data for this touch and fills in both flags, which steer the rest of
        // the loop.
        PointerEventData* pointer = GetTouchPointerEventData(input, &pressed, &released);
        ProcessTouchPress(pointer, pressed, released);
        if (!released)
        {
            ProcessMove(pointer);
            ProcessDrag(pointer);
        }
        else
            RemovePointerData(pointer);
    }
}

// The common press path for faked and real touches, so the last argument of ProcessPress is the
// same for both.
void TouchInputModule::ProcessTouchPress(PointerEventData* pointerEvent, bool pressed, bool released)
{
    ProcessPress(pointerEvent, pressed, released, true);
}

// Builds a debug text: a heading for the input mode, then the pointer state. Faked input shows the
// left mouse pointer, or the heading alone if it has no data yet.
BrannocString* TouchInputModule::ToStringOwn()
{
    std::string text = UseFakeInput() ? "Input: Faked\n" : "Input: Touch\n";
    if (UseFakeInput())
    {
        if (PointerEventData* data = GetLastPointerEventData(kMouseLeftId))
            text += brannoc::ToUTF8(data->ToString()) + "\n";
    }
    else
    {
        // Real touches give one line per stored pointer, with its id in front; the pointer with id
        // 0 starts with "[0, ".
        for (int32_t i = 0; i < m_PointerData->Count(); ++i)
        {
            PointerEventData* data = static_cast<PointerEventData*>(m_PointerData->Get(i));
            text += "[" + std::to_string(data->pointerId) + ", " + brannoc::ToUTF8(data->ToString()) + "]\n";
        }
    }
    return brannoc::NewString(text.c_str());
}

namespace
{
TouchInputModule* TouchModuleSelf(BrannocObject* self)
{
    return static_cast<TouchInputModule*>(self);
}

template<void (TouchInputModule::*Method)()>
BrannocObject* TouchModuleVoidThunk(BrannocObject* self, void**)
{
    (TouchModuleSelf(self)->*Method)();
    return nullptr;
}

// Like the void version, but boxes the result, since the runtime expects an object back.
template<bool (TouchInputModule::*Method)()>
BrannocObject* TouchModuleBoolThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool((TouchModuleSelf(self)->*Method)());
}

BrannocObject* TouchModuleToStringThunk(BrannocObject* self, void**)
{
    return TouchModuleSelf(self)->ToStringOwn();
}

BrannocObject* TouchModuleGetStandaloneThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(TouchModuleSelf(self)->m_AllowActivationOnStandalone);
}

// Stores the flag and nothing more; it takes effect the next time IsModuleSupportedOwn is asked.
BrannocObject* TouchModuleSetStandaloneThunk(BrannocObject* self, void** args)
{
    TouchModuleSelf(self)->m_AllowActivationOnStandalone = *static_cast<uint8_t*>(args[0]) != 0;
    return nullptr;
}

// Takes the pointer data directly and both bools through their addresses. The order must match the
// parameter list registered for ProcessTouchPress.
BrannocObject* TouchModuleTouchPressThunk(BrannocObject* self, void** args)
{
    TouchModuleSelf(self)->ProcessTouchPress(static_cast<PointerEventData*>(args[0]),
                                             *static_cast<uint8_t*>(args[1]) != 0, *static_cast<uint8_t*>(args[2]) != 0);
    return nullptr;
}
}

// Defines the runtime class on top of PointerInputModule, whose class must therefore exist
// already. Field offsets and size come from the C++ struct, so both sides share one layout.
void RegisterTouchInputModule(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    using T = TouchInputModule;
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                                       .name = "TouchInputModule",
                                                       .parent = PointerInputModule::s_Class,
                                                       .size = sizeof(T)});
    T::s_Class = klass;
    UI::UIField(klass, "m_LastMousePosition", Vector2::s_Class, brannoc::FieldOffset(&T::m_LastMousePosition));
    UI::UIField(klass, "m_MousePosition", Vector2::s_Class, brannoc::FieldOffset(&T::m_MousePosition));
    UI::UIField(klass, "m_AllowActivationOnStandalone", core.Boolean,
                brannoc::FieldOffset(&T::m_AllowActivationOnStandalone), BRANNOC_FIELD_PRIVATE, true);

    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    brannoc::AddMethod(klass, {.name = "get_allowActivationOnStandalone",
                               .thunk = &TouchModuleGetStandaloneThunk,
                               .returnType = boolType});
    brannoc::AddMethod(klass, {.name = "set_allowActivationOnStandalone",
                               .thunk = &TouchModuleSetStandaloneThunk,
                               .parameters = {boolType}});
    // Replaces the root object's parameterless ToString, so code holding the module as a plain
    // object gets this text as well.
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &TouchModuleToStringThunk,
                               .returnType = UI::UITypeOf(core.String),
                               .overrides = {UI::UIMethodOf(core.Object, "ToString", 0)}});
    using B = BaseInputModule;
    // Each slot is paired with a thunk of the matching return type: void for process, deactivate
    // and update, bool for the two queries.
    B::AddSlotOverrides(klass, {
        {B::kProcess, &TouchModuleVoidThunk<&T::ProcessOwn>},
        {B::kShouldActivateModule, &TouchModuleBoolThunk<&T::ShouldActivateModuleOwn>},
        {B::kDeactivateModule, &TouchModuleVoidThunk<&T::DeactivateModuleOwn>},
        {B::kUpdateModule, &TouchModuleVoidThunk<&T::UpdateModuleOwn>},
        {B::kIsModuleSupported, &TouchModuleBoolThunk<&T::IsModuleSupportedOwn>},
    });
    brannoc::AddMethod(klass, {.name = "ProcessTouchPress",
                               .thunk = &TouchModuleTouchPressThunk,
                               .parameters = {UI::UITypeOf(PointerEventData::s_Class), boolType, boolType}});
}
}
}

/*
 * Turns touch and mouse input into per-pointer data and sends the enter, press, click, drag and
 * drop events that follow from it. Pointer data stays in m_PointerData, found by pointer id and
 * reused between frames, so press and drag state survives from one call to the next. The touch and
 * mouse getters write position, delta and the current raycast; the Process methods read these, so
 * they must run after a getter. Three methods are dispatched through s_Slots, with their native
 * behaviour in the Base versions. RegisterPointerInputModule fills the classes and slots and must
 * run first.
 */
#include "KorvaEngine.UI/PointerInputModule.h"

#include <string>

#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/ExecuteEvents.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Time.h"

namespace KorvaEngine
{
namespace EventSystems
{
BrannocClass* PointerInputModule::s_Class = nullptr;
// Filled by RegisterPointerInputModule. The wrappers such as ProcessMove pass these entries to
// CallMethod, so they are unusable before registration.
BrannocMethod* PointerInputModule::s_Slots[PointerInputModule::kSlotCount] = {};
BrannocClass* PointerInputModule::MouseButtonEventData::s_Class = nullptr;
BrannocClass* PointerInputModule::ButtonState::s_Class = nullptr;
BrannocClass* PointerInputModule::MouseState::s_Class = nullptr;

using FramePressState = PointerEventData::FramePressState;
using InputButton = PointerEventData::InputButton;

// A press and release within the same frame counts here and in ReleasedThisFrame, so a very quick
// click is seen by both checks.
bool PointerInputModule::MouseButtonEventData::PressedThisFrame() const
{
    return buttonState == int32_t(FramePressState::Pressed) || buttonState == int32_t(FramePressState::PressedAndReleased);
}

bool PointerInputModule::MouseButtonEventData::ReleasedThisFrame() const
{
    return buttonState == int32_t(FramePressState::Released) ||
           buttonState == int32_t(FramePressState::PressedAndReleased);
}

// Creates the nested event data together with the state, because MouseState reads through
// m_EventData without a null check.
PointerInputModule::ButtonState* PointerInputModule::ButtonState::New(int32_t button)
{
    ButtonState* state = brannoc::New<ButtonState>(s_Class);
    state->m_Button = button;
    state->m_EventData = brannoc::New<MouseButtonEventData>(MouseButtonEventData::s_Class);
    return state;
}

// Builds the same empty list as the script constructor's thunk, so native code gets a usable
// object without running that constructor.
PointerInputModule::MouseState* PointerInputModule::MouseState::New()
{
    MouseState* state = brannoc::New<MouseState>(s_Class);
    state->m_TrackedButtons = ScriptList::New(ButtonState::s_Class);
    return state;
}

bool PointerInputModule::MouseState::AnyPressesThisFrame() const
{
    // Only buttons that have been asked for through GetButtonState or SetButtonState are in the
    // list. With an empty list the answer is false.
    for (int32_t i = 0; i < m_TrackedButtons->Count(); ++i)
        if (static_cast<ButtonState*>(m_TrackedButtons->Get(i))->m_EventData->PressedThisFrame())
            return true;
    return false;
}

bool PointerInputModule::MouseState::AnyReleasesThisFrame() const
{
    for (int32_t i = 0; i < m_TrackedButtons->Count(); ++i)
        if (static_cast<ButtonState*>(m_TrackedButtons->Get(i))->m_EventData->ReleasedThisFrame())
            return true;
    return false;
}

// Finds the entry for a button or adds one, so the result is not null and asking for an unknown
// button has the side effect of tracking it.
PointerInputModule::ButtonState* PointerInputModule::MouseState::GetButtonState(int32_t button)
{
    for (int32_t i = 0; i < m_TrackedButtons->Count(); ++i)
    {
        ButtonState* tracked = static_cast<ButtonState*>(m_TrackedButtons->Get(i));
        if (tracked->m_Button == button)
            return tracked;
    }
    ButtonState* state = ButtonState::New(button);
    m_TrackedButtons->Add(state);
    return state;
}

void PointerInputModule::MouseState::SetButtonState(int32_t button, int32_t stateForMouseButton,
                                                    PointerEventData* data)
{
    // The event data object is updated in place. Code that holds on to it from an earlier frame
    // will see the new values.
    MouseButtonEventData* eventData = GetButtonState(button)->m_EventData;
    eventData->buttonState = stateForMouseButton;
    eventData->buttonData = data;
}

// The base part is set up first, then the pointer list and the mouse state. The mouse state is
// made once here and refilled by GetMousePointerEventDataBase.
void PointerInputModule::Construct()
{
    BaseInputModule::Construct();
    m_PointerData = ScriptList::New(PointerEventData::s_Class);
    m_MouseState = MouseState::New();
}

// Calls through the registered virtual method instead of going straight to
// GetMousePointerEventDataBase, which is what the method's own thunk runs.
PointerInputModule::MouseState* PointerInputModule::GetMousePointerEventData()
{
    return static_cast<MouseState*>(brannoc::CallMethod(s_Slots[kGetMousePointerEventData], this, nullptr));
}

// Reference arguments are passed as the object pointers themselves, packed in an array in
// parameter order.
void PointerInputModule::ProcessMove(PointerEventData* pointerEvent)
{
    void* args[] = {pointerEvent};
    brannoc::CallMethod(s_Slots[kProcessMove], this, args);
}

void PointerInputModule::ProcessDrag(PointerEventData* pointerEvent)
{
    void* args[] = {pointerEvent};
    brannoc::CallMethod(s_Slots[kProcessDrag], this, args);
}

// The result says whether a new object was made, not whether one was found. For a new id 3 with
// create set it returns true; on the next call it returns false with the same object in *data.
// With create unset and no match, *data is null and the result is again false, so such callers
// must test the pointer.
bool PointerInputModule::GetPointerData(int32_t id, PointerEventData** data, bool create)
{
    if (PointerEventData* found = GetLastPointerEventData(id))
    {
        *data = found;
        return false;
    }
    if (!create)
    {
        *data = nullptr;
        return false;
    }
    // The new object starts with id -1, so the real id has to be written before later lookups can
    // find it.
    PointerEventData* made = PointerEventData::New(m_EventSystem);
    made->pointerId = id;
    m_PointerData->Add(made);
    *data = made;
    return true;
}

// Matches by pointerId, not by object identity, so a different object with the same id removes the
// stored one. data must not be null; the script thunk checks that before calling.
void PointerInputModule::RemovePointerData(PointerEventData* data)
{
    for (int32_t i = 0; i < m_PointerData->Count(); ++i)
        if (static_cast<PointerEventData*>(m_PointerData->Get(i))->pointerId == data->pointerId)
        {
            // Returning at once matters: removal shifts the later entries, and the loop index
            // would no longer fit them.
            m_PointerData->RemoveAt(i);
            return;
        }
}

// A linear search over the stored pointers. Returns null when the id is unknown.
PointerEventData* PointerInputModule::GetLastPointerEventData(int32_t id)
{
    for (int32_t i = 0; i < m_PointerData->Count(); ++i)
    {
        PointerEventData* stored = static_cast<PointerEventData*>(m_PointerData->Get(i));
        if (stored->pointerId == id)
            return stored;
    }
    return nullptr;
}

void PointerInputModule::RaycastPointer(PointerEventData* pointerEvent)
{
    // The hits go into a list shared by the whole module. The chosen hit is stored in the pointer
    // data before the list is emptied, so the next pointer starts with no leftover hits. The
    // pointer's position must already be up to date.
    m_EventSystem->RaycastAll(pointerEvent, m_RaycastResultCache);
    pointerEvent->pointerCurrentRaycast = FindFirstRaycast(m_RaycastResultCache);
    m_RaycastResultCache->Clear();
}

// Fetches or creates the data for this finger and brings it up to date for the frame. pressed and
// released are both written on each call, and both may be true, for example when a finger is first
// seen in its Ended phase.
PointerEventData* PointerInputModule::GetTouchPointerEventData(const Touch& input, bool* pressed, bool* released)
{
    PointerEventData* pointerData = nullptr;
    const bool created = GetPointerData(input.fingerId(), &pointerData, true);
    // The object is reused from earlier frames, so it is reset before this frame's values are
    // written.
    pointerData->Reset();
    const TouchPhase phase = input.phase();
    *pressed = created || phase == TouchPhase::Began;
    *released = phase == TouchPhase::Canceled || phase == TouchPhase::Ended;
    if (created)
        pointerData->position = input.position();
    // Must come before position is overwritten, since it needs the old one: from (100, 50) to
    // (103, 54) gives (3, 4). A new press gets zero, so the distance from the finger's previous
    // touch is not taken for movement.
    pointerData->delta = *pressed ? Vector2(0.0f, 0.0f) : input.position() - pointerData->position;
    pointerData->position = input.position();
    pointerData->button = int32_t(InputButton::Left);
    RaycastPointer(pointerData);
    return pointerData;
}

// Copies where the pointer is and what it is over. Press target, drag target, click count and
// eligibility are left out, because the right and middle buttons keep their own while sharing the
// left button's position and raycast.
void PointerInputModule::CopyFromTo(PointerEventData* from, PointerEventData* to)
{
    to->position = from->position;
    to->delta = from->delta;
    to->scrollDelta = from->scrollDelta;
    to->pointerCurrentRaycast = from->pointerCurrentRaycast;
    to->pointerEnter = from->pointerEnter;
    to->worldPosition = from->worldPosition;
    to->worldNormal = from->worldNormal;
}

// Reports changes only. A button that is simply held down gives NotChanged, the same as one that
// is up. The combined case is tested first, otherwise a press and release in one frame would be
// reported as just Pressed.
int32_t PointerInputModule::StateForMouseButton(int32_t buttonId)
{
    const bool pressed = Input::GetMouseButtonDown(buttonId);
    const bool released = Input::GetMouseButtonUp(buttonId);
    if (pressed && released)
        return int32_t(FramePressState::PressedAndReleased);
    if (pressed)
        return int32_t(FramePressState::Pressed);
    if (released)
        return int32_t(FramePressState::Released);
    return int32_t(FramePressState::NotChanged);
}

// Updates the left pointer in full, then copies its motion and hover data to the right and middle
// ones, so a single raycast serves all three buttons. The returned MouseState is the module's own
// object and is overwritten by the next call.
PointerInputModule::MouseState* PointerInputModule::GetMousePointerEventDataBase()
{
    PointerEventData* leftData = nullptr;
    const bool created = GetPointerData(kMouseLeftId, &leftData, true);
    leftData->Reset();
    const Vector3 mouse = Input::mousePosition();
    // The mouse position comes as a Vector3; z is dropped.
    const Vector2 position(mouse.x, mouse.y);
    // On first use the old position is set to the current one, so the subtraction below gives zero
    // instead of a jump from the origin.
    if (created)
        leftData->position = position;
    leftData->delta = position - leftData->position;
    leftData->position = position;
    leftData->scrollDelta = Input::mouseScrollDelta();
    leftData->button = int32_t(InputButton::Left);
    // Has to follow the position update and precede the copies, which carry the raycast result to
    // the other buttons.
    RaycastPointer(leftData);

    PointerEventData* rightData = nullptr;
    // The created flag is ignored here, because CopyFromTo writes both position and delta.
    GetPointerData(kMouseRightId, &rightData, true);
    CopyFromTo(leftData, rightData);
    // Set after the copy. CopyFromTo does not carry the button, so right and middle data must be
    // marked separately.
    rightData->button = int32_t(InputButton::Right);
    PointerEventData* middleData = nullptr;
    GetPointerData(kMouseMiddleId, &middleData, true);
    CopyFromTo(leftData, middleData);
    middleData->button = int32_t(InputButton::Middle);

    // The numbers 0, 1 and 2 passed to Input agree with the values of Left, Right and Middle.
    m_MouseState->SetButtonState(int32_t(InputButton::Left), StateForMouseButton(0), leftData);
    m_MouseState->SetButtonState(int32_t(InputButton::Right), StateForMouseButton(1), rightData);
    m_MouseState->SetButtonState(int32_t(InputButton::Middle), StateForMouseButton(2), middleData);
    return m_MouseState;
}

// Hover follows the current raycast, so this gives the right result only after the pointer data
// was refreshed for the frame.
void PointerInputModule::ProcessMoveBase(PointerEventData* pointerEvent)
{
    HandlePointerExitAndEnter(pointerEvent, pointerEvent->pointerCurrentRaycast.gameObject().Get());
}

// Compares squared lengths to avoid a square root. With a threshold of 10, a move of (6, 8) gives
// 100 against 100 and starts the drag, while (6, 7) gives 85 and does not. Without the threshold
// the answer is true for any distance.
bool PointerInputModule::ShouldStartDrag(const Vector2& pressPos, const Vector2& currentPos, float threshold,
                                         bool useDragThreshold)
{
    if (!useDragThreshold)
        return true;
    return (pressPos - currentPos).sqrMagnitude() >= threshold * threshold;
}

// Starts a drag once the pointer is far enough from where it was pressed, then sends a drag event
// for each later call in which it moved. A pointer at rest sends nothing, even in the middle of a
// drag.
void PointerInputModule::ProcessDragBase(PointerEventData* pointerEvent)
{
    if (!pointerEvent->IsPointerMoving())
        return;
    Ref<GameObject> drag(pointerEvent->pointerDrag);
    // The distance is measured from the press position, not from the last frame, so a slow drag
    // still adds up to the threshold.
    if (drag && !pointerEvent->dragging &&
        ShouldStartDrag(pointerEvent->pressPosition, pointerEvent->position, float(m_EventSystem->pixelDragThreshold()),
                        pointerEvent->useDragThreshold))
    {
        // dragging is set after this call, so the begin-drag handler still sees it as false.
        ExecuteEvents::Execute(drag.Get(), pointerEvent, ExecuteEvents::beginDragHandler());
        pointerEvent->dragging = true;
    }
    // A begin-drag handler may have dropped the drag target.
    drag = Ref<GameObject>(pointerEvent->pointerDrag);
    if (pointerEvent->dragging && drag)
    {
        // The pressed object and the dragged one can differ, such as a button inside a scrolling
        // list. The drag then takes over: the pressed object gets its pointer-up now, and the
        // click is cancelled.
        if (pointerEvent->pointerPress() != drag)
        {
            // Must run before set_pointerPress clears the target, or the pressed object would miss
            // its pointer-up.
            ExecuteEvents::Execute(pointerEvent->m_PointerPress, pointerEvent, ExecuteEvents::pointerUpHandler());
            pointerEvent->eligibleForClick = false;
            pointerEvent->set_pointerPress(nullptr);
            pointerEvent->rawPointerPress = nullptr;
        }
        // Also runs in the same call that began the drag, so the first drag event directly follows
        // begin-drag.
        ExecuteEvents::Execute(drag.Get(), pointerEvent, ExecuteEvents::dragHandler());
    }
}

// Answers from the last recorded pointerEnter without a new raycast. An unknown id gives false.
bool PointerInputModule::IsPointerOverGameObjectBase(int32_t pointerId)
{
    PointerEventData* data = GetLastPointerEventData(pointerId);
    return data != nullptr && Ref<GameObject>(data->pointerEnter);
}

// Moves every stored pointer off its object, forgets the pointers, then clears the selection. The
// next GetPointerData with create set makes new objects, so press and drag state is lost too.
void PointerInputModule::ClearSelection()
{
    BaseEventData* baseEventData = GetBaseEventData();
    // Has to run before the list is cleared, because the exit events need the pointer data that is
    // about to be dropped.
    for (int32_t i = 0; i < m_PointerData->Count(); ++i)
        HandlePointerExitAndEnter(static_cast<PointerEventData*>(m_PointerData->Get(i)), nullptr);
    m_PointerData->Clear();
    m_EventSystem->SetSelectedGameObject(nullptr, baseEventData);
}

// Finds the object that would handle selection at the pointer and clears the current selection if
// that is a different one. It does not select the new object; that is left to others, such as a
// pointer-down handler.
void PointerInputModule::DeselectIfSelectionChanged(GameObject* currentOverGo, BaseEventData* pointerEvent)
{
    Ref<GameObject> selectHandler = ExecuteEvents::GetEventHandler(
        currentOverGo, EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Select)]);
    if (selectHandler != m_EventSystem->currentSelectedGameObject())
        m_EventSystem->SetSelectedGameObject(nullptr, pointerEvent);
}

// Handles one pointer's press and release for the frame. Both parts run, press first, when both
// flags are set. touch matters for hover: a finger enters an object by pressing and leaves it by
// lifting, while a mouse hovers without being pressed.
void PointerInputModule::ProcessPress(PointerEventData* pointerEvent, bool pressed, bool released, bool touch)
{
    GameObject* currentOverGo = pointerEvent->pointerCurrentRaycast.gameObject().Get();
    BrannocClass* const clickInterface = EventHandlerInterfaces::s_Classes[int(EventHandlerKind::PointerClick)];
    if (pressed)
    {
        // Clears what the previous gesture left behind. Zeroing delta also keeps ProcessDragBase
        // from starting a drag on the frame of the press.
        pointerEvent->eligibleForClick = true;
        pointerEvent->delta = Vector2(0.0f, 0.0f);
        pointerEvent->dragging = false;
        pointerEvent->useDragThreshold = true;
        // Both are snapshots for later: the position is the start point for the drag threshold,
        // and the raycast is what pressEventCamera uses.
        pointerEvent->pressPosition = pointerEvent->position;
        pointerEvent->pointerPressRaycast = pointerEvent->pointerCurrentRaycast;
        // Done before the pointer-down event, so a selection made by its handler is not undone
        // here.
        DeselectIfSelectionChanged(currentOverGo, pointerEvent);
        if (touch && Ref<GameObject>(pointerEvent->pointerEnter) != Ref<GameObject>(currentOverGo))
        {
            HandlePointerExitAndEnter(pointerEvent, currentOverGo);
            // Recorded so that the release part has an object to send the exit event to.
            pointerEvent->pointerEnter = currentOverGo;
        }
        // The object returned here becomes the press target. It may be a parent of the object
        // under the pointer, as the event is offered up the hierarchy.
        Ref<GameObject> newPressed =
            ExecuteEvents::ExecuteHierarchy(currentOverGo, pointerEvent, ExecuteEvents::pointerDownHandler());
        // With no pointer-down handler, the click handler becomes the press target, so an object
        // that handles clicks alone can still be clicked.
        if (!newPressed)
            newPressed = ExecuteEvents::GetEventHandler(currentOverGo, clickInterface);
        const float time = Time::unscaledTime();
        // Must be read before set_pointerPress below, which replaces lastPress. The previous
        // release put the last pressed object there, so equality means the same object was pressed
        // again.
        if (newPressed == Ref<GameObject>(pointerEvent->lastPress))
        {
            // Measures from press to press, because clickTime is set below on each press. A gap
            // equal to kDoubleClickTime is already too long and restarts the count at 1; a third
            // quick press gives 3.
            if (time - pointerEvent->clickTime < kDoubleClickTime)
                ++pointerEvent->clickCount;
            else
                pointerEvent->clickCount = 1;
        }
        else
            pointerEvent->clickCount = 1;
        pointerEvent->set_pointerPress(newPressed.Get());
        // Keeps the object that was actually hit, while the press target may be one of its
        // parents.
        pointerEvent->rawPointerPress = currentOverGo;
        pointerEvent->clickTime = time;
        // The drag target is looked up separately from the press target, so a press can belong to
        // a child and the drag to its parent. ProcessDragBase relies on this.
        pointerEvent->pointerDrag = ExecuteEvents::GetEventHandler(
            currentOverGo, EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Drag)]).Get();
        // Tells the drag target before any movement, so it can prepare, for instance by changing
        // useDragThreshold, which was set to true above.
        if (Ref<GameObject>(pointerEvent->pointerDrag))
            ExecuteEvents::Execute(pointerEvent->pointerDrag, pointerEvent, ExecuteEvents::initializePotentialDrag());
    }
    if (released)
    {
        // Pointer-up goes to the object that was pressed, even if the pointer is now over another
        // one. It comes before the click.
        ExecuteEvents::Execute(pointerEvent->m_PointerPress, pointerEvent, ExecuteEvents::pointerUpHandler());
        // Looked up again at the release point. A click needs the same handler at press and
        // release and no drag that cancelled it: press on A and release on B sends no click.
        Ref<GameObject> pointerUpHandler = ExecuteEvents::GetEventHandler(currentOverGo, clickInterface);
        if (pointerEvent->pointerPress() == pointerUpHandler && pointerEvent->eligibleForClick)
            ExecuteEvents::Execute(pointerEvent->m_PointerPress, pointerEvent, ExecuteEvents::pointerClickHandler());
        else if (Ref<GameObject>(pointerEvent->pointerDrag))
            ExecuteEvents::ExecuteHierarchy(currentOverGo, pointerEvent, ExecuteEvents::dropHandler());
        pointerEvent->eligibleForClick = false;
        // Cleared after the up and click events, which still need the target. This also moves it
        // into lastPress, where the next press looks for a repeated click.
        pointerEvent->set_pointerPress(nullptr);
        pointerEvent->rawPointerPress = nullptr;
        // Runs after the drop event, so a drop handler can still find the dragged object in
        // pointerDrag. dragging is still true while the end-drag handler runs and is reset just
        // below.
        if (Ref<GameObject>(pointerEvent->pointerDrag) && pointerEvent->dragging)
            ExecuteEvents::Execute(pointerEvent->pointerDrag, pointerEvent, ExecuteEvents::endDragHandler());
        pointerEvent->dragging = false;
        pointerEvent->pointerDrag = nullptr;
        if (touch)
        {
            // A lifted finger is no longer over anything, so the object and its parents are
            // offered the exit event and pointerEnter is emptied.
            ExecuteEvents::ExecuteHierarchy(pointerEvent->pointerEnter, pointerEvent, ExecuteEvents::pointerExitHandler());
            pointerEvent->pointerEnter = nullptr;
        }
        else if (Ref<GameObject>(currentOverGo) != Ref<GameObject>(pointerEvent->pointerEnter))
        {
            // For the mouse, first leave everything and then enter the object now under the
            // pointer, so hover state matches the position again after the release.
            HandlePointerExitAndEnter(pointerEvent, nullptr);
            HandlePointerExitAndEnter(pointerEvent, currentOverGo);
        }
    }
}

BrannocString* PointerInputModule::ToStringBase()
{
    // Asks for the class of the actual object, so a derived module prints its own name.
    BrannocClass* klass = brannoc_object_get_class(this);
    // The dot is added only when there is a namespace, so a class without one does not start with
    // a dot.
    const std::string nameSpace = brannoc_class_get_namespace(klass);
    std::string text = "<b>Pointer Input Module of type: </b>" +
                       (nameSpace.empty() ? std::string() : nameSpace + ".") + brannoc_class_get_name(klass) + "\n";
    for (int32_t i = 0; i < m_PointerData->Count(); ++i)
    {
        PointerEventData* data = static_cast<PointerEventData*>(m_PointerData->Get(i));
        // Scripts can reach this list through derived classes, so empty entries are skipped
        // instead of being dereferenced.
        if (data == nullptr)
            continue;
        text += "<B>Pointer:</b> " + std::to_string(data->pointerId) + "\n";
        text += brannoc::ToUTF8(data->ToString()) + "\n";
    }
    return brannoc::NewString(text.c_str());
}

namespace
{
PointerInputModule* PointerModuleSelf(BrannocObject* self)
{
    return static_cast<PointerInputModule*>(self);
}

BrannocObject* PointerModuleCtorThunk(BrannocObject* self, void**)
{
    PointerModuleSelf(self)->Construct();
    return nullptr;
}

// Calls the Base version on purpose. GetMousePointerEventData goes through the slot that leads to
// this thunk, so calling it here would recurse without end. The move and drag thunks follow the
// same rule.
BrannocObject* PointerModuleMouseDataThunk(BrannocObject* self, void**)
{
    return PointerModuleSelf(self)->GetMousePointerEventDataBase();
}

BrannocObject* PointerModuleMoveThunk(BrannocObject* self, void** args)
{
    PointerModuleSelf(self)->ProcessMoveBase(static_cast<PointerEventData*>(args[0]));
    return nullptr;
}

BrannocObject* PointerModuleDragThunk(BrannocObject* self, void** args)
{
    PointerModuleSelf(self)->ProcessDragBase(static_cast<PointerEventData*>(args[0]));
    return nullptr;
}

// Value arguments arrive as pointers to the value, so the id is dereferenced; object arguments are
// the object pointers themselves.
BrannocObject* PointerModuleOverThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(PointerModuleSelf(self)->IsPointerOverGameObjectBase(*static_cast<int32_t*>(args[0])));
}

BrannocObject* PointerModuleToStringThunk(BrannocObject* self, void**)
{
    return PointerModuleSelf(self)->ToStringBase();
}

BrannocObject* PointerModuleGetDataThunk(BrannocObject* self, void** args)
{
    // For a by-reference parameter, args holds the address of the caller's variable, and
    // GetPointerData writes the result straight into it.
    PointerEventData** out = static_cast<PointerEventData**>(args[1]);
    return brannoc::BoxBool(
        PointerModuleSelf(self)->GetPointerData(*static_cast<int32_t*>(args[0]), out, *static_cast<uint8_t*>(args[2]) != 0));
}

BrannocObject* PointerModuleRemoveDataThunk(BrannocObject* self, void** args)
{
    PointerEventData* data = static_cast<PointerEventData*>(args[0]);
    // RemovePointerData reads data->pointerId when the list has entries, so null is turned into a
    // script exception first.
    if (data == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    PointerModuleSelf(self)->RemovePointerData(data);
    return nullptr;
}

BrannocObject* PointerModuleLastDataThunk(BrannocObject* self, void** args)
{
    return PointerModuleSelf(self)->GetLastPointerEventData(*static_cast<int32_t*>(args[0]));
}

// A static method, so self is unused. The result is boxed with the enum class, so scripts receive
// a FramePressState and not a bare integer.
BrannocObject* PointerModuleStateThunk(BrannocObject*, void** args)
{
    return brannoc::Box(PointerEventData::s_FramePressStateClass,
                        PointerInputModule::StateForMouseButton(*static_cast<int32_t*>(args[0])));
}

// Script booleans are read as one byte, and any value other than zero counts as true.
BrannocObject* PointerModuleStartDragThunk(BrannocObject*, void** args)
{
    return brannoc::BoxBool(PointerInputModule::ShouldStartDrag(
        *static_cast<Vector2*>(args[0]), *static_cast<Vector2*>(args[1]), *static_cast<float*>(args[2]),
        *static_cast<uint8_t*>(args[3]) != 0));
}

BrannocObject* PointerModuleClearSelectionThunk(BrannocObject* self, void**)
{
    PointerModuleSelf(self)->ClearSelection();
    return nullptr;
}

BrannocObject* PointerModuleDeselectThunk(BrannocObject* self, void** args)
{
    PointerModuleSelf(self)->DeselectIfSelectionChanged(static_cast<GameObject*>(args[0]),
                                                        static_cast<BaseEventData*>(args[1]));
    return nullptr;
}

BrannocObject* PointerModuleCopyThunk(BrannocObject* self, void** args)
{
    PointerModuleSelf(self)->CopyFromTo(static_cast<PointerEventData*>(args[0]),
                                        static_cast<PointerEventData*>(args[1]));
    return nullptr;
}

BrannocObject* PointerModuleTouchDataThunk(BrannocObject* self, void** args)
{
    // The native call fills local bools, which are then written to the caller's variables as a
    // byte of 0 or 1.
    bool pressed = false;
    bool released = false;
    PointerEventData* data =
        PointerModuleSelf(self)->GetTouchPointerEventData(*static_cast<Touch*>(args[0]), &pressed, &released);
    *static_cast<uint8_t*>(args[1]) = pressed ? 1 : 0;
    *static_cast<uint8_t*>(args[2]) = released ? 1 : 0;
    return data;
}

using MouseButtonEventData = PointerInputModule::MouseButtonEventData;
using ButtonState = PointerInputModule::ButtonState;
using MouseState = PointerInputModule::MouseState;

BrannocObject* MouseButtonPressedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<MouseButtonEventData*>(self)->PressedThisFrame());
}

BrannocObject* MouseButtonReleasedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<MouseButtonEventData*>(self)->ReleasedThisFrame());
}

// Sets up the event data but not the button, which a script assigns through set_button.
// ButtonState::New sets both.
BrannocObject* ButtonStateCtorThunk(BrannocObject* self, void**)
{
    static_cast<ButtonState*>(self)->m_EventData = brannoc::New<MouseButtonEventData>(MouseButtonEventData::s_Class);
    return nullptr;
}

BrannocObject* ButtonStateGetEventDataThunk(BrannocObject* self, void**)
{
    return static_cast<ButtonState*>(self)->m_EventData;
}

// Replaces the reference as given. AnyPressesThisFrame and AnyReleasesThisFrame dereference it for
// tracked buttons, so it must not be null there.
BrannocObject* ButtonStateSetEventDataThunk(BrannocObject* self, void** args)
{
    static_cast<ButtonState*>(self)->m_EventData = static_cast<MouseButtonEventData*>(args[0]);
    return nullptr;
}

BrannocObject* ButtonStateGetButtonThunk(BrannocObject* self, void**)
{
    return brannoc::Box(PointerEventData::s_InputButtonClass, static_cast<ButtonState*>(self)->m_Button);
}

BrannocObject* ButtonStateSetButtonThunk(BrannocObject* self, void** args)
{
    static_cast<ButtonState*>(self)->m_Button = *static_cast<int32_t*>(args[0]);
    return nullptr;
}

// Needed before any other MouseState method is used, since they all read the list.
BrannocObject* MouseStateCtorThunk(BrannocObject* self, void**)
{
    static_cast<MouseState*>(self)->m_TrackedButtons = ScriptList::New(ButtonState::s_Class);
    return nullptr;
}

BrannocObject* MouseStateAnyPressThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<MouseState*>(self)->AnyPressesThisFrame());
}

BrannocObject* MouseStateAnyReleaseThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(static_cast<MouseState*>(self)->AnyReleasesThisFrame());
}

BrannocObject* MouseStateGetThunk(BrannocObject* self, void** args)
{
    return static_cast<MouseState*>(self)->GetButtonState(*static_cast<int32_t*>(args[0]));
}

BrannocObject* MouseStateSetThunk(BrannocObject* self, void** args)
{
    static_cast<MouseState*>(self)->SetButtonState(*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1]),
                                                   static_cast<PointerEventData*>(args[2]));
    return nullptr;
}
}

// Defines the module and its three nested classes, then adds their fields and methods.
// PointerEventData, BaseInputModule and the other classes used for types here must already be set
// up, because their s_Class and slot values are read now.
void RegisterPointerInputModule(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    auto define = [image](const char* name, BrannocClass* parent, uint32_t flags, size_t size) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.EventSystems",
                                            .name = name,
                                            .parent = parent,
                                            .flags = flags,
                                            .size = size});
    };
    using P = PointerInputModule;
    // Abstract, so it serves as a base for concrete input modules. The size passed is that of the
    // native struct, since the fields below are registered by their native offsets.
    BrannocClass* klass = define("PointerInputModule", BaseInputModule::s_Class, brannoc::kClassAbstract, sizeof(P));
    P::s_Class = klass;
    // The nested classes are defined before any members are added, because their types appear in
    // each other's fields and signatures.
    MouseButtonEventData::s_Class =
        define("PointerInputModule/MouseButtonEventData", nullptr, 0, sizeof(MouseButtonEventData));
    ButtonState::s_Class = define("PointerInputModule/ButtonState", nullptr, 0, sizeof(ButtonState));
    MouseState::s_Class = define("PointerInputModule/MouseState", nullptr, 0, sizeof(MouseState));

    BrannocType* boolType = UI::UITypeOf(core.Boolean);
    BrannocType* intType = UI::UITypeOf(core.Int32);
    BrannocType* floatType = UI::UITypeOf(core.Single);
    BrannocType* vectorType = UI::UITypeOf(Vector2::s_Class);
    BrannocType* pointerType = UI::UITypeOf(PointerEventData::s_Class);
    BrannocType* buttonType = UI::UITypeOf(PointerEventData::s_InputButtonClass);
    BrannocType* pressType = UI::UITypeOf(PointerEventData::s_FramePressStateClass);
    BrannocType* gameObjectType = UI::UITypeOf(GameObject::s_Class);

    // MouseButtonEventData.
    UI::UIField(MouseButtonEventData::s_Class, "buttonState", PointerEventData::s_FramePressStateClass,
                brannoc::FieldOffset(&MouseButtonEventData::buttonState), BRANNOC_FIELD_PUBLIC);
    UI::UIField(MouseButtonEventData::s_Class, "buttonData", PointerEventData::s_Class,
                brannoc::FieldOffset(&MouseButtonEventData::buttonData), BRANNOC_FIELD_PUBLIC);
    brannoc::AddMethod(MouseButtonEventData::s_Class,
                       {.name = "PressedThisFrame", .thunk = &MouseButtonPressedThunk, .returnType = boolType});
    brannoc::AddMethod(MouseButtonEventData::s_Class,
                       {.name = "ReleasedThisFrame", .thunk = &MouseButtonReleasedThunk, .returnType = boolType});
    BrannocType* buttonDataType = UI::UITypeOf(MouseButtonEventData::s_Class);

    // ButtonState.
    UI::UIField(ButtonState::s_Class, "m_Button", PointerEventData::s_InputButtonClass,
                brannoc::FieldOffset(&ButtonState::m_Button));
    UI::UIField(ButtonState::s_Class, "m_EventData", MouseButtonEventData::s_Class,
                brannoc::FieldOffset(&ButtonState::m_EventData));
    brannoc::AddMethod(ButtonState::s_Class, {.name = ".ctor", .thunk = &ButtonStateCtorThunk});
    brannoc::AddMethod(ButtonState::s_Class,
                       {.name = "get_eventData", .thunk = &ButtonStateGetEventDataThunk, .returnType = buttonDataType});
    brannoc::AddMethod(ButtonState::s_Class,
                       {.name = "set_eventData", .thunk = &ButtonStateSetEventDataThunk, .parameters = {buttonDataType}});
    brannoc::AddMethod(ButtonState::s_Class,
                       {.name = "get_button", .thunk = &ButtonStateGetButtonThunk, .returnType = buttonType});
    brannoc::AddMethod(ButtonState::s_Class,
                       {.name = "set_button", .thunk = &ButtonStateSetButtonThunk, .parameters = {buttonType}});

    // MouseState.
    UI::UIField(MouseState::s_Class, "m_TrackedButtons", brannoc::GenericListClass(ButtonState::s_Class),
                brannoc::FieldOffset(&MouseState::m_TrackedButtons));
    brannoc::AddMethod(MouseState::s_Class, {.name = ".ctor", .thunk = &MouseStateCtorThunk});
    brannoc::AddMethod(MouseState::s_Class,
                       {.name = "AnyPressesThisFrame", .thunk = &MouseStateAnyPressThunk, .returnType = boolType});
    brannoc::AddMethod(MouseState::s_Class,
                       {.name = "AnyReleasesThisFrame", .thunk = &MouseStateAnyReleaseThunk, .returnType = boolType});
    brannoc::AddMethod(MouseState::s_Class, {.name = "GetButtonState",
                                             .thunk = &MouseStateGetThunk,
                                             .returnType = UI::UITypeOf(ButtonState::s_Class),
                                             .parameters = {buttonType}});
    brannoc::AddMethod(MouseState::s_Class, {.name = "SetButtonState",
                                             .thunk = &MouseStateSetThunk,
                                             .parameters = {buttonType, pressType, pointerType}});
    BrannocType* mouseStateType = UI::UITypeOf(MouseState::s_Class);

    // PointerInputModule.
    static int32_t s_LeftId = P::kMouseLeftId;
    static int32_t s_RightId = P::kMouseRightId;
    static int32_t s_MiddleId = P::kMouseMiddleId;
    const uint32_t kConstant = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_LITERAL;
    UI::UIStaticField(klass, "kMouseLeftId", core.Int32, &s_LeftId, kConstant);
    UI::UIStaticField(klass, "kMouseRightId", core.Int32, &s_RightId, kConstant);
    UI::UIStaticField(klass, "kMouseMiddleId", core.Int32, &s_MiddleId, kConstant);
    // Family access lets derived script modules work on the pointer list directly, while
    // m_MouseState below gets no access flag.
    UI::UIField(klass, "m_PointerData", brannoc::GenericListClass(PointerEventData::s_Class),
                brannoc::FieldOffset(&P::m_PointerData), BRANNOC_FIELD_FAMILY);
    UI::UIField(klass, "m_MouseState", MouseState::s_Class, brannoc::FieldOffset(&P::m_MouseState));
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &PointerModuleCtorThunk});
    // Overrides the base module's slot, so a call through BaseInputModule reaches
    // IsPointerOverGameObjectBase.
    brannoc::AddMethod(klass, {.name = "IsPointerOverGameObject",
                               .thunk = &PointerModuleOverThunk,
                               .returnType = boolType,
                               .parameters = {intType},
                               .overrides = {BaseInputModule::s_Slots[BaseInputModule::kIsPointerOverGameObject]}});
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &PointerModuleToStringThunk,
                               .returnType = UI::UITypeOf(core.String),
                               .overrides = {UI::UIMethodOf(core.Object, "ToString", 0)}});
    const uint32_t kVirtual = brannoc::kMethodVirtual;
    // The returned method is kept in s_Slots, which is what the native wrapper passes to
    // CallMethod. The index must match the method, or the wrapper would call the wrong one.
    P::s_Slots[P::kGetMousePointerEventData] = brannoc::AddMethod(klass, {.name = "GetMousePointerEventData",
                                                                          .thunk = &PointerModuleMouseDataThunk,
                                                                          .returnType = mouseStateType,
                                                                          .flags = kVirtual});
    P::s_Slots[P::kProcessMove] = brannoc::AddMethod(
        klass, {.name = "ProcessMove", .thunk = &PointerModuleMoveThunk, .parameters = {pointerType}, .flags = kVirtual});
    P::s_Slots[P::kProcessDrag] = brannoc::AddMethod(
        klass, {.name = "ProcessDrag", .thunk = &PointerModuleDragThunk, .parameters = {pointerType}, .flags = kVirtual});

    // Parameter order here must match the order in which the thunk reads args: id, by-reference
    // data, create.
    brannoc::AddMethod(klass, {.name = "GetPointerData",
                               .thunk = &PointerModuleGetDataThunk,
                               .returnType = boolType,
                               .parameters = {intType, UI::UIByRefTypeOf(PointerEventData::s_Class), boolType}});
    brannoc::AddMethod(klass,
                       {.name = "RemovePointerData", .thunk = &PointerModuleRemoveDataThunk, .parameters = {pointerType}});
    brannoc::AddMethod(klass, {.name = "GetLastPointerEventData",
                               .thunk = &PointerModuleLastDataThunk,
                               .returnType = pointerType,
                               .parameters = {intType}});
    // The last two parameters are by-reference booleans, which the thunk fills with pressed and
    // released.
    brannoc::AddMethod(klass, {.name = "GetTouchPointerEventData",
                               .thunk = &PointerModuleTouchDataThunk,
                               .returnType = pointerType,
                               .parameters = {UI::UITypeOf(Touch::s_Class), UI::UIByRefTypeOf(core.Boolean),
                                              UI::UIByRefTypeOf(core.Boolean)}});
    brannoc::AddMethod(klass,
                       {.name = "CopyFromTo", .thunk = &PointerModuleCopyThunk, .parameters = {pointerType, pointerType}});
    // The static flag goes with a thunk that ignores self; the same holds for ShouldStartDrag
    // below.
    brannoc::AddMethod(klass, {.name = "StateForMouseButton",
                               .thunk = &PointerModuleStateThunk,
                               .returnType = pressType,
                               .parameters = {intType},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "ShouldStartDrag",
                               .thunk = &PointerModuleStartDragThunk,
                               .returnType = boolType,
                               .parameters = {vectorType, vectorType, floatType, boolType},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "ClearSelection", .thunk = &PointerModuleClearSelectionThunk});
    brannoc::AddMethod(klass, {.name = "DeselectIfSelectionChanged",
                               .thunk = &PointerModuleDeselectThunk,
                               .parameters = {gameObjectType, UI::UITypeOf(BaseEventData::s_Class)}});
}
}
}

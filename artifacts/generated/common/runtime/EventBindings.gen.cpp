// Internal-call bindings of KorvaEngine.Event: the native input event record a script event owns through m_Ptr.
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

// Destroys and frees a record made by Event.Init.
void CleanupInputEvent(void* event)
{
    // The cast restores the type that Event_CUSTOM_Init allocated, which delete needs to run the
    // right destructor. A null pointer is harmless here.
    delete static_cast<InputEvent*>(event);
}

void Event_CUSTOM_Init(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    // The constructor clears the command name and runs Init: type 11, every other field 0.
    self.SetPtr(new InputEvent());
}

void Event_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    // The pointer is taken out of the script object before the record is freed, so m_Ptr never
    // holds a freed address. A second Cleanup finds null and returns.
    InputEvent* event = self.GetPtr();
    if (event == nullptr)
        return;
    self.SetPtr(nullptr);
    CleanupInputEvent(event);
}

int Event_Get_Custom_PropRawType(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    // This is the type as stored in the record, without the GUI state's say that get_type adds.
    return self.GetReference().type;
}

int Event_Get_Custom_PropType(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    const InputEvent& event = self.GetReference();
    // The type reported here can depend on the current GUI state as well as on the record. Without
    // a GUI state the stored type is returned, so the result then equals get_rawType.
    GUIState* state = GetGUIStatePtr();
    return state != nullptr ? IMGUI::GetEventType(*state, event) : event.type;
}

void Event_CUSTOM_Internal_GetMousePosition(ScriptingObjectWithIntPtrField<InputEvent> self, Vector2f* value)
{
    *value = self.GetReference().mousePosition;
}

int Event_Get_Custom_PropModifiers(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    return self.GetReference().modifiers;
}

uint16_t Event_Get_Custom_PropCharacter(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    return self.GetReference().character;
}

ScriptingString* Event_Get_Custom_PropCommandName(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    const InputEvent& event = self.GetReference();
    // A null command string reaches script as an empty string, so script code need not test for
    // null.
    return scripting_string_new(event.commandString != nullptr ? event.commandString : "");
}

uint16_t Event_Get_Custom_PropKeyCode(ScriptingObjectWithIntPtrField<InputEvent> self)
{
    return self.GetReference().keycode;
}

void Event_CUSTOM_Internal_SetNativeEvent(void* event)
{
    // The pointer is handed on as it came, and the call does nothing when there is no GUI state.
    if (GUIState* state = GetGUIStatePtr())
        state->Internal_SetManagedEvent(event);
}

uint8_t Event_CUSTOM_PopEvent(ScriptingObjectWithIntPtrField<InputEvent> outEvent)
{
    // The popped event is written into the record the caller already owns, so the script event
    // must have been through Init. No new record is allocated.
    InputEvent& event = outEvent.GetReference();
    GUIEventManager* queue = GetGUIEventManagerPtr();
    // A missing queue and a PopEvent that reports false both return 0, so a script loop that pops
    // until 0 ends in either case.
    return queue != nullptr && queue->PopEvent(event) ? 1 : 0;
}

// The arguments are pasted into the function name and joined into the string: (Event, Init,
// Event_CUSTOM_Init) defines Register_KorvaEngine_Event_Init, which registers
// "KorvaEngine.Event::Init".
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// These lines only define registration functions. A script method is bound once its function has
// been called.
KORVA_REGISTER(Event, Init, Event_CUSTOM_Init)
KORVA_REGISTER(Event, Cleanup, Event_CUSTOM_Cleanup)
KORVA_REGISTER(Event, get_rawType, Event_Get_Custom_PropRawType)
KORVA_REGISTER(Event, get_type, Event_Get_Custom_PropType)
KORVA_REGISTER(Event, Internal_GetMousePosition, Event_CUSTOM_Internal_GetMousePosition)
KORVA_REGISTER(Event, get_modifiers, Event_Get_Custom_PropModifiers)
KORVA_REGISTER(Event, get_character, Event_Get_Custom_PropCharacter)
KORVA_REGISTER(Event, get_commandName, Event_Get_Custom_PropCommandName)
KORVA_REGISTER(Event, get_keyCode, Event_Get_Custom_PropKeyCode)
KORVA_REGISTER(Event, Internal_SetNativeEvent, Event_CUSTOM_Internal_SetNativeEvent)
KORVA_REGISTER(Event, PopEvent, Event_CUSTOM_PopEvent)
#undef KORVA_REGISTER

/*
 * Turns pointer clicks and submit events into calls of the button's click event. Both handlers go
 * through Press, which checks that the button is active and interactable before invoking
 * m_OnClick. A submit has no pointer press to show, so OnSubmit also moves the button to the
 * Pressed look and starts a coroutine that brings it back after the colour fade. RegisterButton
 * defines the event class and the button class and connects the handlers to their event
 * interfaces.
 */
#include "KorvaEngine.UI/Button.h"

#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Time.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::PointerEventData;

BrannocClass* Button::s_Class = nullptr;
BrannocClass* Button::s_ButtonClickedEventClass = nullptr;

// The base part is constructed first, then the button gets its own event object, so listeners can
// be added right away. The event's class comes from RegisterButton, which must have run.
void Button::Construct()
{
    Selectable::Construct();
    m_OnClick = Events::KorvaEvent::New(s_ButtonClickedEventClass);
}

// Does nothing on an inactive or non-interactable button, nor when there is no event object. It
// does not tell the caller which case applied, so OnSubmit repeats the test.
void Button::Press()
{
    if (!IsActive() || !IsInteractable())
        return;
    if (m_OnClick != nullptr)
        m_OnClick->Invoke({});
}

void Button::OnPointerClick(PointerEventData* eventData)
{
    // Other mouse buttons are ignored here, before Press, so they never reach the listeners.
    if (eventData->button != int32_t(PointerEventData::InputButton::Left))
        return;
    Press();
}

namespace
{
// Back to the current state once the colour fade time has passed in unscaled time.
brannoc::ScriptIterator ButtonOnFinishSubmit(Button* self)
{
    // Read once at the start, so changing the colours during the wait does not alter its length.
    const float fadeTime = self->colors().fadeDuration();
    float elapsedTime = 0.0f;
    // With a fade of 0.1 and frames of 0.04 seconds the sum runs 0.04, 0.08, 0.12, so the loop
    // yields three times before the state changes. A fade of 0 skips the loop and changes the
    // state at once.
    while (elapsedTime < fadeTime)
    {
        elapsedTime += Time::unscaledDeltaTime();
        // Hands control back after each addition; without it the loop would add the same frame's
        // delta over and over and finish within one frame.
        co_yield nullptr;
    }
    // The state is read after the wait and not remembered from before, so a button that was
    // selected or disabled in the meantime goes to its present look.
    self->DoStateTransition(self->currentSelectionState(), false);
}
}

void Button::OnSubmit(BaseEventData* eventData)
{
    (void)eventData;
    Press();
    // A listener may have disabled the button.
    if (!IsActive() || !IsInteractable())
        return;
    // Set before the coroutine starts, because with a zero fade time the coroutine moves straight
    // on to the current state and Pressed would otherwise come last.
    DoStateTransition(SelectionState::Pressed, false);
    StartCoroutine(ButtonOnFinishSubmit(this).GetEnumerator());
}

namespace
{
Button* ButtonSelf(BrannocObject* self)
{
    return static_cast<Button*>(self);
}

BrannocObject* ButtonCtorThunk(BrannocObject* self, void**)
{
    ButtonSelf(self)->Construct();
    return nullptr;
}

BrannocObject* ButtonGetClickThunk(BrannocObject* self, void**)
{
    return ButtonSelf(self)->onClick();
}

BrannocObject* ButtonSetClickThunk(BrannocObject* self, void** args)
{
    ButtonSelf(self)->set_onClick(static_cast<Events::KorvaEvent*>(args[0]));
    return nullptr;
}

BrannocObject* ButtonPointerClickThunk(BrannocObject* self, void** args)
{
    ButtonSelf(self)->OnPointerClick(static_cast<PointerEventData*>(args[0]));
    return nullptr;
}

BrannocObject* ButtonSubmitThunk(BrannocObject* self, void** args)
{
    ButtonSelf(self)->OnSubmit(static_cast<BaseEventData*>(args[0]));
    return nullptr;
}

// Only creates the enumerator and hands it to the caller; unlike OnSubmit it does not start a
// coroutine.
BrannocObject* ButtonFinishSubmitThunk(BrannocObject* self, void**)
{
    return ButtonOnFinishSubmit(ButtonSelf(self)).GetEnumerator();
}
}

void RegisterButton(BrannocImage* image)
{
    using EventSystems::EventHandlerInterfaces;
    using EventSystems::EventHandlerKind;
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Defined ahead of the button class because the m_OnClick field and both onClick accessors
    // below use it as their type.
    Button::s_ButtonClickedEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                                     .name = "Button/ButtonClickedEvent",
                                                                     .parent = Events::KorvaEventClass({}),
                                                                     .flags = brannoc::kClassSerializable});
    // The event kind serves as index into both the interface classes here and the interface
    // methods overridden below, so each pair has to use the same kind.
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "Button",
                .parent = Selectable::s_Class,
                .interfaces = {EventHandlerInterfaces::s_Classes[int(EventHandlerKind::PointerClick)],
                               EventHandlerInterfaces::s_Classes[int(EventHandlerKind::Submit)]},
                .size = sizeof(Button)});
    Button::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    BrannocClassField* onClick = UIField(klass, "m_OnClick", Button::s_ButtonClickedEventClass,
                                         brannoc::FieldOffset(&Button::m_OnClick), BRANNOC_FIELD_PRIVATE, true);
    // Lets data saved under the field's former name, onClick, load into m_OnClick; removing it
    // would lose the listeners stored that way.
    FormerlySerializedAsAttribute::AddTo(onClick, "onClick");
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &ButtonCtorThunk});
    BrannocType* eventType = UITypeOf(Button::s_ButtonClickedEventClass);
    brannoc::AddMethod(klass, {.name = "get_onClick", .thunk = &ButtonGetClickThunk, .returnType = eventType});
    brannoc::AddMethod(klass, {.name = "set_onClick", .thunk = &ButtonSetClickThunk, .parameters = {eventType}});
    // Listing the interface method as overridden is what leads a click sent through the interface
    // to this thunk.
    brannoc::AddMethod(klass, {.name = "OnPointerClick",
                               .thunk = &ButtonPointerClickThunk,
                               .parameters = {UITypeOf(PointerEventData::s_Class)},
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {EventHandlerInterfaces::s_Methods[int(EventHandlerKind::PointerClick)]}});
    brannoc::AddMethod(klass, {.name = "OnSubmit",
                               .thunk = &ButtonSubmitThunk,
                               .parameters = {UITypeOf(BaseEventData::s_Class)},
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {EventHandlerInterfaces::s_Methods[int(EventHandlerKind::Submit)]}});
    brannoc::AddMethod(klass, {.name = "OnFinishSubmit",
                               .thunk = &ButtonFinishSubmitThunk,
                               .returnType = UITypeOf(core.IEnumerator)});
}
}
}

/*
 * Keeps the interaction state of a UI control, shows it as a tint, sprite or animation, and finds
 * the neighbour to select when the user navigates. Event handlers change the pointer and selection
 * flags, then EvaluateAndTransitionToSelectionState derives one state from them and sends it
 * through DoStateTransition to the visuals. Enabled controls sit in one shared list, which
 * FindSelectable searches by direction. Overridable methods come in pairs: the plain name calls a
 * registered slot, and the slot's thunk calls the version ending in Base. RegisterSelectable fills
 * those slots, so it must run before any of them is called.
 */
#include "KorvaEngine.UI/Selectable.h"

#include <limits>

#include "KorvaEngine.UI/AxisEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/EventSystem.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/SetPropertyUtility.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Animation.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Transform.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::AxisEventData;
using EventSystems::BaseEventData;
using EventSystems::EventSystem;
using EventSystems::PointerEventData;

BrannocClass* Selectable::s_Class = nullptr;
BrannocClass* Selectable::s_TransitionClass = nullptr;
BrannocClass* Selectable::s_SelectionStateClass = nullptr;
// Holds the enabled controls: OnEnable adds to it and OnDisable removes. It stays null until
// allSelectables is first called.
ScriptList* Selectable::s_List = nullptr;
// Indexed by the slot constants and filled in by RegisterSelectable. Derived controls also read it
// to name the method they override.
BrannocMethod* Selectable::s_Slots[Selectable::kSlotCount] = {};

namespace
{
Selectable* SelectableCall(BrannocMethod* method, Selectable* self, void** args = nullptr)
{
    return static_cast<Selectable*>(brannoc::CallMethod(method, self, args));
}

// Raises a NullReferenceException when there is no current event system, so callers use the result
// without testing it.
EventSystem* SelectableCurrentEventSystem()
{
    EventSystem* current = EventSystem::current().Get();
    if (current == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return current;
}
}

void Selectable::Construct()
{
    m_Navigation = Navigation::defaultNavigation();
    m_Transition = int32_t(Transition::ColorTint);
    m_Colors = ColorBlock::defaultColorBlock();
    m_SpriteState = SpriteState{};
    m_AnimationTriggers = AnimationTriggers::New();
    m_Interactable = true;
    m_TargetGraphic = nullptr;
    // Interaction is assumed to be allowed until OnCanvasGroupChanged has walked the parents and
    // found otherwise.
    m_GroupsAllowInteraction = true;
    m_CurrentSelectionState = int32_t(SelectionState::Normal);
    // Created once and reused by each walk in OnCanvasGroupChanged, which saves allocating a list
    // every time a group changes.
    m_CanvasGroupCache = ScriptList::New(CanvasGroup::s_Class);
}

// Returns the shared list itself, not a copy, so a change made by a caller changes what
// FindSelectable searches.
ScriptList* Selectable::allSelectables()
{
    if (s_List == nullptr)
        s_List = ScriptList::New(s_Class);
    return s_List;
}

// Like the setters after it, reports through OnSetProperty only when the stored value really
// changed, so assigning the same value again starts no new transition.
void Selectable::set_navigation(const Navigation& value)
{
    if (SetPropertyUtility::SetStruct(m_Navigation, value))
        OnSetProperty();
}

void Selectable::set_transition(Transition value)
{
    if (SetPropertyUtility::SetStruct(m_Transition, int32_t(value)))
        OnSetProperty();
}

void Selectable::set_colors(const ColorBlock& value)
{
    if (SetPropertyUtility::SetStruct(m_Colors, value))
        OnSetProperty();
}

void Selectable::set_spriteState(const SpriteState& value)
{
    if (SetPropertyUtility::SetStruct(m_SpriteState, value))
        OnSetProperty();
}

void Selectable::set_animationTriggers(AnimationTriggers* value)
{
    if (SetPropertyUtility::SetClass(m_AnimationTriggers, value))
        OnSetProperty();
}

Ref<Graphic> Selectable::targetGraphic() const
{
    return Ref<Graphic>(m_TargetGraphic);
}

void Selectable::set_targetGraphic(Graphic* value)
{
    if (SetPropertyUtility::SetClass(m_TargetGraphic, value))
        OnSetProperty();
}

void Selectable::set_interactable(bool value)
{
    // The comparison works on a byte copy of the flag, so SetStruct updates only that copy and the
    // member has to be written separately below. Setting true on a control that is already
    // interactable compares 1 with 1 and returns.
    uint8_t stored = m_Interactable ? 1 : 0;
    if (!SetPropertyUtility::SetStruct(stored, uint8_t(value ? 1 : 0)))
        return;
    m_Interactable = value;
    OnSetProperty();
}

// Views the target graphic as an Image and gives null when it is some other kind of graphic, which
// is why DoSpriteSwap tests the result.
Ref<Image> Selectable::image() const
{
    return As<Image>(static_cast<BrannocObject*>(m_TargetGraphic));
}

// The image and the target graphic are one field, so this replaces whatever set_targetGraphic
// stored. It starts no transition itself.
void Selectable::set_image(Image* value)
{
    m_TargetGraphic = value;
}

Ref<Animator> Selectable::animator()
{
    return GetComponent<Animator>();
}

// Asks the registered slot method, whose thunk answers with IsInteractableBase. The answer comes
// back as a boxed boolean, and a null result counts as not interactable.
bool Selectable::IsInteractable()
{
    BrannocObject* result = brannoc::CallMethod(s_Slots[kIsInteractable], this, nullptr);
    return result != nullptr && brannoc::Unbox<uint8_t>(result) != 0;
}

void Selectable::InstantClearState()
{
    brannoc::CallMethod(s_Slots[kInstantClearState], this, nullptr);
}

void Selectable::DoStateTransition(SelectionState state, bool instant)
{
    int32_t stateValue = int32_t(state);
    uint8_t instantValue = instant ? 1 : 0;
    // The runtime takes value arguments by address, so both locals must live until the call
    // returns. Their types have to match what SelectableDoStateTransitionThunk reads: an int32_t,
    // then a single byte.
    void* args[] = {&stateValue, &instantValue};
    brannoc::CallMethod(s_Slots[kDoStateTransition], this, args);
}

// This and the three finders below go through their slots, while the geometric or explicit lookup
// is in the matching Base methods. Null means that there is no neighbour on that side.
Selectable* Selectable::FindSelectableOnLeft()
{
    return SelectableCall(s_Slots[kFindSelectableOnLeft], this);
}

Selectable* Selectable::FindSelectableOnRight()
{
    return SelectableCall(s_Slots[kFindSelectableOnRight], this);
}

Selectable* Selectable::FindSelectableOnUp()
{
    return SelectableCall(s_Slots[kFindSelectableOnUp], this);
}

Selectable* Selectable::FindSelectableOnDown()
{
    return SelectableCall(s_Slots[kFindSelectableOnDown], this);
}

void Selectable::Select()
{
    brannoc::CallMethod(s_Slots[kSelect], this, nullptr);
}

// Falls back to a Graphic on the same object only when none was assigned, so a graphic chosen
// beforehand is kept.
void Selectable::Awake()
{
    if (!Ref<Graphic>(m_TargetGraphic))
        m_TargetGraphic = Cast<Graphic>(GetComponent(brannoc_type_get_object(UITypeOf(Graphic::s_Class))).Get()).Get();
}

void Selectable::OnEnable()
{
    allSelectables()->Add(this);
    // The pointer flags play no part here: the control starts Highlighted if it already holds the
    // selection and Normal otherwise. The state must be stored before the next call, which reads
    // it, and that call is instant so a newly shown control does not fade in from an old look.
    m_CurrentSelectionState = int32_t(m_HasSelection ? SelectionState::Highlighted : SelectionState::Normal);
    InternalEvaluateAndTransitionToSelectionState(true);
}

// Undoes OnEnable. Leaving the list takes the control out of navigation searches, and clearing the
// state keeps an old hover or press from still being there when it is enabled again.
void Selectable::OnDisable()
{
    allSelectables()->Remove(this);
    InstantClearState();
}

// Walks from this object up through its parents to learn whether canvas groups allow interaction.
// The nearest group that forbids it, or that ignores its parents, ends the walk. An interactable
// group with ignoreParentGroups set therefore leaves the control usable even below a parent group
// that forbids interaction.
void Selectable::OnCanvasGroupChanged()
{
    bool groupAllowInteraction = true;
    Ref<Transform> t = transform();
    while (t)
    {
        t->gameObject()->GetComponents<CanvasGroup>(m_CanvasGroupCache);
        bool shouldBreak = false;
        // The loop runs through all groups on this object even after one has decided to stop, so a
        // second group on the same object can still forbid interaction.
        for (int32_t i = 0; i < m_CanvasGroupCache->Count(); ++i)
        {
            Ref<CanvasGroup> group(static_cast<CanvasGroup*>(m_CanvasGroupCache->Get(i)));
            if (!group)
                continue;
            if (!group->interactable())
            {
                groupAllowInteraction = false;
                shouldBreak = true;
            }
            if (group->ignoreParentGroups())
                shouldBreak = true;
        }
        if (shouldBreak)
            break;
        t = t->parent();
    }
    // Emptied so that the reused list does not keep references to the groups between walks.
    m_CanvasGroupCache->Clear();
    // Only a changed result is stored and reported, so group changes that make no difference to
    // this control cause no transition.
    if (groupAllowInteraction != m_GroupsAllowInteraction)
    {
        m_GroupsAllowInteraction = groupAllowInteraction;
        OnSetProperty();
    }
}

void Selectable::InternalEvaluateAndTransitionToSelectionState(bool instant)
{
    // Disabled replaces the state only in this local variable. The stored state is kept, so a
    // control that becomes interactable again returns to Normal, Highlighted or Pressed as its
    // flags last gave.
    SelectionState transitionState = currentSelectionState();
    if (IsActive() && !IsInteractable())
        transitionState = SelectionState::Disabled;
    DoStateTransition(transitionState, instant);
}

// Picks the colour, sprite and trigger for the state together, then uses only the one that the
// transition mode calls for. The Base version is reached through the DoStateTransition slot, so
// calling that method from here would come straight back.
void Selectable::DoStateTransitionBase(SelectionState state, bool instant)
{
    Color tintColor = Color::black();
    Sprite* transitionSprite = nullptr;
    BrannocString* triggerName = brannoc::NewString("");
    AnimationTriggers* triggers = m_AnimationTriggers;
    switch (state)
    {
    // Normal picks no sprite, so a sprite swap passes null and thereby removes the override set by
    // another state.
    case SelectionState::Normal:
        tintColor = m_Colors.normalColor();
        triggerName = triggers != nullptr ? triggers->normalTrigger() : nullptr;
        break;
    case SelectionState::Highlighted:
        tintColor = m_Colors.highlightedColor();
        transitionSprite = m_SpriteState.m_HighlightedSprite;
        triggerName = triggers != nullptr ? triggers->highlightedTrigger() : nullptr;
        break;
    case SelectionState::Pressed:
        tintColor = m_Colors.pressedColor();
        transitionSprite = m_SpriteState.m_PressedSprite;
        triggerName = triggers != nullptr ? triggers->pressedTrigger() : nullptr;
        break;
    case SelectionState::Disabled:
        tintColor = m_Colors.disabledColor();
        transitionSprite = m_SpriteState.m_DisabledSprite;
        triggerName = triggers != nullptr ? triggers->disabledTrigger() : nullptr;
        break;
    }
    // An object that is inactive in the hierarchy gets no visual change; OnEnable applies the
    // state again, instantly, when it comes back.
    if (!gameObject()->activeInHierarchy())
        return;
    switch (transition())
    {
    case Transition::ColorTint:
    {
        // The multiplier scales alpha along with the colour channels: a channel of 0.4 with a
        // multiplier of 2 becomes 0.8, and an alpha of 0.5 becomes 1.
        const float m = m_Colors.colorMultiplier();
        StartColorTween(Color(tintColor.r * m, tintColor.g * m, tintColor.b * m, tintColor.a * m), instant);
        break;
    }
    case Transition::SpriteSwap:
        DoSpriteSwap(transitionSprite);
        break;
    case Transition::Animation:
        TriggerAnimation(triggerName);
        break;
    case Transition::None:
        break;
    }
}

void Selectable::StartColorTween(const Color& targetColor, bool instant)
{
    Ref<Graphic> target = targetGraphic();
    if (!target)
        return;
    // Instant means a fade of zero duration, so both cases take the same path through the graphic.
    target->CrossFadeColor(targetColor, instant ? 0.0f : m_Colors.fadeDuration(), true, true);
}

void Selectable::DoSpriteSwap(Sprite* newSprite)
{
    if (Ref<Image> target = image())
        target->set_overrideSprite(newSprite);
}

void Selectable::TriggerAnimation(BrannocString* triggerName)
{
    Ref<Animator> current = animator();
    // Every one of these must hold before a trigger is set: an animator that is present, enabled
    // and active, a controller assigned to it, and a trigger name that is neither null nor empty.
    // A state whose trigger name is left blank is thus simply not animated.
    if (!current || !current->enabled() || !current->isActiveAndEnabled() || !current->runtimeAnimatorController() ||
        triggerName == nullptr || brannoc::ToUTF8(triggerName).empty())
        return;
    AnimationTriggers* triggers = m_AnimationTriggers;
    if (triggers != nullptr)
    {
        // A trigger stays set until the animator uses it, so one left from an earlier state could
        // still fire later. All four are reset first, and the wanted one is set last because it is
        // normally one of those four.
        current->ResetTrigger(triggers->normalTrigger());
        current->ResetTrigger(triggers->pressedTrigger());
        current->ResetTrigger(triggers->highlightedTrigger());
        current->ResetTrigger(triggers->disabledTrigger());
    }
    current->SetTrigger(triggerName);
}

// Drops hover, press and selection, then removes the visual effect without a fade. The stored
// selection state is not touched, but OnEnable computes it anew from the selection flag cleared
// here.
void Selectable::InstantClearStateBase()
{
    m_IsPointerInside = false;
    m_IsPointerDown = false;
    m_HasSelection = false;
    switch (transition())
    {
    case Transition::ColorTint:
        // White leaves the graphic's own colour unchanged, because the tint is multiplied with it.
        // The control's normal colour is not used here.
        StartColorTween(Color::white(), true);
        break;
    case Transition::SpriteSwap:
        DoSpriteSwap(nullptr);
        break;
    case Transition::Animation:
        TriggerAnimation(m_AnimationTriggers != nullptr ? m_AnimationTriggers->normalTrigger() : nullptr);
        break;
    case Transition::None:
        break;
    }
}

// Both flags are needed, so dragging off the control while the button is held ends the pressed
// look, and moving back over it brings it back.
bool Selectable::IsPressed()
{
    return IsActive() && m_IsPointerInside && m_IsPointerDown;
}

// Tells whether the highlighted look applies, using the pointer event when there is one. A pressed
// control is never highlighted, so the two states exclude each other.
bool Selectable::IsHighlighted(BaseEventData* eventData)
{
    if (!IsActive() || IsPressed())
        return false;
    bool selected = m_HasSelection;
    PointerEventData* pointer =
        eventData != nullptr && IsInstanceOf<PointerEventData>(eventData) ? static_cast<PointerEventData*>(eventData)
                                                                          : nullptr;
    // Without pointer data, as on a selection change, the object being pressed is unknown, so
    // being selected or hovered is enough.
    if (pointer == nullptr)
        return selected || m_IsPointerInside;
    Ref<GameObject> press = pointer->pointerPress();
    Ref<GameObject> self = gameObject();
    // Selection alone already highlights. Otherwise the pointer has to fit one of three cases:
    // pressed here but moved off, released over the control that was pressed, or hovering with
    // nothing pressed. Hovering while a press that began on another object is still going on fits
    // none of them, so the control stays Normal.
    selected |= (m_IsPointerDown && !m_IsPointerInside && press == self) ||
                (!m_IsPointerDown && m_IsPointerInside && press == self) ||
                (!m_IsPointerDown && m_IsPointerInside && !press);
    return selected;
}

// The order gives the precedence: Pressed, then Highlighted, then Normal. Disabled is not stored
// here; InternalEvaluateAndTransitionToSelectionState puts it in at the moment of drawing.
void Selectable::UpdateSelectionState(BaseEventData* eventData)
{
    if (IsPressed())
        m_CurrentSelectionState = int32_t(SelectionState::Pressed);
    else if (IsHighlighted(eventData))
        m_CurrentSelectionState = int32_t(SelectionState::Highlighted);
    else
        m_CurrentSelectionState = int32_t(SelectionState::Normal);
}

// Every pointer and selection handler ends here after changing its flag. On an inactive control
// neither the stored state nor the visuals change, though the flag set by the handler remains.
// Changes caused by events use the fade rather than the instant form.
void Selectable::EvaluateAndTransitionToSelectionState(BaseEventData* eventData)
{
    if (!IsActive())
        return;
    UpdateSelectionState(eventData);
    InternalEvaluateAndTransitionToSelectionState(false);
}

// Finds the point where a direction meets the edge of the rect, in the rect's local space. A
// missing rect gives the origin.
Vector3 Selectable::GetPointOnRectEdge(RectTransform* rect, Vector2 dir)
{
    if (!Ref<RectTransform>(rect))
        return Vector3(0.0f, 0.0f, 0.0f);
    // Dividing by the larger component stretches the direction until it touches a square reaching
    // from -1 to 1. Direction (0.6, 0.8) becomes (0.75, 1), which on a 100 by 40 rect centred on
    // the origin gives the point (37.5, 20). A zero direction skips the division and yields the
    // centre.
    if (dir != Vector2(0.0f, 0.0f))
    {
        const float ax = dir.x < 0.0f ? -dir.x : dir.x;
        const float ay = dir.y < 0.0f ? -dir.y : dir.y;
        dir = dir / (ax > ay ? ax : ay);
    }
    const Rect r = rect->rect();
    const Vector2 center = r.center();
    const Vector2 size = r.size();
    return Vector3(center.x + size.x * dir.x * 0.5f, center.y + size.y * dir.y * 0.5f, 0.0f);
}

// Searches the shared list for the best control in a world-space direction, measured from this
// control's edge to each candidate's centre. Returns null when nothing usable lies ahead.
Selectable* Selectable::FindSelectable(Vector3 dir)
{
    dir = dir.normalized();
    Ref<Transform> self = transform();
    // The edge point is worked out in local space, so the world direction has to be turned back by
    // this object's rotation first; TransformPoint then takes the point to world space.
    const Vector3 localDir = Quaternion::Inverse(self->rotation()) * dir;
    const Vector3 pos =
        self->TransformPoint(GetPointOnRectEdge(As<RectTransform>(self).Get(), Vector2(localDir.x, localDir.y)));
    float maxScore = -std::numeric_limits<float>::infinity();
    Selectable* bestPick = nullptr;
    ScriptList* list = allSelectables();
    for (int32_t i = 0; i < list->Count(); ++i)
    {
        Ref<Selectable> sel(static_cast<Selectable*>(list->Get(i)));
        if (sel.Get() == this || !sel)
            continue;
        // Controls that cannot be used, or whose navigation mode is None, are passed over as
        // targets.
        if (!sel->IsInteractable() || sel->m_Navigation.mode() == Navigation::Mode::None)
            continue;
        Ref<Transform> selTransform = sel->transform();
        Ref<RectTransform> selRect = As<RectTransform>(selTransform);
        // A candidate without a RectTransform is measured to its transform's origin.
        Vector3 selCenter(0.0f, 0.0f, 0.0f);
        if (selRect)
            selCenter = Vector3(selRect->rect().center());
        const Vector3 myVector = selTransform->TransformPoint(selCenter) - pos;
        const float dot = Vector3::Dot(dir, myVector);
        // Drops candidates behind this control or exactly sideways from it. A candidate whose
        // centre lies on the starting point has a dot of 0 and leaves here too, so the division
        // below never has a zero divisor.
        if (dot <= 0.0f)
            continue;
        // This equals the cosine of the angle divided by the distance, so it favours candidates
        // that are both near and straight ahead. One 100 units straight ahead scores 100 / 10000 =
        // 0.01, and one 50 ahead and 50 aside scores 50 / 5000 = 0.01 as well.
        const float score = dot / myVector.sqrMagnitude();
        // The strict comparison lets the earlier entry in the list win a tie, so the order in
        // which controls were enabled can decide between equal candidates.
        if (score > maxScore)
        {
            maxScore = score;
            bestPick = sel.Get();
        }
    }
    return bestPick;
}

// In Explicit mode the assigned neighbour is the whole answer, even when it is null, and no search
// is made. In the other modes the mode value is treated as a bit mask, and the search runs only
// when the horizontal bit is set. The direction is turned by this object's rotation, so left means
// the control's own left. The three methods below work alike, with up and down testing the
// vertical bit.
Selectable* Selectable::FindSelectableOnLeftBase()
{
    if (m_Navigation.mode() == Navigation::Mode::Explicit)
        return m_Navigation.m_SelectOnLeft;
    if ((m_Navigation.m_Mode & int32_t(Navigation::Mode::Horizontal)) != 0)
        return FindSelectable(transform()->rotation() * Vector3::left());
    return nullptr;
}

Selectable* Selectable::FindSelectableOnRightBase()
{
    if (m_Navigation.mode() == Navigation::Mode::Explicit)
        return m_Navigation.m_SelectOnRight;
    if ((m_Navigation.m_Mode & int32_t(Navigation::Mode::Horizontal)) != 0)
        return FindSelectable(transform()->rotation() * Vector3::right());
    return nullptr;
}

Selectable* Selectable::FindSelectableOnUpBase()
{
    if (m_Navigation.mode() == Navigation::Mode::Explicit)
        return m_Navigation.m_SelectOnUp;
    if ((m_Navigation.m_Mode & int32_t(Navigation::Mode::Vertical)) != 0)
        return FindSelectable(transform()->rotation() * Vector3::up());
    return nullptr;
}

Selectable* Selectable::FindSelectableOnDownBase()
{
    if (m_Navigation.mode() == Navigation::Mode::Explicit)
        return m_Navigation.m_SelectOnDown;
    if ((m_Navigation.m_Mode & int32_t(Navigation::Mode::Vertical)) != 0)
        return FindSelectable(transform()->rotation() * Vector3::down());
    return nullptr;
}

void Selectable::Navigate(AxisEventData* eventData, Selectable* target)
{
    Ref<Selectable> selected(target);
    // Without an active target the event is left alone, so the selection stays where it is.
    if (selected && selected->IsActive())
        eventData->set_selectedObject(selected->gameObject().Get());
}

// Finds the neighbour through the finder slots and hands it to Navigate. A move without one of the
// four directions changes nothing.
void Selectable::OnMoveBase(AxisEventData* eventData)
{
    switch (eventData->moveDir())
    {
    case EventSystems::MoveDirection::Left:
        Navigate(eventData, FindSelectableOnLeft());
        break;
    case EventSystems::MoveDirection::Up:
        Navigate(eventData, FindSelectableOnUp());
        break;
    case EventSystems::MoveDirection::Right:
        Navigate(eventData, FindSelectableOnRight());
        break;
    case EventSystems::MoveDirection::Down:
        Navigate(eventData, FindSelectableOnDown());
        break;
    default:
        break;
    }
}

void Selectable::OnPointerDownBase(PointerEventData* eventData)
{
    if (eventData->button != int32_t(PointerEventData::InputButton::Left))
        return;
    // Selecting on a press is tied to navigation: with mode None the control can still be pressed
    // but does not take the selection. The event system is asked for only in this branch, so a
    // control that is not navigable needs none.
    if (IsInteractable() && m_Navigation.mode() != Navigation::Mode::None)
        SelectableCurrentEventSystem()->SetSelectedGameObject(gameObject().Get(), eventData);
    // Set even when the control is not interactable. That case still shows Disabled, because the
    // transition replaces the state.
    m_IsPointerDown = true;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::OnPointerUpBase(PointerEventData* eventData)
{
    if (eventData->button != int32_t(PointerEventData::InputButton::Left))
        return;
    // The flag must change before the evaluation, which derives the state from it. The enter,
    // exit, select and deselect handlers below keep the same order.
    m_IsPointerDown = false;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::OnPointerEnterBase(PointerEventData* eventData)
{
    m_IsPointerInside = true;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::OnPointerExitBase(PointerEventData* eventData)
{
    m_IsPointerInside = false;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::OnSelectBase(BaseEventData* eventData)
{
    m_HasSelection = true;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::OnDeselectBase(BaseEventData* eventData)
{
    m_HasSelection = false;
    EvaluateAndTransitionToSelectionState(eventData);
}

void Selectable::SelectBase()
{
    EventSystem* current = SelectableCurrentEventSystem();
    // Does nothing while the event system is in the middle of changing the selection, which is the
    // case when Select is called from inside a select or deselect handler.
    if (current->alreadySelecting())
        return;
    current->SetSelectedGameObject(gameObject().Get());
}

namespace
{
Selectable* SelectableSelf(BrannocObject* self)
{
    return static_cast<Selectable*>(self);
}

// The method is a template argument, so each use yields a plain function with the signature the
// runtime expects and no state to carry. Methods without a result return null.
template<void (Selectable::*Call)()>
BrannocObject* SelectableVoidThunk(BrannocObject* self, void**)
{
    (SelectableSelf(self)->*Call)();
    return nullptr;
}

template<Selectable* (Selectable::*Call)()>
BrannocObject* SelectableFindThunk(BrannocObject* self, void**)
{
    return (SelectableSelf(self)->*Call)();
}

// Event data is an object, so args[0] is the reference itself. Value arguments differ: for those,
// the entry points to the value.
template<class Payload, void (Selectable::*Call)(Payload*)>
BrannocObject* SelectableHandlerThunk(BrannocObject* self, void** args)
{
    (SelectableSelf(self)->*Call)(static_cast<Payload*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableCtorThunk(BrannocObject* self, void**)
{
    SelectableSelf(self)->Construct();
    return nullptr;
}

// Has to call the Base version, because IsInteractable would go through the slot to this thunk
// again and never end.
BrannocObject* SelectableIsInteractableThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(SelectableSelf(self)->IsInteractableBase());
}

BrannocObject* SelectableDoStateTransitionThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->DoStateTransitionBase(Selectable::SelectionState(*static_cast<int32_t*>(args[0])),
                                                *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

// Registered as a static method, so there is no instance and the first parameter stays unused.
BrannocObject* SelectableAllThunk(BrannocObject*, void**)
{
    return Selectable::allSelectables();
}

// The navigation settings are a value type, so the caller gets a boxed copy. Editing that copy
// changes nothing until it is passed back through the setter.
BrannocObject* SelectableGetNavigationThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Navigation::s_Class, SelectableSelf(self)->navigation());
}

BrannocObject* SelectableSetNavigationThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_navigation(*static_cast<Navigation*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableGetTransitionThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Selectable::s_TransitionClass, int32_t(SelectableSelf(self)->transition()));
}

BrannocObject* SelectableSetTransitionThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_transition(Selectable::Transition(*static_cast<int32_t*>(args[0])));
    return nullptr;
}

BrannocObject* SelectableGetColorsThunk(BrannocObject* self, void**)
{
    return brannoc::Box(ColorBlock::s_Class, SelectableSelf(self)->colors());
}

BrannocObject* SelectableSetColorsThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_colors(*static_cast<ColorBlock*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableGetSpriteStateThunk(BrannocObject* self, void**)
{
    return brannoc::Box(SpriteState::s_Class, SelectableSelf(self)->spriteState());
}

BrannocObject* SelectableSetSpriteStateThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_spriteState(*static_cast<SpriteState*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableGetTriggersThunk(BrannocObject* self, void**)
{
    return SelectableSelf(self)->animationTriggers();
}

BrannocObject* SelectableSetTriggersThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_animationTriggers(static_cast<AnimationTriggers*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableGetTargetThunk(BrannocObject* self, void**)
{
    return SelectableSelf(self)->targetGraphic().Get();
}

BrannocObject* SelectableSetTargetThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_targetGraphic(static_cast<Graphic*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableGetInteractableThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(SelectableSelf(self)->interactable());
}

// A boolean argument arrives as one byte, and any value other than zero counts as true.
BrannocObject* SelectableSetInteractableThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_interactable(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

BrannocObject* SelectableGetImageThunk(BrannocObject* self, void**)
{
    return SelectableSelf(self)->image().Get();
}

BrannocObject* SelectableSetImageThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->set_image(static_cast<Image*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableAnimatorThunk(BrannocObject* self, void**)
{
    return SelectableSelf(self)->animator().Get();
}

BrannocObject* SelectableCurrentStateThunk(BrannocObject* self, void**)
{
    return brannoc::Box(Selectable::s_SelectionStateClass, int32_t(SelectableSelf(self)->currentSelectionState()));
}

BrannocObject* SelectableIsPressedThunk(BrannocObject* self, void**)
{
    return brannoc::BoxBool(SelectableSelf(self)->IsPressed());
}

BrannocObject* SelectableIsHighlightedThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(SelectableSelf(self)->IsHighlighted(static_cast<BaseEventData*>(args[0])));
}

BrannocObject* SelectableUpdateStateThunk(BrannocObject* self, void** args)
{
    SelectableSelf(self)->UpdateSelectionState(static_cast<BaseEventData*>(args[0]));
    return nullptr;
}

BrannocObject* SelectableFindSelectableThunk(BrannocObject* self, void** args)
{
    return SelectableSelf(self)->FindSelectable(*static_cast<Vector3*>(args[0]));
}

BrannocObject* SelectableEdgeThunk(BrannocObject*, void** args)
{
    return brannoc::Box(Vector3::s_Class, Selectable::GetPointOnRectEdge(static_cast<RectTransform*>(args[0]),
                                                                          *static_cast<Vector2*>(args[1])));
}

// Adds one private field and records its earlier names, so that data saved under an old name still
// loads into it. Fields that hold only runtime state pass false for serialized.
BrannocClassField* SelectableField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                                   std::initializer_list<const char*> formerNames, bool serialized = true)
{
    BrannocClassField* field = UIField(klass, name, type, offset, BRANNOC_FIELD_PRIVATE, serialized);
    for (const char* former : formerNames)
        FormerlySerializedAsAttribute::AddTo(field, former);
    return field;
}
}

// Describes the class to the runtime in an order set by its dependencies: helper types, the class,
// navigation, enums, fields, and then methods. Derived controls read Selectable::s_Slots when they
// register, so this must come before them.
void RegisterSelectable(BrannocImage* image)
{
    using EventSystems::EventHandlerKind;
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    // These three value and helper types are registered first because their classes serve as field
    // and parameter types further down.
    RegisterColorBlock(image);
    RegisterSpriteState(image);
    RegisterAnimationTriggers(image);

    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "Selectable",
                .parent = UIBehaviour::s_Class,
                .interfaces = {UIHandler(EventHandlerKind::PointerEnter), UIHandler(EventHandlerKind::PointerExit),
                               UIHandler(EventHandlerKind::PointerDown), UIHandler(EventHandlerKind::PointerUp),
                               UIHandler(EventHandlerKind::Select), UIHandler(EventHandlerKind::Deselect),
                               UIHandler(EventHandlerKind::Move)},
                .size = sizeof(Selectable)});
    Selectable::s_Class = klass;
    // Navigation refers to Selectable, so it follows the class.
    RegisterNavigation(image);
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    brannoc::AddAttribute(klass, ExecuteInEditMode::s_Class);
    brannoc::AddAttribute(klass, DisallowMultipleComponent::s_Class);

    // Both nested enums share this definition, with int32 as the underlying type. That matches the
    // int32_t casts in the thunks that box and read them.
    auto defineEnum = [&](const char* name) {
        return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                            .name = name,
                                            .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                            .enumBase = core.Int32});
    };
    Selectable::s_TransitionClass = defineEnum("Selectable/Transition");
    // These numbers have to agree with the C++ enumerators, since the thunks cast between the two
    // without translating.
    for (const auto& [name, value] : {std::pair{"None", 0}, {"ColorTint", 1}, {"SpriteSwap", 2}, {"Animation", 3}})
        brannoc::AddEnumMember(Selectable::s_TransitionClass, name, value);
    Selectable::s_SelectionStateClass = defineEnum("Selectable/SelectionState");
    for (const auto& [name, value] : {std::pair{"Normal", 0}, {"Highlighted", 1}, {"Pressed", 2}, {"Disabled", 3}})
        brannoc::AddEnumMember(Selectable::s_SelectionStateClass, name, value);

    SelectableField(klass, "m_Navigation", Navigation::s_Class, brannoc::FieldOffset(&Selectable::m_Navigation),
                    {"navigation"});
    SelectableField(klass, "m_Transition", Selectable::s_TransitionClass,
                    brannoc::FieldOffset(&Selectable::m_Transition), {"transition"});
    SelectableField(klass, "m_Colors", ColorBlock::s_Class, brannoc::FieldOffset(&Selectable::m_Colors), {"colors"});
    SelectableField(klass, "m_SpriteState", SpriteState::s_Class, brannoc::FieldOffset(&Selectable::m_SpriteState),
                    {"spriteState"});
    SelectableField(klass, "m_AnimationTriggers", AnimationTriggers::s_Class,
                    brannoc::FieldOffset(&Selectable::m_AnimationTriggers), {"animationTriggers"});
    // The returned field is kept because this is the one that also gets a tooltip attribute.
    BrannocClassField* interactable = SelectableField(klass, "m_Interactable", core.Boolean,
                                                      brannoc::FieldOffset(&Selectable::m_Interactable), {});
    brannoc::AddAttribute(interactable, brannoc_class_from_name(brannoc_class_get_image(Behaviour::s_Class),
                                                                "KorvaEngine", "TooltipAttribute"));
    // Two earlier names are recorded for this field, so data saved under either of them still
    // finds it.
    SelectableField(klass, "m_TargetGraphic", Graphic::s_Class, brannoc::FieldOffset(&Selectable::m_TargetGraphic),
                    {"m_HighlightGraphic", "highlightGraphic"});
    // From here on the instance fields hold state found out while running, such as group
    // permission, pointer flags and the scratch list, so they are not serialized.
    SelectableField(klass, "m_GroupsAllowInteraction", core.Boolean,
                    brannoc::FieldOffset(&Selectable::m_GroupsAllowInteraction), {}, false);
    SelectableField(klass, "m_CurrentSelectionState", Selectable::s_SelectionStateClass,
                    brannoc::FieldOffset(&Selectable::m_CurrentSelectionState), {}, false);
    SelectableField(klass, "m_CanvasGroupCache", brannoc::GenericListClass(CanvasGroup::s_Class),
                    brannoc::FieldOffset(&Selectable::m_CanvasGroupCache), {}, false);
    SelectableField(klass, "<isPointerInside>k__BackingField", core.Boolean,
                    brannoc::FieldOffset(&Selectable::m_IsPointerInside), {}, false);
    SelectableField(klass, "<isPointerDown>k__BackingField", core.Boolean,
                    brannoc::FieldOffset(&Selectable::m_IsPointerDown), {}, false);
    SelectableField(klass, "<hasSelection>k__BackingField", core.Boolean,
                    brannoc::FieldOffset(&Selectable::m_HasSelection), {}, false);
    UIStaticField(klass, "s_List", brannoc::GenericListClass(klass), &Selectable::s_List, BRANNOC_FIELD_FAMILY);
    // Starts without a list, so the first call to allSelectables creates one with the class
    // registered above.
    Selectable::s_List = nullptr;

    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &SelectableCtorThunk});
    // Connects the life-cycle methods inherited from UIBehaviour to the versions here; without
    // these entries a control would not enter or leave the shared list.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kAwake, &SelectableVoidThunk<&Selectable::Awake>},
        {UIBehaviour::kOnEnable, &SelectableVoidThunk<&Selectable::OnEnable>},
        {UIBehaviour::kOnDisable, &SelectableVoidThunk<&Selectable::OnDisable>},
        {UIBehaviour::kOnDidApplyAnimationProperties, &SelectableVoidThunk<&Selectable::OnDidApplyAnimationProperties>},
        {UIBehaviour::kOnCanvasGroupChanged, &SelectableVoidThunk<&Selectable::OnCanvasGroupChanged>}});

    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* selectableType = UITypeOf(klass);
    BrannocType* pointerType = UITypeOf(PointerEventData::s_Class);
    BrannocType* dataType = UITypeOf(BaseEventData::s_Class);
    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        BrannocType* returnType;
        std::vector<BrannocType*> parameters;
        BrannocMethod* overridden;
    };
    // The row order must be the order of the slot constants, because the loop below stores each
    // method by its row index and callers look it up by constant. A row out of place would make
    // one call run another method. The last column names the event interface method that a handler
    // implements and is null for methods first introduced here.
    const SlotRow rows[Selectable::kSlotCount] = {
        {"IsInteractable", &SelectableIsInteractableThunk, boolType, {}, nullptr},
        {"InstantClearState", &SelectableVoidThunk<&Selectable::InstantClearStateBase>, nullptr, {}, nullptr},
        {"DoStateTransition", &SelectableDoStateTransitionThunk, nullptr,
         {UITypeOf(Selectable::s_SelectionStateClass), boolType}, nullptr},
        {"FindSelectableOnLeft", &SelectableFindThunk<&Selectable::FindSelectableOnLeftBase>, selectableType, {},
         nullptr},
        {"FindSelectableOnRight", &SelectableFindThunk<&Selectable::FindSelectableOnRightBase>, selectableType, {},
         nullptr},
        {"FindSelectableOnUp", &SelectableFindThunk<&Selectable::FindSelectableOnUpBase>, selectableType, {}, nullptr},
        {"FindSelectableOnDown", &SelectableFindThunk<&Selectable::FindSelectableOnDownBase>, selectableType, {},
         nullptr},
        {"OnMove", &SelectableHandlerThunk<AxisEventData, &Selectable::OnMoveBase>, nullptr,
         {UITypeOf(AxisEventData::s_Class)}, UIHandlerMethod(EventHandlerKind::Move)},
        {"OnPointerDown", &SelectableHandlerThunk<PointerEventData, &Selectable::OnPointerDownBase>, nullptr,
         {pointerType}, UIHandlerMethod(EventHandlerKind::PointerDown)},
        {"OnPointerUp", &SelectableHandlerThunk<PointerEventData, &Selectable::OnPointerUpBase>, nullptr,
         {pointerType}, UIHandlerMethod(EventHandlerKind::PointerUp)},
        {"OnPointerEnter", &SelectableHandlerThunk<PointerEventData, &Selectable::OnPointerEnterBase>, nullptr,
         {pointerType}, UIHandlerMethod(EventHandlerKind::PointerEnter)},
        {"OnPointerExit", &SelectableHandlerThunk<PointerEventData, &Selectable::OnPointerExitBase>, nullptr,
         {pointerType}, UIHandlerMethod(EventHandlerKind::PointerExit)},
        {"OnSelect", &SelectableHandlerThunk<BaseEventData, &Selectable::OnSelectBase>, nullptr, {dataType},
         UIHandlerMethod(EventHandlerKind::Select)},
        {"OnDeselect", &SelectableHandlerThunk<BaseEventData, &Selectable::OnDeselectBase>, nullptr, {dataType},
         UIHandlerMethod(EventHandlerKind::Deselect)},
        {"Select", &SelectableVoidThunk<&Selectable::SelectBase>, nullptr, {}, nullptr},
    };
    for (int slot = 0; slot < Selectable::kSlotCount; ++slot)
    {
        const SlotRow& row = rows[slot];
        brannoc::MethodDesc desc{.name = row.name,
                                 .thunk = row.thunk,
                                 .returnType = row.returnType,
                                 .parameters = row.parameters,
                                 .flags = brannoc::kMethodVirtual};
        // An overrides entry is added only for the event handlers; an empty list leaves the method
        // as a new virtual one.
        if (row.overridden != nullptr)
            desc.overrides = {row.overridden};
        // Keeping the returned method is what lets IsInteractable, DoStateTransition and the
        // finders call through their slots.
        Selectable::s_Slots[slot] = brannoc::AddMethod(klass, desc);
    }

    const uint32_t kStatic = brannoc::kMethodStatic;
    BrannocType* navigationType = UITypeOf(Navigation::s_Class);
    BrannocType* transitionType = UITypeOf(Selectable::s_TransitionClass);
    BrannocType* colorsType = UITypeOf(ColorBlock::s_Class);
    BrannocType* spritesType = UITypeOf(SpriteState::s_Class);
    BrannocType* triggersType = UITypeOf(AnimationTriggers::s_Class);
    BrannocType* graphicType = UITypeOf(Graphic::s_Class);
    BrannocType* imageType = UITypeOf(Image::s_Class);
    brannoc::AddMethod(klass, {.name = "get_allSelectables",
                               .thunk = &SelectableAllThunk,
                               .returnType = UITypeOf(brannoc::GenericListClass(klass)),
                               .flags = kStatic});
    // These methods are registered without the virtual flag, so unlike the slot rows they are not
    // meant to be overridden. The setters have no return type, and their thunks return null.
    const brannoc::MethodDesc properties[] = {
        {.name = "get_navigation", .thunk = &SelectableGetNavigationThunk, .returnType = navigationType},
        {.name = "set_navigation", .thunk = &SelectableSetNavigationThunk, .parameters = {navigationType}},
        {.name = "get_transition", .thunk = &SelectableGetTransitionThunk, .returnType = transitionType},
        {.name = "set_transition", .thunk = &SelectableSetTransitionThunk, .parameters = {transitionType}},
        {.name = "get_colors", .thunk = &SelectableGetColorsThunk, .returnType = colorsType},
        {.name = "set_colors", .thunk = &SelectableSetColorsThunk, .parameters = {colorsType}},
        {.name = "get_spriteState", .thunk = &SelectableGetSpriteStateThunk, .returnType = spritesType},
        {.name = "set_spriteState", .thunk = &SelectableSetSpriteStateThunk, .parameters = {spritesType}},
        {.name = "get_animationTriggers", .thunk = &SelectableGetTriggersThunk, .returnType = triggersType},
        {.name = "set_animationTriggers", .thunk = &SelectableSetTriggersThunk, .parameters = {triggersType}},
        {.name = "get_targetGraphic", .thunk = &SelectableGetTargetThunk, .returnType = graphicType},
        {.name = "set_targetGraphic", .thunk = &SelectableSetTargetThunk, .parameters = {graphicType}},
        {.name = "get_interactable", .thunk = &SelectableGetInteractableThunk, .returnType = boolType},
        {.name = "set_interactable", .thunk = &SelectableSetInteractableThunk, .parameters = {boolType}},
        {.name = "get_image", .thunk = &SelectableGetImageThunk, .returnType = imageType},
        {.name = "set_image", .thunk = &SelectableSetImageThunk, .parameters = {imageType}},
        {.name = "get_animator", .thunk = &SelectableAnimatorThunk, .returnType = UITypeOf(Behaviour::s_Class)},
        {.name = "get_currentSelectionState",
         .thunk = &SelectableCurrentStateThunk,
         .returnType = UITypeOf(Selectable::s_SelectionStateClass)},
        {.name = "IsPressed", .thunk = &SelectableIsPressedThunk, .returnType = boolType},
        {.name = "IsHighlighted", .thunk = &SelectableIsHighlightedThunk, .returnType = boolType,
         .parameters = {dataType}},
        {.name = "UpdateSelectionState", .thunk = &SelectableUpdateStateThunk, .parameters = {dataType}},
        {.name = "FindSelectable",
         .thunk = &SelectableFindSelectableThunk,
         .returnType = selectableType,
         .parameters = {UITypeOf(Vector3::s_Class)}},
        {.name = "GetPointOnRectEdge",
         .thunk = &SelectableEdgeThunk,
         .returnType = UITypeOf(Vector3::s_Class),
         .parameters = {UITypeOf(RectTransform::s_Class), UITypeOf(Vector2::s_Class)},
         .flags = kStatic},
    };
    for (const brannoc::MethodDesc& desc : properties)
        brannoc::AddMethod(klass, desc);
    // The obsolete overload taking event data; same answer.
    BrannocMethod* obsolete = brannoc::AddMethod(
        klass, {.name = "IsPressed", .thunk = &SelectableIsPressedThunk, .returnType = boolType, .parameters = {dataType}});
    // The attribute class is looked up by name in the core library. When it is not found the
    // overload is still registered, only without the mark.
    if (BrannocClass* obsoleteClass = brannoc_class_from_name(brannoc_class_get_image(core.Object), "System",
                                                              "ObsoleteAttribute"))
        brannoc::AddAttribute(obsolete, obsoleteClass);
}
}
}

/*
 * Lays out an interactive control's state and the calls that act on it, for a class that lives in
 * the script runtime. Several overridable operations come in pairs: the plain method dispatches
 * through the object's class, while its Base twin is Selectable's own version, and the slot table
 * gives each overridable operation its index. Property setters and the animation hook lead to the
 * same state evaluation, so a changed field and the visible state stay in step. Enabled controls
 * share one static list, while the flags and the current state belong to each object.
 */
#pragma once

// KorvaEngine.UI.Selectable: the base of interactive controls. Pointer and selection events feed three flags, the
// flags give a state (normal, highlighted, pressed, disabled) and the state is shown by tinting the target graphic,
// swapping the image's sprite or setting an animator trigger; navigation moves to explicit or geometrically
// nearest neighbours.
#include <cstdint>

#include "KorvaEngine.UI/AnimationTriggers.h"
#include "KorvaEngine.UI/ColorBlock.h"
#include "KorvaEngine.UI/Navigation.h"
#include "KorvaEngine.UI/SpriteState.h"
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
struct Animator;

namespace EventSystems
{
struct AxisEventData;
struct BaseEventData;
struct PointerEventData;
}

namespace UI
{
struct Graphic;
struct Image;

// The overridable methods declared here are not C++ virtuals. A derived control replaces them
// through its runtime class, so calling a Base method directly bypasses any override.
struct Selectable : EventSystems::UIBehaviour
{
    // m_Transition keeps these numbers as a plain int32_t and transition() casts them back, so a
    // stored 2 reads as SpriteSwap. Renumbering would change what stored values select.
    enum class Transition : int32_t
    {
        None = 0,
        ColorTint = 1,
        SpriteSwap = 2,
        Animation = 3
    };
    enum class SelectionState : int32_t
    {
        Normal = 0,
        Highlighted = 1,
        Pressed = 2,
        Disabled = 3
    };

    Navigation m_Navigation;
    int32_t m_Transition;
    ColorBlock m_Colors;
    SpriteState m_SpriteState;
    AnimationTriggers* m_AnimationTriggers;
    // The control's own switch, and the only one interactable() reports. With this true and
    // m_GroupsAllowInteraction false, interactable() gives true but IsInteractableBase() gives
    // false.
    bool m_Interactable;
    Graphic* m_TargetGraphic;
    bool m_GroupsAllowInteraction;
    // Holds a SelectionState as a plain int32_t; currentSelectionState() casts it without a range
    // check, so only 0 to 3 may be stored.
    int32_t m_CurrentSelectionState;
    ScriptList* m_CanvasGroupCache; // List<CanvasGroup>
    bool m_IsPointerInside;
    bool m_IsPointerDown;
    bool m_HasSelection;

    static BrannocClass* s_Class;
    static BrannocClass* s_TransitionClass;
    static BrannocClass* s_SelectionStateClass;
    static ScriptList* s_List; // List<Selectable>, in the order they were enabled
    static constexpr const char* kMenuPath = "UI/Selectable";
    static constexpr const char* kInteractableTooltip = "Can the Selectable be interacted with?";
    static constexpr const char* kIsPressedObsolete = "Is Pressed no longer requires eventData";

    // The virtual methods after those of UIBehaviour, in order.
    enum Slot
    {
        // Counting starts at 0 here, so these numbers are relative to the end of UIBehaviour's
        // methods, not absolute positions in the class. The order is part of the contract:
        // inserting an entry shifts the later ones.
        kIsInteractable,
        kInstantClearState,
        kDoStateTransition,
        kFindSelectableOnLeft,
        kFindSelectableOnRight,
        kFindSelectableOnUp,
        kFindSelectableOnDown,
        kOnMove,
        kOnPointerDown,
        kOnPointerUp,
        kOnPointerEnter,
        kOnPointerExit,
        kOnSelect,
        kOnDeselect,
        // A new slot must go before kSlotCount, which counts the entries by coming last: Select is
        // 14, so the count is 15.
        kSelect,
        kSlotCount
    };
    // Static, so it is one table for the class and not per object; index it with Slot values, for
    // example 2 for DoStateTransition.
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();
    static ScriptList* allSelectables();

    // Properties; the setters re-evaluate the state only when the value changed.
    Navigation navigation() const { return m_Navigation; }
    void set_navigation(const Navigation& value);
    Transition transition() const { return Transition(m_Transition); }
    void set_transition(Transition value);
    // Returns a copy, as do navigation() and spriteState(). Editing the result leaves the control
    // untouched until it is passed back to the matching setter.
    ColorBlock colors() const { return m_Colors; }
    void set_colors(const ColorBlock& value);
    SpriteState spriteState() const { return m_SpriteState; }
    void set_spriteState(const SpriteState& value);
    AnimationTriggers* animationTriggers() const { return m_AnimationTriggers; }
    void set_animationTriggers(AnimationTriggers* value);
    Ref<Graphic> targetGraphic() const;
    void set_targetGraphic(Graphic* value);
    bool interactable() const { return m_Interactable; }
    void set_interactable(bool value);
    Ref<Image> image() const;
    void set_image(Image* value);
    // This game object's Animator, looked up on every use.
    Ref<Animator> animator();
    SelectionState currentSelectionState() const { return SelectionState(m_CurrentSelectionState); }

    // Virtual calls through the object's class.
    bool IsInteractable();
    void InstantClearState();
    void DoStateTransition(SelectionState state, bool instant);
    Selectable* FindSelectableOnLeft();
    Selectable* FindSelectableOnRight();
    Selectable* FindSelectableOnUp();
    Selectable* FindSelectableOnDown();
    void Select();

    // Selectable's own versions of the virtual methods.
    bool IsInteractableBase() { return m_GroupsAllowInteraction && m_Interactable; }
    // An override that also wants this behaviour must call the Base method. Calling
    // InstantClearState() from inside the override would dispatch to that override again and never
    // end.
    void InstantClearStateBase();
    void DoStateTransitionBase(SelectionState state, bool instant);
    Selectable* FindSelectableOnLeftBase();
    Selectable* FindSelectableOnRightBase();
    Selectable* FindSelectableOnUpBase();
    Selectable* FindSelectableOnDownBase();
    void OnMoveBase(EventSystems::AxisEventData* eventData);
    void OnPointerDownBase(EventSystems::PointerEventData* eventData);
    void OnPointerUpBase(EventSystems::PointerEventData* eventData);
    void OnPointerEnterBase(EventSystems::PointerEventData* eventData);
    void OnPointerExitBase(EventSystems::PointerEventData* eventData);
    void OnSelectBase(EventSystems::BaseEventData* eventData);
    void OnDeselectBase(EventSystems::BaseEventData* eventData);
    void SelectBase();

    bool IsPressed();
    bool IsHighlighted(EventSystems::BaseEventData* eventData);
    void UpdateSelectionState(EventSystems::BaseEventData* eventData);
    Selectable* FindSelectable(Vector3 dir);
    static Vector3 GetPointOnRectEdge(RectTransform* rect, Vector2 dir);

    // The overridden UIBehaviour hooks.
    void Awake();
    void OnEnable();
    void OnDisable();
    // Animation writes fields without going through the setters, so this hook runs the evaluation
    // they would have triggered.
    void OnDidApplyAnimationProperties() { OnSetProperty(); }
    void OnCanvasGroupChanged();

private:
    // Passing false asks for a non-instant transition, so a property change may fade rather than
    // jump to the new look.
    void OnSetProperty() { InternalEvaluateAndTransitionToSelectionState(false); }
    void EvaluateAndTransitionToSelectionState(EventSystems::BaseEventData* eventData);
    void InternalEvaluateAndTransitionToSelectionState(bool instant);
    void StartColorTween(const Color& targetColor, bool instant);
    void DoSpriteSwap(Sprite* newSprite);
    void TriggerAnimation(BrannocString* triggerName);
    void Navigate(EventSystems::AxisEventData* eventData, Selectable* target);
};

void RegisterSelectable(BrannocImage* image);
}
}

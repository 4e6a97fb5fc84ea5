#pragma once

// KorvaEngine.UI.Toggle: an on/off selectable that flips on click or submit, fades its check mark in or out and
// reports each change; a toggle group keeps its members exclusive.
#include <cstdint>

#include "KorvaEngine.UI/CanvasUpdate.h"
#include "KorvaEngine.UI/Selectable.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
struct ToggleGroup;

struct Toggle : Selectable
{
    enum class ToggleTransition : int32_t
    {
        None = 0,
        Fade = 1
    };

    int32_t toggleTransition;
    Graphic* graphic;
    ToggleGroup* m_Group;
    Events::KorvaEvent* onValueChanged; // ToggleEvent
    bool m_IsOn;

    static BrannocClass* s_Class;
    static BrannocClass* s_ToggleTransitionClass;
    static BrannocClass* s_ToggleEventClass;
    static constexpr const char* kMenuPath = "UI/Toggle";
    static constexpr const char* kIsOnTooltip = "Is the toggle currently on or off?";
    static constexpr float kFadeDuration = 0.1f;

    void Construct();
    Ref<ToggleGroup> group() const;
    void set_group(ToggleGroup* value);
    bool isOn() const { return m_IsOn; }
    void set_isOn(bool value) { Set(value, true); }

    void Rebuild(CanvasUpdate) {}
    void OnPointerClick(EventSystems::PointerEventData* eventData);
    void OnSubmit(EventSystems::BaseEventData* eventData);

    void OnEnable();
    void Start() { PlayEffect(true); }
    void OnDisable();

private:
    void SetToggleGroup(ToggleGroup* newGroup, bool setMemberValue);
    void Set(bool value, bool sendCallback);
    void PlayEffect(bool instant);
    void InternalToggle();
};
}
}

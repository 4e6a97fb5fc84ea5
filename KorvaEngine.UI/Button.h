#pragma once

// KorvaEngine.UI.Button: a selectable that invokes its click event on a left click, a touch or a submit; a submit
// also flashes the pressed state for the fade duration.
#include "KorvaEngine.UI/Selectable.h"
#include "KorvaEngine/Events.h"

namespace KorvaEngine
{
namespace UI
{
struct Button : Selectable
{
    Events::KorvaEvent* m_OnClick; // ButtonClickedEvent

    static BrannocClass* s_Class;
    static BrannocClass* s_ButtonClickedEventClass;
    static constexpr const char* kMenuPath = "UI/Button";

    void Construct();
    Events::KorvaEvent* onClick() const { return m_OnClick; }
    void set_onClick(Events::KorvaEvent* value) { m_OnClick = value; }

    void OnPointerClick(EventSystems::PointerEventData* eventData);
    void OnSubmit(EventSystems::BaseEventData* eventData);

private:
    void Press();
};
}
}

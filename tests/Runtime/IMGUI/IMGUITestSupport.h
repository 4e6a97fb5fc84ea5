#pragma once

// A GUI state of the test's own, with one object state, and helpers to run one OnGUI pass by hand.
#include <memory>

#include "Runtime/IMGUI/GUIState.h"

class IMGUITestState
{
public:
    IMGUITestState() : state(new GUIState()) {}

    // Brackets as a behaviour's OnGUI is bracketed, for an event of the type at the position.
    void Begin(int type, const Vector2f& mouse = Vector2f(0, 0))
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = mouse;
        state->SetEvent(event);
        state->m_CanvasGUIState.BeginOnGUI(state->GetEvent());
        state->BeginOnGUI(object);
    }

    void End()
    {
        state->EndOnGUI();
        state->m_CanvasGUIState.EndOnGUI(state->GetEvent());
    }

    std::unique_ptr<GUIState> state;
    ObjectGUIState object;
};

/*
 * Implements a label and a push button on top of the shared GUI state. The label only acts on
 * repaint, while the button runs through press, drag, release and key events, using the hot
 * control to remember between events that a press began on it. A handled event is marked kUsed so
 * that later code leaves it alone.
 */
#include "Runtime/IMGUI/GUIControls.h"

#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"

namespace guicontrols
{
const int kRepaint = 7;
const uint16_t kSpaceCharacter = 32;

bool Contains(const Rectf& r, const Vector2f& p)
{
    // Left and top edges count as inside, right and bottom do not: with x 10 and width 20, 10 is
    // inside and 30 is outside, so adjoining rectangles never share a point.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}
}

namespace IMGUI
{
void GUILabel(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style)
{
    if (state.GetEvent().type != guicontrols::kRepaint)
        return;
    style.Draw(state, rect, content, false, false, false, false);
    if (content.m_Tooltip.length > 0 && guicontrols::Contains(rect, state.GetEvent().mousePosition) &&
        guicontrols::Contains(state.m_CanvasGUIState.GetVisibleRect(), state.GetEvent().mousePosition))
        state.m_OnGUIState.SetMouseTooltip(content.m_Tooltip);
}

bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style)
{
    // Requested for every event type, since IDs are matched by hint in call order and must stay
    // the same between passes.
    const int id = state.GetControlID(kButtonHint, FocusType::Native, rect);
    InputEvent& event = state.GetEvent();
    switch (GetEventTypeForControl(state, event, id))
    {
        case InputEvent::kMouseDown:
            if (guicontrols::Contains(rect, event.mousePosition))
            {
                // Being the hot control ties the later drag and release to this button.
                state.SetHotControl(id);
                event.type = InputEvent::kUsed;
            }
            return false;
        case InputEvent::kMouseUp:
            if (state.GetHotControl() == id)
            {
                // Given up before the position test, so a release outside ends the press without a
                // click.
                state.SetHotControl(0);
                event.type = InputEvent::kUsed;
                if (guicontrols::Contains(rect, event.mousePosition))
                {
                    state.m_OnGUIState.m_Changed = true;
                    return true;
                }
            }
            return false;
        // Only swallows the drag; the button stays hot until the release.
        case InputEvent::kMouseDrag:
            if (state.GetHotControl() == id)
                event.type = InputEvent::kUsed;
            return false;
        case 4: // key down
            if (event.character == guicontrols::kSpaceCharacter && state.GetKeyboardControl() == id)
            {
                event.type = InputEvent::kUsed;
                state.m_OnGUIState.m_Changed = true;
                return true;
            }
            return false;
        case guicontrols::kRepaint: style.Draw(state, rect, content, id, false); return false;
        default: return false;
    }
}
}

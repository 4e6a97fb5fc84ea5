#pragma once

// The native controls that script labels and buttons reach.
#include "Runtime/Math/Rect.h"

class GUIState;
class GUIStyle;
struct GUIContent;

namespace IMGUI
{
// Text hash of "Button": the control-ID hint of buttons.
const int kButtonHint = 2001146706;

// Draws on repaint; sets the content's tooltip as the mouse tooltip when the mouse is over the visible label.
void GUILabel(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style);
// True when clicked: released inside after a press inside, or space with keyboard focus.
bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style);
}

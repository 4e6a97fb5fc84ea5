#pragma once

class UIView;

// A recording double of the shell functions the touch layer calls: KorvaGetGLView answers with the view set
// here (null at start), KorvaUpdateJoystickData counts its calls.
namespace shellinput
{
void SetGLView(UIView* view);
int JoystickUpdateCount();
void Reset();
}

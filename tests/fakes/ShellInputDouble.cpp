/*
 * Shares file-level state between the test's helpers and the engine's C calls; it persists across
 * tests until Reset clears it.
 */
#include "ShellInputDouble.h"

#include "Classes/Korva/KorvaShellInterface.h"

namespace
{
UIView* gGLView = nullptr;
int gJoystickUpdates = 0;
}

namespace shellinput
{
void SetGLView(UIView* view)
{
    // Only the pointer is kept.
    gGLView = view;
}

int JoystickUpdateCount()
{
    return gJoystickUpdates;
}

void Reset()
{
    gGLView = nullptr;
    gJoystickUpdates = 0;
}
}

extern "C" void* KorvaGetGLView()
{
    return gGLView;
}

extern "C" void KorvaUpdateJoystickData()
{
    ++gJoystickUpdates;
}

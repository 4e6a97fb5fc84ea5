// Stand-in until the mouse simulation from touches is built: no mouse state and no GUI events. Replace this
// file, do not extend it.
#include "Runtime/Input/SimulateInputEvents.h"

void SimulateMouseInput()
{
}

// The engine interface's display functions, in a file of their own: the render manager asks them without pulling
// in the rest of the interface. Only the main screen exists here.
#include "Classes/Korva/KorvaInterface.h"

extern "C" int KorvaDisplayManager_Initialize()
{
    return 1;
}

extern "C" int KorvaDisplayManager_ActivateDisplay(int display, int width, int height, int refreshRate)
{
    return 0;
}

extern "C" int KorvaDisplayManager_SetDisplayParam(int display, int width, int height)
{
    return 0;
}

extern "C" void* KorvaDisplayManager_GetDisplayDeviceAt(int index)
{
    return nullptr;
}

extern "C" int KorvaDisplayManager_RelativeMouseAt(int x, int y, int* relativeX, int* relativeY)
{
    if (relativeX != nullptr)
        *relativeX = 0;
    if (relativeY != nullptr)
        *relativeY = 0;
    return 0;
}

extern "C" int KorvaDisplayManager_DisplayActive(int display)
{
    return display == 0 ? 1 : 0;
}

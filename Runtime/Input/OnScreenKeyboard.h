#pragma once

// Stand-in until the on-screen keyboard service is built.
#include "Runtime/Utilities/StandInTrace.h"

class KeyboardOnScreen
{
public:
    static void Hide() { standin::Trace("KeyboardOnScreen::Hide"); }
};

#pragma once

#include "Classes/Korva/KorvaShellInterface.h"

// Motion sensors and game controllers are not built yet: discovery, clean-up and the per-frame reports do
// nothing (KorvaCoreMotionStart, KorvaUpdateGyroData and KorvaUpdateJoystickData are in the shell interface).
void KorvaInitJoysticks();
void SensorsCleanup();

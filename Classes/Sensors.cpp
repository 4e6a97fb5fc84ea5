#include "Classes/Sensors.h"

void KorvaInitJoysticks()
{
}

void SensorsCleanup()
{
}

extern "C" void KorvaCoreMotionStart()
{
}

extern "C" void KorvaUpdateGyroData()
{
}

extern "C" void KorvaUpdateJoystickData()
{
}

// Stand-in until the shell's orientation handling is built: the shell asks the engine for the enabled
// orientations whenever it decides a rotation, so a change needs no work here yet.
#include "Classes/Korva/KorvaShellInterface.h"

extern "C" void KorvaNotifyAutoOrientationChange()
{
}

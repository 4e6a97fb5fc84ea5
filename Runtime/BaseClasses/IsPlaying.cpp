#include "Runtime/BaseClasses/IsPlaying.h"

namespace
{
// Nothing in the player stops the world.
const bool gIsWorldPlaying = true;
}

bool IsWorldPlaying()
{
    return gIsWorldPlaying;
}

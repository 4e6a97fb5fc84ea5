#include "Runtime/Misc/PlayerLoop.h"

// The modules that fill the table sit below the player loop, so the table lives with the object model.
PlayerLoopCallbacks gPlayerLoopCallbacks;

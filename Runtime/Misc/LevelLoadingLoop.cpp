#include "Runtime/Misc/LevelLoading.h"

#include "Runtime/Threads/Thread.h"

// What a wait for loading does each round besides the preload step; the preload manager calls it.
void LevelLoadingLoop()
{
    Thread::Sleep(0.01);
}

#pragma once

// Stand-in until the serialization subsystem's engine start-up and scene helpers are built: the steps of the
// engine's initialisation and clean-up whose services exist, run in their order.
#include "Runtime/Utilities/KorvaStr.h"

class AwakeFromLoadQueue;

bool InitializeEngineNoGraphics();
// Runs once; later calls return true at once.
bool InitializeEngineGraphics(bool batchmode);
void CleanupEngine();
// Destroys every game object whose keep-across-unload hide flag is clear, then the level managers.
void UnloadGameScene();
// Finishes a single level load on the main thread: level managers, then the awake calls.
void CompletePreloadManagerLoadLevel(const KorvaStr& path, AwakeFromLoadQueue& queue);

// The engine version logged at graphics start-up.
extern const char* const kKorvaVersion;

#pragma once

// The engine's life: runtime start and stop, player start without and with graphics, the first level, pause,
// focus, quitting and shutdown. Main thread only.
#include "Runtime/Utilities/KorvaStr.h"

enum PlayerPause
{
    kPlayerRunning = 0,
    kPlayerPausing = 1,
    kPlayerPaused = 2
};

// The first serialized file of the data folder.
extern const char* const kMainData;

void RuntimeInitialize();
void RuntimeCleanup();
bool IsRuntimeInitialized();

bool PlayerInitEngineNoGraphics(const KorvaStr& dataFolder, const KorvaStr& applicationFolder);
bool PlayerInitEngineGraphics(bool batchmode);
void PlayerLoadFirstLevel();
void PlayerStartFirstLevel();

bool NotifyPlayerQuit(bool forceQuit);
bool PlayerCleanup(bool forceQuit);

void SetPlayerPause(PlayerPause pause);
PlayerPause GetPlayerPause();
void SetPlayerFocus(bool focus);

void AddPathRemapsForBuiltinResources(const KorvaStr& applicationFolder);

#pragma once

// The main player's level-loading state: which level is loaded and which objects survive a level load.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/dynamic_array.h"

class AwakeFromLoadQueue;
class Object;

class LevelLoading
{
public:
    LevelLoading();

    // A single, non-additive level load on the main thread.
    void LoadLevel(int index, const KorvaStr& levelPath, AwakeFromLoadQueue& queue);
    void ResetLoadLevel(int index);

    int m_LoadedLevel;
    KorvaStr m_LoadedLevelPath;
    dynamic_array<PPtr<Object> > m_DontDestroyOnLoad;
    bool m_LoadedFromAssetBundle;
    KorvaStr m_AssetBundleLevelName;
    KorvaStr m_PendingAssetBundleLevelName;
};

LevelLoading& GetLevelLoading();

// Hide flag that keeps an object through a scene unload.
enum { kKeepAcrossUnloadHideFlag = 4 };

bool GetLevelAndAssetPath(const KorvaStr& levelName, int levelIndex, KorvaStr* levelPath, KorvaStr* assetPath,
                          int* loadedIndex);
bool GetHasLateBoundLevelFromAssetBundle(const KorvaStr& name);
void PlayerLoadLevelFromThread(int index, const KorvaStr& levelPath, AwakeFromLoadQueue& queue);
void DontDestroyOnLoad(Object& object);
int PlayerGetLoadedLevel();
KorvaStr PlayerGetLoadedLevelName();
// The wait between polls of a loading loop.
void LevelLoadingLoop();

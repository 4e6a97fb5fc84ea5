// Stand-in: see PreloadManager.h. Built with the player: it reads levels through the player's level loading.
#include "Runtime/Misc/PreloadManager.h"

#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/Utilities/TextUtilities.h"

AsyncOperation* LoadLevelOperation::LoadLevel(const KorvaStr& levelPath, const KorvaStr& assetPath, int levelIndex,
                                              LoadingMode mode, bool mustCompleteNextFrame)
{
    if (standin::TraceEnabled())
        standin::Trace(Format("LoadLevelOperation::LoadLevel(%s, %s, %d, %d, %d)", levelPath.c_str(),
                              assetPath.c_str(), levelIndex, (int)mode, mustCompleteNextFrame ? 1 : 0)
                           .c_str());
    LoadLevelOperation* operation = new LoadLevelOperation();
    operation->m_LevelPath = levelPath;
    operation->m_AssetPath = assetPath;
    operation->m_LevelIndex = levelIndex;
    operation->m_Mode = mode;
    operation->m_MustCompleteNextFrame = mustCompleteNextFrame;
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

void LoadLevelOperation::IntegrateMainThread()
{
    // The main data's objects are the global managers, already loaded; nothing else is read here.
    if (m_Mode == kLoadMainData)
        return;
    AwakeFromLoadQueue queue(kMemTempAlloc);
    if (m_Mode == kLoadLevel || m_Mode == kOpenSceneUnloadUnused)
        PlayerLoadLevelFromThread(m_LevelIndex, m_LevelPath, queue);
    else
        CompletePreloadManagerLoadLevel(m_LevelPath, queue);
}

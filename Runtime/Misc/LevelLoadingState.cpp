// The level-loading state and the survivor list, apart from loading itself: scripts mark survivors without
// pulling in the loader.
#include "Runtime/Misc/LevelLoading.h"

LevelLoading::LevelLoading()
    : m_LoadedLevel(-1), m_DontDestroyOnLoad(kMemDefault), m_LoadedFromAssetBundle(false)
{
}

LevelLoading& GetLevelLoading()
{
    static LevelLoading levelLoading;
    return levelLoading;
}

void DontDestroyOnLoad(Object& object)
{
    PPtr<Object> reference;
    reference.SetInstanceID(object.GetInstanceID());
    GetLevelLoading().m_DontDestroyOnLoad.push_back(reference);
}

#pragma once

// Stand-in until realtime global illumination is built: the scene manager is never available.
#include "Runtime/Utilities/KorvaStr.h"

class GISceneManager
{
public:
    static bool IsAvailable() { return false; }
    static GISceneManager& Get()
    {
        static GISceneManager manager;
        return manager;
    }
    void SceneLoadedRuntime(const KorvaStr& levelName) {}
    void Update() {}
    void Clear() {}
};

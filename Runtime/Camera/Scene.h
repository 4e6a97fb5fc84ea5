#pragma once

// Stand-in until scene culling is built: no scene nodes and no intermediate renderers.
#include "Runtime/Utilities/StandInTrace.h"

namespace Korva
{
class Scene
{
public:
    void NotifyInvisible() { standin::Trace("Scene::NotifyInvisible"); }
    void ClearIntermediateRenderers() { standin::Trace("Scene::ClearIntermediateRenderers"); }
};

inline Scene& GetScene()
{
    static Scene scene;
    return scene;
}
}

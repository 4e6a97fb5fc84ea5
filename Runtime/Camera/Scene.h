#pragma once

// Stand-in until scene culling is built: no scene nodes and no intermediate renderers; a camera's render needs no
// preparation of the scene.
#include "Runtime/Utilities/StandInTrace.h"

namespace Korva
{
class Scene
{
public:
    void NotifyInvisible() { standin::Trace("Scene::NotifyInvisible"); }
    void ClearIntermediateRenderers() { standin::Trace("Scene::ClearIntermediateRenderers"); }
    void BeginCameraRender() {}
    void EndCameraRender() {}
};

inline Scene& GetScene()
{
    static Scene scene;
    return scene;
}
}

// Stand-in: see DeferredRenderLoop.h.
#include "Runtime/Camera/RenderLoops/DeferredRenderLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Utilities/StandInTrace.h"

void DoDeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                          RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                          RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                          bool* depthResolved)
{
    standin::RenderPhase("deferred");
    context.m_Camera->ClearNoSkybox(false);
    for (size_t i = 0; i < objects.size(); ++i)
        remaining.push_back(objects[i]);
}

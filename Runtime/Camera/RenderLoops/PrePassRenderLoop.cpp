// Stand-in: see PrePassRenderLoop.h.
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Utilities/StandInTrace.h"

void DoPrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                         RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                         RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                         bool* depthResolved)
{
    standin::RenderPhase("prepass");
    context.m_Camera->ClearNoSkybox(false);
    for (size_t i = 0; i < objects.size(); ++i)
        remaining.push_back(objects[i]);
}

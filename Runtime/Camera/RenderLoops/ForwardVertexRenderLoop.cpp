// Stand-in: see ForwardVertexRenderLoop.h.
#include "Runtime/Camera/RenderLoops/ForwardVertexRenderLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Utilities/StandInTrace.h"

void DoForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               ActiveLights& activeLights, bool linearLighting, bool clearFirst)
{
    standin::RenderPhase(opaque ? "vertex opaque" : "vertex transparent");
    if (clearFirst)
        context.m_Camera->ClearNoSkybox(false);
}

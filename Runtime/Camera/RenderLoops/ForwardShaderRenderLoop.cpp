// Stand-in: see ForwardShaderRenderLoop.h.
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Utilities/StandInTrace.h"

std::vector<ForwardShaderRenderLoopCall>& ForwardShaderRenderLoopCalls()
{
    static std::vector<ForwardShaderRenderLoopCall> calls;
    return calls;
}

void DoForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               bool disableDynamicBatching, ActiveLights& activeLights, bool linearLighting,
                               bool clearFirst)
{
    // Recorded only while a test observes the render phases.
    if (standin::RenderPhaseObserver())
    {
        const RenderSettings* settings = GetRenderSettingsPtr();
        ForwardShaderRenderLoopCalls().push_back(ForwardShaderRenderLoopCall{
            &context, &objects, objects.size(), opaque, disableDynamicBatching, linearLighting, clearFirst,
            context.m_RenderQueueStart, context.m_RenderQueueEnd, settings != nullptr && settings->GetUseFog()});
        standin::RenderPhase(opaque ? "forward opaque" : "forward transparent");
    }
    if (clearFirst)
        context.m_Camera->ClearNoSkybox(false);
}

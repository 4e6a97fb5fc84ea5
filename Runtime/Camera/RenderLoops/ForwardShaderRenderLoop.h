#pragma once

// The forward rendering path's loop over a list of RenderObjectData records. Stand-in until the forward loop is
// built: it clears the camera when asked to clear first and draws nothing; every call is recorded for tests.
#include <vector>

#include "Runtime/Camera/RenderLoops/RenderLoop.h"

struct ActiveLights;

void DoForwardShaderRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               bool disableDynamicBatching, ActiveLights& activeLights, bool linearLighting,
                               bool clearFirst);

// One call of the stand-in, with the context's queue window and the render settings' fog switch at that time.
struct ForwardShaderRenderLoopCall
{
    RenderLoopContext* context;
    const RenderObjectDataContainer* objects;
    size_t objectCount;
    bool opaque;
    bool disableDynamicBatching;
    bool linearLighting;
    bool clearFirst;
    int queueStart;
    int queueEnd;
    bool fog;
};
std::vector<ForwardShaderRenderLoopCall>& ForwardShaderRenderLoopCalls();

#pragma once

// The vertex-lit rendering path's loop over a list of RenderObjectData records. Stand-in until the vertex-lit loop
// is built: it clears the camera when asked to clear first and draws nothing.
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

struct ActiveLights;

void DoForwardVertexRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects, bool opaque,
                               ActiveLights& activeLights, bool linearLighting, bool clearFirst);

#pragma once

// The deferred shading path's loop over the opaque list. Stand-in until the deferred loop is built: it clears the
// camera and hands every object back as one it cannot draw; no depth texture is made.
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

struct ActiveLights;

// The object order of the G-buffer pass: layering, queue, coarse distance, lightmaps, higher static batch, material,
// then the farther first.
struct RenderDeferredObjectSorter
{
    bool operator()(const RenderObjectData& a, const RenderObjectData& b) const;
};

void DoDeferredRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                          RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                          RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                          bool* depthResolved);

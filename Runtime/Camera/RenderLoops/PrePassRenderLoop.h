#pragma once

// The light pre-pass path's loop over the opaque list. Stand-in until the light pre-pass loop is built: it clears
// the camera and hands every object back as one it cannot draw; no depth texture is made.
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

struct ActiveLights;

void DoPrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                         RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                         RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                         bool* depthResolved);

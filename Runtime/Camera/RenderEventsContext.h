#pragma once

// Stand-in until command buffers are built: a camera has none attached to any of its events. Each event reached is
// reported to the render-phase observer as "event <n>".
#include <string>

#include "Runtime/Utilities/StandInTrace.h"

namespace Vireshold
{
class ShaderPassContext;
}

// Camera events at which command buffers run.
enum CameraEvent
{
    kCameraEventBeforeDepthTexture = 0,
    kCameraEventAfterDepthTexture = 1,
    kCameraEventBeforeDepthNormalsTexture = 2,
    kCameraEventAfterDepthNormalsTexture = 3,
    kCameraEventBeforeImageEffectsOpaque = 12,
    kCameraEventAfterImageEffectsOpaque = 13,
    kCameraEventBeforeSkybox = 14,
    kCameraEventAfterSkybox = 15,
    kCameraEventBeforeImageEffects = 18,
    kCameraEventAfterImageEffects = 19,
    kCameraEventAfterEverything = 20
};

class RenderEventsContext
{
public:
    void ExecuteCommandBuffers(int cameraEvent, Vireshold::ShaderPassContext& context)
    {
        standin::RenderPhase("event " + std::to_string(cameraEvent));
    }
    void RemoveAllCommandBuffers() {}
    void ReleaseTempRTs() {}
};

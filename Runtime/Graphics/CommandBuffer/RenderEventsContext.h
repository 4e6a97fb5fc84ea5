#pragma once

// A camera's command buffers, one list for each of its 21 rendering events; each list holds one reference on each
// of its buffers.
#include "Runtime/Utilities/dynamic_array.h"

class RenderingCommandBuffer;
namespace Vireshold
{
class ShaderPassContext;
}

// Camera events at which command buffers run.
enum RenderEventType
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
    kCameraEventAfterEverything = 20,
    kCameraEventCount = 21
};

class RenderEventsContext
{
public:
    RenderEventsContext();
    // Frees the lists without releasing their buffers.
    ~RenderEventsContext() = default;
    RenderEventsContext(const RenderEventsContext&) = delete;
    RenderEventsContext& operator=(const RenderEventsContext&) = delete;

    // The event's list (0..20); whoever appends a buffer gives the list one reference on it.
    dynamic_array<RenderingCommandBuffer*>& GetCommandBuffers(int cameraEvent) { return m_Buffers[cameraEvent]; }

    void ExecuteCommandBuffers(int cameraEvent, Vireshold::ShaderPassContext& context);
    void RemoveCommandBuffers(int cameraEvent);
    void RemoveAllCommandBuffers();
    void ReleaseTempRTs();

private:
    dynamic_array<RenderingCommandBuffer*> m_Buffers[kCameraEventCount];
};

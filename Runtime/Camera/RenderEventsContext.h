#pragma once

// Stand-in until command buffers are built: a camera has none attached to any of its events.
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
    kCameraEventBeforeSkybox = 14,
    kCameraEventAfterSkybox = 15,
    kCameraEventAfterEverything = 20
};

class RenderEventsContext
{
public:
    void ExecuteCommandBuffers(int cameraEvent, Vireshold::ShaderPassContext& context) {}
    void RemoveAllCommandBuffers() {}
    void ReleaseTempRTs() {}
};

#pragma once

// Cameras on game objects for the camera tests: the engine's classes plus a probe component that records its
// camera's script events and may run a hook from inside them, on the recording device.
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/RenderTexture.h"

enum
{
    kCameraProbeClassID = 299
};

// The window's own colour and depth surfaces of the size, bound on the device as the shell binds them; cameras made
// from here on draw into them.
inline void BindBackBuffer(GfxDevice& device, RenderSurfaceBase& color, RenderSurfaceBase& depth, int width,
                           int height)
{
    color.width = depth.width = width;
    color.height = depth.height = height;
    color.colorSurface = true;
    color.backBuffer = depth.backBuffer = true;
    device.SetBackBufferColorSurface(&color);
    device.SetBackBufferDepthSurface(&depth);
}

// What a probe saw: "pre cull", "pre render" or "post render", with the game object's name.
struct CameraEvent
{
    std::string what;
    std::string name;
    bool operator==(const CameraEvent& other) const { return what == other.what && name == other.name; }
};

class CameraProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(CameraProbe, Korva::Component, kCameraProbeClassID)
public:
    CameraProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();

    // Run inside OnPreCull, OnPreRender and OnPostRender, after the event is recorded.
    std::function<void()> onPreCull;
    std::function<void()> onPreRender;
    std::function<void()> onPostRender;
};

std::vector<CameraEvent>& CameraEvents();
// The names of the cameras that got OnPreRender, in order.
std::vector<std::string> PreRenderNames();

// Registers the engine's classes and the probe and starts the class initialisers and message tables, once.
void InitializeCameraTestClasses();

// An active game object with a transform, a camera and a probe.
Camera& NewCamera(const char* name, float depth = 0.0f);
CameraProbe& ProbeOf(Camera& camera);
// A render texture of the given size (destroy with DestroySingleObject).
RenderTexture& NewRenderTexture(int width, int height);
// Destroys the camera's game object the way scripts do.
void DestroyCamera(Camera& camera);

// Installs the recording device, a 1000 × 800 window and clean event records; puts things back afterwards.
class CameraFixture
{
public:
    CameraFixture();
    ~CameraFixture();
};

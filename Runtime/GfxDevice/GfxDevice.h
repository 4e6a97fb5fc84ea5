#pragma once

// Stand-in until the graphics device is built: a null device that draws nothing. Tests set whether a device
// exists, whether it is in a valid state, whether an invalid state can be restored, and its present mode; calls
// are recorded in the stand-in trace. Screenshots read the bound frame buffer of the current OpenGL ES context and
// finishing waits for it (GfxDevice.cpp).
#include <cstdint>

#include "Runtime/Utilities/StandInTrace.h"

class ChannelAssigns;

namespace GfxDeviceStandIn
{
inline bool& DeviceExists()
{
    static bool exists = false;
    return exists;
}
}

inline bool IsGfxDevice()
{
    return GfxDeviceStandIn::DeviceExists();
}

class GfxDevice
{
public:
    enum PresentMode
    {
        kPresentBeforeUpdate = 0, // present at the start of the next frame
        kPresentAfterDraw = 1     // present right after drawing
    };

    bool IsValidState() const { return m_ValidState; }
    // True when the device could be restored.
    bool HandleInvalidState()
    {
        standin::Trace("GfxDevice::HandleInvalidState");
        if (m_Restorable && m_RestoreTakesEffect)
            m_ValidState = true;
        return m_Restorable;
    }
    PresentMode GetPresentMode() const { return m_PresentMode; }
    void ResetFrameStats() { standin::Trace("GfxDevice::ResetFrameStats"); }
    void BeginFrameStats() {}
    void BeginFrame()
    {
        standin::Trace("GfxDevice::BeginFrame");
        m_InsideFrame = true;
        if (m_Window.beginFrame != nullptr)
            m_Window.beginFrame();
    }
    void EndFrame()
    {
        standin::Trace("GfxDevice::EndFrame");
        m_InsideFrame = false;
    }
    void PresentFrame(const ChannelAssigns* channels)
    {
        standin::Trace("GfxDevice::PresentFrame");
        ++m_PresentCount;
        if (m_Window.present != nullptr)
            m_Window.present();
    }
    void EndGeometryJobFrame() { standin::Trace("GfxDevice::EndGeometryJobFrame"); }
    void SetStereoTarget(int eye) {}
    void BeforePluginRender() { standin::Trace("GfxDevice::BeforePluginRender"); }
    void AfterPluginRender() { standin::Trace("GfxDevice::AfterPluginRender"); }
    // Forgets cached device state, so that the next state changes reach the device.
    void InvalidateState() { standin::Trace("GfxDevice::InvalidateState"); }
    // Waits until the submitted rendering is done.
    void FinishRendering();
    // Reads a rectangle of the bound frame buffer as RGBA rows, bottom row first. False on a GL error, or when a
    // test made capturing fail.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32);
    bool GetInsideFrame() const { return m_InsideFrame; }
    // A recording device captures commands instead of drawing; the null device draws.
    bool IsRecording() const { return false; }

    // What the device does on the platform's window system at the start of a frame (clear) and to present; set
    // when the device is created over a context, none for the null device.
    struct WindowFunctions
    {
        void (*beginFrame)() = nullptr;
        void (*present)() = nullptr;
    };
    void SetWindowFunctions(const WindowFunctions& functions) { m_Window = functions; }

    // The stand-in's state, set by tests.
    void SetValidState(bool valid) { m_ValidState = valid; }
    void SetRestorable(bool restorable) { m_Restorable = restorable; }
    // False: the device reports itself restored but stays invalid.
    void SetRestoreTakesEffect(bool takesEffect) { m_RestoreTakesEffect = takesEffect; }
    void SetPresentMode(PresentMode mode) { m_PresentMode = mode; }
    void SetCaptureFails(bool fails) { m_CaptureFails = fails; }
    int GetPresentCount() const { return m_PresentCount; }
    void ResetStandIn() { *this = GfxDevice(); }

private:
    bool m_ValidState = true;
    bool m_Restorable = true;
    bool m_RestoreTakesEffect = true;
    PresentMode m_PresentMode = kPresentAfterDraw;
    bool m_InsideFrame = false;
    int m_PresentCount = 0;
    bool m_CaptureFails = false;
    WindowFunctions m_Window;
};

inline GfxDevice& GetGfxDevice()
{
    static GfxDevice device;
    return device;
}

inline GfxDevice& GetRealGfxDevice()
{
    return GetGfxDevice();
}

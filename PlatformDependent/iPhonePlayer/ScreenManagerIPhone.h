#pragma once

#include <cstdint>

#include "Runtime/Graphics/ScreenManager.h"

// What the shell's view last reported and what the engine renders at; main thread only.
struct ViewInfo
{
    int32_t viewWidth;
    int32_t viewHeight;
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t requestedWidth;  // not positive: none
    int32_t requestedHeight; // not positive: none
    int32_t orientation;          // never AutoRotation
    int32_t requestedOrientation; // AutoRotation when the shell may rotate freely
};
extern ViewInfo g_ViewInfo;

// The shell's view reports (through the engine interface).
void ViewInfo_OnViewResized(int width, int height, ScreenOrientation orientation);
void ViewInfo_OnBackbufferResized(int width, int height);
// The requested orientation, or the current one while auto-rotation is requested.
ScreenOrientation ViewInfo_RequestedScreenOrientation();
bool ViewInfo_ShouldAutorotate();

// Makes InitScreenManager create the screen manager of this platform and lets it tell the shell about orientation
// changes; called by the engine interface before start-up.
void InstallScreenManagerIPhone();

// The screen manager of this platform: its state lives in g_ViewInfo and in the base's request fields.
class ScreenManagerIPhone : public ScreenManager
{
public:
    ScreenManagerIPhone();
    ~ScreenManagerIPhone() override;

    using ScreenManager::RequestResolution;
    void RequestResolution(int width, int height, int fullScreen, int preferredRefreshRate) override;
    // The shell changes the resolution; nothing to do here.
    void SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate) override;
    Resolution GetCurrentResolution() const override;
    // 15 while the idle timer is enabled, -1 while it is disabled.
    int GetScreenTimeout() const override;
    // Any value but -1 enables the idle timer.
    void SetScreenTimeout(int timeout) override;
    int GetWidth() const override;
    int GetHeight() const override;
    float GetDPI() const override;
    void RequestOrientation(ScreenOrientation orientation) override;
    ScreenOrientation GetScreenOrientation() const override;
    // The shell rotates; a direct change is refused with a console message.
    void SetScreenOrientation(ScreenOrientation orientation) override;
};

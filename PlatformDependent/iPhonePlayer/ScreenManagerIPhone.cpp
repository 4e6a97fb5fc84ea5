/*
 * Joins the engine's screen manager to the shell's view through g_ViewInfo. Requests for a size or
 * orientation are stored there, and the size is turned to fit the orientation; the rendered size
 * changes only when the shell reports through ViewInfo_OnViewResized or
 * ViewInfo_OnBackbufferResized. The size getters read the same record, so they give what the last
 * report settled rather than a pending request.
 */
#include "PlatformDependent/iPhonePlayer/ScreenManagerIPhone.h"

#include <utility>

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Utilities/LogAssert.h"

// No size is requested at first (-1), so the first view report with a known orientation makes the
// screen as large as the view.
ViewInfo g_ViewInfo = { 0, 0, 0, 0, -1, -1, kScreenOrientationUnknown, kScreenOrientationUnknown };

namespace
{
// Reported whatever rate RequestResolution was asked for.
const int kRefreshRate = 60;
const int kScreenTimeoutEnabled = 15;
const int kScreenTimeoutDisabled = -1;

bool IsPortrait(int orientation)
{
    return orientation == kPortrait || orientation == kPortraitUpsideDown;
}

bool IsLandscape(int orientation)
{
    return orientation == kLandscapeLeft || orientation == kLandscapeRight;
}

// Makes a positive request match the orientation's shape: taller than wide in portrait, wider in landscape.
void TweakRequestedExtents(int orientation)
{
    int& width = g_ViewInfo.requestedWidth;
    int& height = g_ViewInfo.requestedHeight;
    if (width <= 0 || height <= 0)
        return;
    // In portrait 960x640 becomes 640x960; a square request or an unknown orientation changes
    // nothing.
    if ((IsPortrait(orientation) && height < width) || (IsLandscape(orientation) && width < height))
        std::swap(width, height);
}

// Auto-rotation has no shape of its own, so the current orientation decides.
int OrientationForTweak(int requested)
{
    return requested == kAutoRotation ? g_ViewInfo.orientation : requested;
}
}

void ViewInfo_OnViewResized(int width, int height, ScreenOrientation orientation)
{
    g_ViewInfo.viewWidth = width;
    g_ViewInfo.viewHeight = height;
    g_ViewInfo.orientation = orientation;
    // With an unknown orientation only the view size and the orientation are stored; the screen
    // size stays as it was.
    if (orientation == kScreenOrientationUnknown)
        return;

    // The view's shape wins over the reported orientation: a portrait report of 1024x768 is stored
    // as landscape left. A square view keeps the orientation as reported.
    if (IsPortrait(orientation) && height < width)
        g_ViewInfo.orientation = orientation == kPortrait ? kLandscapeLeft : kLandscapeRight;
    else if (IsLandscape(orientation) && width < height)
        g_ViewInfo.orientation = orientation == kLandscapeLeft ? kPortraitUpsideDown : kPortrait;

    // Has to follow the correction above, so that the request is turned by the orientation finally
    // stored. A fixed orientation request is then replaced by it, while auto-rotation must survive
    // because ViewInfo_ShouldAutorotate tests for it.
    TweakRequestedExtents(g_ViewInfo.orientation);
    if (g_ViewInfo.requestedOrientation != kAutoRotation)
        g_ViewInfo.requestedOrientation = g_ViewInfo.orientation;

    // Width and height fall back to the view separately when not requested.
    g_ViewInfo.screenWidth = g_ViewInfo.requestedWidth > 0 ? g_ViewInfo.requestedWidth : g_ViewInfo.viewWidth;
    g_ViewInfo.screenHeight = g_ViewInfo.requestedHeight > 0 ? g_ViewInfo.requestedHeight : g_ViewInfo.viewHeight;
}

void ViewInfo_OnBackbufferResized(int width, int height)
{
    g_ViewInfo.screenWidth = width;
    g_ViewInfo.screenHeight = height;
    // The render manager may not exist yet; the size is kept in g_ViewInfo either way.
    if (RenderManager* renderManager = GetRenderManagerPtr())
        renderManager->SetWindowRect(Rectf(0.0F, 0.0F, (float)width, (float)height));
}

ScreenOrientation ViewInfo_RequestedScreenOrientation()
{
    const int requested = g_ViewInfo.requestedOrientation;
    return (ScreenOrientation)(requested == kAutoRotation ? g_ViewInfo.orientation : requested);
}

bool ViewInfo_ShouldAutorotate()
{
    return g_ViewInfo.requestedOrientation == kAutoRotation;
}

ScreenManagerIPhone::ScreenManagerIPhone()
{
}

ScreenManagerIPhone::~ScreenManagerIPhone()
{
}

void ScreenManagerIPhone::RequestResolution(int width, int height, int fullscreen, int preferredRefreshRate)
{
    ScreenManager::RequestResolution(width, height, fullscreen, preferredRefreshRate);
    g_ViewInfo.requestedWidth = width;
    g_ViewInfo.requestedHeight = height;
    TweakRequestedExtents(OrientationForTweak(g_ViewInfo.requestedOrientation));
}

void ScreenManagerIPhone::SetResolutionImmediate(int, int, bool, int)
{
}

ScreenManager::Resolution ScreenManagerIPhone::GetCurrentResolution() const
{
    Resolution resolution;
    resolution.width = g_ViewInfo.screenWidth;
    resolution.height = g_ViewInfo.screenHeight;
    resolution.refreshRate = kRefreshRate;
    return resolution;
}

int ScreenManagerIPhone::GetScreenTimeout() const
{
    return IsIdleTimerEnabled() ? kScreenTimeoutEnabled : kScreenTimeoutDisabled;
}

void ScreenManagerIPhone::SetScreenTimeout(int timeout)
{
    // The number itself is not kept: after a call with 30, GetScreenTimeout gives 15.
    SetIdleTimerEnabled(timeout != kScreenTimeoutDisabled);
}

int ScreenManagerIPhone::GetWidth() const
{
    return g_ViewInfo.screenWidth;
}

int ScreenManagerIPhone::GetHeight() const
{
    return g_ViewInfo.screenHeight;
}

float ScreenManagerIPhone::GetDPI() const
{
    return KorvaDeviceDPI();
}

void ScreenManagerIPhone::RequestOrientation(ScreenOrientation orientation)
{
    m_RequestedOrientation = orientation;
    g_ViewInfo.requestedOrientation = orientation;
    TweakRequestedExtents(OrientationForTweak(orientation));
}

ScreenOrientation ScreenManagerIPhone::GetScreenOrientation() const
{
    return (ScreenOrientation)g_ViewInfo.orientation;
}

void ScreenManagerIPhone::SetScreenOrientation(ScreenOrientation)
{
    printf_console("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
}

namespace
{
ScreenManager* CreateScreenManagerIPhone()
{
    return new ScreenManagerIPhone();
}
}

void InstallScreenManagerIPhone()
{
    // Only function pointers are stored here; the manager is made when the factory is called.
    ScreenManagerPlatform::PlatformFactory() = &CreateScreenManagerIPhone;
    ScreenManager::OrientationChangeNotice() = &KorvaNotifyAutoOrientationChange;
}

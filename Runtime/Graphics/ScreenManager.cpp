// Stand-in: see ScreenManager.h.
#include "Runtime/Graphics/ScreenManager.h"

ScreenManager::ScreenManager()
{
}

ScreenManager::~ScreenManager()
{
}

void ScreenManager::RequestResolution(int width, int height, bool fullscreen, int preferredRefreshRate)
{
    m_ResolutionRequest.width = width;
    m_ResolutionRequest.height = height;
    m_ResolutionRequest.fullScreen = fullscreen;
    m_ResolutionRequest.refreshRate = preferredRefreshRate;
}

void ScreenManager::SetRequestedResolution()
{
    if (m_ResolutionRequest.width == -1 && m_ResolutionRequest.height == -1)
        return;
    const ResolutionRequest request = m_ResolutionRequest;
    m_ResolutionRequest = ResolutionRequest();
    SetResolutionImmediate(request.width, request.height, request.fullScreen, request.refreshRate);
}

void ScreenManager::SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate)
{
    m_Width = width;
    m_Height = height;
    m_IsFullscreen = fullscreen;
}

ScreenManager::Resolutions ScreenManager::GetResolutions()
{
    return Resolutions(1, GetCurrentResolution());
}

ScreenManager::Resolution ScreenManager::GetSystemResolution() const
{
    return GetCurrentResolution();
}

ScreenManager::Resolution ScreenManager::GetCurrentResolution() const
{
    Resolution resolution;
    resolution.width = GetWidth();
    resolution.height = GetHeight();
    resolution.refreshRate = 0;
    return resolution;
}

void ScreenManager::RequestOrientation(ScreenOrientation orientation)
{
    m_RequestedOrientation = orientation;
}

void ScreenManager::SetIsOrientationEnabled(int orientationBit, bool enabled)
{
    if (enabled)
        m_EnabledOrientations |= orientationBit;
    else
        m_EnabledOrientations &= ~orientationBit;
    KorvaNotifyAutoOrientationChange();
}

void ScreenManager::EnableOrientationsFromPlayerSettings(bool portrait, bool portraitUpsideDown, bool landscapeRight,
                                                         bool landscapeLeft)
{
    SetIsOrientationEnabled(kAutorotateToPortrait, portrait);
    SetIsOrientationEnabled(kAutorotateToPortraitUpsideDown, portraitUpsideDown);
    SetIsOrientationEnabled(kAutorotateToLandscapeRight, landscapeRight);
    SetIsOrientationEnabled(kAutorotateToLandscapeLeft, landscapeLeft);
}

void ScreenManager::RequestConcreteOrientationFromPlayerSettings(int setting)
{
    static const ScreenOrientation kOrientations[] = { kPortrait, kPortraitUpsideDown, kLandscapeRight,
                                                       kLandscapeLeft };
    if (setting >= 0 && setting < 4)
        RequestOrientation(kOrientations[setting]);
}

/*
 * Keeps the platform-neutral part of the display state and owns the single global screen manager.
 * Resolution changes take two steps: a request is only recorded, and a later call merges it with
 * the current values and passes the result to the virtual SetResolutionImmediate, where a platform
 * class does the real work. Orientation switches edit a bit mask and notify the shell through an
 * installed callback. InitScreenManager must run before the global accessors are of use, and
 * ReleaseScreenManager ends that period.
 */
#include "Runtime/Graphics/ScreenManager.h"

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/TestProbe.h"

namespace
{
const int kScreenHideAndDontSave = 61;
}

ScreenManager::~ScreenManager()
{
    // Comparing the ID lookup with the stored pointer avoids touching a texture that was already
    // destroyed elsewhere.
    if (m_BlitTexture != nullptr && Object::IDToPointer(m_BlitTextureID) == m_BlitTexture)
        DestroySingleObject(m_BlitTexture);
}

void ScreenManager::RequestResolution(int width, int height, int fullScreen, int preferredRefreshRate)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullScreen = fullScreen;
    m_RequestedRefreshRate = preferredRefreshRate;
}

bool ScreenManager::SetRequestedResolution()
{
    testprobe::Trace("ScreenManager::SetRequestedResolution");
    if (m_RequestedWidth == -1 && m_RequestedHeight == -1 && m_RequestedFullScreen == -1 &&
        m_RequestedRefreshRate == -1)
        return false;
    // Each field falls back on its own: a request of 1280, 720, -1, -1 changes the size but keeps
    // the current mode and refresh rate.
    const int width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    const bool fullScreen = m_RequestedFullScreen != -1 ? m_RequestedFullScreen == 1 : IsFullScreen();
    const int refreshRate = m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate;
    SetResolutionImmediate(width, height, fullScreen, refreshRate);
    // Clearing the request makes the next call return false until something new is requested.
    m_RequestedWidth = m_RequestedHeight = m_RequestedFullScreen = m_RequestedRefreshRate = -1;
    return true;
}

void ScreenManager::SetIsOrientationEnabled(int orientationBit, bool enabled)
{
    if (enabled)
        m_EnabledOrientations |= orientationBit;
    else
        m_EnabledOrientations &= ~orientationBit;
    // Runs after the mask is updated, and even when the bit already had that value.
    if (OrientationChangeNotice() != nullptr)
        OrientationChangeNotice()();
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
    // Landscape right comes before left here, unlike in the enum, so a setting cannot simply be
    // cast to an orientation.
    static const ScreenOrientation kOrientations[] = {kPortrait, kPortraitUpsideDown, kLandscapeRight, kLandscapeLeft};
    if (setting >= 0 && setting < 4)
        RequestOrientation(kOrientations[setting]);
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_AllowCursorLock = allow;
    if (!allow)
        SetLockCursor(kCursorNone);
}

LowerResBlitTexture* ScreenManager::GetBlitTexture()
{
    if (m_BlitTexture == nullptr)
    {
        m_BlitTexture = CreateObjectFromCode<LowerResBlitTexture>(kInstantiateOrCreateFromCodeAwakeFromLoad,
                                                                  kMemBaseObject);
        m_BlitTexture->SetHideFlags(kScreenHideAndDontSave);
        m_BlitTextureID = m_BlitTexture->GetInstanceID();
    }
    return m_BlitTexture;
}

ScreenManager* GetScreenManagerPtr()
{
    return ScreenManagerPlatform::Instance();
}

ScreenManager& GetScreenManager()
{
    // Dereferences without a check, so call it only while an instance exists; GetScreenManagerPtr
    // returns null otherwise.
    return *ScreenManagerPlatform::Instance();
}

void InitScreenManager()
{
    // A repeated call keeps the existing manager, so a platform factory has to be installed before
    // the first one.
    if (ScreenManagerPlatform::Instance() == nullptr)
    {
        ScreenManagerPlatform::Factory factory = ScreenManagerPlatform::PlatformFactory();
        ScreenManagerPlatform::Instance() = factory != nullptr ? factory() : new ScreenManager();
    }
}

void ReleaseScreenManager()
{
    delete ScreenManagerPlatform::Instance();
    // Resetting to null lets InitScreenManager create a new manager later.
    ScreenManagerPlatform::Instance() = nullptr;
}

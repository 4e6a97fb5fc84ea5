#pragma once

// Stand-in for the screen manager base until the cameras and render loops are built: the requested resolution and
// orientation, the enabled-orientation mask, the cursor state as last set, and the virtual operations each
// platform's screen manager overrides (keep their names and order when replacing it). The base alone is a screen of
// a size tests set (default 640 x 480 at 60 Hz). Exists between the engine's initialisation and its clean-up.
#include <vector>

#include "Runtime/Utilities/StandInTrace.h"

class Texture2D;

enum ScreenOrientation
{
    kScreenOrientationUnknown = 0,
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeLeft = 3,
    kLandscapeRight = 4,
    kAutoRotation = 5
};

// Bits of the enabled-orientation mask: 2 to the power (orientation - 1).
enum
{
    kAutorotateToPortrait = 1,
    kAutorotateToPortraitUpsideDown = 2,
    kAutorotateToLandscapeLeft = 4,
    kAutorotateToLandscapeRight = 8
};

enum CursorLockMode
{
    kCursorNone = 0,
    kCursorLocked = 1,
    kCursorConfined = 2
};

class ScreenManager
{
public:
    struct Resolution
    {
        int width;
        int height;
        int refreshRate;
    };
    typedef std::vector<Resolution> Resolutions;

    ScreenManager() = default;
    virtual ~ScreenManager() = default;

    // Keeps the request; SetRequestedResolution applies it.
    virtual void RequestResolution(int width, int height, bool fullscreen, int preferredRefreshRate)
    {
        m_ResolutionRequest = ResolutionRequest{ width, height, fullscreen, preferredRefreshRate };
        m_ResolutionRequested = true;
    }
    // Applies a pending request; false when none is pending.
    virtual bool SetRequestedResolution()
    {
        standin::Trace("ScreenManager::SetRequestedResolution");
        if (!m_ResolutionRequested)
            return false;
        m_ResolutionRequested = false;
        SetResolutionImmediate(m_ResolutionRequest.width, m_ResolutionRequest.height, m_ResolutionRequest.fullScreen,
                               m_ResolutionRequest.refreshRate);
        return true;
    }
    virtual void SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate)
    {
        m_Width = width;
        m_Height = height;
        m_IsFullscreen = fullscreen;
    }
    virtual Resolutions GetResolutions() { return Resolutions(1, GetCurrentResolution()); }
    virtual Resolution GetSystemResolution() const { return GetCurrentResolution(); }
    virtual Resolution GetCurrentResolution() const { return Resolution{ GetWidth(), GetHeight(), m_RefreshRate }; }
    virtual bool GetShowCursor() const { return m_ShowCursor; }
    virtual void SetShowCursor(bool show) { m_ShowCursor = show; }
    virtual CursorLockMode GetLockCursor() const { return m_LockCursor; }
    virtual void SetLockCursor(CursorLockMode mode) { m_LockCursor = mode; }
    virtual bool GetAllowLayeredRendering() const { return m_AllowLayeredRendering; }
    virtual void SetAllowLayeredRendering(bool allow) { m_AllowLayeredRendering = allow; }
    virtual int GetScreenTimeout() const { return 0; }
    virtual void SetScreenTimeout(int timeout) {}
    virtual bool GetIsFocused() const { return m_IsFocused; }
    virtual void SetIsFocused(bool focused) { m_IsFocused = focused; }
    virtual bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    virtual void SetCursorInsideWindow(bool inside) { m_CursorInsideWindow = inside; }
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }
    virtual float GetDPI() const { return 0.0F; }
    virtual bool IsFullScreen() const { return m_IsFullscreen; }
    virtual bool IsStereoscopic() const { return false; }
    virtual bool IsMultiDisplayEnabled() const { return false; }
    virtual void RequestOrientation(ScreenOrientation orientation) { m_RequestedOrientation = orientation; }
    virtual ScreenOrientation GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(ScreenOrientation orientation) { m_ScreenOrientation = orientation; }
    virtual void SetupScreenManagerEditor(float width, float height) {}
    // Sets or clears one mask bit and tells the shell.
    virtual void SetIsOrientationEnabled(int orientationBit, bool enabled)
    {
        if (enabled)
            m_EnabledOrientations |= orientationBit;
        else
            m_EnabledOrientations &= ~orientationBit;
        if (OrientationChangeNotice() != nullptr)
            OrientationChangeNotice()();
    }

    void RequestResolution(int width, int height) { RequestResolution(width, height, m_IsFullscreen, -1); }
    bool GetIsOrientationEnabled(int orientationBit) const { return (m_EnabledOrientations & orientationBit) != 0; }
    int GetEnabledOrientations() const { return m_EnabledOrientations; }
    ScreenOrientation GetRequestedOrientation() const { return m_RequestedOrientation; }

    // The four player-settings switches, in the order portrait, upside down, landscape right, landscape left.
    void EnableOrientationsFromPlayerSettings(bool portrait, bool portraitUpsideDown, bool landscapeRight,
                                              bool landscapeLeft)
    {
        SetIsOrientationEnabled(kAutorotateToPortrait, portrait);
        SetIsOrientationEnabled(kAutorotateToPortraitUpsideDown, portraitUpsideDown);
        SetIsOrientationEnabled(kAutorotateToLandscapeRight, landscapeRight);
        SetIsOrientationEnabled(kAutorotateToLandscapeLeft, landscapeLeft);
    }
    // 0, 1, 2, 3: Portrait, PortraitUpsideDown, LandscapeRight, LandscapeLeft; other values do nothing.
    void RequestConcreteOrientationFromPlayerSettings(int setting)
    {
        static const ScreenOrientation kOrientations[] = { kPortrait, kPortraitUpsideDown, kLandscapeRight,
                                                           kLandscapeLeft };
        if (setting >= 0 && setting < 4)
            RequestOrientation(kOrientations[setting]);
    }

    // The pending request (-1: none).
    int GetRequestedWidth() const { return m_ResolutionRequest.width; }
    int GetRequestedHeight() const { return m_ResolutionRequest.height; }

    void SetAllowCursorLock(bool allow) { m_AllowCursorLock = allow; }
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }

    Texture2D* GetBlitTexture() const { return m_BlitTexture; }

    // The stand-in's screen, set by tests.
    void SetScreen(int width, int height, int refreshRate)
    {
        m_Width = width;
        m_Height = height;
        m_RefreshRate = refreshRate;
    }

    // What tells the shell that the enabled orientations changed (the platform installs it; none by default).
    typedef void (*OrientationChangeFunction)();
    static OrientationChangeFunction& OrientationChangeNotice()
    {
        static OrientationChangeFunction notice = nullptr;
        return notice;
    }

protected:
    struct ResolutionRequest
    {
        int width = -1;
        int height = -1;
        bool fullScreen = false;
        int refreshRate = -1;
    };

    ResolutionRequest m_ResolutionRequest;
    bool m_ResolutionRequested = false;
    int m_EnabledOrientations = 0;
    ScreenOrientation m_RequestedOrientation = kScreenOrientationUnknown;
    Texture2D* m_BlitTexture = nullptr;

    int m_Width = 640;
    int m_Height = 480;
    int m_RefreshRate = 60;
    bool m_IsFullscreen = true;
    ScreenOrientation m_ScreenOrientation = kScreenOrientationUnknown;
    bool m_ShowCursor = true;
    CursorLockMode m_LockCursor = kCursorNone;
    bool m_AllowCursorLock = true;
    bool m_AllowLayeredRendering = false;
    bool m_IsFocused = true;
    bool m_CursorInsideWindow = true;
};

namespace ScreenManagerStandIn
{
inline ScreenManager*& Instance()
{
    static ScreenManager* instance = nullptr;
    return instance;
}

// Makes the platform's screen manager; null: the base.
typedef ScreenManager* (*Factory)();
inline Factory& PlatformFactory()
{
    static Factory factory = nullptr;
    return factory;
}
}

inline ScreenManager* GetScreenManagerPtr()
{
    return ScreenManagerStandIn::Instance();
}

inline ScreenManager& GetScreenManager()
{
    return *ScreenManagerStandIn::Instance();
}

inline void InitScreenManager()
{
    if (ScreenManagerStandIn::Instance() == nullptr)
    {
        ScreenManagerStandIn::Factory factory = ScreenManagerStandIn::PlatformFactory();
        ScreenManagerStandIn::Instance() = factory != nullptr ? factory() : new ScreenManager();
    }
}

inline void ReleaseScreenManager()
{
    delete ScreenManagerStandIn::Instance();
    ScreenManagerStandIn::Instance() = nullptr;
}

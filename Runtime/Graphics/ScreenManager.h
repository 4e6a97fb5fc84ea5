#pragma once

// Stand-in until the screen manager is built: a screen of a size tests set (default 640 x 480 at 60 Hz), the
// cursor state as last set, and a resolution request tests can leave pending. Exists between the engine's
// initialisation and its clean-up.
#include "Runtime/Utilities/StandInTrace.h"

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

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    Resolution GetCurrentResolution() const { return Resolution{m_Width, m_Height, m_RefreshRate}; }
    bool IsStereoscopic() const { return false; }

    // Applies a pending request at once; false when none is pending.
    bool SetRequestedResolution()
    {
        standin::Trace("ScreenManager::SetRequestedResolution");
        if (!m_ResolutionRequested)
            return false;
        m_ResolutionRequested = false;
        m_Width = m_RequestedWidth;
        m_Height = m_RequestedHeight;
        return true;
    }
    void RequestResolution(int width, int height)
    {
        m_RequestedWidth = width;
        m_RequestedHeight = height;
        m_ResolutionRequested = true;
    }

    void SetCursorInsideWindow(bool inside) { m_CursorInsideWindow = inside; }
    bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    void SetAllowCursorLock(bool allow) { m_AllowCursorLock = allow; }
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }
    void SetShowCursor(bool show) { m_ShowCursor = show; }
    bool GetShowCursor() const { return m_ShowCursor; }
    void SetLockCursor(CursorLockMode mode) { m_LockCursor = mode; }
    CursorLockMode GetLockCursor() const { return m_LockCursor; }

    // The stand-in's screen, set by tests.
    void SetScreen(int width, int height, int refreshRate)
    {
        m_Width = width;
        m_Height = height;
        m_RefreshRate = refreshRate;
    }

private:
    int m_Width = 640;
    int m_Height = 480;
    int m_RefreshRate = 60;
    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    bool m_ResolutionRequested = false;
    bool m_CursorInsideWindow = true;
    bool m_AllowCursorLock = true;
    bool m_ShowCursor = true;
    CursorLockMode m_LockCursor = kCursorNone;
};

namespace ScreenManagerStandIn
{
inline ScreenManager*& Instance()
{
    static ScreenManager* instance = nullptr;
    return instance;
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
        ScreenManagerStandIn::Instance() = new ScreenManager();
}

inline void ReleaseScreenManager()
{
    delete ScreenManagerStandIn::Instance();
    ScreenManagerStandIn::Instance() = nullptr;
}

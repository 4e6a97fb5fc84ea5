#pragma once

// Stand-in for the screen manager base until the cameras and render loops are built: the requested resolution and
// orientation, the enabled-orientation mask and the virtual operations each platform's screen manager overrides.
// Keep the names and slot order when replacing it.
#include <vector>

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

class ScreenManager
{
public:
    struct Resolution
    {
        int width = 0;
        int height = 0;
        int refreshRate = 0;
    };
    typedef std::vector<Resolution> Resolutions;

    ScreenManager();
    virtual ~ScreenManager();

    // Keeps the request; SetRequestedResolution applies it.
    virtual void RequestResolution(int width, int height, bool fullscreen, int preferredRefreshRate);
    virtual void SetRequestedResolution();
    virtual void SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate);
    virtual Resolutions GetResolutions();
    virtual Resolution GetSystemResolution() const;
    virtual Resolution GetCurrentResolution() const;
    virtual bool GetShowCursor() const { return m_CursorVisible; }
    virtual void SetShowCursor(bool show) { m_CursorVisible = show; }
    virtual bool GetLockCursor() const { return m_CursorLocked; }
    virtual void SetLockCursor(bool lock) { m_CursorLocked = lock; }
    virtual bool GetAllowLayeredRendering() const { return m_AllowLayeredRendering; }
    virtual void SetAllowLayeredRendering(bool allow) { m_AllowLayeredRendering = allow; }
    virtual int GetScreenTimeout() const { return 0; }
    virtual void SetScreenTimeout(int timeout) {}
    virtual bool GetIsFocused() const { return m_IsFocused; }
    virtual void SetIsFocused(bool focused) { m_IsFocused = focused; }
    virtual bool GetCursorInsideWindow() const { return m_CursorInWindow; }
    virtual void SetCursorInsideWindow(bool inside) { m_CursorInWindow = inside; }
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }
    virtual float GetDPI() const { return 0.0F; }
    virtual bool IsFullScreen() const { return m_IsFullscreen; }
    virtual bool IsStereoscopic() const { return false; }
    virtual bool IsMultiDisplayEnabled() const { return false; }
    virtual void RequestOrientation(ScreenOrientation orientation);
    virtual ScreenOrientation GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(ScreenOrientation orientation) { m_ScreenOrientation = orientation; }
    virtual void SetupScreenManagerEditor(float width, float height) {}
    // Sets or clears one mask bit and tells the shell.
    virtual void SetIsOrientationEnabled(int orientationBit, bool enabled);

    bool GetIsOrientationEnabled(int orientationBit) const { return (m_EnabledOrientations & orientationBit) != 0; }
    int GetEnabledOrientations() const { return m_EnabledOrientations; }
    ScreenOrientation GetRequestedOrientation() const { return m_RequestedOrientation; }

    // The four player-settings switches, in the order portrait, upside down, landscape right, landscape left.
    void EnableOrientationsFromPlayerSettings(bool portrait, bool portraitUpsideDown, bool landscapeRight,
                                              bool landscapeLeft);
    // 0, 1, 2, 3: Portrait, PortraitUpsideDown, LandscapeRight, LandscapeLeft; other values do nothing.
    void RequestConcreteOrientationFromPlayerSettings(int setting);

    // The pending request (-1 width: none).
    int GetRequestedWidth() const { return m_ResolutionRequest.width; }
    int GetRequestedHeight() const { return m_ResolutionRequest.height; }
    bool GetRequestedFullscreen() const { return m_ResolutionRequest.fullScreen; }
    int GetRequestedRefreshRate() const { return m_ResolutionRequest.refreshRate; }

    Texture2D* GetBlitTexture() const { return m_BlitTexture; }

protected:
    struct ResolutionRequest
    {
        int width = -1;
        int height = -1;
        bool fullScreen = false;
        int refreshRate = -1;
    };

    ResolutionRequest m_ResolutionRequest;
    int m_EnabledOrientations = 0;
    ScreenOrientation m_RequestedOrientation = kScreenOrientationUnknown;
    Texture2D* m_BlitTexture = nullptr;

    int m_Width = 0;
    int m_Height = 0;
    bool m_IsFullscreen = true;
    ScreenOrientation m_ScreenOrientation = kScreenOrientationUnknown;
    bool m_CursorVisible = true;
    bool m_CursorLocked = false;
    bool m_AllowLayeredRendering = false;
    bool m_IsFocused = true;
    bool m_CursorInWindow = true;
};

// The platform's screen manager; InitScreenManager creates it, ReleaseScreenManager destroys it.
ScreenManager& GetScreenManager();
// Null before InitScreenManager.
ScreenManager* GetScreenManagerPtr();
void InitScreenManager();
void ReleaseScreenManager();

// The shell is told when an orientation is enabled or disabled.
extern "C" void KorvaNotifyAutoOrientationChange();

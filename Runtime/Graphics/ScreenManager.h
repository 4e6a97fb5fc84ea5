#pragma once

// The engine's view of the display: current size, full-screen state, orientation and the orientations auto-rotation
// may use, pending resolution requests, cursor state, focus and screen timeout. Each platform derives its own manager
// and overrides what needs the operating system. Exists between the engine's initialisation and its clean-up.
#include <vector>

#include "Runtime/Graphics/Texture.h"
#include "Runtime/Utilities/TestProbe.h"

// The texture the shell copies a lower-resolution frame to the screen through: it has no pixels of its own, the
// shell binds its colour buffer to this texture's ID and sets the size before each copy. Never stored.
class LowerResBlitTexture : public Texture
{
    REGISTER_DERIVED_CLASS_WITH_ID(LowerResBlitTexture, Texture, ClassID(Texture))
public:
    LowerResBlitTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode) {}

    TextureDimension GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference*, int = 0) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    int GetStorageMemorySize() const { return 0; }
    void ApplySettings() override {}
    void UploadToGfxDevice() override {}
    void UnloadFromGfxDevice(bool) override {}

    void SetSize(int width, int height)
    {
        m_Width = width;
        m_Height = height;
    }

private:
    int m_Width = 0;
    int m_Height = 0;
};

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
    virtual ~ScreenManager();

    // Records the request (-1: keep the current value; full screen 1, other values windowed); nothing changes until
    // SetRequestedResolution.
    virtual void RequestResolution(int width, int height, int fullScreen, int preferredRefreshRate);
    // Applies the pending request over the current values; false when nothing is requested.
    virtual bool SetRequestedResolution();
    virtual void SetResolutionImmediate(int width, int height, bool fullscreen, int preferredRefreshRate) {}
    virtual Resolutions GetResolutions(int preferredRefreshRate = 0, bool allowAllRefreshRates = false)
    {
        return Resolutions();
    }
    virtual Resolution GetSystemResolution() const { return GetCurrentResolution(); }
    virtual Resolution GetCurrentResolution() const { return Resolution{GetWidth(), GetHeight(), m_RefreshRate}; }
    virtual bool GetShowCursor() const { return true; }
    virtual void SetShowCursor(bool show) {}
    virtual CursorLockMode GetLockCursor() const { return kCursorNone; }
    virtual void SetLockCursor(CursorLockMode mode) {}
    virtual bool GetAllowLayeredRendering() const { return true; }
    virtual void SetAllowLayeredRendering(bool allow) {}
    virtual int GetScreenTimeout() const { return -1; }
    virtual void SetScreenTimeout(int timeout) {}
    virtual bool GetIsFocused() const { return true; }
    virtual void SetIsFocused(bool focused) {}
    virtual bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    // Stores the flag and applies the cursor visibility again.
    virtual void SetCursorInsideWindow(bool inside)
    {
        m_CursorInsideWindow = inside;
        SetShowCursor(GetShowCursor());
    }
    virtual int GetWidth() const { return m_Width; }
    virtual int GetHeight() const { return m_Height; }
    virtual float GetDPI() const { return 0.0F; }
    virtual bool IsFullScreen() const { return m_IsFullscreen; }
    virtual bool IsStereoscopic() const { return false; }
    virtual bool IsMultiDisplayEnabled() const { return false; }
    virtual void RequestOrientation(ScreenOrientation orientation) { m_RequestedOrientation = orientation; }
    virtual ScreenOrientation GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(ScreenOrientation orientation) { m_ScreenOrientation = orientation; }
    // The size rounded half up.
    virtual void SetupScreenManagerEditor(float width, float height)
    {
        m_Width = (int)(width + 0.5F);
        m_Height = (int)(height + 0.5F);
    }
    // Sets or clears one mask bit and tells the shell.
    virtual void SetIsOrientationEnabled(int orientationBit, bool enabled);

    void RequestResolution(int width, int height) { RequestResolution(width, height, -1, -1); }
    bool GetIsOrientationEnabled(int orientationBit) const { return (m_EnabledOrientations & orientationBit) != 0; }
    int GetEnabledOrientations() const { return m_EnabledOrientations; }
    ScreenOrientation GetRequestedOrientation() const { return m_RequestedOrientation; }

    // The four player-settings switches, in the order portrait, upside down, landscape right, landscape left.
    void EnableOrientationsFromPlayerSettings(bool portrait, bool portraitUpsideDown, bool landscapeRight,
                                              bool landscapeLeft);
    // 0, 1, 2, 3 request orientations 1, 2, 4, 3; other values request nothing.
    void RequestConcreteOrientationFromPlayerSettings(int setting);

    // The pending request (-1: none).
    int GetRequestedWidth() const { return m_RequestedWidth; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    int GetRequestedFullScreen() const { return m_RequestedFullScreen; }
    int GetRequestedRefreshRate() const { return m_RequestedRefreshRate; }

    // Stores the flag; turning it off unlocks the cursor.
    void SetAllowCursorLock(bool allow);
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }

    // Made on first use; the shell sets its size before blitting.
    LowerResBlitTexture* GetBlitTexture();

    // Sets the stored size and the refresh rate the base reports (tests and headless hosts).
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
    int m_RequestedWidth = -1;
    int m_RequestedHeight = -1;
    int m_RequestedFullScreen = -1;
    int m_RequestedRefreshRate = -1;
    bool m_AllowCursorLock = true;
    bool m_CursorInsideWindow = false;
    bool m_IsFullscreen = false;
    int m_Width = 0;
    int m_Height = 0;
    int m_EnabledOrientations = 0;
    ScreenOrientation m_ScreenOrientation = kPortrait;
    ScreenOrientation m_RequestedOrientation = kScreenOrientationUnknown;
    LowerResBlitTexture* m_BlitTexture = nullptr;
    // The blit texture's instance ID: a clean-up that destroys every object may have taken it first.
    int m_BlitTextureID = 0;
    int m_RefreshRate = 0;
};

namespace ScreenManagerPlatform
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

ScreenManager* GetScreenManagerPtr();
ScreenManager& GetScreenManager();
// Creates the platform's screen manager (the base when none is installed) and makes it the global one.
void InitScreenManager();
void ReleaseScreenManager();


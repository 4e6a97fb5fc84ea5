#pragma once

// KorvaEngine.Screen, Resolution, Display, RenderBuffer and SystemInfo: what scripts learn about the device.
#include <cstdint>

#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
enum class ScreenOrientation : int32_t
{
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    AutoRotation = 5
};

enum class DeviceType : int32_t
{
    Unknown = 0,
    Handheld = 1,
    Console = 2,
    Desktop = 3
};

struct Resolution
{
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_RefreshRate;

    static BrannocClass* s_Class;

    int32_t width() const { return m_Width; }
    void set_width(int32_t value) { m_Width = value; }
    int32_t height() const { return m_Height; }
    void set_height(int32_t value) { m_Height = value; }
    int32_t refreshRate() const { return m_RefreshRate; }
    void set_refreshRate(int32_t value) { m_RefreshRate = value; }
};

struct RenderBuffer
{
    int32_t m_RenderTextureInstanceID;
    intptr_t m_BufferPtr;

    static BrannocClass* s_Class;
};

struct Screen
{
    static BrannocClass* s_Class;

    static Resolution currentResolution();
    static int32_t width();
    static int32_t height();
    static float dpi();
    static ScreenOrientation orientation();
};

// One display, named by the native pointer the engine gave it (zero for the main display as made at start).
struct Display : BrannocObject
{
    intptr_t nativeDisplay;

    static BrannocClass* s_Class;
    // Display.DisplaysUpdatedDelegate: no arguments, no result.
    static BrannocClass* s_DisplaysUpdatedDelegateClass;

    // The class's statics; the static constructor sets them on first use of the class.
    static BrannocArray* displays;
    static Display* _mainDisplay;
    static BrannocDelegate* onDisplaysUpdated;

    // The static constructor: one display with a zero pointer, which is also the main one; no handlers.
    static void StaticConstructor();

    static Display* New();
    static Display* New(intptr_t nativeDisplay);

    static Display* main();
    static BrannocArray* get_displays();

    int32_t renderingWidth();
    int32_t renderingHeight();
    int32_t systemWidth();
    int32_t systemHeight();
    RenderBuffer colorBuffer();
    RenderBuffer depthBuffer();
    void Activate();
    void Activate(int32_t width, int32_t height, int32_t refreshRate);
    void SetParams(int32_t width, int32_t height, int32_t x, int32_t y);
    void SetRenderingResolution(int32_t w, int32_t h);
    // (x, y relative to the display, the display's index); the coordinates are truncated first.
    static Vector3 RelativeMouseAt(const Vector3& inputMouseCoordinates);

    static void add_onDisplaysUpdated(BrannocDelegate* value);
    static void remove_onDisplaysUpdated(BrannocDelegate* value);

    // Called by the engine: one display per native pointer, the first the main one. An empty list is refused
    // (logged) and the current displays stay.
    static void RecreateDisplayList(BrannocArray* nativeDisplay);
    static void FireDisplaysUpdated();

    // The internal calls.
    static void GetRenderingExtImpl(intptr_t nativeDisplay, int32_t* w, int32_t* h);
    static void GetSystemExtImpl(intptr_t nativeDisplay, int32_t* w, int32_t* h);
    static void GetRenderingBuffersImpl(intptr_t nativeDisplay, RenderBuffer* color, RenderBuffer* depth);
    static void SetRenderingResolutionImpl(intptr_t nativeDisplay, int32_t w, int32_t h);
    static void ActivateDisplayImpl(intptr_t nativeDisplay, int32_t width, int32_t height, int32_t refreshRate);
    static void SetParamsImpl(intptr_t nativeDisplay, int32_t width, int32_t height, int32_t x, int32_t y);
    static int32_t RelativeMouseAtImpl(int32_t x, int32_t y, int32_t* rx, int32_t* ry);
};

struct SystemInfo
{
    static BrannocClass* s_Class;

    static BrannocString* operatingSystem();
    static BrannocString* processorType();
    static int32_t processorCount();
    static int32_t systemMemorySize();
    static int32_t graphicsMemorySize();
    static BrannocString* graphicsDeviceName();
    static BrannocString* graphicsDeviceVendor();
    static int32_t graphicsDeviceID();
    static int32_t graphicsDeviceVendorID();
    static BrannocString* graphicsDeviceVersion();
    static int32_t graphicsShaderLevel();
    static bool supportsShadows();
    static bool supportsRenderTextures();
    static bool supportsImageEffects();
    static BrannocString* deviceUniqueIdentifier();
    static BrannocString* deviceName();
    static BrannocString* deviceModel();
    static bool supportsAccelerometer();
    static bool supportsLocationService();
    static bool supportsVibration();
    static DeviceType deviceType();
};

void RegisterScreen(BrannocImage* image);
}

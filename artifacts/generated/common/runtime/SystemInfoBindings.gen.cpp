// Internal-call bindings of KorvaEngine.SystemInfo and KorvaEngine.Display.
#include <cstdint>
#include <limits>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Shaders/GraphicsCaps.h"

// The shell's display manager; a program built without the shell knows no display, so every query finds nothing.
extern "C" void KorvaDisplayManager_DisplaySystemResolution(void* screen, int* width, int* height)
    __attribute__((weak));
extern "C" void KorvaDisplayManager_DisplayRenderingBuffers(void* screen, KorvaRenderBuffer* color,
                                                            KorvaRenderBuffer* depth) __attribute__((weak));
// Being weak, this name has a null address when the program defines no such function. That is why
// the Display bindings below compare the name with nullptr before each call; a call without the
// test would jump to address zero.
extern "C" void KorvaDisplayManager_SetRenderingResolution(void* screen, int width, int height)
    __attribute__((weak));

namespace
{
// KorvaEngine.RenderBuffer as the script passes it.
struct RenderBufferIcall
{
    // Sits in front of the pointer to keep it at the offset the script struct uses. Field order
    // and types here must match the script's declaration, because the script passes the struct by
    // address and nothing converts it.
    int32_t m_RenderTextureInstanceID;
    // The native buffer handle. It ends up null when no display manager supplied a buffer.
    void* m_BufferPtr;
};

// x86's truncating conversion: NaN and values outside the int32 range give INT32_MIN.
int32_t TruncateToInt32(float value)
{
    // The range is tested in negated form so that NaN, for which both comparisons are false, also
    // takes this branch. The lower bound is the next float below -2147483648, so -2147483648
    // itself still passes. The upper bound is excluded; the largest float that passes is
    // 2147483520.
    if (!(value > -2147483904.0f && value < 2147483648.0f))
        return std::numeric_limits<int32_t>::min();
    // The cast comes only after the range test, since C++ leaves an out-of-range float conversion
    // undefined. It drops the fraction toward zero: 1023.9 gives 1023 and -1.5 gives -1.
    return static_cast<int32_t>(value);
}

// Shared by the render texture and image effect queries, so the two cannot disagree about basic
// render-to-texture support.
bool RenderTexturesEnabled()
{
    return gGraphicsCaps.hasRenderToTexture;
}

// Makes a new scripting string from engine text. The length is passed along with the pointer, so
// the scripting side need not look for a terminator.
ScriptingString* NewInfoString(const KorvaStr& text)
{
    return scripting_string_new(text.c_str(), (unsigned int)text.size());
}
}

// KorvaEngine.SystemInfo

ScriptingString* SystemInfo_Get_Custom_PropOperatingSystem()
{
    return NewInfoString(systeminfo::GetOperatingSystem());
}

ScriptingString* SystemInfo_Get_Custom_PropProcessorType()
{
    return NewInfoString(systeminfo::GetProcessorType());
}

int32_t SystemInfo_Get_Custom_PropProcessorCount()
{
    // Numbers need no conversion object, so they go back to the script directly, unlike the text
    // properties, which pass through NewInfoString.
    return systeminfo::GetProcessorCount();
}

int32_t SystemInfo_Get_Custom_PropSystemMemorySize()
{
    return systeminfo::GetPhysicalMemoryMB();
}

int32_t SystemInfo_Get_Custom_PropGraphicsMemorySize()
{
    // The capability is held as a float while the script property is an integer. A fraction is
    // cut, not rounded, so 511.9 is reported as 511, and a NaN comes out as INT32_MIN.
    return TruncateToInt32(gGraphicsCaps.videoMemoryMB);
}

ScriptingString* SystemInfo_Get_Custom_PropGraphicsDeviceName()
{
    // The graphics properties read the global capability record, while the operating system and
    // device properties call the systeminfo functions.
    return NewInfoString(gGraphicsCaps.deviceName);
}

ScriptingString* SystemInfo_Get_Custom_PropGraphicsDeviceVendor()
{
    return NewInfoString(gGraphicsCaps.vendorName);
}

int32_t SystemInfo_Get_Custom_PropGraphicsDeviceID()
{
    return gGraphicsCaps.deviceID;
}

int32_t SystemInfo_Get_Custom_PropGraphicsDeviceVendorID()
{
    return gGraphicsCaps.vendorID;
}

// The version the device settled on at creation, not the driver's.
ScriptingString* SystemInfo_Get_Custom_PropGraphicsDeviceVersion()
{
    return NewInfoString(gGraphicsCaps.deviceVersion);
}

int32_t SystemInfo_Get_Custom_PropGraphicsShaderLevel()
{
    return gGraphicsCaps.shaderLevel;
}

uint8_t SystemInfo_Get_Custom_PropSupportsShadows()
{
    // The bool is turned into an explicit 1 or 0 because the binding returns a single byte. The
    // other yes-or-no properties here follow the same form.
    return CheckPlatformSupportsShadows() ? 1 : 0;
}

uint8_t SystemInfo_Get_Custom_PropSupportsRenderTextures()
{
    return RenderTexturesEnabled() ? 1 : 0;
}

// Image effects draw into non-power-of-two render textures of the screen's size.
uint8_t SystemInfo_Get_Custom_PropSupportsImageEffects()
{
    return RenderTexturesEnabled() && gGraphicsCaps.npotRenderTextures > 0 ? 1 : 0;
}

ScriptingString* SystemInfo_Get_Custom_PropDeviceUniqueIdentifier()
{
    return NewInfoString(systeminfo::GetDeviceUniqueIdentifier());
}

ScriptingString* SystemInfo_Get_Custom_PropDeviceName()
{
    return NewInfoString(systeminfo::GetDeviceName());
}

ScriptingString* SystemInfo_Get_Custom_PropDeviceModel()
{
    return NewInfoString(systeminfo::GetDeviceModel());
}

uint8_t SystemInfo_Get_Custom_PropSupportsAccelerometer()
{
    return systeminfo::SupportsAccelerometer() ? 1 : 0;
}

uint8_t SystemInfo_Get_Custom_PropSupportsLocationService()
{
    return systeminfo::SupportsLocationService() ? 1 : 0;
}

uint8_t SystemInfo_Get_Custom_PropSupportsVibration()
{
    return systeminfo::SupportsVibration() ? 1 : 0;
}

int32_t SystemInfo_Get_Custom_PropDeviceType()
{
    // A constant answer: the device is not queried, so the value is the same on every call.
    return 1; // Handheld
}

// KorvaEngine.Display: the pointer names a screen of the display manager, which looks it up and never reads it.

void Display_CUSTOM_GetSystemExtImpl(void* display, int32_t* w, int32_t* h)
{
    // Without a display manager w and h are not written, so the script keeps whatever values it
    // put there before the call.
    if (KorvaDisplayManager_DisplaySystemResolution != nullptr)
        KorvaDisplayManager_DisplaySystemResolution(display, w, h);
}

// The rendering size is the system size on this platform.
void Display_CUSTOM_GetRenderingExtImpl(void* display, int32_t* w, int32_t* h)
{
    if (KorvaDisplayManager_DisplaySystemResolution != nullptr)
        KorvaDisplayManager_DisplaySystemResolution(display, w, h);
}

// Only the buffer pointers are written; the instance IDs stay as the script cleared them.
void Display_CUSTOM_GetRenderingBuffersImpl(void* display, RenderBufferIcall* color, RenderBufferIcall* depth)
{
    // Both locals start as null so that the two writes at the end have a defined value even if the
    // manager is absent. They also give the manager variables of its own buffer type, while the
    // script struct holds plain void pointers.
    KorvaRenderBuffer colorBuffer = nullptr;
    KorvaRenderBuffer depthBuffer = nullptr;
    if (KorvaDisplayManager_DisplayRenderingBuffers != nullptr)
        KorvaDisplayManager_DisplayRenderingBuffers(display, &colorBuffer, &depthBuffer);
    // Written whether or not the manager was called, so a stale pointer from an earlier call
    // cannot survive in the script's struct. Both color and depth must point to valid structs.
    color->m_BufferPtr = colorBuffer;
    depth->m_BufferPtr = depthBuffer;
}

void Display_CUSTOM_SetRenderingResolutionImpl(void* display, int32_t w, int32_t h)
{
    // Without a display manager the request is dropped silently; the script gets no error.
    if (KorvaDisplayManager_SetRenderingResolution != nullptr)
        KorvaDisplayManager_SetRenderingResolution(display, w, h);
}

// The flat activation and parameter functions take a display index and do nothing on this platform; the main
// display's index is passed.
void Display_CUSTOM_ActivateDisplayImpl(void* display, int32_t width, int32_t height, int32_t refreshRate)
{
    KorvaDisplayManager_ActivateDisplay(0, width, height, refreshRate);
}

void Display_CUSTOM_SetParamsImpl(void* display, int32_t width, int32_t height, int32_t x, int32_t y)
{
    KorvaDisplayManager_SetDisplayParam(0, width, height);
}

int32_t Display_CUSTOM_RelativeMouseAtImpl(int32_t x, int32_t y, int32_t* rx, int32_t* ry)
{
    // The native result is returned to the script unchanged, and rx and ry are handed over as the
    // places for the relative coordinates.
    return KorvaDisplayManager_RelativeMouseAt(x, y, rx, ry);
}

// Builds one registration function per internal call. For SystemInfo and get_deviceType it defines
// Register_KorvaEngine_SystemInfo_get_deviceType, which binds the name
// "KorvaEngine.SystemInfo::get_deviceType". The cast to const void* discards the function's type,
// so the compiler cannot check a signature against the script declaration; parameter and return
// types must be kept in step by hand.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// These lines only define functions. A binding takes effect when its Register function is called,
// so a new internal call needs a line here as well as a call to the function it creates.
KORVA_REGISTER(SystemInfo, get_operatingSystem, SystemInfo_Get_Custom_PropOperatingSystem)
KORVA_REGISTER(SystemInfo, get_processorType, SystemInfo_Get_Custom_PropProcessorType)
KORVA_REGISTER(SystemInfo, get_processorCount, SystemInfo_Get_Custom_PropProcessorCount)
KORVA_REGISTER(SystemInfo, get_systemMemorySize, SystemInfo_Get_Custom_PropSystemMemorySize)
KORVA_REGISTER(SystemInfo, get_graphicsMemorySize, SystemInfo_Get_Custom_PropGraphicsMemorySize)
KORVA_REGISTER(SystemInfo, get_graphicsDeviceName, SystemInfo_Get_Custom_PropGraphicsDeviceName)
KORVA_REGISTER(SystemInfo, get_graphicsDeviceVendor, SystemInfo_Get_Custom_PropGraphicsDeviceVendor)
KORVA_REGISTER(SystemInfo, get_graphicsDeviceID, SystemInfo_Get_Custom_PropGraphicsDeviceID)
KORVA_REGISTER(SystemInfo, get_graphicsDeviceVendorID, SystemInfo_Get_Custom_PropGraphicsDeviceVendorID)
KORVA_REGISTER(SystemInfo, get_graphicsDeviceVersion, SystemInfo_Get_Custom_PropGraphicsDeviceVersion)
KORVA_REGISTER(SystemInfo, get_graphicsShaderLevel, SystemInfo_Get_Custom_PropGraphicsShaderLevel)
KORVA_REGISTER(SystemInfo, get_supportsShadows, SystemInfo_Get_Custom_PropSupportsShadows)
KORVA_REGISTER(SystemInfo, get_supportsRenderTextures, SystemInfo_Get_Custom_PropSupportsRenderTextures)
KORVA_REGISTER(SystemInfo, get_supportsImageEffects, SystemInfo_Get_Custom_PropSupportsImageEffects)
KORVA_REGISTER(SystemInfo, get_deviceUniqueIdentifier, SystemInfo_Get_Custom_PropDeviceUniqueIdentifier)
KORVA_REGISTER(SystemInfo, get_deviceName, SystemInfo_Get_Custom_PropDeviceName)
KORVA_REGISTER(SystemInfo, get_deviceModel, SystemInfo_Get_Custom_PropDeviceModel)
KORVA_REGISTER(SystemInfo, get_supportsAccelerometer, SystemInfo_Get_Custom_PropSupportsAccelerometer)
KORVA_REGISTER(SystemInfo, get_supportsLocationService, SystemInfo_Get_Custom_PropSupportsLocationService)
KORVA_REGISTER(SystemInfo, get_supportsVibration, SystemInfo_Get_Custom_PropSupportsVibration)
KORVA_REGISTER(SystemInfo, get_deviceType, SystemInfo_Get_Custom_PropDeviceType)
KORVA_REGISTER(Display, GetSystemExtImpl, Display_CUSTOM_GetSystemExtImpl)
KORVA_REGISTER(Display, GetRenderingExtImpl, Display_CUSTOM_GetRenderingExtImpl)
KORVA_REGISTER(Display, GetRenderingBuffersImpl, Display_CUSTOM_GetRenderingBuffersImpl)
KORVA_REGISTER(Display, SetRenderingResolutionImpl, Display_CUSTOM_SetRenderingResolutionImpl)
KORVA_REGISTER(Display, ActivateDisplayImpl, Display_CUSTOM_ActivateDisplayImpl)
KORVA_REGISTER(Display, SetParamsImpl, Display_CUSTOM_SetParamsImpl)
KORVA_REGISTER(Display, RelativeMouseAtImpl, Display_CUSTOM_RelativeMouseAtImpl)
#undef KORVA_REGISTER

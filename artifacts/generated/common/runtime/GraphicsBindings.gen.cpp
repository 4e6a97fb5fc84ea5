// Internal-call bindings of KorvaEngine.Screen.
#include <cstdint>

#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

namespace
{
// KorvaEngine.Resolution, returned by value.
struct ResolutionIcall
{
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_RefreshRate;
};
}

ResolutionIcall Screen_Get_Custom_PropCurrentResolution()
{
    const ScreenManager::Resolution resolution = GetScreenManager().GetCurrentResolution();
    return ResolutionIcall{resolution.width, resolution.height, resolution.refreshRate};
}

int32_t Screen_Get_Custom_PropWidth()
{
    return GetScreenManager().GetWidth();
}

int32_t Screen_Get_Custom_PropHeight()
{
    return GetScreenManager().GetHeight();
}

float Screen_Get_Custom_PropDpi()
{
    return GetScreenManager().GetDPI();
}

int32_t Screen_Get_Custom_PropOrientation()
{
    return GetScreenManager().GetScreenOrientation();
}

#define KORVA_REGISTER(METHOD, FUNCTION) \
    void Register_KorvaEngine_Screen_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine.Screen::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(get_currentResolution, Screen_Get_Custom_PropCurrentResolution)
KORVA_REGISTER(get_width, Screen_Get_Custom_PropWidth)
KORVA_REGISTER(get_height, Screen_Get_Custom_PropHeight)
KORVA_REGISTER(get_dpi, Screen_Get_Custom_PropDpi)
KORVA_REGISTER(get_orientation, Screen_Get_Custom_PropOrientation)
#undef KORVA_REGISTER

// Internal-call bindings of KorvaEngine.Application.
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

namespace
{
KorvaStr Text(ICallString text)
{
    return text.IsNull() ? KorvaStr() : KorvaStr(text.AsUTF8().c_str());
}
}

uint8_t Application_Get_Custom_PropIsPlaying()
{
    return IsWorldPlaying() ? 1 : 0;
}

uint8_t Application_Get_Custom_PropIsEditor()
{
    return 0;
}

int32_t Application_Get_Custom_PropPlatform()
{
    return systeminfo::GetRuntimePlatform();
}

ScriptingString* Application_Get_Custom_PropKorvaVersion()
{
    return scripting_string_new("1.0.3");
}

void Application_CUSTOM_OpenURL(ICallString url)
{
    OpenURL(Text(url));
}

int32_t Application_Get_Custom_PropSystemLanguage()
{
    return systeminfo::GetSystemLanguage();
}

#define KORVA_REGISTER(name, function)                                                                                 \
    void Register_KorvaEngine_Application_##name()                                                                     \
    {                                                                                                                  \
        scripting_add_internal_call("KorvaEngine.Application::" #name, (const void*)&function);                        \
    }

KORVA_REGISTER(get_isPlaying, Application_Get_Custom_PropIsPlaying)
KORVA_REGISTER(get_isEditor, Application_Get_Custom_PropIsEditor)
KORVA_REGISTER(get_platform, Application_Get_Custom_PropPlatform)
KORVA_REGISTER(get_korvaVersion, Application_Get_Custom_PropKorvaVersion)
KORVA_REGISTER(OpenURL, Application_CUSTOM_OpenURL)
KORVA_REGISTER(get_systemLanguage, Application_Get_Custom_PropSystemLanguage)

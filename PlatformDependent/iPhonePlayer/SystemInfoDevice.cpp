// The system-information queries the shell answers through its UIKit layer (model, names, versions, language);
// kept out of the foundation, whose own queries need POSIX only.
#include "Runtime/Misc/SystemInfo.h"

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace systeminfo
{
namespace
{
KorvaStr SystemInfoFromShell(const char* text)
{
    return KorvaStr(text != nullptr ? text : "");
}
}

KorvaStr GetDeviceModel()
{
    return SystemInfoFromShell(KorvaDeviceModel());
}

KorvaStr GetDeviceUniqueIdentifier()
{
    return SystemInfoFromShell(KorvaDeviceUniqueIdentifier());
}

KorvaStr GetDeviceName()
{
    return SystemInfoFromShell(KorvaDeviceName());
}

KorvaStr GetDeviceSystemName()
{
    return SystemInfoFromShell(KorvaSystemName());
}

KorvaStr GetDeviceSystemVersion()
{
    return SystemInfoFromShell(KorvaSystemVersion());
}

KorvaStr GetOperatingSystem()
{
    return Format("%s %s", GetDeviceSystemName().c_str(), GetDeviceSystemVersion().c_str());
}

int GetSystemLanguage()
{
    return iphone::GetSystemLanguage();
}

bool SupportsVibration()
{
    return iphone::SupportsVibration();
}

}

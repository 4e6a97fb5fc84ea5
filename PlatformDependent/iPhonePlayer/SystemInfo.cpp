#include "Runtime/Misc/SystemInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
KorvaStr FromShell(const char* text)
{
    return KorvaStr(text != nullptr ? text : "");
}

// Bytes of physical memory, 0 when no query answers.
uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return (uint64_t)pages * (uint64_t)pageSize;
    struct sysinfo info;
    if (sysinfo(&info) == 0)
        return (uint64_t)info.totalram * (uint64_t)(info.mem_unit != 0 ? info.mem_unit : 1);
    return 0;
}
}

namespace systeminfo
{
int GetProcessorCount()
{
    return KorvaDeviceCPUCount();
}

int GetNumberOfCores()
{
    return KorvaDeviceCPUCount();
}

int GetPhysicalMemoryMB()
{
    // A positive answer is kept; 0 is asked again next time.
    static int memoryMB = 0;
    if (memoryMB > 0)
        return memoryMB;
    memoryMB = (int)(PhysicalMemoryBytes() >> 20);
    return memoryMB;
}

KorvaStr GetProcessorType()
{
    struct utsname name;
    if (uname(&name) == 0 && name.machine[0] != 0)
        return KorvaStr(name.machine);
    return KorvaStr("UNKNOWN");
}

KorvaStr GetDeviceModel()
{
    return FromShell(KorvaDeviceModel());
}

KorvaStr GetDeviceUniqueIdentifier()
{
    return FromShell(KorvaDeviceUniqueIdentifier());
}

KorvaStr GetDeviceName()
{
    return FromShell(KorvaDeviceName());
}

KorvaStr GetDeviceSystemName()
{
    return FromShell(KorvaSystemName());
}

KorvaStr GetDeviceSystemVersion()
{
    return FromShell(KorvaSystemVersion());
}

KorvaStr GetOperatingSystem()
{
    return Format("%s %s", GetDeviceSystemName().c_str(), GetDeviceSystemVersion().c_str());
}

int GetSystemLanguage()
{
    return iphone::GetSystemLanguage();
}

int GetRuntimePlatform()
{
    return kRuntimePlatformIPhonePlayer;
}

bool SupportsVibration()
{
    return iphone::SupportsVibration();
}

bool SupportsAccelerometer()
{
    return true;
}

bool SupportsLocationService()
{
    return true;
}

KorvaStr GetTemporaryCachePath()
{
    return FromShell(KorvaCachesDir());
}
}

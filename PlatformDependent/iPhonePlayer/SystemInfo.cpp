/*
 * Answers queries about memory, processor, platform and folders from POSIX calls or the shell,
 * with a fallback where a query gives nothing. The memory size is kept after its first positive
 * answer, while the platform number can be replaced at run time. The registration object at the
 * end ties the ApplicationInfo instance to the runtime's initialize and clean-up steps.
 */
#include "Runtime/Misc/SystemInfo.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
// Bytes of physical memory, 0 when no query answers.
uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so both values are checked while still signed, before the
    // 64-bit multiplication.
    if (pages > 0 && pageSize > 0)
        return (uint64_t)pages * (uint64_t)pageSize;
    struct sysinfo info;
    // totalram counts units of mem_unit bytes; a unit of 0 is taken as 1.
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
    // Shifting by 20 gives whole mebibytes, rounded down: 4294967296 bytes become 4096.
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

namespace
{
std::atomic<int> gRuntimePlatform{kRuntimePlatformIPhonePlayer};
}

int GetRuntimePlatform()
{
    return gRuntimePlatform.load(std::memory_order_relaxed);
}

void SetRuntimePlatformForTesting(int platform)
{
    gRuntimePlatform.store(platform, std::memory_order_relaxed);
}

bool IsPlatformWebPlayer(int platform)
{
    return platform >= 3 && platform <= 5;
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
    const char* folder = KorvaCachesDir();
    return KorvaStr(folder != nullptr ? folder : "");
}
}

ApplicationInfo* ApplicationInfo::s_Instance = nullptr;

void ApplicationInfo::StaticInitialize()
{
    // A repeated call keeps the existing instance.
    if (s_Instance == nullptr)
        s_Instance = KORVA_NEW(ApplicationInfo, kMemDefault)();
}

void ApplicationInfo::StaticDestroy()
{
    KORVA_DELETE(s_Instance, kMemDefault);
    // Clearing the pointer lets a later StaticInitialize create a new instance.
    s_Instance = nullptr;
}

namespace
{
RegisterRuntimeInitializeAndCleanup gApplicationInfoRegistration(ApplicationInfo::StaticInitialize,
                                                                ApplicationInfo::StaticDestroy);
}

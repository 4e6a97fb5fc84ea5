// Stand-ins until the device layer is built: the processors the system has online, and the shell's caches folder.
#include "Runtime/Misc/SystemInfo.h"

#include <unistd.h>

#include "Classes/Korva/DeviceSettings.h"

namespace systeminfo
{
int GetNumberOfCores()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? (int)cores : 1;
}

KorvaStr GetTemporaryCachePath()
{
    const char* directory = KorvaCachesDir();
    return KorvaStr(directory != nullptr ? directory : "");
}
}

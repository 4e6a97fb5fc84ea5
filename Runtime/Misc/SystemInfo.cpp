// Stand-in until the device platform layer is built.
#include "Runtime/Misc/SystemInfo.h"

#include "Classes/Korva/DeviceSettings.h"

namespace systeminfo
{
KorvaStr GetTemporaryCachePath()
{
    const char* directory = KorvaCachesDir();
    return KorvaStr(directory != nullptr ? directory : "");
}
}
